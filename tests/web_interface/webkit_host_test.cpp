// The page host with the real WebKitGTK on the private X display.

// GoogleTest before Xlib, whose macros (None, Bool, ...) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "local_web_server.h"
#include "page_host.h"
#include "support/framing_window_manager.h"
#include "support/log_capture.h"
#include "support/gtk_session.h"
#include "support/temp_dir.h"
#include "support/web_process.h"
#include "web_interface/webkit_handler.h"
#include "web_interface/webkit_painting.h"
#include "window/glib_ptr.h"
#include "window/input.h"
#include "window/window.h"
#include "window/x11_event_message.h"
#include "x11/x11.h"

// GLib and GTK are built without frame pointers: only the slow unwinder
// follows a leak's stack out of them to the library that made it, which
// the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

class WebKitHost : public ::testing::Test {
 protected:
  // Where the page text is loaded: the page's relative links resolve in
  // the folder of this file, which itself need not exist.
  std::string pagePath() const { return m_dir / "page/index_dummy.htm"; }
  std::string pageUrl() const { return "file://" + pagePath(); }
  void writePageFile(const std::string& name, const std::string& text) const {
    writeFile(m_dir / ("page/" + name), text);
  }
  // Loads `page` once the window exists; each load of the page posts
  // "loaded" with its address when it has run its scripts.
  void loadOnCreated(const std::string& page) {
    m_page = page;
    m_host.onMessage = [this](const Message& args) {
      if (args[0] == "_created_") {
        m_host.host().exec(OWebInterfaceBase::ExecLoadPage, m_page.c_str(), pagePath().c_str());
      }
      if (m_then) {
        m_then(args);
      }
    };
  }
  // What the test does with each message after the page was loaded.
  void then(std::function<void(const Message&)> step) { m_then = std::move(step); }
  // Clicks `button` at (dx, dy) inside the page window, as the user would.
  void clickInPage(int dx, int dy, int button) {
    Window xid = static_cast<Window>(m_host.host().getWindowHandle());
    OX11DisplayPtr display = OX11::openDisplay();
    ASSERT_TRUE(display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display.get(), xid, DefaultRootWindow(display.get()), 0, 0, &x, &y, &child);
    OInput::sendInput(MessageMouseMove, x + dx, y + dy);
    OInput::sendInput(MessageDown, button, 0);
    OInput::sendInput(MessageUp, button, 0);
  }

  TempDir m_dir;
  PageHost m_host;
  std::string m_page;
  std::function<void(const Message&)> m_then;
};

const char* const kLoadedScript = "<script>post('loaded', location.href);</script>";

TEST_F(WebKitHost, PageUnderAFileUrlResolvesARelativeScriptAndMessagesGoBothWays) {
  writePageFile("rel.js", "post('script', document.currentScript.src, document.baseURI);");
  int64_t handleAtCreated = 0;
  m_host.onMessage = [&](const Message& args) {
    if (args[0] == "_created_") {
      handleAtCreated = m_host.host().getWindowHandle();
      std::string page = makePage("<script src=\"rel.js\"></script>");
      m_host.host().exec(OWebInterfaceBase::ExecLoadPage, page.c_str(), pagePath().c_str());
    } else if (args[0] == "script") {
      // Quotes, a non-ASCII text, an empty text and a non-string element.
      m_host.host().exec(
          OWebInterfaceBase::ExecScript,
          "window.webkit.messageHandlers.user_action.postMessage("
          "['echo', 'it\\'s \"q\"', '\\u00e9\\u4e2d\\ud83d\\ude00', '', 7, 'a\\u0000b']);",
          nullptr);
    } else if (args[0] == "echo") {
      m_host.host().closeAll();
    }
  };
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_NE(handleAtCreated, 0);
  std::vector<Message> expected = {
      {"_created_"},
      {"script", "file://" + m_dir.path() + "/page/rel.js", pageUrl()},
      {"echo", "it's \"q\"", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "", "",
       std::string("a\0b", 3)},
      {"_close_"},
  };
  EXPECT_EQ(m_host.messages(), expected);
  EXPECT_EQ(m_host.host().getWindowHandle(), 0);
}

TEST_F(WebKitHost, MessagesThatAreNotListsAreDroppedAndLogged) {
  LogCapture log;
  loadOnCreated(makePage("", R"html(<script>
var handler = window.webkit.messageHandlers.user_action;
handler.postMessage('qn_file_new');
handler.postMessage([]);
handler.postMessage({0: 'qn_file_new', length: 1});
handler.postMessage(null);
var sparse = ['qn_file_new'];
sparse.length = 100000;
handler.postMessage(sparse);
handler.postMessage(['after']);
</script>)html"));
  then([&](const Message& args) {
    if (args[0] == "after") {
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  std::vector<Message> expected = {{"_created_"}, {"after"}, {"_close_"}};
  EXPECT_EQ(m_host.messages(), expected);
  int dropped = 0;
  for (const std::string& message : log.messages()) {
    dropped += message == "A page message is not a list of texts with a name first; dropped";
  }
  EXPECT_EQ(dropped, 5);
}

TEST_F(WebKitHost, StatementsFromASecondThreadArriveInOrder) {
  constexpr int kStatements = 10000;
  loadOnCreated(makePage(R"(<script>
var expected = 0, firstWrong = -1;
function check(i) {
  if (i !== expected && firstWrong < 0) firstWrong = i;
  expected = i + 1;
  if (i === 9999) post('done', expected, firstWrong);
}
</script>)",
                         kLoadedScript));
  std::thread sender;
  then([&](const Message& args) {
    if (args[0] == "loaded") {
      sender = std::thread([this] {
        for (int i = 0; i < kStatements; ++i) {
          std::string statement = "check(" + std::to_string(i) + ");";
          m_host.host().exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
        }
      });
    } else if (args[0] == "done") {
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  sender.join();
  EXPECT_FALSE(m_host.timedOut());
  std::vector<Message> done = {{"done", std::to_string(kStatements), "-1"}};
  EXPECT_EQ(m_host.named("done"), done);
}

// A run's reports come from its own thread; the answer to "stop" comes
// from the UI thread after that thread has ended, and must not overtake
// the reports it queued.
TEST_F(WebKitHost, AStatementOfTheUiThreadComesAfterThoseQueuedBeforeIt) {
  constexpr int kStatements = 2000;
  loadOnCreated(makePage(R"(<script>
var expected = 0, firstWrong = -1;
function check(i) {
  if (i !== expected && firstWrong < 0) firstWrong = i;
  expected = i + 1;
  if (i === 2000) post('done', expected, firstWrong);
}
</script>)",
                         kLoadedScript));
  then([&](const Message& args) {
    if (args[0] != "loaded") {
      if (args[0] == "done") {
        m_host.host().closeAll();
      }
      return;
    }
    std::thread sender([this] {
      for (int i = 0; i < kStatements; ++i) {
        std::string statement = "check(" + std::to_string(i) + ");";
        m_host.host().exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
      }
    });
    sender.join();
    std::string last = "check(" + std::to_string(kStatements) + ");";
    m_host.host().exec(OWebInterfaceBase::ExecScript, last.c_str(), nullptr);
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  std::vector<Message> done = {{"done", std::to_string(kStatements + 1), "-1"}};
  EXPECT_EQ(m_host.named("done"), done);
}

// The same page from our web server delivers its message when it is the
// page the host opened, so the server and the page work; below, the page
// itself tries every way to get it shown.
TEST_F(WebKitHost, APageOfAnotherOriginDeliversOnlyWhenItIsTheHostsOwnPage) {
  LocalWebServer server(makePage("", "<script>post('foreign', location.href);</script>"));
  m_host.onMessage = [&](const Message& args) {
    if (args[0] == "foreign") {
      m_host.host().closeAll();
    }
  };
  std::string url = server.url("/foreign.htm");
  EXPECT_EQ(m_host.run(url.c_str()), 0);
  EXPECT_FALSE(m_host.timedOut());
  std::vector<Message> foreign = {{"foreign", url}};
  EXPECT_EQ(m_host.named("foreign"), foreign);
}

TEST_F(WebKitHost, APageOfAnotherOriginCannotDeliverUserAction) {
  LocalWebServer server(makePage("", "<script>post('foreign', location.href);</script>"));
  std::string foreign = server.url("/foreign.htm");
  LogCapture log;
  // A frame of another origin, a pop-up and a navigation away; then the
  // page reports where it is.
  loadOnCreated(makePage("", "<iframe src=\"" + foreign + "\"></iframe>\n<script>\n" +
                                 "var popUp = window.open('" + foreign + "');\n" +
                                 "setTimeout(function () { location.href = '" + foreign +
                                 "'; }, 0);\n"
                                 "setTimeout(function () {\n"
                                 "  post('still_here', location.href, popUp);\n"
                                 "}, 1500);\n"
                                 "</script>"));
  then([&](const Message& args) {
    if (args[0] == "still_here") {
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_TRUE(m_host.named("foreign").empty());
  EXPECT_EQ(server.requests(), 0);
  std::vector<Message> here = {{"still_here", pageUrl(), "null"}};
  EXPECT_EQ(m_host.named("still_here"), here);
  EXPECT_EQ(m_host.named("_created_").size(), 1u);
  EXPECT_TRUE(log.contains("Refused to show " + foreign + " in the page window"));
}

// A pop-up the user asks for (a click, so no pop-up blocker stands in the
// way) would be a second page window with the page assembled over it.
TEST_F(WebKitHost, PopUpsAreRefusedEvenWhenTheUserClicks) {
  LogCapture log;
  loadOnCreated(
      makePage("", R"html(<button id="b" style="position:fixed;left:0;top:0;width:100%;height:100%"
  onclick="post('clicked', window.open(location.href), window.open(''))">x</button>)html" +
                       std::string(kLoadedScript)));
  then([&](const Message& args) {
    if (args[0] == "loaded") {
      clickInPage(50, 50, KeyLeftMouseButton);
    } else if (args[0] == "clicked") {
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  std::vector<Message> clicked = {{"clicked", "null", "null"}};
  EXPECT_EQ(m_host.named("clicked"), clicked);
  EXPECT_EQ(m_host.named("_created_").size(), 1u);
  EXPECT_TRUE(log.contains("Refused a pop-up window for " + pageUrl()));
}

TEST_F(WebKitHost, CloseAllFromAnotherThreadEndsTheLoopAndLaterCallsDoNothing) {
  loadOnCreated(makePage("", kLoadedScript));
  std::atomic<bool> loaded{false};
  std::atomic<bool> stop{false};
  // Statements keep coming from before the window exists until after the
  // host has gone, a few thousand a second (a flood faster than the page
  // can run them would keep the page from ever loading); none of them may
  // reach freed memory.
  std::thread other([&] {
    bool closed = false;
    while (!stop) {
      m_host.host().exec(OWebInterfaceBase::ExecScript, "post('spam');", nullptr);
      m_host.host().exec(7, "post('mode 7');", nullptr);
      m_host.host().getWindowHandle();
      if (loaded && !closed) {
        m_host.host().closeAll();
        closed = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  then([&](const Message& args) {
    if (args[0] == "loaded") {
      loaded = true;
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  // The loop has ended; calls from both threads find no host.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  m_host.host().exec(OWebInterfaceBase::ExecScript, "post('late');", nullptr);
  m_host.host().exec(OWebInterfaceBase::ExecLoadPage, "<p>late</p>", pagePath().c_str());
  m_host.host().startDownload("file:///etc/hostname");
  m_host.host().closeAll();
  stop = true;
  other.join();
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_EQ(m_host.host().getWindowHandle(), 0);
  const auto& messages = m_host.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), Message{"_close_"});
  EXPECT_EQ(m_host.named("_close_").size(), 1u);
  EXPECT_TRUE(m_host.named("mode 7").empty());
  EXPECT_TRUE(m_host.named("late").empty());
}

// As the application does: the window's listener turns the first close
// request down (it asks the page instead) and lets the next one through.
TEST_F(WebKitHost, ACloseRequestReachesTheListenerWhichCanRefuseIt) {
  struct CloseListener : OWindowBase::Listener {
    std::function<bool()> onClose;
    int closes = 0;
    bool onMessage(int64_t, const OMessage& message) override {
      if (message.getType() != MessageClose) {
        return true;
      }
      ++closes;
      return onClose();
    }
  } listener;
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display);
  // What a window manager sends when the user clicks the close box.
  auto requestClose = [&] {
    Window xid = static_cast<Window>(m_host.host().getWindowHandle());
    XEvent event = OX11EventMessage::makeCloseEvent(display.get(), xid);
    XSendEvent(display.get(), xid, False, NoEventMask, &event);
    XSync(display.get(), False);
  };
  listener.onClose = [&] {
    if (listener.closes == 1) {
      m_host.host().exec(OWebInterfaceBase::ExecScript, "post('still_open');", nullptr);
      return false;
    }
    return true;
  };
  loadOnCreated(makePage("", kLoadedScript));
  then([&](const Message& args) {
    if (args[0] == "_created_") {
      EXPECT_TRUE(m_host.host().getLocalWindow().setListener(&listener));
    } else if (args[0] == "loaded" || args[0] == "still_open") {
      requestClose();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_EQ(listener.closes, 2);
  EXPECT_EQ(m_host.named("still_open").size(), 1u);
  ASSERT_FALSE(m_host.messages().empty());
  EXPECT_EQ(m_host.messages().back(), Message{"_close_"});
}

// The desktop's download folder, or the home folder when it names none.
TEST_F(WebKitHost, ADownloadIsSavedInTheDownloadFolder) {
  writePageFile("report.txt", "downloaded text");
  std::string url = "file://" + m_dir.path() + "/page/report.txt";
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string expected = std::string(downloads ? downloads : g_get_home_dir()) + "/report.txt";
  m_host.onMessage = [&](const Message& args) {
    if (args[0] == "_created_") {
      m_host.host().startDownload(url.c_str());
    }
  };
  m_host.every(50, [&] {
    if (readFileOrMissing(expected) == "downloaded text") {
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_EQ(readFileOrMissing(expected), "downloaded text");
}

TEST_F(WebKitHost, ARightClickOpensNoContextMenu) {
  loadOnCreated(makePage("", R"html(<script>
document.addEventListener('contextmenu', function () {
  setTimeout(function () { post('menu_asked'); }, 300);
});
post('loaded');
</script>)html"));
  int popUps = -1;
  then([&](const Message& args) {
    if (args[0] == "loaded") {
      clickInPage(60, 60, KeyRightMouseButton);
    } else if (args[0] == "menu_asked") {
      // A context menu would be a pop-up window of this process.
      GList* windows = gtk_window_list_toplevels();
      popUps = 0;
      for (GList* w = windows; w; w = w->next) {
        popUps += gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
                  gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP;
      }
      g_list_free(windows);
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_EQ(popUps, 0);
}

TEST_F(WebKitHost, ThePagesStoresLastUnderTheApplicationDataFolder) {
  for (const char* step : {"store", "read"}) {
    PageHost host;
    std::string script = std::string(step) == "store"
                             ? "localStorage.setItem('key', 'kept'); post('stored');"
                             : "post('read', localStorage.getItem('key'));";
    std::string page = makePage("", "<script>" + script + "</script>");
    host.onMessage = [&](const Message& args) {
      if (args[0] == "_created_") {
        host.host().exec(OWebInterfaceBase::ExecLoadPage, page.c_str(), pagePath().c_str());
      } else if (args[0] == "stored" || args[0] == "read") {
        host.host().closeAll();
      }
    };
    EXPECT_EQ(host.run(), 0);
    if (std::string(step) == "read") {
      std::vector<Message> read = {{"read", "kept"}};
      EXPECT_EQ(host.named("read"), read);
    }
  }
  std::string folder = PrivateHome::dataHome() + "/quennel/WebKit";
  EXPECT_TRUE(g_file_test((folder + "/data").c_str(), G_FILE_TEST_IS_DIR)) << folder;
}

TEST_F(WebKitHost, ExecBeforeAnyWindowDoesNothing) {
  OWebInterfaceWebKit host;
  host.exec(OWebInterfaceBase::ExecScript, "post('x');", nullptr);
  host.exec(OWebInterfaceBase::ExecLoadPage, "<p>x</p>", "/x.htm");
  host.startDownload(nullptr);
  host.closeAll();
  EXPECT_EQ(host.getWindowHandle(), 0);
}

TEST_F(WebKitHost, RunWithoutSettingsLogsAndReturns) {
  LogCapture log;
  OWebInterfaceWebKit host;
  EXPECT_EQ(host.run(nullptr, nullptr), 0);
  EXPECT_TRUE(log.contains("OASSERT failed on _wis!"));
}

TEST_F(WebKitHost, PageTextWithoutAnAddressLoadsUnderTheLocalScheme) {
  m_host.onMessage = [&](const Message& args) {
    if (args[0] == "_created_") {
      std::string page = makePage("", kLoadedScript);
      m_host.host().exec(OWebInterfaceBase::ExecLoadPage, page.c_str(), nullptr);
    } else if (args[0] == "loaded") {
      m_host.host().closeAll();
    }
  };
  EXPECT_EQ(m_host.run(), 0);
  std::vector<Message> loaded = {{"loaded", "oblocal://index.htm"}};
  EXPECT_EQ(m_host.named("loaded"), loaded);
}

// The default size is kept to the screen (1280 x 1024 for the tests).
TEST_F(WebKitHost, WindowTakesTheGivenRectangleOrTheDefaultSize) {
  const ORectBase<int> screen = OWindow::getWorkArea();
  const int width = std::min(1600, screen.getWidth()), height = std::min(900, screen.getHeight());
  struct Case {
    ORectBase<int> rect;
    bool placed;
    int width;
    int height;
  } cases[] = {
      {{100, 50, 900, 650}, true, 800, 600},
      {{0, 0, 0, 0}, false, width, height},
      {{300, 300, 300, 700}, false, width, height},  // no width
  };
  for (const auto& c : cases) {
    PageHost host;
    XWindowAttributes attributes{};
    int x = -1, y = -1;
    host.onMessage = [&](const Message& args) {
      if (args[0] != "_created_") {
        return;
      }
      OX11DisplayPtr display = OX11::openDisplay();
      Window xid = static_cast<Window>(host.host().getWindowHandle());
      Window child = 0;
      if (display && xid) {
        XGetWindowAttributes(display.get(), xid, &attributes);
        XTranslateCoordinates(display.get(), xid, DefaultRootWindow(display.get()), 0, 0, &x, &y,
                              &child);
      }
      host.host().closeAll();
    };
    EXPECT_EQ(host.run(nullptr, c.rect), 0);
    EXPECT_EQ(attributes.width, c.width) << c.rect.left << "," << c.rect.right;
    EXPECT_EQ(attributes.height, c.height) << c.rect.left << "," << c.rect.right;
    if (c.placed) {
      EXPECT_EQ(x, c.rect.left);
      EXPECT_EQ(y, c.rect.top);
    }
  }
}

// The program keeps the window's rectangle when it ends and gives it back at
// the next start: each start must come back at the same place and size.
TEST_F(WebKitHost, AKeptRectangleComesBackTheSameOnEveryStart) {
  ORectBase<int> kept{100, 50, 900, 650};
  for (int start = 0; start < 3; ++start) {
    PageHost host;
    ORectBase<int> read{};
    host.onMessage = [&](const Message& args) {
      if (args[0] != "_created_") {
        return;
      }
      read = OWindow(host.host().getWindowHandle()).getRect();
      host.host().closeAll();
    };
    EXPECT_EQ(host.run(nullptr, kept), 0);
    EXPECT_EQ(read, kept) << "start " << start;
    kept = read;
  }
}

// With a frame around the window, the kept rectangle is the outer one, and
// the window must come back at that outer size, not grow by the frame.
TEST_F(WebKitHost, UnderAFramingWindowManagerTheKeptRectangleIsTheOuterOne) {
  FramingWindowManager manager;
  ASSERT_TRUE(manager.running()) << "another window manager holds the display";
  const ORectBase<int> kept{100, 50, 900, 650};
  PageHost host;
  ORectBase<int> outer{}, client{};
  host.every(10, [&] {
    manager.serve();
    OWindow window(host.host().getWindowHandle());
    outer = window.getRect();
    client = window.getClientScreenRect();
    if (outer == kept && client.getHeight() != outer.getHeight()) {
      host.host().closeAll();
    }
  });
  EXPECT_EQ(host.run(nullptr, kept), 0);
  EXPECT_FALSE(host.timedOut());
  EXPECT_EQ(outer, kept);
  const int side = FramingWindowManager::kSide, top = FramingWindowManager::kTop;
  EXPECT_EQ(client, (ORectBase<int>{kept.left + side, kept.top + top, kept.right - side,
                                    kept.bottom - side}));
}

// A page whose process has ended cannot answer a close request.
TEST_F(WebKitHost, APageWhoseProcessEndedIsUnresponsive) {
  LogCapture log;
  loadOnCreated(makePage("", kLoadedScript));
  bool whileLoaded = false;
  then([&](const Message& args) {
    if (args[0] == "loaded") {
      whileLoaded = m_host.host().isPageResponsive();
      GtkWindow* window = gtkWindowOf(m_host.host().getWindowHandle());
      ASSERT_TRUE(window);
      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))));
    }
  });
  bool afterEnd = true;
  m_host.every(10, [&] {
    if (log.contains("The page's web process ended")) {
      afterEnd = m_host.host().isPageResponsive();
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_TRUE(whileLoaded);
  EXPECT_FALSE(afterEnd);
  EXPECT_TRUE(m_host.host().isPageResponsive());  // no page window is left
}

// The labels of the buttons inside `widget`, in the order they are laid out.
void collectButtonLabels(GtkWidget* widget, std::vector<std::string>& labels) {
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    labels.push_back(label ? label : "");
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          collectButtonLabels(child, *static_cast<std::vector<std::string>*>(data));
        },
        &labels);
  }
}

// A page whose web process ends is loaded again by the callback when the
// host says "reload"; the third end within a minute stops that, and the
// person is told what the callback's owner says, in a dialog beside the
// page window, which stays closable; a document that lives only in memory
// gets a choice that saves it elsewhere.
TEST_F(WebKitHost, APageWhoseProcessKeepsEndingIsNotLoadedAgainAndThePersonIsTold) {
  LogCapture log;
  loadOnCreated(makePage("", kLoadedScript));
  int loads = 0;
  std::vector<Message> ends;
  struct Shown {
    std::string heading;
    std::string text;
    std::vector<std::string> buttons;
  };
  std::vector<Shown> shown;
  then([&](const Message& args) {
    if (args[0] == "loaded") {
      ++loads;
      ASSERT_TRUE(killWebProcess());
    } else if (args[0] == "_page_ended_") {
      ends.push_back(args);
      if (args[1] == "reload") {
        m_host.host().exec(OWebInterfaceBase::ExecLoadPage, m_page.c_str(), pagePath().c_str());
        return;
      }
      OPageStoppedNotice notice;
      notice.heading = "La page de l'éditeur ne cesse de s'arrêter";
      notice.text = "Elles ne sont que dans la mémoire du programme.";
      notice.closeLabel = "Fermer";
      notice.saveLabel = "Enregistrer ailleurs…";
      notice.saveButton = "Enregistrer";
      notice.cancelButton = "Annuler";
      notice.saveTo = [](const std::string&) { return OPageStoppedNotice::Saved{}; };
      m_host.host().showPageStopped(notice);
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item; item = item->next) {
        if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) {
          continue;
        }
        Shown dialog;
        gchar* headingText = nullptr;
        gchar* secondaryText = nullptr;
        g_object_get(item->data, "text", &headingText, "secondary-text", &secondaryText, nullptr);
        OGCharPtr heading(headingText);
        OGCharPtr text(secondaryText);
        dialog.heading = heading ? heading.get() : "";
        dialog.text = text ? text.get() : "";
        collectButtonLabels(GTK_WIDGET(item->data), dialog.buttons);
        shown.push_back(dialog);
      }
      g_list_free(windows);
      EXPECT_FALSE(m_host.host().isPageResponsive());
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_EQ(loads, 3);
  std::vector<Message> expected = {
      {"_page_ended_", "reload", "crashed"}, {"_page_ended_", "reload", "crashed"}, {"_page_ended_", "stop", "crashed"}};
  EXPECT_EQ(ends, expected);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].heading, "La page de l'éditeur ne cesse de s'arrêter");
  EXPECT_EQ(shown[0].text, "Elles ne sont que dans la mémoire du programme.");
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Enregistrer ailleurs…", "Fermer"}));
  EXPECT_TRUE(log.contains("the page is not loaded again"));
}

// A top-level window of `type` that is shown, nullptr while none is.
GtkWidget* shownWindow(GType type) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The notice of a stopped page told for another page window while a file
// chooser of the old notice is still open in its own loop (reached from the
// old window's bar): once the chooser answers, what it runs reads the old
// notice, which must still be there; the new notice is the one shown.
TEST(WebKitStoppedNotice, ToldForAnotherWindowTheOldNoticesChooserStillReadsItsOwnNotice) {
  ASSERT_TRUE(startGtkForTests());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  OWebInterfaceSettings settings;
  auto handler = std::make_shared<OWebKitHandler>(settings, loop);
  auto openWindow = [&] {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    handler->onAfterCreated(window, WEBKIT_WEB_VIEW(view), "");
    return window;
  };
  GtkWidget* first = openWindow();
  GtkWidget* second = openWindow();
  int saves = 0;
  OPageStoppedNotice notice;
  notice.heading = "The editor page keeps stopping";
  notice.text = "Only in memory.";
  notice.closeLabel = "Close";
  notice.saveLabel = "Save elsewhere\u2026";
  notice.saveButton = "Save";
  notice.cancelButton = "Cancel";
  notice.saveTo = [&saves](const std::string&) {
    ++saves;
    return OPageStoppedNotice::Saved{true, "saved"};
  };
  handler->showPageStopped(notice);
  GtkWidget* dialog = shownWindow(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(first));
  // Closed, the notice leaves its bar in the first window.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  GtkWidget* bar = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(first))),
      [](GtkWidget* child, gpointer found) {
        if (GTK_IS_INFO_BAR(child)) {
          *static_cast<GtkWidget**>(found) = child;
        }
      },
      &bar);
  ASSERT_NE(bar, nullptr);
  // While the bar's chooser runs: the first window goes, the notice is told
  // for the second, and then the person picks a file in the old chooser.
  TempDir folder;
  struct WhileChoosing {
    std::shared_ptr<OWebKitHandler> handler;
    GtkWidget* first;
    const OPageStoppedNotice* notice;
    std::string folder;
    bool moved;
    bool answered;
    std::chrono::steady_clock::time_point answeredAt;
    // The chooser never took the answer (a bound for a hang only): it is
    // cancelled instead.
    bool refused;
  } choosing{handler, first, &notice, folder.path(), false, false, {}, false};
  guint poll = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto& choosing = *static_cast<WhileChoosing*>(data);
        GtkWidget* chooser = shownWindow(GTK_TYPE_FILE_CHOOSER_DIALOG);
        if (!chooser) {
          return G_SOURCE_CONTINUE;
        }
        if (choosing.answered) {
          if (std::chrono::steady_clock::now() - choosing.answeredAt < std::chrono::minutes(1)) {
            return G_SOURCE_CONTINUE;
          }
          choosing.refused = true;
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
          return G_SOURCE_CONTINUE;
        }
        if (!choosing.moved) {
          choosing.moved = true;
          gtk_widget_destroy(choosing.first);
          choosing.handler->showPageStopped(*choosing.notice);
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), choosing.folder.c_str());
          return G_SOURCE_CONTINUE;
        }
        // The chooser takes a name once it shows the folder.
        OGCharPtr shown(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
        if (!shown || choosing.folder != shown.get()) {
          return G_SOURCE_CONTINUE;
        }
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "elsewhere.qnsc");
        choosing.answered = true;
        choosing.answeredAt = std::chrono::steady_clock::now();
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_CONTINUE;
      },
      &choosing);
  gtk_info_bar_response(GTK_INFO_BAR(bar), 1);
  g_source_remove(poll);
  EXPECT_TRUE(choosing.answered);
  EXPECT_FALSE(choosing.refused);
  // The old notice's dialog went with its window: nothing was saved through it.
  EXPECT_EQ(saves, 0);
  GtkWidget* shown = shownWindow(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shown)), GTK_WINDOW(second));
  handler->shutDown();
  handler.reset();
  g_main_loop_unref(loop);
}

// The names of the threads of process `pid`, one per thread.
std::vector<std::string> threadNames(pid_t pid) {
  std::vector<std::string> names;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (!folder) {
    return names;
  }
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) {
      names.push_back(name);
    }
  }
  ::closedir(folder);
  return names;
}

// Where GL is a software rasteriser, painting with it is only slower, and
// now and then crashes the web process mid-paint: the page is painted with
// the processor, and neither Skia's GL workers nor the rasteriser's own
// threads run in the web process.
TEST_F(WebKitHost, OnSoftwareGlThePageIsPaintedWithTheProcessor) {
  if (!OWebKitPainting::softwareGl()) {
    GTEST_SKIP() << "this machine's GL is not a software one";
  }
  std::string body = "<p style='background: linear-gradient(red, blue); border-radius: 9px'>painted</p>"
                     "<script>requestAnimationFrame(function () { requestAnimationFrame(function () {"
                     " post('painted'); }); });</script>";
  loadOnCreated(makePage("", body));
  std::vector<std::string> threads;
  then([&](const Message& args) {
    if (args[0] == "painted") {
      pid_t webProcess = findWebProcess();
      ASSERT_GT(webProcess, 0);
      threads = threadNames(webProcess);
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  ASSERT_FALSE(threads.empty());
  EXPECT_TRUE(std::none_of(threads.begin(), threads.end(),
                           [](const std::string& name) {
                             return name.rfind("SkiaGPU", 0) == 0 || name.rfind("llvmpipe", 0) == 0;
                           }))
      << ::testing::PrintToString(threads);
}

// There too, a panel's scroll bar is drawn beside its content and stays:
// an overlay one fades out at one frame per refresh, each frame the whole
// view painted again, which made a still page cost more than typing in it.
// An overlay scroll bar takes no room, a classic one does.
TEST_F(WebKitHost, OnSoftwareGlScrollBarsTakeRoomAndDoNotFade) {
  if (!OWebKitPainting::softwareGl()) {
    GTEST_SKIP() << "this machine's GL is not a software one";
  }
  std::string body = "<div id='panel' style='width: 200px; height: 100px; overflow: auto'>"
                     "<div style='height: 1000px'>long</div></div>"
                     "<script>requestAnimationFrame(function () { var p = document.getElementById('panel');"
                     " post('bar', String(p.offsetWidth - p.clientWidth)); });</script>";
  loadOnCreated(makePage("", body));
  int barWidth = -1;
  then([&](const Message& args) {
    if (args[0] == "bar") {
      barWidth = std::stoi(args[1]);
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_GT(barWidth, 0);
}

TEST_F(WebKitHost, ConsoleMessagesAndUncaughtErrorsAreLoggedWithTheirPlace) {
  LogCapture log;
  // makePage puts the head's text on line 10.
  loadOnCreated(
      makePage("<script>console.log('hello', 42);\nnoSuchFunction();</script>", kLoadedScript));
  then([&](const Message& args) {
    if (args[0] == "loaded") {
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_TRUE(log.contains("Console message from " + pageUrl() + ":10: hello 42"));
  EXPECT_TRUE(log.contains("Console message from " + pageUrl() + ":11: Uncaught ReferenceError"));
}

TEST_F(WebKitHost, TitleAndIconOfThePageNameTheWindow) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0xFF0000FF);
  writePageFile("icon.png", "");
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (m_dir / "page/icon.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  LogCapture log;
  loadOnCreated(
      makePage("<title>Quennel</title>\n<link rel=\"icon\" href=\"icon.png\">", kLoadedScript));
  std::string title;
  bool icon = false;
  m_host.every(50, [&] {
    GtkWindow* window = gtkWindowOf(m_host.host().getWindowHandle());
    if (!window) {
      return;
    }
    title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    icon = gtk_window_get_icon(window) != nullptr;
    if (title == "Quennel" && icon) {
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_EQ(title, "Quennel");
  EXPECT_TRUE(icon);
  EXPECT_FALSE(log.contains("Failed to set icon"));
}

// The red byte of the first pixel of the window's icon; -1 without one.
int iconRed(GtkWindow* window) {
  GdkPixbuf* icon = window ? gtk_window_get_icon(window) : nullptr;
  return icon ? gdk_pixbuf_read_pixels(icon)[0] : -1;
}

TEST_F(WebKitHost, TheWindowFollowsThePagesIconWhenItChanges) {
  for (auto [name, colour] : {std::pair{"red.png", 0xFF0000FFu}, std::pair{"blue.png", 0x0000FFFFu}}) {
    OGObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16));
    gdk_pixbuf_fill(pixbuf.get(), colour);
    writePageFile(name, "");
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), (m_dir / (std::string("page/") + name)).c_str(), "png", nullptr, nullptr));
  }
  LogCapture log;
  loadOnCreated(makePage("<link rel=\"icon\" href=\"red.png\">", kLoadedScript));
  bool loaded = false, changed = false, wasRed = false;
  then([&](const Message& args) { loaded = loaded || args[0] == "loaded"; });
  m_host.every(20, [&] {
    GtkWindow* window = gtkWindowOf(m_host.host().getWindowHandle());
    if (!loaded || !window) {
      return;
    }
    if (!changed && iconRed(window) == 0xFF) {
      wasRed = true;
      changed = true;
      m_host.host().exec(OWebInterfaceBase::ExecScript,
                         "void (document.querySelector('link[rel~=\"icon\"]').href = 'blue.png');", nullptr);
    } else if (changed && iconRed(window) == 0) {
      m_host.host().closeAll();
    }
  });
  EXPECT_EQ(m_host.run(), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_TRUE(wasRed);
  EXPECT_FALSE(log.contains("Failed to set icon"));
}

TEST_F(WebKitHost, AnIconThatCannotBeReadIsANotice) {
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"file:///no/such/icon.ico", "/no/such/icon.ico"},
      {"file:///no/such%20dir/icon.ico", "/no/such dir/icon.ico"},
      {"http://example.com/favicon.ico", "http://example.com/favicon.ico"},
  };
  m_host.onMessage = [&](const Message& args) {
    if (args[0] != "_created_") {
      return;
    }
    for (const auto& c : cases) {
      LogCapture log;
      EXPECT_FALSE(OWebKitHandler::setWindowIcon(m_host.host().getWindowHandle(), c.url));
      EXPECT_TRUE(log.contains(std::string("Failed to set icon from file: ") + c.path)) << c.url;
    }
    m_host.host().closeAll();
  };
  EXPECT_EQ(m_host.run(), 0);
}

TEST_F(WebKitHost, APageThatCannotBeLoadedShowsTheErrorPage) {
  std::string missing = "file://" + m_dir.path() + "/missing.htm";
  std::string shown;
  m_host.every(100, [&] {
    m_host.host().exec(OWebInterfaceBase::ExecScript,
                       "window.webkit.messageHandlers.user_action.postMessage("
                       "['body', document.body ? document.body.innerText : '']);",
                       nullptr);
  });
  m_host.onMessage = [&](const Message& args) {
    if (args[0] == "body" && args.size() > 1 && args[1].find("Failed") != std::string::npos) {
      shown = args[1];
      m_host.host().closeAll();
    }
  };
  EXPECT_EQ(m_host.run(missing.c_str()), 0);
  EXPECT_FALSE(m_host.timedOut());
  EXPECT_EQ(shown.rfind("Failed to load URL " + missing + " with error ", 0), 0u) << shown;
  EXPECT_EQ(shown.back(), '.') << shown;
}

}  // namespace

