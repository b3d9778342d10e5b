#include "common/posix_utils.h"

#include <cerrno>
#include <cstring>

#include "common/log.h"

void OPosixUtils::logLastError() {
  int code = errno;
  char text[1024] = {};
  // The GNU strerror_r may return a static text instead of filling `text`.
  const char* message = strerror_r(code, text, sizeof text);
  OLOG_NOTICE("POSIX platform error: %#x: %s", static_cast<unsigned>(code), message ? message : "");
}
