#include "common/posix_utils.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/log.h"

void OPosixUtils::logLastError() {
  int code = errno;
  OLOG_NOTICE("POSIX platform error: %#x: %s", static_cast<unsigned>(code), errorText(code).c_str());
}

std::string OPosixUtils::errorText(int error) {
  char text[1024] = {};
  // The GNU strerror_r may return a static text instead of filling `text`.
  const char* message = strerror_r(error, text, sizeof text);
  return message ? message : "unknown error";
}

std::string OPosixUtils::errorName(int error) {
  const char* name = strerrorname_np(error);
  return name ? name : "";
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
