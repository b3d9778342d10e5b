#include "common/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/posix_utils.h"

namespace OLog {
namespace {

std::atomic<Sink> g_sink{nullptr};
std::atomic<int> g_debugLog{-1};

void writeToStderr(const char* text, std::size_t size) {
  // A failure has nowhere left to be reported to.
  (void)OPosixUtils::writeAll(STDERR_FILENO, text, size);
}

void handOn(const char* text, std::size_t size) {
  if (Sink sink = g_sink.load()) {
    sink(text, size);
  } else {
    writeToStderr(text, size);
  }
}

// The formatted line's length, cut to the buffer; -1 when it cannot be
// formatted.
long formatLine(char (&buffer)[kLineBufferSize], const char* format, va_list args) {
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (length < 0) {
    return -1;
  }
  return std::min<long>(length, static_cast<long>(sizeof buffer) - 1);
}

void toDebugLog(const char* text, std::size_t size) {
  int fd = g_debugLog.load();
  if (fd >= 0) {
    (void)OPosixUtils::writeAll(fd, text, size);
  }
}

}  // namespace

void setSink(Sink sink) { g_sink.store(sink); }

void setDebugLog(int fd) { g_debugLog.store(fd); }

void line(const char* format, ...) {
  char buffer[kLineBufferSize];
  va_list args;
  va_start(args, format);
  long size = formatLine(buffer, format, args);
  va_end(args);
  if (size < 0) {
    return;
  }
  toDebugLog(buffer, static_cast<std::size_t>(size));
  handOn(buffer, static_cast<std::size_t>(size));
}

void tell(const char* format, ...) {
  char buffer[kLineBufferSize];
  va_list args;
  va_start(args, format);
  long size = formatLine(buffer, format, args);
  va_end(args);
  if (size < 0) {
    return;
  }
  if (g_debugLog.load() < 0) {
    handOn(buffer, static_cast<std::size_t>(size));
    return;
  }
  toDebugLog(buffer, static_cast<std::size_t>(size));
  // The message follows "<tag> <file> (<line>): ", the first "): " of the
  // line: a tag and a source path hold none.
  const char* message = std::strstr(buffer, "): ");
  message = message ? message + 3 : buffer;
  handOn(message, static_cast<std::size_t>(size) - static_cast<std::size_t>(message - buffer));
}

bool checkCl(int code, const char* call, const char* file, int sourceLine) {
  if (code == 0) {
    return true;
  }
  line("%s %s (%d): %s = %d\n", kErrorTag, file, sourceLine, call, code);
  return false;
}

}  // namespace OLog
