#pragma once
// A page host for benchmarks that lets them wait for one statement.

#include <string>
#include <string_view>
#include <utility>

#include "common/event.h"
#include "web_interface/web_interface.h"

// Sets `seen` when a statement that begins with `prefix` is run.
class WatchingPage final : public OWebInterfaceBase {
 public:
  explicit WatchingPage(std::string prefix) : m_prefix(std::move(prefix)) {}
  int run(const OWebInterfaceSettings*, const char*) override { return 0; }
  int64_t getWindowHandle() override { return 0; }
  void exec(int, const char* code, const char*) override {
    if (std::string_view(code).starts_with(m_prefix)) {
      seen.set();
    }
  }
  void startDownload(const char*) override {}
  void closeAll() override {}

  OEvent seen;

 private:
  std::string m_prefix;
};
