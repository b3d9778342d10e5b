#pragma once
// A page host without a page: it records every exec call in the order of the
// calls, from any thread, and lets a test wait until a statement has come.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "web_interface/web_interface.h"

class RecordingWebInterface final : public OWebInterfaceBase {
 public:
  struct Call {
    int mode = 0;
    std::string code;
    std::string url;  // empty for a null url
  };

  // Long enough for a loaded sanitizer build; only a hang runs into it.
  static constexpr std::chrono::milliseconds kPatience{30'000};

  RecordingWebInterface() = default;
  ~RecordingWebInterface() = default;

  int run(const OWebInterfaceSettings*, const char*) override { return 0; }
  int64_t getWindowHandle() override { return 0; }
  void exec(int mode, const char* code, const char* url) override;
  void startDownload(const char*) override {}
  void closeAll() override {}

  std::vector<Call> calls() const;
  // The codes of the statement calls (mode ExecScript), in order.
  std::vector<std::string> statements() const;
  // How many statements begin with `prefix`.
  std::size_t count(const std::string& prefix) const;
  // True once at least `times` statements beginning with `prefix` have come;
  // false when the time is up first.
  bool waitFor(const std::string& prefix, std::size_t times = 1,
               std::chrono::milliseconds timeout = kPatience) const;
  void clear();

 private:
  std::size_t _countLocked(const std::string& prefix) const;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Call> m_calls;
};
