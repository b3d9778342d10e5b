// The shared X11 plumbing on the private display: errors are logged or
// trapped, never fatal, and a lost connection ends the process with one
// line of ours.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/private_x_server.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "window/input.h"
#include "x11/input_record.h"
#include "x11/x11.h"

namespace {

// No client creates windows with this id: the server answers BadWindow.
constexpr Window kNoWindow = 0x3FFFFF;

void failOneRequest(Display* display) { XMapWindow(display, kNoWindow); }

TEST(X11, ErrorsOfOurConnectionsAreLoggedAndTheProcessGoesOn) {
  auto display = OX11::openDisplay();
  ASSERT_NE(display, nullptr);
  LogCapture capture;
  failOneRequest(display.get());
  XSync(display.get(), False);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_NE(capture.messages()[0].find("X error 3 (BadWindow"), std::string::npos)
      << capture.messages()[0];
  EXPECT_NE(capture.messages()[0].find("request 8.0"), std::string::npos);  // X_MapWindow
}

TEST(X11, TrapsCollectTheErrorsOfTheirOwnConnection) {
  auto outerDisplay = OX11::openDisplay();
  auto innerDisplay = OX11::openDisplay();
  ASSERT_NE(outerDisplay, nullptr);
  ASSERT_NE(innerDisplay, nullptr);
  LogCapture capture;
  {
    OX11ErrorTrap outer(outerDisplay.get());
    {
      OX11ErrorTrap inner(innerDisplay.get());
      EXPECT_TRUE(inner.sync());
      failOneRequest(outerDisplay.get());
      XSync(outerDisplay.get(), False);
      EXPECT_TRUE(inner.sync());
      failOneRequest(innerDisplay.get());
      EXPECT_FALSE(inner.sync());
      EXPECT_EQ(inner.errorCode(), BadWindow);
    }
    EXPECT_FALSE(outer.sync());
    EXPECT_EQ(outer.errorCode(), BadWindow);
  }
  EXPECT_TRUE(capture.lines().empty());
  // Once the traps are gone, errors are logged again.
  failOneRequest(innerDisplay.get());
  XSync(innerDisplay.get(), False);
  EXPECT_EQ(capture.lines().size(), 1u);
}

int g_toolkitErrors = 0;
int countToolkitError(Display*, XErrorEvent*) {
  ++g_toolkitErrors;
  return 0;
}

TEST(X11, ErrorsOfOtherConnectionsGoToTheHandlerInstalledBefore) {
  OX11::init();
  // A toolkit installs its own handler and opens its own connection.
  XSetErrorHandler(&countToolkitError);
  Display* toolkitDisplay = XOpenDisplay(nullptr);
  ASSERT_NE(toolkitDisplay, nullptr);
  OX11::installErrorHandlers();
  auto ours = OX11::openDisplay();
  LogCapture capture;

  failOneRequest(toolkitDisplay);
  XSync(toolkitDisplay, False);
  EXPECT_EQ(g_toolkitErrors, 1);
  EXPECT_TRUE(capture.lines().empty());

  failOneRequest(ours.get());
  XSync(ours.get(), False);
  EXPECT_EQ(g_toolkitErrors, 1);
  EXPECT_EQ(capture.lines().size(), 1u);
  XCloseDisplay(toolkitDisplay);
}

std::atomic<int> g_foreignErrors = 0;
int countForeignError(Display*, XErrorEvent*) {
  ++g_foreignErrors;
  return 0;
}

// A toolkit on another thread keeps putting its handler back and we keep
// reinstalling ours while errors of its connection arrive: each reaches
// the toolkit's handler once. (ThreadSanitizer also checks that the handler
// we saved is shared safely.)
TEST(X11, HandlersCanBeReinstalledWhileErrorsArrive) {
  OX11::init();
  XSetErrorHandler(&countForeignError);
  OX11::installErrorHandlers();
  Display* foreign = XOpenDisplay(nullptr);
  ASSERT_NE(foreign, nullptr);
  LogCapture capture;
  constexpr int kErrors = 200;
  std::atomic<bool> done = false;
  std::thread reinstaller([&done] {
    while (!done) {
      XSetErrorHandler(&countForeignError);
      OX11::installErrorHandlers();
    }
  });
  for (int i = 0; i < kErrors; ++i) {
    failOneRequest(foreign);
    XSync(foreign, False);
  }
  done = true;
  reinstaller.join();
  EXPECT_EQ(g_foreignErrors, kErrors);
  EXPECT_TRUE(capture.lines().empty());
  XCloseDisplay(foreign);
}

// The version the server holds the connection to, as a later announcement
// of `minor` finds it: the version agreed, or -1 when it is refused.
int announceAgain(Display* display, int minor) {
  OX11ErrorTrap trap(display);
  int major = 2;
  Status status = XIQueryVersion(display, &major, &minor);
  if (!trap.sync() || status != Success) {
    return -1;
  }
  return major * 10 + minor;
}

TEST(X11, XInput2IsAnnouncedOnceAs22) {
  struct Case {
    const char* name;
    int announcedBefore;  // minor version another library announced, or -1
    int laterAsking20;
  } cases[] = {
      // Ours is 2.2, to which the server then holds the connection.
      {"first", -1, -1},
      // An earlier announcement stands and serves all the same.
      {"after 2.0", 0, 20},
      {"after 2.3", 3, -1},
  };
  for (const auto& c : cases) {
    auto display = OX11::openDisplay();
    ASSERT_NE(display, nullptr);
    if (c.announcedBefore >= 0) {
      ASSERT_NE(announceAgain(display.get(), c.announcedBefore), -1) << c.name;
    }
    LogCapture capture;
    EXPECT_TRUE(OX11::announceXInput2(display.get())) << c.name;
    // A second call sends nothing.
    unsigned long next = XNextRequest(display.get());
    EXPECT_TRUE(OX11::announceXInput2(display.get())) << c.name;
    EXPECT_EQ(XNextRequest(display.get()), next) << c.name;
    EXPECT_TRUE(capture.lines().empty()) << c.name;
    EXPECT_EQ(announceAgain(display.get(), 0), c.laterAsking20) << c.name;
  }
  EXPECT_FALSE(OX11::announceXInput2(nullptr));
}

TEST(X11, EachThreadHasItsOwnConnection) {
  Display* mine = OX11::threadDisplay();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(OX11::threadDisplay(), mine);
  Display* other = nullptr;
  std::thread([&other] { other = OX11::threadDisplay(); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
}

// $DISPLAY names another server while it lives.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::string& name) {
    const char* old = std::getenv("DISPLAY");
    m_old = old ? old : "";
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~DisplayVariable() { setenv("DISPLAY", m_old.c_str(), 1); }
  DisplayVariable(const DisplayVariable&) = delete;
  DisplayVariable& operator=(const DisplayVariable&) = delete;

 private:
  std::string m_old;
};

// A server at its client limit turns one more client away while ours lives:
// opening another connection fails, saying so, and nothing else does; the
// thread's connection, the capturer's, open once the server takes clients
// again.
TEST(X11, AServerThatTurnsAwayOneMoreClientFailsThatOpenOnly) {
  PrivateXServer server({"-maxclients", "64", "-screen", "0", "320x240x24", "-noreset"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  DisplayVariable variable(server.display());
  std::vector<Display*> others;
  {
    OX11DisplayPtr ours = OX11::openDisplay();
    ASSERT_NE(ours, nullptr);
    while (others.size() < 256) {
      Display* other = XOpenDisplay(nullptr);
      if (!other) {
        break;
      }
      others.push_back(other);
    }
    ASSERT_LT(others.size(), 256u) << "the server took every client";

    LogCapture log;
    EXPECT_EQ(OX11::openDisplay(), nullptr);
    bool threadHasOne = true;
    std::thread([&threadHasOne] { threadHasOne = OX11::threadDisplay() != nullptr; }).join();
    EXPECT_FALSE(threadHasOne);
    OScreenCapturerX11 capturer;
    EXPECT_EQ(capturer.capture(nullptr), nullptr);
    const std::string said = "Cannot open another connection to the X display \"" + server.display() +
                             "\": the server turns it away (it may have as many clients as it takes)";
    EXPECT_EQ(log.linesHolding(said), 4) << testing::PrintToString(log.lines());
    // Ours is still there.
    EXPECT_TRUE(XNoOp(ours.get()));
    XSync(ours.get(), False);

    XCloseDisplay(others.back());
    others.pop_back();
    std::shared_ptr<OFrame> frame;
    for (int attempt = 0; attempt < 100 && !frame; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      frame = capturer.capture(nullptr);
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getWidth(), 320);
  }
  for (Display* other : others) {
    XCloseDisplay(other);
  }
}

int toolkitSaysItsOwn(Display*) {
  fprintf(stderr, "toolkit: connection gone\n");
  _exit(3);
}

int toolkitReturns(Display*) { return 0; }

// Cuts the connection as a dying server would, then uses it.
void breakConnection(Display* display) {
  shutdown(ConnectionNumber(display), SHUT_RDWR);
  XSync(display, False);
}

// A lost connection, whoever opened it, ends the process with status 1 and
// our one line in place of Xlib's ("XIO: fatal IO error") or a toolkit's.
TEST(X11DeathTest, ALostConnectionEndsTheProcessWithOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The whole of standard error: our one line.
  const char* ourLineOnly = "^XXXXXXXX [^\n]*: The connection to the X display \"[^\"\n]*\" was lost\n$";
  // Our own connection, on a thread of its own as the injecting threads are.
  EXPECT_EXIT(std::thread([] { breakConnection(OX11::threadDisplay()); }).join(), ::testing::ExitedWithCode(1),
              ourLineOnly);
  // A toolkit's connection, whose handler was there before ours.
  EXPECT_EXIT(
      {
        XSetIOErrorHandler(&toolkitSaysItsOwn);
        Display* toolkit = XOpenDisplay(nullptr);
        OX11::installErrorHandlers();
        breakConnection(toolkit);
      },
      ::testing::ExitedWithCode(1), ourLineOnly);
  // A toolkit that puts its handler back after ours, and whose handler
  // returns: Xlib's exit handler of the connection still ends it our way.
  EXPECT_EXIT(
      {
        OX11::init();
        Display* toolkit = XOpenDisplay(nullptr);
        OX11::endProcessWhenLost(toolkit);
        XSetIOErrorHandler(&toolkitReturns);
        breakConnection(toolkit);
      },
      ::testing::ExitedWithCode(1), ourLineOnly);
}

// A server without the RECORD extension: the input record does not start,
// and says that input is then placed where the pointer is when it is
// handled.
TEST(X11, WithoutTheRecordExtensionTheInputRecordSaysSoAndDoesNotStart) {
  PrivateXServer server({"-screen", "0", "320x240x24", "-extension", "RECORD"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  DisplayVariable variable(server.display());
  LogCapture log;
  EXPECT_EQ(OX11InputRecord::start(), nullptr);
  EXPECT_TRUE(log.contains("The X server has no RECORD extension: input is placed where the pointer is when it is handled"));
}

}  // namespace
