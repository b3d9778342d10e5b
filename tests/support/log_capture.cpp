/*
 * Installs a log sink that appends each line to a process-wide vector under a mutex. The
 * constructor clears the vector and installs the sink, and the destructor removes it. The lines
 * are global, so every instance sees the same store. Each query copies the lines under the lock
 * and scans the copy.
 */
#include "support/log_capture.h"

#include <mutex>

#include "common/log.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;

void collect(const char* line, std::size_t size) {
  std::lock_guard lock(g_mutex);
  // The line arrives with an explicit size and is copied in whole.
  g_lines.emplace_back(line, size);
}

}  // namespace

LogCapture::LogCapture() {
  clear();
  OLog::setSink(collect);
}

LogCapture::~LogCapture() { OLog::setSink(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(g_mutex);
  return g_lines;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> result;
  for (const std::string& line : lines()) {
    // The message starts after the first "): "; a line without it is kept whole.
    std::size_t start = line.find("): ");
    std::string message = start == std::string::npos ? line : line.substr(start + 3);
    if (!message.empty() && message.back() == '\n') {
      message.pop_back();
    }
    result.push_back(message);
  }
  return result;
}

bool LogCapture::contains(const std::string& text) const {
  for (const std::string& line : lines()) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

int LogCapture::linesHolding(const std::string& text) const {
  int count = 0;
  for (const std::string& line : lines()) {
    // The bool adds one per matching line, so a line holding `text` twice still counts once.
    count += line.find(text) != std::string::npos;
  }
  return count;
}

void LogCapture::clear() {
  std::lock_guard lock(g_mutex);
  g_lines.clear();
}
