#include "common/log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "common/posix_utils.h"

namespace OLog {
namespace {

std::atomic<Sink> g_sink{nullptr};

void writeToStderr(const char* text, std::size_t size) {
  // A failure has nowhere left to be reported to.
  (void)OPosixUtils::writeAll(STDERR_FILENO, text, size);
}

}  // namespace

void setSink(Sink sink) { g_sink.store(sink); }

void line(const char* format, ...) {
  char buffer[kLineBufferSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) {
    return;
  }
  std::size_t size = static_cast<std::size_t>(length);
  if (size >= sizeof buffer) {
    size = sizeof buffer - 1;
  }
  if (Sink sink = g_sink.load()) {
    sink(buffer, size);
  } else {
    writeToStderr(buffer, size);
  }
}

bool checkCl(int code, const char* call, const char* file, int sourceLine) {
  if (code == 0) {
    return true;
  }
  line("%s %s (%d): %s = %d\n", kErrorTag, file, sourceLine, call, code);
  return false;
}

}  // namespace OLog
