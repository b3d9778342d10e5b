// The program itself, started with a document and "-console" on the
// private display: the example macros act on the desktop, a document that
// cannot run ends the program with an error, and a signal aborts a macro
// cleanly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_test_window.h"
#include "window/input.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

extern char** environ;

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Clock = std::chrono::steady_clock;

// Far more than any run here takes; only a hang runs into it.
constexpr auto kPatience = std::chrono::seconds(60);

const std::string kExamples = QN_EXAMPLES;

// One run of the program with its output in a file.
class ProgramRun {
 public:
  explicit ProgramRun(const std::vector<std::string>& args) : m_output(m_dir / "output.txt") {
    std::vector<std::string> all{QN_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    m_started = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramRun() {
    if (m_started && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  bool started() const { return m_started; }
  // Whether the program still runs; its status is kept once it has ended.
  bool running() {
    int status = 0;
    if (m_status || ::waitpid(m_pid, &status, WNOHANG) != m_pid) {
      return !m_status;
    }
    m_status = status;
    return false;
  }
  // The exit code, or nothing when the program is still running when the
  // patience runs out or did not exit by itself.
  std::optional<int> waitForExit() {
    auto deadline = Clock::now() + kPatience;
    while (running() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!m_status || !WIFEXITED(*m_status)) {
      return std::nullopt;
    }
    return WEXITSTATUS(*m_status);
  }
  void signal(int number) { ::kill(m_pid, number); }
  std::string output() const { return readFileOrMissing(m_output); }
  // Waits until the output holds `text`; false when the patience runs out.
  bool waitForOutput(const std::string& text) const {
    auto deadline = Clock::now() + kPatience;
    while (output().find(text) == std::string::npos) {
      if (Clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  TempDir m_dir;
  std::string m_output;
  pid_t m_pid = 0;
  bool m_started = false;
  std::optional<int> m_status;
};

OPoint pointerPosition(Display* display) {
  Window root = 0, child = 0;
  int rootX = -1, rootY = -1, winX = 0, winY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return {rootX, rootY};
}

TEST(ConsoleRun, TheSquareExampleMovesThePointerThroughItsCorners) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_NE(display, nullptr) << "these tests need the display that scripts/test starts";
  XWarpPointer(display.get(), None, DefaultRootWindow(display.get()), 0, 0, 0, 0, 10, 10);
  XSync(display.get(), False);

  ProgramRun run({kExamples + "/square.qnsc", "-console"});
  ASSERT_TRUE(run.started());
  // The pointer rests at each corner for a fifth of a second; every place it
  // stops at is noted once.
  std::vector<OPoint> visited;
  auto deadline = Clock::now() + kPatience;
  while (run.running() && Clock::now() < deadline) {
    OPoint now = pointerPosition(display.get());
    if (visited.empty() || !(visited.back() == now)) {
      visited.push_back(now);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::vector<OPoint> corners{{300, 300}, {700, 300}, {700, 700}, {300, 700}, {300, 300}};
  auto found = visited.begin();
  for (const OPoint& corner : corners) {
    found = std::find(found, visited.end(), corner);
    ASSERT_NE(found, visited.end()) << "corner " << corner.x << ", " << corner.y;
    ++found;
  }
  EXPECT_EQ(pointerPosition(display.get()), (OPoint{300, 300}));
  EXPECT_EQ(run.waitForExit(), 0) << run.output();
}

TEST(ConsoleRun, TheTypingExampleTypesIntoTheFocusedWindow) {
  std::unique_ptr<XTestWindow> window = XTestWindow::open();
  ASSERT_NE(window, nullptr) << "these tests need the display that scripts/test starts";
  ProgramRun run({kExamples + "/type_text.qnsc", "-console"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.output();
  EXPECT_EQ(window->waitForText("Hello from Quennel!"), "Hello from Quennel!");
  EXPECT_NE(run.output().find(R"(Info (block 5): "Done")"), std::string::npos) << run.output();
}

TEST(ConsoleRun, TheEchoExampleSaysWhatItDoes) {
  ProgramRun run({kExamples + "/wait_and_echo.qnsc", "-console"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.output();
  std::string output = run.output();
  EXPECT_NE(output.find(R"(Info (block 2): "Waiting for 3 seconds")"), std::string::npos) << output;
  EXPECT_NE(output.find(R"(Warning (block 6): "Done waiting")"), std::string::npos) << output;
}

TEST(ConsoleRun, ADocumentThatCannotRunEndsWithAnError) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: no file at all
    int code;
    std::string logged;
  };
  const Case cases[] = {
      {"missing", std::nullopt, 1, "Cannot read the document "},
      {"empty", "", 1, "The document "},
      {"unknown block", R"({"type": "group", "id": 1, "children": [{"type": "teleport", "id": 2}]})", 1,
       "Fatal (block 2): _OT('Unknown block type')"},
      {"not JSON", "{{{", 1, "Fatal (block 0): "},
      {"a run that fails", R"({"type": "group", "id": 1, "children": [{"type": "quit", "id": 2}]})", 1,
       "Fail (block 2): Quit block execution"},
      {"a run that goes well", R"({"type": "echo", "id": 1, "props": {"message": ["fine", true]}})", 0,
       R"(Info (block 1): "fine")"},
  };
  for (const Case& c : cases) {
    std::string path = dir / (std::string(c.name) + ".qnsc");
    if (c.text) {
      writeFile(path, *c.text);
    }
    ProgramRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_EQ(run.waitForExit(), c.code) << c.name << "\n" << run.output();
    EXPECT_NE(run.output().find(c.logged), std::string::npos) << c.name << "\n" << run.output();
  }
}

TEST(ConsoleRun, ARelativeDocumentPathIsReadFromTheStartFolder) {
  TempDir dir;
  writeFile(dir / "doc.qnsc", R"({"type": "echo", "id": 1, "props": {"message": ["here", true]}})");
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ProgramRun run({"doc.qnsc", "-console"});
  std::filesystem::current_path(previous);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.output();
  EXPECT_NE(run.output().find(R"(Info (block 1): "here")"), std::string::npos) << run.output();
}

// The macro holds Shift, then waits for ten minutes; the signal cuts the
// wait short, and the run lets go of Shift as any aborted run does.
TEST(ConsoleRun, ASignalAbortsALongWaitAndLetsGoOfTheKeys) {
  TempDir dir;
  std::string path = dir / "long.qnsc";
  writeFile(path, R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "echo", "id": 3, "props": {"message": ["waiting", true]}},
      {"type": "wait", "id": 4, "props": {"duration": [600, true]}}]})");
  for (int number : {SIGINT, SIGTERM}) {
    ProgramRun run({path, "-console"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForOutput("waiting")) << run.output();
    EXPECT_TRUE(OInput::isKeyDown(KeyLeftShift));
    auto start = Clock::now();
    run.signal(number);
    EXPECT_EQ(run.waitForExit(), 128 + number) << run.output();
    std::printf("exit %.1f ms after signal %d\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(), number);
    EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift));
  }
}

}  // namespace
