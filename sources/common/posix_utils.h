#pragma once

// Reports of failed operating-system calls.
class OPosixUtils {
 public:
  // Logs the notice "POSIX platform error: <errno in hex>: <system text>" for
  // the calling thread's current errno.
  static void logLastError();
  // A write to a pipe whose reader has gone then fails with EPIPE rather
  // than ending the program. A handler that someone else installed stays.
  // Once per process; any thread.
  static void ignoreBrokenPipes();
};
