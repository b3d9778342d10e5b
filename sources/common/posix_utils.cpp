#include "common/posix_utils.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/log.h"

void OPosixUtils::logLastError() {
  int code = errno;
  char text[1024] = {};
  // The GNU strerror_r may return a static text instead of filling `text`.
  const char* message = strerror_r(code, text, sizeof text);
  OLOG_NOTICE("POSIX platform error: %#x: %s", static_cast<unsigned>(code), message ? message : "");
}

void OPosixUtils::ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
  });
}
