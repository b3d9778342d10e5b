// Hotkeys from the desktop: keys injected through XTest on the private X
// display come back as raw input, which this test's thread hands to the
// listener registry as the program's main thread does.

#include "performer_support.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "window/input.h"
#include "window/xi_raw_event_message.h"
#include "x11/raw_input.h"
#include "x11/x11.h"

namespace {

// Reads the raw input of the display and dispatches it, up to a marker key
// (F12) that it injects itself: the server keeps the order of its events, so
// everything injected before the marker has been dispatched when the marker
// arrives.
class RawInputPump {
 public:
  explicit RawInputPump(OQNAppData::InputManager& inputs) : m_inputs(inputs), m_display(OX11::openDisplay()) {
    if (m_display) {
      m_opcode = OX11RawInput::selectRootEvents(m_display.get());
    }
  }

  bool ready() const { return m_display && m_opcode != 0; }

  bool pumpThroughMarker() {
    OInput::sendInput(MessageDown, KeyF12, 0);
    OInput::sendInput(MessageUp, KeyF12, 0);
    auto deadline = std::chrono::steady_clock::now() + RecordingWebInterface::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!XPending(m_display.get())) {
        pollfd connection{ConnectionNumber(m_display.get()), POLLIN, 0};
        poll(&connection, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(m_display.get(), &event);
      if (!OX11RawInput::isRawEvent(event, m_opcode)) {
        continue;
      }
      OXIRawEventMessage message(m_display.get(), event, m_opcode);
      m_inputs.dispatch(0, message);
      if (message.getType() == MessageUp && message.getKey() == KeyF12) {
        return true;
      }
    }
    return false;
  }

 private:
  OQNAppData::InputManager& m_inputs;
  OX11DisplayPtr m_display;
  int m_opcode = 0;
};

void tap(std::initializer_list<OKeyCode> keys) {
  for (OKeyCode key : keys) {
    ASSERT_TRUE(OInput::sendInput(MessageDown, key, 0));
  }
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    ASSERT_TRUE(OInput::sendInput(MessageUp, *key, 0));
  }
}

const std::string kReady = R"(g_algManager.echoMessage('\"ready\"',2,'Info');)";
const std::string kInCommand = R"(g_algManager.echoMessage('\"in command\"',12,'Info');)";

// Runs a macro whose function 10 says "in command" and whose command 30
// calls it, with the blocks between them and the final "ready" given.
class HotkeysOnTheDisplay : public ::testing::Test {
 protected:
  void start(const std::string& hotkey, const std::string& mainRun) {
    ASSERT_TRUE(pump.ready()) << "these tests need the display that scripts/test starts";
    performer = std::make_unique<OQNPerformer>(R"({"type": "group", "id": 1, "children": [
        {"type": "function", "id": 10, "children": [
          {"type": "echo", "id": 12, "props": {"message": ["in command", true]}}]},
        {"type": "command", "id": 30, "props": {"call": [[10, false]], "hotkey": [)" +
                                                   hotkey + R"(, true]}},)" + mainRun + R"(
        {"type": "echo", "id": 2, "props": {"message": ["ready", true]}}]})",
                                               &page, &inputs);
    ASSERT_TRUE(page.waitFor(kReady));
  }

  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  RawInputPump pump{inputs};
  std::unique_ptr<OQNPerformer> performer;
};

// A hotkey written with Ctrl runs its command for the left and for the right
// Ctrl key, once each.
TEST_F(HotkeysOnTheDisplay, CtrlKFromEitherSide) {
  start(R"(["Ctrl", "K"])", "");
  std::size_t run = 0;
  for (OKeyCode ctrl : {KeyLeftCtrl, KeyRightCtrl}) {
    tap({ctrl, KeyK});
    ASSERT_TRUE(pump.pumpThroughMarker());
    EXPECT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(30);", ++run)) << OInput::keyToName(ctrl);
  }
  EXPECT_EQ(page.count("g_algManager.setCommandsEnabled(false, 30);"), 2u);
  EXPECT_EQ(page.count(kInCommand), 2u);
}

// The macro presses its own hotkey: that does not run the command, while the
// same key from elsewhere later does.
TEST_F(HotkeysOnTheDisplay, TheMacrosOwnKeysDoNotFireItsHotkeys) {
  start(R"(["K"])", R"({"type": "press", "id": 3, "props": {"key": ["K", true]}},)");
  ASSERT_TRUE(pump.pumpThroughMarker());
  EXPECT_EQ(page.count("g_algManager.setCommandsEnabled("), 0u);
  // Past the time in which the macro's own events may still come.
  std::this_thread::sleep_for(std::chrono::milliseconds(OQNPerformer::kOwnInputGraceMs + 100));
  tap({KeyK});
  ASSERT_TRUE(pump.pumpThroughMarker());
  EXPECT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(30);"));
  EXPECT_EQ(page.count(kInCommand), 1u);
}

}  // namespace
