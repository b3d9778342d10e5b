#pragma once

// Reports of failed operating-system calls.

#include <sys/uio.h>

#include <cstddef>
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

  // Writes every byte to `fd`, in as many writes as it takes. A descriptor
  // that does not block (another program may have set O_NONBLOCK on a
  // stream it handed over) is waited for until it has room, as a blocking
  // one would be, so no byte is lost to a slow reader. False with errno set
  // when the descriptor fails (a reader that has gone, a full disk); how
  // much went out before is not told. Any thread.
  [[nodiscard]] static bool writeAll(int fd, const void* bytes, std::size_t size);
  // The same for the pieces in order, in as few calls as the descriptor
  // allows; `pieces` is used up on the way.
  [[nodiscard]] static bool writeAll(int fd, iovec* pieces, int count);
};
