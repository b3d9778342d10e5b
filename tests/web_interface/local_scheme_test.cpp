// The local URL scheme in the real page host: the page's requests are read
// through the settings' reader on threads other than the UI thread, only the
// host "data" is served, and a request the page drops is told to the reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "page_host.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// A reader that serves `total` bytes of a repeating alphabet per path
// (endless when `total` is 0) and keeps what it was asked.
struct AlphabetReader {
  std::size_t total = 0;
  std::thread::id uiThread = std::this_thread::get_id();

  std::mutex mutex;  // guards the members below
  std::vector<std::string> dropped;
  std::size_t served = 0;
  std::vector<std::string> paths;
  bool onUiThread = false;

  static void read(const char* path, void* buffer, int* size, void* context) {
    auto& self = *static_cast<AlphabetReader*>(context);
    std::lock_guard lock(self.mutex);
    self.onUiThread = self.onUiThread || std::this_thread::get_id() == self.uiThread;
    if (buffer == nullptr) {
      self.dropped.emplace_back(path);
      return;
    }
    if (self.paths.empty() || self.paths.back() != path) {
      self.paths.emplace_back(path);
      self.served = 0;
    }
    std::size_t left = self.total == 0 ? static_cast<std::size_t>(*size) : self.total - self.served;
    std::size_t n = std::min(left, static_cast<std::size_t>(*size));
    for (std::size_t i = 0; i < n; ++i) {
      static_cast<char*>(buffer)[i] = static_cast<char>('a' + (self.served + i) % 26);
    }
    self.served += n;
    *size = static_cast<int>(n);
  }
};

class LocalScheme : public testing::Test {
 protected:
  // Loads `script` in a page once the window exists; the page's messages
  // go to `step`.
  void runPage(const std::string& script, std::function<void(const Message&)> step) {
    m_host.resourceCallback = &AlphabetReader::read;
    m_host.resourceContext = &m_reader;
    m_host.onMessage = [this, script, step](const Message& args) {
      if (args[0] == "_created_") {
        std::string page = makePage("<script>" + script + "</script>");
        std::string path = m_dir / "index.htm";
        m_host.host().exec(OWebInterfaceBase::ExecLoadPage, page.c_str(), path.c_str());
        return;
      }
      step(args);
    };
    EXPECT_EQ(m_host.run(), 0);
    EXPECT_FALSE(m_host.timedOut());
  }

  TempDir m_dir;
  PageHost m_host;
  AlphabetReader m_reader;
};

TEST_F(LocalScheme, TheDataHostIsReadThroughTheReaderAsAnImage) {
  m_reader.total = 100'000;  // many reads of the host's size
  runPage(
      "fetch('oblocal://data/shot 1?x').then(function (r) {"
      "  return r.blob().then(function (b) {"
      "    return Promise.all([b.slice(0, 28).text(), b.slice(-2).text()]).then(function (t) {"
      "      post('got', r.status, b.type, b.size, t[0], t[1]);"
      "    });"
      "  });"
      "}).catch(function (e) { post('got', 'error', String(e)); });",
      [&](const Message& args) {
        if (args[0] == "got") {
          m_host.host().closeAll();
        }
      });
  std::vector<Message> expected = {{"got", "200", "image/bmp", "100000", "abcdefghijklmnopqrstuvwxyzab", "cd"}};
  EXPECT_EQ(m_host.named("got"), expected);
  std::lock_guard lock(m_reader.mutex);
  EXPECT_EQ(m_reader.paths, std::vector<std::string>{"/shot%201?x"});
  EXPECT_FALSE(m_reader.onUiThread);
  EXPECT_TRUE(m_reader.dropped.empty());
}

TEST_F(LocalScheme, OtherHostsAreRefusedWithoutReading) {
  m_reader.total = 10;
  LogCapture log;
  runPage(
      "var urls = ['oblocal://other/a', 'oblocal://datax/b', 'oblocal://data/c'];"
      "Promise.all(urls.map(function (u) {"
      "  return fetch(u).then(function (r) { return r.text(); }).then(function (t) { return t; },"
      "                                                          function () { return 'refused'; });"
      "})).then(function (all) { post.apply(null, ['done'].concat(all)); });",
      [&](const Message& args) {
        if (args[0] == "done") {
          m_host.host().closeAll();
        }
      });
  std::vector<Message> expected = {{"done", "refused", "refused", "abcdefghij"}};
  EXPECT_EQ(m_host.named("done"), expected);
  EXPECT_TRUE(log.contains("Refused the address oblocal://other/a: nothing is served there"));
  std::lock_guard lock(m_reader.mutex);
  EXPECT_EQ(m_reader.paths, std::vector<std::string>{"/c"});
}

TEST_F(LocalScheme, ARequestThePageDropsIsToldToTheReader) {
  m_reader.total = 0;  // never ends by itself
  LogCapture log;
  m_host.every(20, [&] {
    std::lock_guard lock(m_reader.mutex);
    if (!m_reader.dropped.empty() && !m_host.named("aborted").empty()) {
      m_host.host().closeAll();
    }
  });
  runPage(
      "var stop = new AbortController();"
      "fetch('oblocal://data/endless', {signal: stop.signal}).then(function (r) {"
      "  var body = r.body.getReader();"
      "  return body.read().then(function (part) {"
      "    stop.abort();"
      "    post('aborted', part.value.length > 0);"
      "  });"
      "}).catch(function (e) { post('failed', String(e)); });",
      [](const Message&) {});
  std::vector<Message> aborted = {{"aborted", "true"}};
  EXPECT_EQ(m_host.named("aborted"), aborted);
  EXPECT_TRUE(log.contains("On response cancel"));
  std::lock_guard lock(m_reader.mutex);
  EXPECT_EQ(m_reader.dropped, std::vector<std::string>{"/endless"});
}

}  // namespace
