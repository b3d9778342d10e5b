#pragma once

// Reports of failed operating-system calls.

#include <string>

class OPosixUtils {
 public:
  // Logs the notice "POSIX platform error: <errno in hex>: <system text>" for
  // the calling thread's current errno.
  static void logLastError();
  // The system's text for the error number `error` ("No such file or
  // directory"), for a caller that names what failed in a line of its own.
  static std::string errorText(int error);
  // Its name ("ENOENT"), the same in every language and locale; "" for a
  // number the C library does not name.
  static std::string errorName(int error);
  // A write to a pipe whose reader has gone then fails with EPIPE rather
  // than ending the program. A handler that someone else installed stays.
  // Once per process; any thread.
  static void ignoreBrokenPipes();
};
