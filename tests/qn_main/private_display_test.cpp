// The program itself on an X server of its own, started by the test: the
// server dies under the editor and under a console run, and a server that
// resets (here: ends) when its last client goes meets a console run.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/private_x_server.h"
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
