// The program itself on an X server of its own, started by the test: the
// server dies under the editor and under a console run (also one whose
// performer is being ended), a stopped server does not hold the end that a
// second signal asks for, a server that resets (here: ends) when its last
// client goes meets a console run, and the editor's window opens on
// screens of several sizes.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_x_server.h"
#include "support/process_state.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/typing.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// What a server does when its last client goes.
enum class WhenLastClientGoes {
  KeepsRunning,  // -noreset
  // The resetting server (the default) turns away a client that connects
  // during its reset; ending there instead (-terminate) makes every such
  // connection fail, not one in twenty.
  Ends,
};

// A server of the test's own, of the screen the tests need.
class PrivateServer : public PrivateXServer {
 public:
  explicit PrivateServer(WhenLastClientGoes when)
      : PrivateXServer({"-screen", "0", "800x600x24",
                        when == WhenLastClientGoes::KeepsRunning ? "-noreset" : "-terminate"}) {}
};

// The largest mapped top-level window's place and size on `name` ({0, 0,
// 0, 0} while there is none; GTK maps a 1 x 1 window of its own out of
// sight), asked on a connection that is closed again.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};

// A window that goes between the listing and the question about it is no
// error of the test's: Xlib's own handler would end the test program.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

Placement shownWindow(const std::string& name) {
  Placement shown;
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    return shown;
  }
  XErrorHandler previous = XSetErrorHandler(&ignoreXError);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          attributes.width * attributes.height > shown.width * shown.height) {
        shown = {attributes.x, attributes.y, attributes.width, attributes.height};
      }
    }
    XFree(children);
  }
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  return shown;
}

// Tells the screen's free part as a window manager does, in _NET_WORKAREA
// (x, y, width, height) on the root window.
bool setWorkArea(const std::string& name, const std::vector<long>& area) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    return false;
  }
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(area.data()),
                  static_cast<int>(area.size()));
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

// A connection of the test's own, closed before the server goes.
struct Connection {
  explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~Connection() {
    if (display) {
      XCloseDisplay(display);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* display;
};

bool anyKeyDown(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (char bits : keys) {
    if (bits != 0) {
      return true;
    }
  }
  return false;
}

// One run of the program on `display`.
class QuennelRun : public ProgramRun {
 public:
  QuennelRun(const std::vector<std::string>& args, const std::string& display)
      : ProgramRun(QN_PROGRAM, args, {"DISPLAY=" + display}) {}
};

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The pointer glides for a minute: the run talks to the server all along.
const char* kGlidingMacro = R"({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["gliding", true]}},
    {"type": "move", "id": 3, "props": {"position": [[10, 10], true], "duration": [0, true]}},
    {"type": "move", "id": 4, "props": {"position": [[700, 500], true], "duration": [60, true]}}]})";

// The server dies while the macro waits; its next step would open a new
// connection, and finds the display gone rather than never there.
const char* kWaitingMacro = R"({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["gliding", true]}},
    {"type": "wait", "id": 3, "props": {"duration": [2, true]}},
    {"type": "move", "id": 4, "props": {"position": [[700, 500], true], "duration": [0, true]}}]})";

TEST(PrivateDisplay, WhenTheServerDiesTheProgramSaysSoOnceAndExitsWith1) {
  TempDir dir;
  std::string gliding = dir / "glide.qnsc";
  writeFile(gliding, kGlidingMacro);
  std::string waiting = dir / "wait.qnsc";
  writeFile(waiting, kWaitingMacro);
  // What tells that the program has taken to the display.
  enum class Shown {
    Output,
    // GTK's own 1 x 1 window, mapped before the page window is made: the
    // program has opened no connection of its own yet.
    ToolkitWindow,
    PageWindow,
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Shown shownWhen;
  };
  const Case cases[] = {
      {"console run, during a step", {gliding, "-console"}, Shown::Output},
      {"console run, between steps", {waiting, "-console"}, Shown::Output},
      {"editor, as the toolkit's first window shows", {}, Shown::ToolkitWindow},
      {"editor, once its page window shows", {}, Shown::PageWindow},
  };
  for (const Case& c : cases) {
    PrivateServer server(WhenLastClientGoes::KeepsRunning);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    QuennelRun run(c.args, server.display());
    ASSERT_TRUE(run.started()) << c.name;
    int minimumWidth = c.shownWhen == Shown::ToolkitWindow ? 0 : 1;
    bool shown = c.shownWhen == Shown::Output
                     ? run.waitUntil([&] { return run.output().find("gliding") != std::string::npos; })
                     : run.waitUntil([&] { return shownWindow(server.display()).width > minimumWidth; });
    ASSERT_TRUE(shown) << c.name << "\n" << run.both();
    server.kill();
    EXPECT_EQ(run.waitForExit(), 1) << c.name << "\n" << run.both();
    std::string errors = run.errors();
    std::string lost = "The connection to the X display \"" + server.display() + "\" was lost";
    EXPECT_EQ(countOf(errors, lost), 1) << c.name << "\n" << errors;
    // Not Xlib's, GDK's or a step's own account of it.
    for (const char* other : {"XIO", "Fatal IO error", "lost its connection", "XTEST", "Cannot open"}) {
      EXPECT_EQ(errors.find(other), std::string::npos) << c.name << ": " << other << "\n" << errors;
    }
  }
}

// A run that talks to no server meanwhile, waiting long or waiting for a
// command, still notices at once that the server has gone, and the command
// goes with it.
TEST(PrivateDisplay, AConsoleRunThatTalksToNoServerNoticesItsDeath) {
  TempDir dir;
  std::string pidFile = dir / "pid";
  struct Case {
    const char* name;
    std::string step;
  };
  const Case cases[] = {
      {"a wait of 100 s", R"({"type": "wait", "id": 3, "props": {"duration": [100, true]}})"},
      // The shell notes its process id, then gives way to the sleep.
      {"a command of os.execute",
       R"({"type": "script", "id": 3, "props": {"script": [{"type": "lua", "content": "os.execute('echo $$ > )" +
           pidFile + R"x(; exec sleep 1003')"}, true], "input": [null, true]}})x"},
  };
  for (const Case& c : cases) {
    std::remove(pidFile.c_str());
    std::string macro = dir / "long.qnsc";
    writeFile(macro, R"({"type": "group", "id": 1, "children": [
        {"type": "echo", "id": 2, "props": {"message": ["started", true]}}, )" + c.step + "]}");
    PrivateServer server(WhenLastClientGoes::KeepsRunning);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    QuennelRun run({macro, "-console"}, server.display());
    ASSERT_TRUE(run.started()) << c.name;
    ASSERT_TRUE(run.waitUntil([&] { return run.output().find("started") != std::string::npos; }))
        << c.name << "\n" << run.both();
    bool command = c.step.find("os.execute") != std::string::npos;
    pid_t sleeper = 0;
    if (command) {
      ASSERT_TRUE(run.waitUntil([&] { return readFileOrMissing(pidFile).find('\n') != std::string::npos; }))
          << c.name << "\n" << run.both();
      sleeper = std::atoi(readFileOrMissing(pidFile).c_str());
      ASSERT_GT(sleeper, 0) << c.name;
    }
    auto start = std::chrono::steady_clock::now();
    server.kill();
    EXPECT_EQ(run.waitForExit(), 1) << c.name << "\n" << run.both();
    std::printf("%s: exit %.1f ms after the server's death\n", c.name,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    std::string lost = "The connection to the X display \"" + server.display() + "\" was lost";
    EXPECT_EQ(countOf(run.errors(), lost), 1) << c.name << "\n" << run.both();
    if (sleeper > 0) {
      // Killed with the program; whoever adopted it may not have reaped it yet.
      auto deadline = std::chrono::steady_clock::now() + ProgramRun::kPatience;
      while (processState(sleeper) != 0 && processState(sleeper) != 'Z' &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      char state = processState(sleeper);
      EXPECT_TRUE(state == 0 || state == 'Z') << c.name << ": " << state;
      if (state != 0 && state != 'Z') {
        ::kill(sleeper, SIGKILL);
      }
    }
  }
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A person who will not wait sends a second signal; a server that does not
// answer (stopped) holds the aborted run's release of Shift, and every new
// connection, but not the end the second signal asks for.
TEST(PrivateDisplay, ASecondSignalEndsTheProgramWhileTheServerDoesNotAnswer) {
  TempDir dir;
  std::string macro = dir / "hold.qnsc";
  writeFile(macro, R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "echo", "id": 3, "props": {"message": ["waiting", true]}},
      {"type": "wait", "id": 4, "props": {"duration": [600, true]}}]})");
  struct Case {
    int first;
    int second;
  };
  for (const Case& c : {Case{SIGINT, SIGINT}, Case{SIGTERM, SIGINT}}) {
    PrivateServer server(WhenLastClientGoes::KeepsRunning);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    QuennelRun run({macro, "-console"}, server.display());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitUntil([&] { return run.output().find("waiting") != std::string::npos; })) << run.both();
    server.pause();
    run.signal(c.first);
    // Two signals sent at once may arrive as one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    run.signal(c.second);
    EXPECT_EQ(run.waitForExit(), 128 + c.first) << run.both();
    std::printf("signals %d, %d: exit %.1f ms after the second\n", c.first, c.second, millisecondsSince(start));
    EXPECT_NE(run.errors().find("A second signal: the program ends at once; the X display did not answer"),
              std::string::npos)
        << run.both();
  }
}

// A service manager sends one SIGTERM, and an ssh link may stall just then:
// the run ends all the same, soon, and says that the keys it held are let
// go of once the server answers again; within 2 s of its return no key is
// down and the keyboard map, which a key held on a spare keycode changed,
// is as before the run. The test's own connection keeps the server from
// resetting its keyboard when the program's go, which would hide what they
// left held.
TEST(PrivateDisplay, OneSignalEndsTheProgramWhileTheServerDoesNotAnswer) {
  TempDir dir;
  std::string macro = dir / "hold.qnsc";
  writeFile(macro, R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "hold", "id": 5, "props": {"key": ["Numpad5", true]}},
      {"type": "echo", "id": 3, "props": {"message": ["waiting", true]}},
      {"type": "wait", "id": 4, "props": {"duration": [600, true]}}]})");
  for (int signal : {SIGTERM, SIGINT}) {
    PrivateServer server(WhenLastClientGoes::KeepsRunning);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Connection connection(server.display());
    ASSERT_TRUE(connection.display);
    std::vector<KeySym> mapBefore = keyboardMap(connection.display);
    QuennelRun run({macro, "-console"}, server.display());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitUntil([&] { return run.output().find("waiting") != std::string::npos; })) << run.both();
    ASSERT_TRUE(anyKeyDown(connection.display));
    server.pause();
    auto start = std::chrono::steady_clock::now();
    run.signal(signal);
    EXPECT_EQ(run.waitForExit(std::chrono::seconds(60)), 128 + signal) << run.both();
    std::printf("signal %d: exit %.1f ms after it\n", signal, millisecondsSince(start));
    EXPECT_NE(run.errors().find("the X display did not answer: the keys and buttons held are let go of once it "
                                "answers again"),
              std::string::npos)
        << run.both();
    server.resume();
    auto resumed = std::chrono::steady_clock::now();
    bool clean = false;
    while (!clean && std::chrono::steady_clock::now() - resumed < std::chrono::seconds(2)) {
      clean = !anyKeyDown(connection.display) && keyboardMap(connection.display) == mapBefore;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("signal %d: nothing held %.1f ms after the server's return\n", signal, millisecondsSince(resumed));
    EXPECT_TRUE(clean) << run.both();
  }
}

// What the screen shows in the largest window on `name`; empty while there
// is none.
std::vector<unsigned long> shownPixels(const std::string& name) {
  Placement shown = shownWindow(name);
  std::vector<unsigned long> pixels;
  Display* display = XOpenDisplay(name.c_str());
  if (!display || shown.width <= 1) {
    if (display) {
      XCloseDisplay(display);
    }
    return pixels;
  }
  XErrorHandler previous = XSetErrorHandler(&ignoreXError);
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), shown.x, shown.y,
                                static_cast<unsigned>(shown.width), static_cast<unsigned>(shown.height), AllPlanes,
                                ZPixmap)) {
    for (int y = 0; y < shown.height; y += 4) {
      for (int x = 0; x < shown.width; x += 4) {
        pixels.push_back(XGetPixel(image, x, y));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  return pixels;
}

// The editor is ended (a logout's SIGTERM) while its server does not answer:
// the end asks the server nothing, neither for the window's place, which it
// keeps, nor as the program's connections are taken down, and the editor
// exits with the signal's status.
TEST(PrivateDisplay, TheEditorEndsWhileTheServerDoesNotAnswer) {
  PrivateServer server(WhenLastClientGoes::KeepsRunning);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  // The leak check at the end follows the toolkit's leaks into the
  // libraries that the suppressions name only with the slow unwinder.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ProgramRun editor(QN_PROGRAM, {}, {"DISPLAY=" + server.display(),
                                     "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":fast_unwind_on_malloc=0"});
  ASSERT_TRUE(editor.started());
  // Once its page has drawn and the window shows the same in three looks
  // in a row, the editor waits for what comes: a server stopped while it
  // asks something would hold that question, which no end can cut short.
  std::vector<unsigned long> last;
  int same = 0;
  ASSERT_TRUE(editor.waitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<unsigned long> now = shownPixels(server.display());
    same = !now.empty() && now == last ? same + 1 : 0;
    last = std::move(now);
    return same >= 3;
  })) << editor.both();
  server.pause();
  auto start = std::chrono::steady_clock::now();
  editor.signal(SIGTERM);
  std::optional<int> status = editor.waitForExit(std::chrono::seconds(60));
  std::printf("exit %.1f ms after the signal\n", millisecondsSince(start));
  server.resume();
  EXPECT_EQ(status, 128 + SIGTERM) << editor.both();
}

// The server dies while the aborted run's performer is being ended (the
// Lua state's finalizer has its second): that is noticed at once, as while
// the run goes on, rather than once the performer has ended, which the
// line about the finalizer left running would tell.
TEST(PrivateDisplay, TheServersDeathIsNoticedWhileARunIsBeingEnded) {
  TempDir dir;
  std::string macro = dir / "finalizer.qnsc";
  writeFile(macro, R"x({"type": "group", "id": 1, "children": [
      {"type": "script", "id": 2, "props": {"script": [{"type": "lua", "content":
          "G = setmetatable({}, {__gc = function() io.stderr:write('finalizing\\n') while true do end end})"},
          true], "input": [null, true]}},
      {"type": "echo", "id": 3, "props": {"message": ["waiting", true]}},
      {"type": "wait", "id": 4, "props": {"duration": [600, true]}}]})x");
  PrivateServer server(WhenLastClientGoes::KeepsRunning);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  QuennelRun run({macro, "-console"}, server.display());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitUntil([&] { return run.output().find("waiting") != std::string::npos; })) << run.both();
  run.signal(SIGINT);
  ASSERT_TRUE(run.waitUntil([&] { return run.errors().find("finalizing") != std::string::npos; })) << run.both();
  auto start = std::chrono::steady_clock::now();
  server.kill();
  EXPECT_EQ(run.waitForExit(), 1) << run.both();
  std::printf("exit %.1f ms after the server's death\n", millisecondsSince(start));
  std::string lost = "The connection to the X display \"" + server.display() + "\" was lost";
  EXPECT_EQ(countOf(run.errors(), lost), 1) << run.both();
  EXPECT_EQ(run.errors().find("finalizers did not end"), std::string::npos) << run.both();
}

// The display check of a console run opens a connection before the macro's
// thread opens its own; were it closed in between, such a server would go
// away under the run's first step.
TEST(PrivateDisplay, AConsoleRunKeepsAServerThatEndsWithItsLastClient) {
  TempDir dir;
  std::string macro = dir / "move.qnsc";
  writeFile(macro, R"({"type": "group", "id": 1, "children": [
      {"type": "move", "id": 2, "props": {"position": [[40, 30], true], "duration": [0, true]}},
      {"type": "echo", "id": 3, "props": {"message": ["moved", true]}}]})");
  PrivateServer server(WhenLastClientGoes::Ends);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  QuennelRun run({macro, "-console"}, server.display());
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  EXPECT_EQ(run.output(), "Info (block 3): moved\n") << run.both();
  EXPECT_EQ(run.errors(), "");
}

// With no kept placement the window opened at 1600 x 900, on a 1280 x 1024
// or a 1366 x 768 screen with its right side out of sight; a placement kept
// on a larger screen did the same. Both are kept to the screen's free part.
TEST(PrivateDisplay, TheEditorsWindowFitsTheScreensWorkArea) {
  const std::string state = std::string(std::getenv("XDG_STATE_HOME")) + "/quennel/state.json";
  struct Case {
    const char* reason;
    const char* screen;
    std::vector<long> workArea;  // none: no window manager tells it
    const char* kept;            // the state's "full_view_pos", or none
    Placement placed;
  };
  const Case cases[] = {
      {"no placement kept, 1280 x 1024", "1280x1024x24", {}, nullptr, {0, 62, 1280, 900}},
      {"no placement kept, 1366 x 768 under a panel", "1366x768x24", {0, 24, 1366, 744}, nullptr, {0, 24, 1366, 744}},
      {"kept on a larger screen", "1366x768x24", {0, 24, 1366, 744}, "[200, 100, 1800, 1000]", {0, 24, 1366, 744}},
  };
  for (const Case& c : cases) {
    std::remove(state.c_str());
    if (c.kept) {
      writeFile(state, std::string(R"({"show_intro": false, "full_view_pos": )") + c.kept + "}");
    }
    PrivateXServer server({"-screen", "0", c.screen, "-noreset"});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    if (!c.workArea.empty()) {
      ASSERT_TRUE(setWorkArea(server.display(), c.workArea));
    }
    QuennelRun run({}, server.display());
    ASSERT_TRUE(run.started()) << c.reason;
    Placement shown;
    EXPECT_TRUE(run.waitUntil([&] { return (shown = shownWindow(server.display())).width > 1; }))
        << c.reason << "\n" << run.both();
    EXPECT_EQ(shown, c.placed) << c.reason << ": at " << shown.x << "," << shown.y << " " << shown.width << " x "
                               << shown.height;
  }
  std::remove(state.c_str());
}

}  // namespace
