// Macros that act on the private X display: the pointer is read back from
// the server, and a window covering the screen records the clicks, wheel
// notches and text it gets. Aborts are timed and the times printed; no test
// depends on them, the outcome of each abort shows that it cut its step short.

#include "performer_support.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/x_test_window.h"
#include "window/input.h"
#include "x11/x11.h"

namespace {

using Button = XTestWindow::Button;
using Clock = std::chrono::steady_clock;

// Much longer than any step here takes on a loaded machine; only a hang
// runs into it.
constexpr auto kPatience = std::chrono::seconds(30);

// Every key and button that some test here holds.
const int kHeldKeys[] = {KeyLeftShift, KeyRightShift, KeyLeftCtrl, KeyA,
                             KeyLeftMouseButton, KeyRightMouseButton, KeyMiddleMouseButton};

OPoint pointerPosition(Display* display) {
  Window root = 0, child = 0;
  int rootX = -1, rootY = -1, winX = 0, winY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return {rootX, rootY};
}

std::string echo(int id, const std::string& message) {
  return R"({"type": "echo", "id": )" + std::to_string(id) + R"(, "props": {"message": [")" + message +
         R"(", true]}})";
}

std::string echoStatement(int id, const std::string& message) {
  return "g_algManager.echoMessage('\\\"" + message + "\\\"'," + std::to_string(id) + ",'Info');";
}

std::string keyBlock(int id, const char* type, const char* key) {
  return R"({"type": ")" + std::string(type) + R"(", "id": )" + std::to_string(id) + R"(, "props": {"key": [")" +
         key + R"(", true]}})";
}

std::string pointerBlock(int id, const char* type, double x, double y, double seconds) {
  char text[256];
  std::snprintf(text, sizeof text,
                R"({"type": "%s", "id": %d, "props": {"position": [[%.17g, %.17g], true], )"
                R"("duration": [%.17g, true]}})",
                type, id, x, y, seconds);
  return text;
}

std::string wheelBlock(int id, double delta, double seconds) {
  char text[256];
  std::snprintf(text, sizeof text,
                R"({"type": "wheel", "id": %d, "props": {"delta": [%.17g, true], "duration": [%.17g, true]}})", id,
                delta, seconds);
  return text;
}

std::string waitBlock(int id, double seconds) {
  char text[128];
  std::snprintf(text, sizeof text, R"({"type": "wait", "id": %d, "props": {"duration": [%.17g, true]}})", id, seconds);
  return text;
}

std::string typeBlock(int id, const std::string& text) {
  return R"({"type": "type", "id": )" + std::to_string(id) + R"(, "props": {"text": [")" + text + R"(", true]}})";
}

std::string cancelled(int id) {
  return "g_algManager.echoMessage('Process cancelled'," + std::to_string(id) + ",'Fail');";
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class InputBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr) << "these tests need the display that scripts/test starts";
    m_width = DisplayWidth(m_display.get(), DefaultScreen(m_display.get()));
    m_height = DisplayHeight(m_display.get(), DefaultScreen(m_display.get()));
    m_window = XTestWindow::open();
    ASSERT_NE(m_window, nullptr);
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 300, 200));
  }

  // Whatever a test left held is let go, so that the next one starts clean.
  void TearDown() override { releaseAll(); }

  static void releaseAll() {
    for (int key : kHeldKeys) {
      if (OInput::isKeyDown(key)) {
        OInput::sendInput(MessageUp, key, 0);
      }
    }
  }

  void expectNothingHeld(const std::string& context) {
    for (int key : kHeldKeys) {
      EXPECT_FALSE(OInput::isKeyDown(key)) << OInput::keyToName(key) << " after " << context;
    }
  }

  OX11DisplayPtr m_display;
  int m_width = 0;
  int m_height = 0;
  std::unique_ptr<XTestWindow> m_window;
  RecordingWebInterface m_page;
  OQNAppData::InputManager m_inputs;
};

// The run's account of where a block clicked or pressed a button.
std::string clickedAt(int id, int x, int y) {
  return "g_algManager.echoMessage(_OTf('Block {0} clicked at ({1}, {2})'," + std::to_string(id) + "," +
         std::to_string(x) + "," + std::to_string(y) + ")," + std::to_string(id) + ",'Info');";
}

std::string pressedAt(int id, int x, int y) {
  return "g_algManager.echoMessage(_OTf('Block {0} pressed a mouse button at ({1}, {2})'," + std::to_string(id) +
         "," + std::to_string(x) + "," + std::to_string(y) + ")," + std::to_string(id) + ",'Info');";
}

TEST_F(InputBlocks, MovesEndExactlyWhereTheyWereSent) {
  struct Case {
    double x, y, seconds;
    OPoint expected;
  } cases[] = {
      {640, 512, 0, {640, 512}},
      {0, 0, 0.2, {0, 0}},
      {m_width - 1.0, m_height - 1.0, 0.3, {m_width - 1, m_height - 1}},
      {123.9, 45.2, 0.1, {123, 45}},  // truncated toward zero
      {17, 933, -5, {17, 933}},       // a negative duration is no duration
      // Off the screen the pointer stops at its edge, however far off.
      {-50, 20, 0, {0, 20}},
      {1e9, 1e9, 0, {m_width - 1, m_height - 1}},
      {-1e9, 1e9, 0.05, {0, m_height - 1}},
  };
  for (const Case& c : cases) {
    std::string document = group({pointerBlock(2, "move", c.x, c.y, c.seconds), echo(3, "after")});
    std::vector<std::string> expected = {echoStatement(3, "after"), "g_algManager.onLaunchEnd(true);"};
    EXPECT_EQ(runToEnd(document), expected) << c.x << "," << c.y;
    EXPECT_EQ(pointerPosition(m_display.get()), c.expected) << c.x << "," << c.y;
  }
}

TEST_F(InputBlocks, AMacroClicksTurnsTheWheelHoldsShiftAndTypes) {
  const std::string text = "Ünïcode ✓ text";
  std::string document = group({pointerBlock(2, "click", 200, 300, 0.2), wheelBlock(3, 3, 0.3), wheelBlock(4, -2.7, 0),
                                keyBlock(5, "hold", "LeftShift"), pointerBlock(6, "click", 400, 100, 0),
                                keyBlock(7, "release", "LeftShift"), pointerBlock(8, "click", 50, 60, 0.1),
                                typeBlock(9, text), keyBlock(10, "press", "RightMouseButton")});
  // Each click says where it went.
  EXPECT_EQ(runToEnd(document), (std::vector<std::string>{clickedAt(2, 200, 300), clickedAt(6, 400, 100),
                                                          clickedAt(8, 50, 60), clickedAt(10, 50, 60),
                                                          "g_algManager.onLaunchEnd(true);"}));

  std::vector<Button> expected = {{1, true, 200, 300}, {1, false, 200, 300}};
  for (int i = 0; i < 3; ++i) {
    expected.push_back({4, true, 200, 300});
    expected.push_back({4, false, 200, 300});
  }
  for (int i = 0; i < 2; ++i) {
    expected.push_back({5, true, 200, 300});
    expected.push_back({5, false, 200, 300});
  }
  expected.insert(expected.end(), {{1, true, 400, 100}, {1, false, 400, 100}, {1, true, 50, 60},
                                   {1, false, 50, 60}, {3, true, 50, 60}, {3, false, 50, 60}});
  ASSERT_TRUE(
      m_window->waitFor([&](const XTestWindow& w) { return w.buttons().size() >= expected.size(); }, kPatience));
  EXPECT_EQ(m_window->buttons(), expected);
  EXPECT_EQ(m_window->waitForText(text, kPatience), text);

  // Shift was down for the click between hold and release, and only then.
  std::vector<unsigned> states = m_window->buttonStates();
  ASSERT_EQ(states.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    bool shifted = expected[i].rootX == 400;
    EXPECT_EQ((states[i] & ShiftMask) != 0, shifted) << i;
  }
  expectNothingHeld("the macro");
}

// Nothing a run held stays down after it, however it ends: the X server
// would keep the keys of a client that has gone. One log line names them.
TEST_F(InputBlocks, NothingARunHeldStaysDownAfterIt) {
  struct Case {
    const char* name;
    std::string document;
  } cases[] = {
      {"ends normally", group({keyBlock(2, "hold", "LeftShift"), keyBlock(3, "hold", "RightMouseButton")})},
      {"quits",
       group({keyBlock(2, "hold", "LeftShift"), keyBlock(3, "hold", "RightMouseButton"), R"({"type": "quit", "id": 4})"})},
      {"fails",
       group({keyBlock(2, "hold", "LeftShift"), keyBlock(3, "hold", "RightMouseButton"), keyBlock(4, "press", "NoSuchKey")})},
  };
  for (const Case& c : cases) {
    LogCapture log;
    runToEnd(c.document);
    EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift)) << c.name;
    EXPECT_FALSE(OInput::isKeyDown(KeyRightMouseButton)) << c.name;
    std::vector<std::string> messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "The run ended holding RightMouseButton, LeftShift: released"),
              1)
        << c.name;
    releaseAll();
  }
}

std::string constant(int id, const std::string& value, const char* type) {
  return R"({"type": "constant", "id": )" + std::to_string(id) + R"(, "props": {"value": [)" + value + R"(, ")" +
         type + R"("]}})";
}

std::string linked(int id, const char* type, const char* property, int source, const char* rest = "") {
  return R"({"type": ")" + std::string(type) + R"(", "id": )" + std::to_string(id) + R"(, "props": {")" +
         property + R"(": [)" + std::to_string(source) + ", false]" + rest + "}}";
}

std::string unusable(int id, const char* what, int source) {
  return "g_algManager.echoMessage(_OTf('Block {0} cannot take a " + std::string(what) +
         " from the result of block {1}'," + std::to_string(id) + "," + std::to_string(source) + "),"
         + std::to_string(id) + ",'Fail');";
}

// A linked result of a type that may feed the property but that stands for
// no value of it (a focus block's false for a position, a text for a
// duration) ends the run with a Fail naming both blocks; nothing is moved
// or clicked. Values that do stand for one, a boolean for a number among
// them, are used as before.
TEST_F(InputBlocks, ALinkedResultThatStandsForNoValueIsNotActedOn) {
  const char* position = "position";
  const char* number = "number";
  const std::string done = "g_algManager.onLaunchEnd(true);";
  struct Case {
    const char* name;
    std::string source;
    std::string step;
    std::vector<std::string> statements;
    OPoint pointer;
  } cases[] = {
      {"a click on false", constant(2, "false", "boolean"), linked(3, "click", "position", 2, R"(, "duration": [0, true])"),
       {unusable(3, position, 2), done}, {300, 200}},
      {"a move to a text", constant(2, R"("here")", "text"), linked(3, "move", "position", 2, R"(, "duration": [0, true])"),
       {unusable(3, position, 2), done}, {300, 200}},
      {"a move to one number", constant(2, "[640]", "position"), linked(3, "move", "position", 2, R"(, "duration": [0, true])"),
       {unusable(3, position, 2), done}, {300, 200}},
      {"a click taking its duration from a text", constant(2, R"("soon")", "text"),
       R"({"type": "click", "id": 3, "props": {"position": [[640, 400], true], "duration": [2, false]}})",
       {unusable(3, number, 2), done}, {300, 200}},
      {"a wheel turned by a list", constant(2, R"({"a": 1})", "custom"), linked(3, "wheel", "delta", 2, R"(, "duration": [0, true])"),
       {unusable(3, number, 2), done}, {300, 200}},
      {"a wait for a text", constant(2, R"("long")", "text"), linked(3, "wait", "duration", 2),
       {unusable(3, number, 2), done}, {300, 200}},
      {"a repeat counted by a list", constant(2, R"(["x"])", "custom"), linked(3, "repeat", "count", 2),
       {unusable(3, number, 2), done}, {300, 200}},
      {"a shift by false", constant(2, "false", "boolean"),
       R"({"type": "shift", "id": 3, "props": {"offset": [2, false], "duration": [0, true]}})",
       {unusable(3, position, 2), done}, {300, 200}},
      // Unchanged: values that stand for what they feed.
      {"a move to numbers written as text", constant(2, R"(["640", 400.5])", "position"),
       linked(3, "move", "position", 2, R"(, "duration": [0, true])"), {echoStatement(4, "after"), done}, {640, 400}},
      {"a wait for false (no time)", constant(2, "false", "boolean"), linked(3, "wait", "duration", 2),
       {echoStatement(4, "after"), done}, {300, 200}},
      {"a wait for a number in a text", constant(2, R"("0.01")", "text"), linked(3, "wait", "duration", 2),
       {echoStatement(4, "after"), done}, {300, 200}},
  };
  for (const Case& c : cases) {
    m_window->clear();
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 300, 200));
    EXPECT_EQ(runToEnd(group({c.source, c.step, echo(4, "after")})), c.statements) << c.name;
    EXPECT_EQ(pointerPosition(m_display.get()), c.pointer) << c.name;
    // A click of this test's own comes after whatever the run sent: only it
    // may be there.
    ASSERT_TRUE(OInput::sendInput(MessageDown, KeyRightMouseButton, 0));
    ASSERT_TRUE(OInput::sendInput(MessageUp, KeyRightMouseButton, 0));
    ASSERT_TRUE(m_window->waitFor([](const XTestWindow& w) { return w.buttons().size() >= 2; }, kPatience));
    EXPECT_EQ(m_window->buttons(), (std::vector<Button>{{3, true, c.pointer.x, c.pointer.y},
                                                        {3, false, c.pointer.x, c.pointer.y}}))
        << c.name;
  }
}

TEST_F(InputBlocks, AnAbortedWaitEndsAtOnceAndLetsGoOfWhatTheRunHeld) {
  std::string document = group(
      {keyBlock(2, "hold", "LeftShift"), keyBlock(3, "hold", "LeftMouseButton"), echo(4, "ready"), waitBlock(5, 5)});
  auto performer = std::make_unique<OQNPerformer>(document, &m_page, &m_inputs);
  ASSERT_TRUE(m_page.waitFor(echoStatement(4, "ready")));
  EXPECT_TRUE(OInput::isKeyDown(KeyLeftShift));
  EXPECT_TRUE(OInput::isKeyDown(KeyLeftMouseButton));
  // Well inside the wait, which has begun by now on any machine.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Clock::time_point start = Clock::now();
  performer.reset();
  double abortMs = millisecondsSince(start);
  std::printf("abort during a 5 s wait: the performer was deleted after %.2f ms\n", abortMs);
  RecordProperty("wait_abort_ms", std::to_string(abortMs));

  EXPECT_EQ(m_page.statements(),
            (std::vector<std::string>{pressedAt(3, 300, 200), echoStatement(4, "ready"), cancelled(5),
                                      "g_algManager.onLaunchEnd(true);"}));
  expectNothingHeld("the aborted wait");
  ASSERT_TRUE(m_window->waitFor([](const XTestWindow& w) { return w.buttons().size() >= 2; }, kPatience));
  EXPECT_EQ(m_window->buttons(), (std::vector<Button>{{1, true, 300, 200}, {1, false, 300, 200}}));
}

TEST_F(InputBlocks, AnAbortedMoveEndsAtOnceAndDoesNotClick) {
  std::string document = group({pointerBlock(2, "move", 100, 100, 0), keyBlock(3, "hold", "LeftShift"),
                                keyBlock(4, "hold", "RightMouseButton"), pointerBlock(5, "click", 1100, 900, 3)});
  auto performer = std::make_unique<OQNPerformer>(document, &m_page, &m_inputs);
  // Under way: past its start, not yet at its end.
  ASSERT_TRUE(eventually([&] {
    OPoint at = pointerPosition(m_display.get());
    return at.x > 110 && OInput::isKeyDown(KeyRightMouseButton);
  }));
  Clock::time_point start = Clock::now();
  performer.reset();
  double abortMs = millisecondsSince(start);
  std::printf("abort during a 3 s move: the performer was deleted after %.2f ms\n", abortMs);
  RecordProperty("move_abort_ms", std::to_string(abortMs));

  EXPECT_EQ(m_page.statements(),
            (std::vector<std::string>{pressedAt(4, 100, 100), cancelled(5), "g_algManager.onLaunchEnd(true);"}));
  OPoint stopped = pointerPosition(m_display.get());
  EXPECT_NE(stopped, (OPoint{1100, 900}));
  expectNothingHeld("the aborted move");
  // The held right button goes down and up; the left button never.
  ASSERT_TRUE(m_window->waitFor([](const XTestWindow& w) { return w.buttons().size() >= 2; }, kPatience));
  std::vector<Button> buttons = m_window->buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].button, 3);
  EXPECT_TRUE(buttons[0].pressed);
  EXPECT_EQ(buttons[1].button, 3);
  EXPECT_FALSE(buttons[1].pressed);
}

TEST_F(InputBlocks, AnAbortedTypeStopsBetweenTwoCharacters) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  std::string document = group({typeBlock(2, text)});
  auto performer = std::make_unique<OQNPerformer>(document, &m_page, &m_inputs);
  ASSERT_TRUE(m_window->waitFor([](const XTestWindow& w) { return w.text().size() >= 2; }, kPatience));
  Clock::time_point start = Clock::now();
  performer.reset();
  double abortMs = millisecondsSince(start);
  std::printf("abort while typing: the performer was deleted after %.2f ms\n", abortMs);

  EXPECT_EQ(m_page.statements(), (std::vector<std::string>{cancelled(2), "g_algManager.onLaunchEnd(true);"}));
  // Give any character on its way time to arrive: what came is a beginning
  // of the text, and not all of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string typed = m_window->text();
  EXPECT_LT(typed.size(), text.size());
  EXPECT_EQ(text.substr(0, typed.size()), typed);
}

// A command that holds a key and is cancelled lets go of its own key; the
// main run, which ended normally, keeps what it held until the performer
// goes.
TEST_F(InputBlocks, ACancelledCommandLetsGoOfItsKeysOnly) {
  // The command, function 10, opens the main run's gate (block 11), holds A
  // and waits; the main run holds Shift and waits at the gate.
  std::string command = R"({"type": "function", "id": 10, "children": [
      {"type": "constant", "id": 11, "props": {"value": ["open", "text"]}}, )" +
                        keyBlock(12, "hold", "A") + ", " + echo(13, "command holds") + ", " + waitBlock(14, 30) + "]}";
  std::string gate = R"({"type": "while", "id": 4, "children": [
      {"type": "not", "id": 5, "props": {"input": [11, false]}}, {"type": "nothing", "id": 6}]})";
  std::string commandBlock =
      R"({"type": "command", "id": 20, "props": {"call": [[10, false]], "hotkey": [["Ctrl", "K"], true]}})";
  std::string document = group({command, commandBlock, keyBlock(2, "hold", "LeftShift"), echo(3, "ready"), gate});
  auto performer = std::make_unique<OQNPerformer>(document, &m_page, &m_inputs);
  ASSERT_TRUE(m_page.waitFor(echoStatement(3, "ready")));
  ASSERT_TRUE(performer->execCommand(20));
  ASSERT_TRUE(m_page.waitFor(echoStatement(13, "command holds")));
  EXPECT_TRUE(OInput::isKeyDown(KeyA));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  performer->cancelCommand(20);
  EXPECT_FALSE(OInput::isKeyDown(KeyA));
  // The gate is open: the main run ends normally and keeps Shift held.
  // The while block's value comes when it has finished, and with it the run.
  ASSERT_TRUE(eventually(
      [&] { return OQNPerformerTestAccess::record(*performer, 4).value.getType() != OVariant::TypeNull; }));
  EXPECT_TRUE(OInput::isKeyDown(KeyLeftShift));
  performer.reset();
  EXPECT_EQ(m_page.count(cancelled(14)), 1u);
  EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift));
  EXPECT_FALSE(OInput::isKeyDown(KeyA));
}

}  // namespace
