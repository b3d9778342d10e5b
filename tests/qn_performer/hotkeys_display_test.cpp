// Hotkeys from the desktop: keys injected through XTest on the private X
// display come back as raw input, which this test's thread hands to the
// listener registry as the program's main thread does.

#include "performer_support.h"

// After the test framework, whose names Xlib's macros would clash with.
#include "support/raw_input_pump.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "window/input.h"

namespace {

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
    // Keys that come while an earlier macro's own input may still arrive
    // are taken for the program's own, which fire no hotkey.
    while (OInput::isOwnInjectionTime()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
  std::this_thread::sleep_for(std::chrono::milliseconds(OInput::kOwnInputGraceMs + 100));
  tap({KeyK});
  ASSERT_TRUE(pump.pumpThroughMarker());
  EXPECT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(30);"));
  EXPECT_EQ(page.count(kInCommand), 1u);
}

}  // namespace
