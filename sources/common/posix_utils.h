#pragma once

// Reports of failed operating-system calls.
class OPosixUtils {
 public:
  // Logs the notice "POSIX platform error: <errno in hex>: <system text>" for
  // the calling thread's current errno.
  static void logLastError();
};
