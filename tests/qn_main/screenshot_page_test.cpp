// The screenshot stream in the real page host on the private display: an
// image of the local scheme is a fresh picture of the whole screen, looked
// at from inside the page.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <glib.h>

#include <string>
#include <vector>

#include "app_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "web_interface/web_interface_webkit.h"
#include "x11/x11.h"

// Checks that the page host serves an image of the local data scheme as a new whole-screen picture
// each time it is asked. The fixture's step reacts to each page message in turn: it loads kPage
// when the host reports "_created_", asks for the first picture on "ready", covers the screen in
// red and asks for the second on "first", asks for a path of another host on "second", and closes
// the host on "other". run blocks in the host's loop until that close or the watchdog, and the
// test then reads the recorded messages with named.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Message = std::vector<std::string>;

// Only a page that never answers runs into it: a loaded machine with the
// sanitizers may take many seconds over a page load.
constexpr unsigned kWatchdogMs = 4 * 60 * 1000;

// shot(url, tag) shows the image and posts [tag, natural width, natural
// height, a hash of its pixels scaled down], or [tag, "error"].
const char* const kPage = R"html(<html><head><meta charset="UTF-8"><script>
function post() {
  window.webkit.messageHandlers.user_action.postMessage(Array.prototype.map.call(arguments, String));
}
function shot(url, tag) {
  var img = new Image();
  img.onload = function () {
    var canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 36;
    var g = canvas.getContext('2d');
    g.drawImage(img, 0, 0, 64, 36);
    var hash = 0;
    try {
      var d = g.getImageData(0, 0, 64, 36).data;
      for (var i = 0; i < d.length; ++i) hash = (hash * 31 + d[i]) % 1000000007;
    } catch (e) {
      hash = 'unreadable: ' + e;
    }
    post(tag, img.naturalWidth, img.naturalHeight, hash);
  };
  img.onerror = function () { post(tag, 'error'); };
  document.body.appendChild(img);
  img.src = url;
}
</script></head><body onload="post('ready')"></body></html>)html";

// A window over the whole screen in one colour, shown until it goes.
class CoveringWindow {
 public:
  // The window gets its own display connection, held for as long as the window exists.
  explicit CoveringWindow(unsigned long pixel) : m_display(OX11::openDisplay()) {
    Display* d = m_display.get();
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from moving or framing it, so it stays over the
    // whole screen at 0, 0.
    attributes.override_redirect = True;
    attributes.background_pixel = pixel;
    int screen = DefaultScreen(d);
    m_window = XCreateWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                             &attributes);
    XMapRaised(d, m_window);
    // Syncing here means the server has handled the map before the second picture is asked for.
    XSync(d, False);
  }
  ~CoveringWindow() {
    XDestroyWindow(m_display.get(), m_window);
    XSync(m_display.get(), False);
  }
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;

 private:
  OX11DisplayPtr m_display;
  Window m_window = 0;
};

class ScreenshotPage : public testing::Test {
 protected:
  // data is the fixture, passed as messageContext in run; each message is recorded before step
  // acts on it, so named sees every one.
  static void onMessage(const std::vector<std::string>& args, void* data) {
    auto* self = static_cast<ScreenshotPage*>(data);
    self->m_messages.push_back(args);
    self->step(args);
  }
  void exec(const std::string& statement) {
    m_host.exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
  }
  void step(const Message& args) {
    const std::string& name = args[0];
    if (name == "_created_") {
      std::string path = m_dir / "index.htm";
      m_host.exec(OWebInterfaceBase::ExecLoadPage, kPage, path.c_str());
    } else if (name == "ready") {
      exec("shot('oblocal://data/1', 'first');");
    } else if (name == "first") {
      // The screen changes between the two pictures.
      m_cover = std::make_unique<CoveringWindow>(0xFF0000);
      exec("shot('oblocal://data/2', 'second');");
    } else if (name == "second") {
      // A host other than data, which the test expects to be refused with an error.
      exec("shot('oblocal://other/3', 'other');");
    } else if (name == "other") {
      // Closing ends m_host.run, so run returns.
      m_host.closeAll();
    }
  }
  void run() {
    OWebInterfaceSettings settings;
    settings.messageCallback = &ScreenshotPage::onMessage;
    settings.messageContext = this;
    settings.resourceCallback = &OAppQuennel::_onResourceRead;
    // Returning G_SOURCE_CONTINUE repeats the close every kWatchdogMs until the source is removed
    // after run returns.
    guint watchdog = g_timeout_add(
        kWatchdogMs,
        [](gpointer data) -> gboolean {
          static_cast<OWebInterfaceWebKit*>(data)->closeAll();
          return G_SOURCE_CONTINUE;
        },
        &m_host);
    m_host.run(&settings, nullptr);
    g_source_remove(watchdog);
  }
  // Returns the first message with that tag, or an empty vector when none came.
  Message named(const std::string& name) const {
    for (const Message& message : m_messages) {
      if (message[0] == name) {
        return message;
      }
    }
    return {};
  }

  TempDir m_dir;
  OWebInterfaceWebKit m_host;
  std::vector<Message> m_messages;
  std::unique_ptr<CoveringWindow> m_cover;
};

TEST_F(ScreenshotPage, AnImageOfTheDataHostIsAFreshScreenshot) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display);
  int screen = DefaultScreen(display.get());
  // As strings, to compare with the natural sizes the page posts as text.
  std::string width = std::to_string(DisplayWidth(display.get(), screen));
  std::string height = std::to_string(DisplayHeight(display.get(), screen));
  // Made before run so the refusal logged during the run is captured.
  LogCapture log;
  run();

  Message first = named("first");
  Message second = named("second");
  // Four items mean the image loaded; on failure the second item, "error", is printed.
  ASSERT_EQ(first.size(), 4u) << (first.empty() ? "no first picture" : first[1]);
  ASSERT_EQ(second.size(), 4u) << (second.empty() ? "no second picture" : second[1]);
  EXPECT_EQ(first[1], width);
  EXPECT_EQ(first[2], height);
  EXPECT_EQ(second[1], width);
  EXPECT_EQ(second[2], height);
  EXPECT_EQ(first[3].find("unreadable"), std::string::npos) << first[3];
  // The red window between the two pictures makes their pixel hashes differ.
  EXPECT_NE(first[3], second[3]);
  EXPECT_EQ(named("other"), (Message{"other", "error"}));
  EXPECT_TRUE(log.contains("Refused the address oblocal://other/3"));
}

}  // namespace
