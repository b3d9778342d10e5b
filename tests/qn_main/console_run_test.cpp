// The program itself, started with a document and "-console" on the
// private display, as a command-line tool: the example macros act on the
// desktop and print their messages as plain lines on standard output, the
// exit status tells how the run went, and a signal aborts a macro cleanly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/data_utils.h"
#include "image/image.h"
#include "scripts/script_lua/script_lua.h"
#include "support/hostile_jpeg.h"
#include "support/held_keys.h"
#include "support/hostile_pictures.h"
#include "support/macro_blocks.h"
#include "support/process_state.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/terminal_run.h"
#include "support/typing.h"
#include "support/x_test_window.h"
#include "window/input.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Clock = std::chrono::steady_clock;

constexpr auto kPatience = ProgramRun::kPatience;

const std::string kExamples = QN_EXAMPLES;

// Whether the program is started with the private X display.
enum class WithDisplay { Yes, No };
using Output = ProgramRun::Output;

// One run of the program itself.
class QuennelRun : public ProgramRun {
 public:
  // `extraEnv` ("NAME=value") is added to this process's environment.
  explicit QuennelRun(const std::vector<std::string>& args, WithDisplay display = WithDisplay::Yes,
                      Output output = Output::File, std::vector<std::string> extraEnv = {})
      : ProgramRun(QN_PROGRAM, args, withDisplay(display, std::move(extraEnv)), output) {}

 private:
  static std::vector<std::string> withDisplay(WithDisplay display, std::vector<std::string> env) {
    if (display == WithDisplay::No) {
      env.push_back("DISPLAY");
    }
    return env;
  }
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

  QuennelRun run({kExamples + "/square.qnsc", "-console"});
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
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  EXPECT_EQ(run.output(), "Info (block 2): Moving the pointer around a square\nInfo (block 12): Done\n");
  EXPECT_EQ(run.errors(), "");
}

TEST(ConsoleRun, TheTypingExampleTypesIntoTheFocusedWindow) {
  std::unique_ptr<XTestWindow> window = XTestWindow::open();
  ASSERT_NE(window, nullptr) << "these tests need the display that scripts/test starts";
  QuennelRun run({kExamples + "/type_text.qnsc", "-console"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  EXPECT_EQ(window->waitForText("Hello from Quennel!"), "Hello from Quennel!");
  EXPECT_EQ(run.output(),
            "Info (block 2): Typing in 2 seconds: put the keyboard focus in a text field\n"
            "Info (block 5): Done\n");
  EXPECT_EQ(run.errors(), "");
}

TEST(ConsoleRun, TheImageExampleClicksTheCentreOfItsImageWhereAWindowShowsIt) {
  std::unique_ptr<XTestWindow> window = XTestWindow::open();
  ASSERT_NE(window, nullptr) << "these tests need the display that scripts/test starts";
  std::shared_ptr<OFrame> image = OImage::load((kExamples + "/find_image.png").c_str());
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->getRect(), (ORect{0, 0, 32, 32}));
  window->showImage(image, {500, 400});
  QuennelRun run({kExamples + "/find_image.qnsc", "-console"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  using Button = XTestWindow::Button;
  window->waitFor([](const XTestWindow& w) { return w.buttons().size() >= 2; });
  EXPECT_EQ(window->buttons(), (std::vector<Button>{{1, true, 516, 416}, {1, false, 516, 416}}));
  EXPECT_EQ(run.output(),
            "Info (block 2): Looking for the target of examples/find_image.png on the screen\n"
            "Info (block 6): Found it; clicking its centre at\n"
            "Info (block 7): [516.000000, 416.000000]\n");
  // Where it found the image and where it clicked are in the log, the
  // output stays the macro's own.
  EXPECT_NE(run.errors().find("Info (block 3): Block 3 found its picture at (516, 416)\n"), std::string::npos)
      << run.errors();
  EXPECT_NE(run.errors().find("Info (block 8): Block 8 clicked at (516, 416)\n"), std::string::npos) << run.errors();
  EXPECT_EQ(run.errors().find("XXXXXXXX"), std::string::npos) << run.errors();
}

TEST(ConsoleRun, TheImageExampleSaysSoWhenItsImageIsNotShown) {
  std::unique_ptr<XTestWindow> window = XTestWindow::open();
  ASSERT_NE(window, nullptr) << "these tests need the display that scripts/test starts";
  QuennelRun run({kExamples + "/find_image.qnsc", "-console"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  EXPECT_EQ(run.output(),
            "Info (block 2): Looking for the target of examples/find_image.png on the screen\n"
            "Info (block 9): Not on the screen: show examples/find_image.png in an image viewer "
            "and run again\n");
  EXPECT_TRUE(window->buttons().empty());
}

// Each line comes out as it happens, not when the program ends.
TEST(ConsoleRun, TheEchoExampleSaysWhatItDoesAsItGoes) {
  QuennelRun run({kExamples + "/wait_and_echo.qnsc", "-console"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitForOutput("Info (block 5): tick\n")) << run.both();
  EXPECT_TRUE(run.running());
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  EXPECT_EQ(run.output(),
            "Info (block 2): Waiting for 3 seconds\n"
            "Info (block 5): tick\nInfo (block 5): tick\nInfo (block 5): tick\n"
            "Warning (block 6): Done waiting\n");
  EXPECT_EQ(run.errors(), "");
}

// The exit status tells how the run went: 0 for a normal end and for a quit
// block (a deliberate stop), 1 when the document cannot run or the macro
// failed, 128 + the signal when one aborted the run.
TEST(ConsoleRun, TheExitStatusTellsHowTheRunWent) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: no file at all
    int signal;                       // sent once the run has printed its first line; 0: none
    int code;
    std::string output;  // all of standard output
    std::string logged;  // found on standard error; "": it stays empty
  };
  const Case cases[] = {
      {"a normal end", R"({"type": "echo", "id": 1, "props": {"message": ["fine", true]}})", 0, 0,
       "Info (block 1): fine\n", ""},
      {"a quit block", R"({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 2, "props": {"message": ["before", true]}}, {"type": "quit", "id": 3},
           {"type": "echo", "id": 4, "props": {"message": ["after", true]}}]})",
       0, 0, "Info (block 2): before\n", "Fail (block 3): Quit block execution"},
      {"a missing function", R"({"type": "group", "id": 1, "children": [
           {"type": "call", "id": 2, "props": {"call": [[9, false]]}},
           {"type": "echo", "id": 3, "props": {"message": ["goes on", true]}}]})",
       0, 1, "Info (block 3): goes on\n", "Fail (block 2): Function block not found"},
      {"a failing step", R"({"type": "group", "id": 1, "children": [
           {"type": "repeat", "id": 2, "props": {"count": [3, false]}},
           {"type": "echo", "id": 3, "props": {"message": ["unreached", true]}}]})",
       0, 1, "", "Fatal (block 2): Type mismatch"},
      // Editors on other systems begin a file with a byte order mark.
      {"a byte order mark", "\xEF\xBB\xBF" R"({"type": "echo", "id": 1, "props": {"message": ["fine", true]}})", 0,
       0, "Info (block 1): fine\n", ""},
      {"a lone surrogate", R"({"type": "echo", "id": 1, "props": {"message": ["left\ud800right", true]}})", 0, 0,
       "Info (block 1): left\xEF\xBF\xBDright\n", ""},
      {"a missing file", std::nullopt, 0, 1, "", "Cannot read the document "},
      {"an empty file", "", 0, 1, "", "The document "},
      {"an unknown block", R"({"type": "group", "id": 1, "children": [{"type": "teleport", "id": 2}]})", 0, 1, "",
       "Fatal (block 2): Unknown block type “teleport”\n"},
      {"JSON that is no macro", R"({"language": "fr", "values": [1, 2]})", 0, 1, "",
       "Fatal (block 0): The document is not a macro\n"},
      {"a click linked to an echo", R"({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 2, "props": {"message": ["hi", true]}},
           {"type": "click", "id": 3, "props": {"position": [2, false], "duration": [0, true]}}]})",
       0, 1, "Info (block 2): hi\n", "Fatal (block 3): Type mismatch: block 3 cannot use the result of block 2\n"},
      {"not JSON", "{{{", 0, 1, "", "Fatal (block 0): "},
      {"garbage after the last block",
       R"({"type":"group","id":1,"children":[{"type":"echo","id":2,"props":{"message":["first",true]}},{"type":"quit","id":3} x ]})",
       0, 1, "", "Fatal (block 0): Failed to compile blocks"},
      {"SIGINT", R"({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 2, "props": {"message": ["waiting", true]}},
           {"type": "wait", "id": 3, "props": {"duration": [600, true]}}]})",
       SIGINT, 128 + SIGINT, "Info (block 2): waiting\n", "Fail (block 3): Process cancelled"},
      {"SIGTERM", R"({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 2, "props": {"message": ["waiting", true]}},
           {"type": "wait", "id": 3, "props": {"duration": [600, true]}}]})",
       SIGTERM, 128 + SIGTERM, "Info (block 2): waiting\n", "Fail (block 3): Process cancelled"},
      // The terminal closed, the ssh session dropped.
      {"SIGHUP", R"({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 2, "props": {"message": ["waiting", true]}},
           {"type": "wait", "id": 3, "props": {"duration": [600, true]}}]})",
       SIGHUP, 128 + SIGHUP, "Info (block 2): waiting\n", "Fail (block 3): Process cancelled"},
  };
  for (const Case& c : cases) {
    std::string path = dir / (std::string(c.name) + ".qnsc");
    if (c.text) {
      writeFile(path, *c.text);
    }
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    if (c.signal) {
      ASSERT_TRUE(run.waitForOutput("\n")) << c.name << "\n" << run.both();
      run.signal(c.signal);
    }
    EXPECT_EQ(run.waitForExit(), c.code) << c.name << "\n" << run.both();
    EXPECT_EQ(run.output(), c.output) << c.name;
    if (c.logged.empty()) {
      EXPECT_EQ(run.errors(), "") << c.name;
    } else {
      EXPECT_NE(run.errors().find(c.logged), std::string::npos) << c.name << "\n" << run.both();
    }
    // The page's translation calls and the program's assertions are no
    // text for a person reading the console.
    EXPECT_EQ(run.errors().find("_OT"), std::string::npos) << c.name << "\n" << run.both();
    EXPECT_EQ(run.errors().find("OASSERT"), std::string::npos) << c.name << "\n" << run.both();
  }
}

// A file cut off before its end is no macro that anybody wrote, although the
// lenient reader would close what it left open and run the rest: the run
// says so in one line and runs nothing.
TEST(ConsoleRun, ACutOffDocumentRunsNothing) {
  TempDir dir;
  std::string whole = readFileOrMissing(kExamples + "/wait_and_echo.qnsc");
  ASSERT_GT(whole.size(), 400u);
  std::size_t lastBracket = whole.rfind(']');
  ASSERT_NE(lastBracket, std::string::npos);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"cut off at 400 characters", whole.substr(0, 400)},
      {"without its closing ]}", whole.substr(0, lastBracket)},
      {"inside a text", R"({"type": "group", "id": 1, "children": [{"type": "echo", "id": 2, "props": {"message": ["hel)"},
  };
  for (const Case& c : cases) {
    std::string path = dir / "cut.qnsc";
    writeFile(path, c.text);
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_EQ(run.waitForExit(), 1) << c.name << "\n" << run.both();
    EXPECT_EQ(run.output(), "") << c.name;
    std::string errors = run.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.name << "\n" << errors;
    EXPECT_NE(errors.find("is incomplete"), std::string::npos) << c.name << "\n" << errors;
  }
}

// Documents that once crashed the program or made it act on a failure: each
// ends its run with a report, exits as the table in the README says, and
// neither clicks nor runs the block after.
TEST(ConsoleRun, HostileDocumentsFailWithoutActing) {
  std::unique_ptr<XTestWindow> window = XTestWindow::open();
  ASSERT_NE(window, nullptr) << "these tests need the display that scripts/test starts";
  TempDir dir;
  const std::string after = R"({"type": "echo", "id": 9, "props": {"message": ["after", true]}})";
  // The example's picture, which no window shows here.
  std::string png = readFileOrMissing(kExamples + "/find_image.png");
  ASSERT_FALSE(png.empty());
  std::string picture;
  ODataUtils::encodeBase64(reinterpret_cast<const uint8_t*>(png.data()), static_cast<unsigned>(png.size()), picture);
  struct Case {
    const char* name;
    std::string blocks;
    std::string logged;
  } cases[] = {
      // As a recording at level 2 replays a click: find the picture, move
      // to where it was found, press the button.
      {"a move linked to a picture that is not found",
       R"({"type": "focus", "id": 2, "props": {"area": ["data:image/png;base64, )" + picture + R"(", true]}},
          {"type": "move", "id": 3, "props": {"position": [2, false], "duration": [0, true]}},
          {"type": "press", "id": 4, "props": {"key": ["LeftMouseButton", true]}})",
       "Fail (block 3): Block 3 cannot take a position from the result of block 2\n"},
      {"a TGA header that crashed the decoder",
       R"({"type": "focus", "id": 2, "props": {"area": ["data:image/tga;base64,/GUKQQQQQQQQQQVM4BBBBBDg", true]}},
          {"type": "click", "id": 3, "props": {"position": [2, false], "duration": [0, true]}})",
       "Fail (block 2): Failed to decode .tga image\n"},
  };
  for (const Case& c : cases) {
    window->clear();
    std::string path = dir / "hostile.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [)" + c.blocks + "," + after + "]}");
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_EQ(run.waitForExit(), 1) << c.name << "\n" << run.both();
    EXPECT_EQ(run.output(), "") << c.name;
    EXPECT_NE(run.errors().find(c.logged), std::string::npos) << c.name << "\n" << run.both();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << c.name << "\n" << run.both();
    EXPECT_TRUE(window->buttons().empty()) << c.name;
  }
}

// Every pointer and key step would fail on its own: the program says once
// that there is no display and runs nothing.
TEST(ConsoleRun, WithoutADisplaySaysSoOnceAndRunsNothing) {
  QuennelRun run({kExamples + "/wait_and_echo.qnsc", "-console"}, WithDisplay::No);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 1) << run.both();
  EXPECT_EQ(run.output(), "");
  std::string errors = run.errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("Cannot open the X display"), std::string::npos) << errors;
}

TEST(ConsoleRun, ARelativeDocumentPathIsReadFromTheStartFolder) {
  TempDir dir;
  writeFile(dir / "doc.qnsc", R"({"type": "echo", "id": 1, "props": {"message": ["here", true]}})");
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  QuennelRun run({"doc.qnsc", "-console"});
  std::filesystem::current_path(previous);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  EXPECT_EQ(run.output(), "Info (block 1): here\n");
}

// A reader of the output that has gone does not end the program: a macro
// killed in the middle could leave a key held.
TEST(ConsoleRun, AnOutputThatNobodyReadsDoesNotStopTheRun) {
  TempDir dir;
  std::string path = dir / "doc.qnsc";
  writeFile(path, R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "echo", "id": 3, "props": {"message": ["unread", true]}},
      {"type": "release", "id": 4, "props": {"key": ["LeftShift", true]}}]})");
  QuennelRun run({path, "-console"}, WithDisplay::Yes, Output::ClosedPipe);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.errors();
  EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift));
}

// The macro holds Shift, then waits for ten minutes; the signal cuts the
// wait short, and the run lets go of Shift as any aborted run does.
// The run typed a character that no key carries before its wait: the
// spare key it went out on is put back too, though the signal's end skips
// the exit handlers.
TEST(ConsoleRun, ASignalAbortsALongWaitAndLetsGoOfTheKeys) {
  TempDir dir;
  std::string path = dir / "long.qnsc";
  writeFile(path, R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "type", "id": 5, "props": {"text": ["\u263a", true]}},
      {"type": "echo", "id": 3, "props": {"message": ["waiting", true]}},
      {"type": "wait", "id": 4, "props": {"duration": [600, true]}}]})");
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    auto mapBefore = keyboardMap(display.get());
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForOutput("waiting")) << run.both();
    EXPECT_TRUE(OInput::isKeyDown(KeyLeftShift));
    auto start = Clock::now();
    run.signal(number);
    EXPECT_EQ(run.waitForExit(), 128 + number) << run.both();
    std::printf("exit %.1f ms after signal %d\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(), number);
    EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift));
    EXPECT_EQ(keyboardMap(display.get()), mapBefore) << number;
  }
}


// A reader that does not read (a paused pager, `| sleep 999`) fills the
// pipe, and the next line waits for room: one signal ends the run all the
// same, soon, letting go of the keys, whether the macro's echoes or a
// chunk's own writes wait. What could not be written is dropped, and a
// last line on standard error says how many lines, when it can be read.
TEST(ConsoleRun, ASignalEndsARunWhoseOutputNobodyReads) {
  TempDir dir;
  const std::string holding = R"({"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "hold", "id": 3, "props": {"key": ["LeftMouseButton", true]}},
      {"type": "hold", "id": 4, "props": {"key": ["A", true]}},)";
  const std::string echoes = R"({"type": "repeat", "id": 5, "props": {"count": [100000000, true]}, "children": [)" +
                             echoBlock(6, std::string(1000, 'x')) + "]}";
  const std::string chunkWrites = luaBlock(5, "while true do io.stderr:write(string.rep('e', 1000)) end");
  struct Case {
    const char* name;
    std::string blocks;
    Output output;
    int signal;
    bool saysWhatWasDropped;  // standard error is a file that shows it
  };
  const Case cases[] = {
      {"echoes to an unread standard output", echoes, Output::UnreadPipe, SIGINT, true},
      {"echoes to an unread standard output", echoes, Output::UnreadPipe, SIGTERM, true},
      {"echoes to unread standard output and error", echoes, Output::UnreadPipes, SIGINT, false},
      {"a chunk's writes to an unread standard error", chunkWrites, Output::UnreadPipes, SIGTERM, false},
  };
  for (const Case& c : cases) {
    std::string path = dir / "unread.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [)" + holding + c.blocks + "]}");
    QuennelRun run({path, "-console"}, WithDisplay::Yes, c.output);
    ASSERT_TRUE(run.started()) << c.name;
    ASSERT_TRUE(run.waitForFullPipe()) << c.name << "\n" << run.errors();
    EXPECT_TRUE(OInput::isKeyDown(KeyA)) << c.name;
    auto start = Clock::now();
    run.signal(c.signal);
    // A bound for a hang only: before, the run waited for its reader.
    EXPECT_EQ(run.waitForExit(std::chrono::seconds(60)), 128 + c.signal) << c.name << "\n" << run.errors();
    std::printf("%s: exit %.1f ms after signal %d\n", c.name,
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(), c.signal);
    for (OKeyCode key : {KeyLeftShift, KeyLeftMouseButton, KeyA}) {
      EXPECT_FALSE(OInput::isKeyDown(key)) << c.name << ": " << key;
      if (OInput::isKeyDown(key)) {
        OInput::sendInput(MessageUp, key, 0);
      }
    }
    if (c.saysWhatWasDropped) {
      EXPECT_NE(run.errors().find(" lines of output were dropped: standard output or standard error was not read"),
                std::string::npos)
          << c.name << "\n" << run.errors();
    }
  }
}

// A Lua chunk can neither end the program nor take all its memory: each is a
// Lua error, reported as a failure, and the run goes on after it. What a
// chunk gives is bounded in the program as the state is in Lua: a result
// that would take more than its bound as it reads (a table shared by many
// parents counts wherever it is met) is refused, so the program neither
// takes the memory nor spends the time that the value would.
TEST(ConsoleRun, LuaCannotEndTheProgramOrTakeAllMemory) {
  TempDir dir;
  const std::string small = std::string(OLuaScript::kMemoryLimitVariable) + "=64";
  const std::string shared =
      "local s = {} for i = 1, 11 do s[i] = {} end "
      "for i = 1, 10 do for j = 1, 6 do s[i][j] = s[i + 1] end end return s[1]";
  auto refusal = [](std::size_t limitMiB) {
    return "Fail (block 2): The value the chunk gave would take more than " +
           std::to_string(OLuaScript::resultLimit(limitMiB << 20) >> 20) + " MiB in the macro: it is refused\n";
  };
  const std::size_t defaultMiB = OLuaScript::kDefaultMemoryLimit >> 20;
  struct Case {
    const char* name;
    std::string chunk;
    std::vector<std::string> env;
    std::string logged;
  };
  const Case cases[] = {
      {"os.exit", "os.exit(3)", {}, R"x(Fail (block 2): [string "os.exit(3)"]:1: os.exit is not available in a macro)x"},
      {"memory", "local t = {} while true do t[#t + 1] = string.rep('m', 1 << 20) .. #t end", {small},
       "Fail (block 2): not enough memory"},
      {"eight million members", "local t = {} for i = 1, 8e6 do t[i] = i end return t", {}, refusal(defaultMiB)},
      {"two million members under 64 MiB", "local t = {} for i = 1, 2e6 do t[i] = i end return t", {small},
       refusal(64)},
      {"shared sub-tables", shared, {}, refusal(defaultMiB)},
      {"shared sub-tables under 64 MiB", shared, {small}, refusal(64)},
  };
  constexpr long kMostKiB = 600 * 1024;
  // The sanitizers' allocator keeps up to 256 MiB of freed blocks (Lua's
  // arrays as they grow) by default: a small keep measures the program.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string keep =
      "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "quarantine_size_mb=16";
  for (Case c : cases) {
    c.env.push_back(keep);
    std::string path = dir / "lua.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [)" + luaBlock(2, c.chunk) + ", " +
                        echoBlock(3, "goes on") + "]}");
    auto start = Clock::now();
    QuennelRun run({path, "-console"}, WithDisplay::Yes, Output::File, c.env);
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_EQ(run.waitForExit(), 1) << c.name << "\n" << run.both();
    std::printf("%s: %.0f ms, peak %ld KiB\n", c.name,
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(), run.peakMemoryKiB());
    EXPECT_EQ(run.output(), "Info (block 3): goes on\n") << c.name;
    EXPECT_NE(run.errors().find(c.logged), std::string::npos) << c.name << "\n" << run.both();
    EXPECT_LT(run.peakMemoryKiB(), kMostKiB) << c.name;
  }
}

// A text is paid for as it is read, as a table is: one byte past the
// longest text is refused with the same line, before it is copied, and the
// run goes on with a null result. One at the bound reaches an echo linked
// to it, which prints it without copying it more than once more: the run
// peaks under three bounds above a run that echoes one character.
TEST(ConsoleRun, ATextResultIsBoundAsATableIs) {
  TempDir dir;
  const std::size_t bound = OLuaScript::resultLimit(OLuaScript::kDefaultMemoryLimit);
  const std::size_t longest = OLuaScript::longestText(OLuaScript::kDefaultMemoryLimit);
  const std::string refused =
      "Fail (block 2): The value the chunk gave would take more than " + std::to_string(bound >> 20) +
      " MiB in the macro: it is refused\n";
  struct Case {
    const char* name;
    std::size_t length;
    int code;
  };
  const Case cases[] = {
      {"one character", 1, 0},
      {"the longest text", longest, 0},
      {"one byte more", longest + 1, 1},
  };
  // The sanitizers' allocator keeps up to 256 MiB of freed blocks by
  // default: a small keep measures the program.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string keep =
      "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "quarantine_size_mb=16";
  long baselineKiB = 0;
  for (const Case& c : cases) {
    std::string path = dir / "text.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [)" +
                        luaBlock(2, "return string.rep('x', " + std::to_string(c.length) + ")") +
                        R"(, {"type": "echo", "id": 3, "props": {"message": [2, false]}}]})");
    QuennelRun run({path, "-console"}, WithDisplay::Yes, Output::File, {keep});
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_EQ(run.waitForExit(), c.code) << c.name << "\n" << run.errors();
    if (baselineKiB == 0) {
      baselineKiB = run.peakMemoryKiB();
    }
    long aboveKiB = run.peakMemoryKiB() - baselineKiB;
    std::printf("%s (%zu bytes): peak %ld KiB, %ld KiB above one character's run (%.2f bounds)\n", c.name,
                c.length, run.peakMemoryKiB(), aboveKiB, aboveKiB * 1024.0 / static_cast<double>(bound));
    if (c.code == 0) {
      // Read in pieces: the whole text in this process would count in the
      // peaks of the runs after it.
      const std::string head = "Info (block 3): ";
      std::ifstream output(run.outputFile(), std::ios::binary);
      std::string start(head.size(), '\0');
      output.read(start.data(), static_cast<std::streamsize>(start.size()));
      EXPECT_EQ(start, head) << c.name;
      std::size_t xs = 0;
      std::string piece(1 << 20, '\0');
      bool onlyXs = true;
      while (output.read(piece.data(), static_cast<std::streamsize>(piece.size())) || output.gcount() > 0) {
        std::string_view got(piece.data(), static_cast<std::size_t>(output.gcount()));
        std::size_t text = got.find_first_not_of('x');
        onlyXs = onlyXs && (text == std::string_view::npos || got.substr(text) == "\n");
        xs += text == std::string_view::npos ? got.size() : text;
      }
      EXPECT_TRUE(onlyXs) << c.name;
      EXPECT_EQ(xs, c.length) << c.name;
      EXPECT_EQ(std::filesystem::file_size(run.outputFile()), head.size() + c.length + 1) << c.name;
      EXPECT_LT(static_cast<std::size_t>(std::max(aboveKiB, 0L)) * 1024, 3 * bound) << c.name;
    } else {
      const std::string nullLine = "Info (block 3): null\n";
      auto size = std::filesystem::file_size(run.outputFile());
      EXPECT_EQ(size, nullLine.size()) << c.name;
      if (size == nullLine.size()) {
        EXPECT_EQ(run.output(), nullLine) << c.name;
      }
      EXPECT_NE(run.errors().find(refused), std::string::npos) << c.name << "\n" << run.errors();
    }
  }
}

// A command that a chunk waits for ends with the run: Ctrl+C, SIGTERM and
// SIGHUP end the program at once, and the command with it, also while the
// chunk reads the command's output or a finalizer waits for it.
TEST(ConsoleRun, ASignalEndsTheCommandThatAChunkWaitsFor) {
  TempDir dir;
  std::string pidFile = dir / "pid";
  // The shell gives way to the sleep, whose process id it notes first.
  std::string command = "echo $$ > " + pidFile + "; exec sleep 1000";
  struct Case {
    const char* name;
    std::string chunk;
    int signal;
  };
  const Case cases[] = {
      {"os.execute", "os.execute('" + command + "')", SIGINT},
      {"os.execute", "os.execute('" + command + "')", SIGTERM},
      {"io.popen", "io.popen('" + command + "'):read('a')", SIGINT},
      {"os.execute", "os.execute('" + command + "')", SIGHUP},
      {"io.popen", "io.popen('" + command + "'):read('a')", SIGHUP},
      {"a finalizer's os.execute",
       "setmetatable({}, {__gc = function() os.execute('" + command + "') end}) collectgarbage()", SIGHUP},
  };
  for (const Case& c : cases) {
    std::remove(pidFile.c_str());
    std::string path = dir / "command.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [)" + echoBlock(2, "starting") + ", " +
                        luaBlock(3, c.chunk) + ", " + echoBlock(4, "unreached") + "]}");
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    auto deadline = Clock::now() + kPatience;
    while (readFileOrMissing(pidFile).find('\n') == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_t sleeper = std::atoi(readFileOrMissing(pidFile).c_str());
    ASSERT_GT(sleeper, 0) << c.name << "\n" << run.both();
    auto start = Clock::now();
    run.signal(c.signal);
    EXPECT_EQ(run.waitForExit(), 128 + c.signal) << c.name << "\n" << run.both();
    std::printf("%s: exit %.1f ms after signal %d\n", c.name,
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(), c.signal);
    EXPECT_EQ(run.output(), "Info (block 2): starting\n") << c.name;
    EXPECT_NE(run.errors().find("Fail (block 3): Process cancelled"), std::string::npos) << c.name << "\n"
                                                                                          << run.both();
    // Killed; whoever adopted it may leave it a zombie.
    char state = processState(sleeper);
    EXPECT_TRUE(state == 0 || state == 'Z') << c.name << ": " << state;
  }
}


// A command of a chunk in a run started from a terminal can read that
// terminal, as under plain Lua, although it runs in a group of its own; the
// Ctrl+C typed meanwhile still aborts the run, and an abort still ends the
// command.
TEST(ConsoleRun, ACommandCanReadTheTerminalOfTheRun) {
  TempDir dir;
  const std::string command = "'read x; echo got:$x'";
  const std::string execute = "os.execute(" + command + ")";
  // Lua's print writes to the terminal.
  const std::string popen = "print(io.popen(" + command + "):read('a'))";
  struct Case {
    const char* name;
    std::string chunk;
    std::string keys;  // typed once the command has the terminal
    int signal;        // sent then instead; 0: none
    const char* ready;     // shown by the command before the keys are typed, or ""
    const char* answered;  // shown by the command after the keys, or ""
    std::string moreKeys;  // typed then
    int code;
    const char* shown;     // found on the terminal
    const char* notShown;  // not found there
  };
  const Case cases[] = {
      {"a line", execute, "hello\n", 0, "", "", "", 0, "got:hello", "Process cancelled"},
      {"a line through io.popen", popen, "hello\n", 0, "", "", "", 0, "got:hello", "Process cancelled"},
      {"Ctrl+C", execute, "\x03", 0, "", "", "", 128 + SIGINT, "Fail (block 2): Process cancelled", "after"},
      // As under a shell: a command that traps it keeps the terminal, and
      // the run goes on after it. The Ctrl+C may come while the shell waits
      // in its first read, which it then ends empty, or, on a busy machine,
      // before it got there: the shell runs the trap between commands, and
      // that read takes the line.
      {"Ctrl+C that the command traps",
       "os.execute(\"trap 'echo trapped' INT; echo ready; read x; test ${#x} -gt 0 || read x; echo got:$x\")",
       "\x03", 0, "ready",
       "trapped", "hello\n", 0, "got:hello\r\nInfo (block 3): after", "Process cancelled"},
      {"SIGTERM", execute, "", SIGTERM, "", "", "", 128 + SIGTERM, "Fail (block 2): Process cancelled", "after"},
  };
  for (const Case& c : cases) {
    std::string path = dir / "read.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [)" + luaBlock(2, c.chunk) + ", " +
                        echoBlock(3, "after") + "]}");
    TerminalRun run({path, "-console"}, QN_PROGRAM);
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_TRUE(run.waitForAnotherForeground()) << c.name;
    EXPECT_TRUE(run.waitForShown(c.ready)) << c.name;
    if (c.signal) {
      ::kill(run.pid(), c.signal);
    } else {
      run.type(c.keys);
    }
    if (!c.moreKeys.empty()) {
      EXPECT_TRUE(run.waitForShown(c.answered)) << c.name;
      run.type(c.moreKeys);
    }
    std::string shown = run.readToEnd();
    EXPECT_TRUE(run.allGone()) << c.name << ": the command still has the terminal\n" << shown;
    EXPECT_EQ(run.waitForExit(), c.code) << c.name << "\n" << shown;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.name << "\n" << shown;
    EXPECT_EQ(shown.find(c.notShown), std::string::npos) << c.name << "\n" << shown;
  }
}

// However a run ends, the program lets go of what its macro still held: the
// X server would keep a key of a client that has gone down.
TEST(ConsoleRun, NoKeyStaysDownAfterTheProgram) {
  TempDir dir;
  std::string path = dir / "hold.qnsc";
  writeFile(path, R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "hold", "id": 3, "props": {"key": ["LeftMouseButton", true]}},)" +
                      echoBlock(4, "holding") + "]}");
  QuennelRun run({path, "-console"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  EXPECT_EQ(run.output(), "Info (block 4): holding\n");
  EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift));
  EXPECT_FALSE(OInput::isKeyDown(KeyLeftMouseButton));
  EXPECT_NE(run.errors().find("The run ended holding LeftMouseButton, LeftShift: released"), std::string::npos)
      << run.both();
  if (OInput::isKeyDown(KeyLeftShift)) {
    OInput::sendInput(MessageUp, KeyLeftShift, 0);
  }
  if (OInput::isKeyDown(KeyLeftMouseButton)) {
    OInput::sendInput(MessageUp, KeyLeftMouseButton, 0);
  }
}

}  // namespace

namespace {

// A macro that holds Shift and the left button, says so, then runs `chunk`
// in block 5 and echoes "after" in block 6.
std::string holdingThenLua(const std::string& chunk) {
  return R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "hold", "id": 3, "props": {"key": ["LeftMouseButton", true]}},)" +
         echoBlock(4, "holding") + ", " + luaBlock(5, chunk) + ", " + echoBlock(6, "after") + "]}";
}

bool anythingHeld() { return OInput::isKeyDown(KeyLeftShift) || OInput::isKeyDown(KeyLeftMouseButton); }

// Lets go of what a failed case left held, so that the next case starts
// clean.
void letGo() {
  for (OKeyCode key : {KeyLeftShift, KeyLeftMouseButton}) {
    if (OInput::isKeyDown(key)) {
      OInput::sendInput(MessageUp, key, 0);
    }
  }
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// Chunks that Lua's hook cannot stop: one call of a library function that
// backtracks for ages, and a finalizer (Lua runs those with hooks off). A
// signal once the chunk is under way ends the run all the same, naming the
// block left to end on its own, with nothing held; a second signal at once
// ends it too.
TEST(ConsoleRun, ASignalEndsAChunkThatTheHookCannotStop) {
  TempDir dir;
  const std::string backtracking = "return (string.rep('a',40)):find(string.rep('a*',40)..'b')";
  const std::string loopingFinalizer =
      "setmetatable({}, {__gc=function() while true do end end}) collectgarbage()";
  struct Case {
    const char* name;
    std::string chunk;
    int signals;  // the second while the first one's stop waits for the chunk
    std::string logged;
  };
  const Case cases[] = {
      {"a backtracking match", backtracking, 1,
       "Fail (block 5): The Lua chunk did not stop when asked: it is left to end on its own"},
      {"a looping finalizer", loopingFinalizer, 1,
       "Fail (block 5): The Lua chunk did not stop when asked: it is left to end on its own"},
      {"a second signal", backtracking, 2, "A second signal: the program ends at once, letting go of 2"},
  };
  for (const Case& c : cases) {
    std::string path = dir / "stuck.qnsc";
    // The chunk leaves a file behind as it starts the call that does not
    // answer.
    std::string started = dir / "started";
    std::filesystem::remove(started);
    writeFile(path, holdingThenLua("io.open('" + started + "', 'w'):close() " + c.chunk));
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    ASSERT_TRUE(run.waitForOutput("holding")) << c.name << "\n" << run.both();
    ASSERT_TRUE(run.waitUntil([&] { return std::filesystem::exists(started); })) << c.name << "\n" << run.both();
    auto start = Clock::now();
    for (int i = 0; i < c.signals; ++i) {
      if (i > 0) {
        // Two signals sent at once may arrive as one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      run.signal(SIGINT);
    }
    EXPECT_EQ(run.waitForExit(), 128 + SIGINT) << c.name << "\n" << run.both();
    std::printf("%s: exit %.1f ms after the signal\n", c.name, millisecondsSince(start));
    EXPECT_EQ(run.output(), "Info (block 4): holding\n") << c.name;
    EXPECT_NE(run.errors().find(c.logged), std::string::npos) << c.name << "\n" << run.both();
    EXPECT_FALSE(anythingHeld()) << c.name;
    letGo();
  }
}

// The state closes as the run ends: a finalizer that loops gets about a
// second and is then left, and one that allocates without end gets no more
// memory than the chunks had. The program ends by itself either way.
TEST(ConsoleRun, TheLuaStatesCloseIsBoundedInTimeAndMemory) {
  TempDir dir;
  const std::string limit = std::string(OLuaScript::kMemoryLimitVariable) + "=64";
  constexpr long kLimitKiB = 64 * 1024;
  struct Case {
    const char* name;
    std::string chunk;
    std::string logged;  // "": nothing on standard error but the released keys
  };
  const Case cases[] = {
      {"nothing to finalize", "G = {}", ""},
      {"a looping finalizer", "G=setmetatable({}, {__gc=function() while true do end end})",
       "The Lua state's finalizers did not end within 1000 ms of its close"},
      {"a greedy finalizer", "G=setmetatable({}, {__gc=function() local t={} for i=1,5e7 do t[i]=i end end})", ""},
  };
  long ownSize = 0;
  for (const Case& c : cases) {
    std::string path = dir / "closing.qnsc";
    writeFile(path, holdingThenLua(c.chunk));
    QuennelRun run({path, "-console"}, WithDisplay::Yes, Output::File, {limit});
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_EQ(run.waitForExit(), 0) << c.name << "\n" << run.both();
    EXPECT_EQ(run.output(), "Info (block 4): holding\nInfo (block 6): after\n") << c.name;
    if (!c.logged.empty()) {
      EXPECT_NE(run.errors().find(c.logged), std::string::npos) << c.name << "\n" << run.both();
    }
    EXPECT_FALSE(anythingHeld()) << c.name;
    letGo();
    if (ownSize == 0) {
      ownSize = run.peakMemoryKiB();
    }
    std::printf("%s: peak %ld KiB (the program alone %ld KiB)\n", c.name, run.peakMemoryKiB(), ownSize);
    // The sanitizers' allocator keeps freed blocks a while: a second limit
    // is its room, far below what the finalizer would take unbounded.
    EXPECT_LT(run.peakMemoryKiB(), ownSize + 2 * kLimitKiB) << c.name;
  }
}

// A C function that a chunk loaded may end the program; the program then
// lets go of what the macro held, ends the commands the chunk started and
// says so in one line naming the block. Its exit comes before any static
// object is destroyed: also those made after the first performer started
// (here the list of command groups, with a command on it), which the other
// threads of the program still use.
TEST(ConsoleRun, AnExitThroughCFromAChunkLetsGoOfTheKeys) {
  TempDir dir;
  std::string pidFile = dir / "pid";
  const std::string exitThroughC = "package.loadlib('libc.so.6','exit')(0)";
  struct Case {
    const char* name;
    std::string chunk;
    bool startsACommand;
  };
  const Case cases[] = {
      {"at once", exitThroughC, false},
      // The shell notes its process id, then gives way to the sleep.
      {"with a command going",
       "local f = io.popen('echo $$ > " + pidFile + "; exec sleep 1004') "
       "repeat local p = io.open('" + pidFile + "') local s = p and p:read('l') if p then p:close() end "
       "until s and #s > 0 " + exitThroughC,
       true},
  };
  for (const Case& c : cases) {
    std::remove(pidFile.c_str());
    std::string path = dir / "exit.qnsc";
    writeFile(path, holdingThenLua(c.chunk));
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_EQ(run.waitForExit(), 1) << c.name << "\n" << run.both();
    EXPECT_EQ(run.output(), "Info (block 4): holding\n") << c.name;
    EXPECT_NE(run.errors().find("Fail (block 5): A C function of the Lua chunk ended the program; 2 held keys"),
              std::string::npos)
        << c.name << "\n" << run.both();
    EXPECT_FALSE(anythingHeld()) << c.name;
    letGo();
    if (!c.startsACommand) {
      continue;
    }
    pid_t sleeper = std::atoi(readFileOrMissing(pidFile).c_str());
    ASSERT_GT(sleeper, 0) << c.name << "\n" << run.both();
    // Killed with the program; whoever adopted it may leave it a zombie.
    auto deadline = Clock::now() + kPatience;
    while (processState(sleeper) != 0 && processState(sleeper) != 'Z' && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char state = processState(sleeper);
    EXPECT_TRUE(state == 0 || state == 'Z') << c.name << ": " << state;
    if (state != 0 && state != 'Z') {
      ::kill(sleeper, SIGKILL);
    }
  }
}

namespace {

// A focus block that looks for the JPEG `bytes`.
std::string focusBlock(int id, const HostileJpeg::Bytes& bytes) {
  std::string base64;
  ODataUtils::encodeBase64(bytes.data(), static_cast<unsigned>(bytes.size()), base64);
  return R"({"type": "focus", "id": )" + std::to_string(id) + R"(, "props": {"area": ["data:image/jpeg;base64,)" +
         base64 + R"(", true]}})";
}

// Far more than a sound run of these documents holds, far less than their
// pictures would cost decoded as they claim.
constexpr long kPictureRunKiB = 600 * 1000 * 1000 / 1024;

}  // namespace

namespace {

// A focus block that looks for the picture `bytes` of the data URL type
// `type` ("png").
std::string pictureBlock(int id, const std::string& type, const std::vector<uint8_t>& bytes) {
  std::string base64;
  ODataUtils::encodeBase64(bytes.data(), static_cast<unsigned>(bytes.size()), base64);
  return R"({"type": "focus", "id": )" + std::to_string(id) + R"(, "props": {"area": ["data:image/)" + type +
         ";base64," + base64 + R"(", true]}})";
}

// The CPU time that the process has spent so far.
double cpuSeconds(pid_t pid) {
  std::string stat = readFileOrMissing("/proc/" + std::to_string(pid) + "/stat");
  std::size_t fields = stat.rfind(')');
  if (fields == std::string::npos) {
    return 0;
  }
  // After the name: the state, then ten fields before the user and system
  // times.
  std::istringstream rest(stat.substr(fields + 1));
  std::string skipped;
  for (int i = 0; i < 11; ++i) {
    rest >> skipped;
  }
  long user = 0, system = 0;
  rest >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

// A picture of the most pixels in a few KB keeps its decoder busy for a
// long while after its last read: a stop must end the decoding of every
// format in the middle. A signal once the run has decoded for a third of a
// second ends it soon, with nothing held; the time is printed.
TEST(ConsoleRun, ASignalEndsTheDecodingOfEveryFormat) {
  using namespace HostilePictures;
  TempDir dir;
  struct Case {
    const char* name;
    std::string type;
    Bytes picture;
    int count;  // pictures in turn, each differing from the others
  };
  const Case cases[] = {
      {"one-bit PNG of 8192 x 8192 in one IDAT", "png", zeroPng(8192, 8192, 1, false), 40},
      {"interlaced PNG of 8192 x 8192", "png", zeroPng(8192, 8192, 8, true), 20},
      {"eight-bit PNG of 8192 x 8192", "png", zeroPng(8192, 8192, 8, false), 20},
      {"lossless WebP of 6000 x 6000", "webp", blackLosslessWebP(6000, 6000), 40},
  };
  for (const Case& c : cases) {
    std::string blocks = R"({"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},)" + echoBlock(3, "holding");
    for (int tag = 1; tag <= c.count; ++tag) {
      Bytes picture = c.type == "png" ? taggedPng(c.picture, tag) : taggedWebP(c.picture, tag);
      blocks += "," + pictureBlock(10 + tag, c.type, picture);
    }
    std::string path = dir / "decoding.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [)" + blocks + "]}");
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    ASSERT_TRUE(run.waitForOutput("holding")) << c.name << "\n" << run.both();
    double busyFrom = cpuSeconds(run.pid());
    ASSERT_TRUE(run.waitUntil([&] { return cpuSeconds(run.pid()) > busyFrom + 0.3; })) << c.name << "\n"
                                                                                       << run.both();
    auto start = Clock::now();
    run.signal(SIGINT);
    EXPECT_EQ(run.waitForExit(std::chrono::seconds(60)), 128 + SIGINT) << c.name << "\n" << run.both();
    std::printf("%s (%zu bytes): exit %.1f ms after the signal\n", c.name, c.picture.size(), millisecondsSince(start));
    EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift)) << c.name;
    letGo();
  }
}

// Small documents whose pictures claim little and would cost much: a frame
// header hidden from the header reader, thousands of empty scans, a frame
// of the most pixels in a few bytes of arithmetic coding, looked for again
// and again. Each run ends (its time is printed) within a bounded peak;
// those refused say why in one line, and the last is decoded once.
TEST(ConsoleRun, HostilePicturesEndSoonWithinBoundedMemory) {
  using namespace HostileJpeg;
  TempDir dir;
  const std::string after = echoBlock(9, "after");
  struct Case {
    const char* name;
    std::string blocks;
    int code;
    std::string logged;
  } cases[] = {
      {"a frame header hidden behind a stuffed zero", focusBlock(2, hiddenFrame(16000, 16)), 1,
       "a JPEG image of 16000 x 16000 pixels is refused"},
      {"7000 empty arithmetic scans", focusBlock(2, picture({kArithmeticProgressive, 4096, 4096, 1, 0, 6999})), 1,
       "a JPEG image of 4096 x 4096 pixels is refused: it has 7000 scans, more than 500"},
      {"5000 empty Huffman scans", focusBlock(2, picture({kProgressive, 2048, 2048, 1, 8192, 4999})), 1,
       "a JPEG image of 2048 x 2048 pixels is refused: it has 5000 scans, more than 500"},
      {"106 bytes of 8192 x 8192 looked for three times",
       R"({"type": "repeat", "id": 2, "props": {"count": [3, true]}, "children": [)" +
           focusBlock(3, picture({kArithmetic, 8192, 8192, 3})) + "]}",
       0, ""},
  };
  for (const Case& c : cases) {
    std::string document = R"({"type": "group", "id": 1, "children": [)" + c.blocks + "," + after + "]}";
    ASSERT_LT(document.size(), 100u * 1024) << c.name;
    std::string path = dir / "picture.qnsc";
    writeFile(path, document);
    auto start = Clock::now();
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    EXPECT_EQ(run.waitForExit(), c.code) << c.name << "\n" << run.both();
    double seconds = millisecondsSince(start) / 1000;
    std::printf("%s: %.1f s, peak %ld KiB\n", c.name, seconds, run.peakMemoryKiB());
    EXPECT_LT(run.peakMemoryKiB(), kPictureRunKiB) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(run.output(), "Info (block 9): after\n") << c.name;
    } else {
      EXPECT_EQ(run.output(), "") << c.name;
      EXPECT_NE(run.errors().find("Fail (block 2): Failed to decode .jpeg image"), std::string::npos) << c.name;
      std::string errors = run.errors();
      EXPECT_NE(errors.find(c.logged), std::string::npos) << c.name << "\n" << errors;
    }
  }
}

// A signal 2 s into a run whose pictures cost much to decode ends it, with
// nothing held: thousands of empty scans are refused before their decoding,
// and the decoding of pictures of the most pixels, one after the other,
// stops where it is. The time from the signal to the end is printed.
TEST(ConsoleRun, ASignalEndsARunThatDecodesPictures) {
  using namespace HostileJpeg;
  TempDir dir;
  const std::string holding =
      R"({"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},)" + echoBlock(3, "holding");
  std::string largest;
  // Each differs from the others by a comment, so each is decoded anew.
  for (uint32_t tag = 1; tag <= 40; ++tag) {
    largest += "," + focusBlock(static_cast<int>(10 + tag), picture({kArithmetic, 8192, 8192, 3, 0, 0, tag}));
  }
  struct Case {
    const char* name;
    std::string blocks;
    int code;  // a refused picture has ended the run before the signal
  } cases[] = {
      {"7000 empty scans", holding + "," + focusBlock(4, picture({kArithmeticProgressive, 4096, 4096, 1, 0, 6999})), 1},
      {"40 pictures of the most pixels", holding + largest, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    std::string path = dir / "pictures.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [)" + c.blocks + "]}");
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    ASSERT_TRUE(run.waitForOutput("holding")) << c.name << "\n" << run.both();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto start = Clock::now();
    run.signal(SIGINT);
    EXPECT_EQ(run.waitForExit(), c.code) << c.name << "\n" << run.both();
    double seconds = millisecondsSince(start) / 1000;
    std::printf("%s: exit %.2f s after the signal, peak %ld KiB\n", c.name, seconds, run.peakMemoryKiB());
    EXPECT_FALSE(anythingHeld()) << c.name;
    letGo();
  }
}

namespace {

// The keycodes that no keysym is bound to in `map` (keyboardMap's rows).
std::vector<int> unboundKeycodes(Display* display, const std::vector<KeySym>& map) {
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  std::size_t perKeycode = map.size() / static_cast<std::size_t>(maxKeycode - minKeycode + 1);
  std::vector<int> unbound;
  for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
    auto row = map.begin() + static_cast<std::ptrdiff_t>((keycode - minKeycode) * perKeycode);
    if (std::all_of(row, row + static_cast<std::ptrdiff_t>(perKeycode), [](KeySym k) { return k == NoSymbol; })) {
      unbound.push_back(keycode);
    }
  }
  return unbound;
}

bool anyDown(Display* display, const std::vector<int>& keycodes) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return std::any_of(keycodes.begin(), keycodes.end(),
                     [&](int keycode) { return keys[keycode / 8] & (1 << (keycode % 8)); });
}

}  // namespace

// A key that only a spare keycode carries (Xvfb's map has KP_5 on a
// shifted level only) is held as the run ends, each way a run can end: the
// key goes up and the keycode is unbound again, the keyboard map as it was
// before the run. An exit() on a thread that a chunk's library started
// names the chunk's block, as one on the chunk's own thread does.
TEST(ConsoleRun, EveryEndLetsGoOfASpareKeyAndPutsTheMapBack) {
  TempDir dir;
  const std::string library = QN_EXIT_LIBRARY;
  const std::string backtracking = "return (string.rep('a',40)):find(string.rep('a*',40)..'b')";
  const std::string exitFromChunk = "A C function of the Lua chunk ended the program; 1 held keys and buttons let go";
  struct Case {
    const char* name;
    std::string block5;
    int signals;  // SIGINT, the second 100 ms after the first
    int status;
    std::string logged;  // "": not looked at
  };
  const Case cases[] = {
      {"the macro's end", luaBlock(5, "G = 1"), 0, 0, ""},
      {"one signal", R"({"type": "wait", "id": 5, "props": {"duration": [600, true]}})", 1, 128 + SIGINT, ""},
      {"a second signal", luaBlock(5, backtracking), 2, 128 + SIGINT, "A second signal"},
      {"an exit on the chunk's thread", luaBlock(5, "package.loadlib('" + library + "', 'exit_here')()"), 0, 1,
       "Fail (block 5): " + exitFromChunk},
      {"an exit on a thread of the library",
       luaBlock(5, "package.loadlib('" + library + "', 'exit_on_thread')()"), 0, 1,
       "Fail (block 5): " + exitFromChunk},
  };
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display);
  for (const Case& c : cases) {
    std::string path = dir / "spare.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [
        {"type": "hold", "id": 2, "props": {"key": ["Numpad5", true]}},)" +
                        echoBlock(4, "holding") + ", " + c.block5 + "]}");
    std::vector<KeySym> mapBefore = keyboardMap(display.get());
    ASSERT_FALSE(mapBefore.empty());
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    ASSERT_TRUE(run.waitForOutput("holding")) << c.name << "\n" << run.both();
    for (int i = 0; i < c.signals; ++i) {
      if (i > 0) {
        // Two signals sent at once may arrive as one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      run.signal(SIGINT);
    }
    EXPECT_EQ(run.waitForExit(), c.status) << c.name << "\n" << run.both();
    if (!c.logged.empty()) {
      EXPECT_NE(run.errors().find(c.logged), std::string::npos) << c.name << "\n" << run.both();
    }
    EXPECT_FALSE(anyDown(display.get(), unboundKeycodes(display.get(), mapBefore))) << c.name;
    EXPECT_EQ(keyboardMap(display.get()), mapBefore) << c.name << "\n" << run.both();
  }
}

// Ends that none of the program's own let-go reaches, and those that
// reach it: a run holds Shift and a key that only a spare keycode carries,
// runs a chunk, then holds A. However the program ends, within 2 s of its
// end no key is down and the whole keyboard map is as before the run (the
// input guardian). An exit() on a thread of the chunk's library while the
// chunk waits for a command ends the run there: no block after it runs.
// This test's own connection keeps the server from resetting its keyboard
// when the program's go, which would hide what they left held.
TEST(ConsoleRun, HoweverTheProgramEndsNothingStaysHeld) {
  TempDir dir;
  const std::string library = QN_EXIT_LIBRARY;
  auto call = [&](const char* function) { return "package.loadlib('" + library + "', '" + function + "')()"; };
  struct Case {
    const char* name;
    std::string chunk;
    int signal;                  // sent once A is held; 0: none, the chunk ends the program
    std::optional<int> status;   // nothing: not looked at (the sanitizers end a crash their way)
    std::optional<int> killedBy;
    std::string logged;          // "": not looked at
  };
  const Case cases[] = {
      {"SIGQUIT", "G = 1", SIGQUIT, 128 + SIGQUIT, std::nullopt, "The run ended holding"},
      {"kill -9", "G = 1", SIGKILL, std::nullopt, SIGKILL, ""},
      {"abort()", call("abort_here"), 0, std::nullopt, std::nullopt, ""},
      {"SIGSEGV in the chunk's library", call("crash_here"), 0, std::nullopt, std::nullopt, ""},
      {"quick_exit()", call("quick_exit_here"), 0, 3, std::nullopt, ""},
      {"_exit()", call("underscore_exit_here"), 0, 3, std::nullopt, ""},
      {"exit() on the library's thread during os.execute", call("exit_on_thread_soon") + " os.execute('sleep 30')",
       0, 1, std::nullopt, "Fail (block 5): A C function of the Lua chunk ended the program"},
  };
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display);
  for (const Case& c : cases) {
    std::string path = dir / "ends.qnsc";
    writeFile(path, R"({"type": "group", "id": 1, "children": [
        {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
        {"type": "hold", "id": 3, "props": {"key": ["Numpad5", true]}},)" +
                        echoBlock(4, "holding") + ", " + luaBlock(5, c.chunk) + ", " + echoBlock(6, "after") + R"(,
        {"type": "hold", "id": 7, "props": {"key": ["A", true]}},)" +
                        echoBlock(8, "holding A") + R"(,
        {"type": "wait", "id": 9, "props": {"duration": [600, true]}}]})");
    std::vector<KeySym> mapBefore = keyboardMap(display.get());
    ASSERT_FALSE(anyKeyDown(display.get())) << c.name;
    QuennelRun run({path, "-console"});
    ASSERT_TRUE(run.started()) << c.name;
    if (c.signal != 0) {
      ASSERT_TRUE(run.waitForOutput("holding A")) << c.name << "\n" << run.both();
      run.signal(c.signal);
    }
    std::optional<int> status = run.waitForExit();
    auto end = Clock::now();
    ASSERT_FALSE(run.running()) << c.name;
    bool clean = nothingHeldWithin(display.get(), mapBefore, std::chrono::seconds(2));
    std::printf("%s: nothing held %.1f ms after the end\n", c.name, millisecondsSince(end));
    EXPECT_TRUE(clean) << c.name << "\n" << run.both();
    if (c.status) {
      EXPECT_EQ(status, c.status) << c.name << "\n" << run.both();
    }
    if (c.killedBy) {
      EXPECT_EQ(run.endingSignal(), c.killedBy) << c.name;
    }
    if (c.signal == 0) {
      EXPECT_EQ(run.output(), "Info (block 4): holding\n") << c.name << "\n" << run.both();
    }
    if (!c.logged.empty()) {
      EXPECT_NE(run.errors().find(c.logged), std::string::npos) << c.name << "\n" << run.both();
    }
    // What a failed case left, so that the next starts clean.
    if (!clean) {
      putBackWhatIsHeld(display.get(), mapBefore);
    }
  }
}

// A thread that a chunk's library started may call exit() long after the
// chunk returned: the run ends there (the wait after the chunk is cut
// short, nothing after it runs, nothing stays held), and the line blames
// no block, the chunk least of all.
TEST(ConsoleRun, AnExitAfterTheChunkReturnedBlamesNoBlock) {
  TempDir dir;
  const std::string library = QN_EXIT_LIBRARY;
  std::string path = dir / "late_exit.qnsc";
  writeFile(path, R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},)" +
                      echoBlock(4, "holding") + ", " +
                      luaBlock(5, "package.loadlib('" + library + "', 'exit_on_thread_soon')()") + R"(,
      {"type": "wait", "id": 6, "props": {"duration": [600, true]}},)" +
                      echoBlock(7, "after") + "]}");
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display);
  std::vector<KeySym> mapBefore = keyboardMap(display.get());
  QuennelRun run({path, "-console"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 1) << run.both();
  EXPECT_EQ(run.output(), "Info (block 4): holding\n") << run.both();
  EXPECT_NE(run.errors().find("A thread of a library ended the program with exit(); 1 held keys and buttons let go"),
            std::string::npos)
      << run.both();
  EXPECT_EQ(run.errors().find("(block 5)"), std::string::npos) << run.both();
  bool clean = nothingHeldWithin(display.get(), mapBefore, std::chrono::seconds(2));
  EXPECT_TRUE(clean);
  if (!clean) {
    putBackWhatIsHeld(display.get(), mapBefore);
  }
}

// Job control as an interactive shell does it: a Ctrl+Z while a chunk's
// command has the terminal stops the command and the whole run, with its
// keys let go of; `fg` goes on with both, the keys pressed again and the
// terminal the command's; a Ctrl+C then ends the run as usual.
TEST(ConsoleRun, AShellsCtrlZStopsTheRunWithItsCommandAndFgGoesOn) {
  TempDir dir;
  std::string pids = dir / "pids";
  std::string path = dir / "job.qnsc";
  writeFile(path, holdingThenLua("os.execute('echo $$ $PPID > " + pids + "; exec sleep 1000')"));
  TerminalRun shell({"--norc", "--noprofile", "-i"}, "/bin/bash");
  ASSERT_TRUE(shell.started());
  shell.type(std::string(QN_PROGRAM) + " " + path + " -console; echo first:$?\n");
  pid_t command = 0;
  pid_t program = 0;
  ASSERT_TRUE(waitWhileShowing(shell, [&] {
    std::istringstream(readFileOrMissing(pids)) >> command >> program;
    return command > 0 && program > 0 && shell.foreground() == command;
  }));
  EXPECT_TRUE(OInput::isKeyDown(KeyLeftShift));
  EXPECT_TRUE(OInput::isKeyDown(KeyLeftMouseButton));

  shell.type("\x1a");
  EXPECT_TRUE(waitWhileShowing(shell, [&] { return processState(program) == 'T' && processState(command) == 'T'; }));
  EXPECT_TRUE(waitWhileShowing(shell, [&] { return shell.foreground() == shell.pid(); }));
  EXPECT_FALSE(anythingHeld());

  shell.type("fg; echo status:$?\n");
  EXPECT_TRUE(waitWhileShowing(shell, [&] {
    return shell.foreground() == command && processState(command) != 'T' && processState(program) != 'T' &&
           OInput::isKeyDown(KeyLeftShift) && OInput::isKeyDown(KeyLeftMouseButton);
  }));

  shell.type("\x03");
  EXPECT_TRUE(shell.waitForShown("status:130"));
  EXPECT_FALSE(anythingHeld());
  letGo();
  shell.type("exit\n");
  std::string shown = shell.readToEnd();
  EXPECT_EQ(shown.find("after"), std::string::npos) << shown;
  EXPECT_EQ(shell.waitForExit(), 0) << shown;
}
