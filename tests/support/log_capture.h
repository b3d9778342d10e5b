#pragma once
// Collects the log lines written while it lives instead of printing them.

#include <string>
#include <vector>

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whole lines as written, the line feed included when it fit.
  std::vector<std::string> lines() const;
  // The message of each line: the text after "<tag> <file> (<line>): ",
  // without its line feed.
  std::vector<std::string> messages() const;
  // True when some line holds `text`.
  bool contains(const std::string& text) const;
  // How many lines hold `text`.
  int linesHolding(const std::string& text) const;
  void clear();
};
