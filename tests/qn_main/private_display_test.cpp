// The program itself on an X server of its own, started by the test: the
// server dies under the editor and under a console run, and a server that
// resets (here: ends) when its last client goes meets a console run.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/private_x_server.h"
#include "support/process_state.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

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

// Whether a mapped top-level window is shown on `name`, asked on a
// connection that is closed again before returning.
bool showsAWindow(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    return false;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool shown = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes;
      shown = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable;
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return shown;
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
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* shownWhen;  // what tells that the program has taken to the display
  };
  const Case cases[] = {
      {"console run, during a step", {gliding, "-console"}, "output"},
      {"console run, between steps", {waiting, "-console"}, "output"},
      {"editor", {}, "window"},
  };
  for (const Case& c : cases) {
    PrivateServer server(WhenLastClientGoes::KeepsRunning);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    QuennelRun run(c.args, server.display());
    ASSERT_TRUE(run.started()) << c.name;
    bool shown = std::string_view(c.shownWhen) == "output"
                     ? run.waitUntil([&] { return run.output().find("gliding") != std::string::npos; })
                     : run.waitUntil([&] { return showsAWindow(server.display()); });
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

}  // namespace
