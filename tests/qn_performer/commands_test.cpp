// Commands: requests of the page and hotkeys run a block on the command
// context, between two steps of the main run or after it; a macro with
// commands stays until it is deleted.
//
// The macro below holds its main run at a gate: a while loop that spins until
// block 11 has a value, which only the command function 10 gives it. So the
// main run cannot end before the test has registered its commands. Command 20
// never ends. A command after the main run holds the execution lock until it
// ends, so the tests watch the page rather than the store.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "performer_support.h"
#include "window/message_kind.h"

namespace {

const char* kGated = R"({"type": "group", "id": 1, "children": [
    {"type": "function", "id": 10, "children": [
      {"type": "constant", "id": 11, "props": {"value": ["open", "text"]}},
      {"type": "echo", "id": 12, "props": {"message": ["in command", true]}}]},
    {"type": "function", "id": 20, "children": [
      {"type": "echo", "id": 24, "props": {"message": ["endless", true]}},
      {"type": "while", "id": 21, "children": [
        {"type": "constant", "id": 22, "props": {"value": [true, "boolean"]}},
        {"type": "nothing", "id": 23}]}]},
    {"type": "echo", "id": 2, "props": {"message": ["ready", true]}},
    {"type": "while", "id": 3, "children": [
      {"type": "not", "id": 4, "props": {"input": [11, false]}},
      {"type": "nothing", "id": 5}]},
    {"type": "echo", "id": 6, "props": {"message": ["main done", true]}},
    {"type": "quit", "id": 7}]})";

const std::string kReady = R"(g_algManager.echoMessage('\"ready\"',2,'Info');)";
const std::string kInCommand = R"(g_algManager.echoMessage('\"in command\"',12,'Info');)";
const std::string kMainDone = R"(g_algManager.echoMessage('\"main done\"',6,'Info');)";
const std::string kQuit = "g_algManager.echoMessage('Quit block execution',7,'Fail');";
const std::string kFinished10 = "g_algManager.onCommandExecFinished(10);";
const std::string kEndlessStarted = R"(g_algManager.echoMessage('\"endless\"',24,'Info');)";

struct KeyMessage : OMessage {
  KeyMessage(int type, OKeyCode key) : type(type), key(key) {}
  int getType() const override { return type; }
  int getKey() const override { return key; }
  bool getPosition(OPointBase<int>& out) const override { return out = {}, false; }
  bool getWheel(float& out) const override { return out = 0, false; }
  int type;
  OKeyCode key;
};

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    performer = std::make_unique<OQNPerformer>(kGated, &page, &inputs);
    ASSERT_TRUE(page.waitFor(kReady));
    ASSERT_TRUE(OQNPerformerTestAccess::registerCommand(*performer, {KeyCtrl, KeyK}, 10));
  }

  void press(std::initializer_list<OKeyCode> keys, OKeyCode released) {
    for (OKeyCode key : keys) {
      inputs.dispatch(0, KeyMessage(MessageDown, key));
    }
    inputs.dispatch(0, KeyMessage(MessageUp, released));
    for (OKeyCode key : keys) {
      if (key != released) {
        inputs.dispatch(0, KeyMessage(MessageUp, key));
      }
    }
  }

  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  std::unique_ptr<OQNPerformer> performer;
};

TEST_F(Commands, ACommandRunsBetweenTwoStepsOfTheMainRun) {
  ASSERT_TRUE(performer->execCommand(10));
  ASSERT_TRUE(page.waitFor(kQuit));
  // The main run has failed, yet the macro stays for its commands.
  EXPECT_EQ(page.statements(), (std::vector<std::string>{kReady, kInCommand, kFinished10, kMainDone, kQuit}));
  performer.reset();
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(false);");
  EXPECT_EQ(page.count(kLaunchEnd), 1u);
}

// An owner without a page learns that the main run is over while the macro
// stays for its commands.
TEST_F(Commands, TheMainRunEndsBeforeTheCommandPhase) {
  EXPECT_FALSE(performer->waitForMainRun(0));
  ASSERT_TRUE(performer->execCommand(10));
  EXPECT_TRUE(performer->waitForMainRun(OEvent::kInfinite));
  EXPECT_FALSE(performer->hasFailed());  // it ended with a quit block
  EXPECT_EQ(page.count(kLaunchEnd), 0u);
}

TEST_F(Commands, AfterTheMainRunCommandsRunUntilTheMacroIsDeleted) {
  ASSERT_TRUE(performer->execCommand(10));
  ASSERT_TRUE(page.waitFor(kQuit));
  for (std::size_t run = 2; run <= 4; ++run) {
    ASSERT_TRUE(performer->execCommand(10));
    ASSERT_TRUE(page.waitFor(kFinished10, run));
  }
  EXPECT_EQ(page.count(kInCommand), 4u);
  EXPECT_EQ(page.count(kLaunchEnd), 0u);
  performer.reset();
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(false);");
}

TEST_F(Commands, RequestsThatCannotRun) {
  ASSERT_TRUE(performer->execCommand(20));  // endless
  EXPECT_FALSE(performer->execCommand(10));
  EXPECT_FALSE(performer->execCommand(0));
  performer->cancelCommand(20);
  EXPECT_FALSE(performer->execCommand(999));
  ASSERT_TRUE(performer->execCommand(10));
  ASSERT_TRUE(page.waitFor(kQuit));
  std::vector<std::string> statements = page.statements();
  auto position = [&](const std::string& statement) {
    return std::find(statements.begin(), statements.end(), statement) - statements.begin();
  };
  auto previous = position("g_algManager.onCommandExecFinished(10,_OT('Previous command not finished'));");
  auto incorrect = position("g_algManager.onCommandExecFinished(0,_OT('Incorrect command'));");
  auto cancelled = position("g_algManager.onCommandExecFinished(20,_OT('Command cancelled'));");
  auto unavailable = position("g_algManager.onCommandExecFinished(999,_OT('Command block not available'));");
  auto ran = position(kInCommand);
  EXPECT_LT(previous, incorrect);
  EXPECT_LT(incorrect, cancelled);
  EXPECT_LT(cancelled, unavailable);
  EXPECT_LT(unavailable, ran);
  EXPECT_LT(ran, static_cast<std::ptrdiff_t>(statements.size()));
}

TEST_F(Commands, DeletingStopsARunningCommand) {
  ASSERT_TRUE(performer->execCommand(10));
  ASSERT_TRUE(page.waitFor(kQuit));
  ASSERT_TRUE(performer->execCommand(20));
  ASSERT_TRUE(page.waitFor(kEndlessStarted));
  performer.reset();
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(false);");
  EXPECT_EQ(page.count(kLaunchEnd), 1u);
}

TEST_F(Commands, DeletingStopsACommandThatInterruptedTheMainRun) {
  ASSERT_TRUE(performer->execCommand(20));
  ASSERT_TRUE(page.waitFor(kEndlessStarted));
  performer.reset();
  EXPECT_EQ(page.count(kMainDone), 0u);
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(false);");
  // The command's end report carries its own id, never the 0 of the stop.
  EXPECT_EQ(page.count("g_algManager.onCommandExecFinished(20);"), 1u);
  EXPECT_EQ(page.count("g_algManager.onCommandExecFinished(0"), 0u);
}

TEST_F(Commands, AHotkeyFiresWhenAKeyIsReleasedWhileExactlyItsKeysAreHeld) {
  press({KeyCtrl, KeyShift, KeyK}, KeyK);  // one key too many
  press({KeyK}, KeyK);                     // one too few
  press({KeyCtrl, KeyK}, KeyCtrl);
  ASSERT_TRUE(page.waitFor(kQuit));
  performer.reset();
  EXPECT_EQ(page.count("g_algManager.setCommandsEnabled(false, 10);"), 1u);
  EXPECT_EQ(page.count(kInCommand), 1u);
  EXPECT_EQ(page.count("g_algManager.onCommandExecFinished("), 1u);
}

TEST_F(Commands, ALaterCommandWithTheSameHotkeyReplacesTheEarlier) {
  ASSERT_TRUE(OQNPerformerTestAccess::registerCommand(*performer, {KeyCtrl, KeyK}, 20));
  ASSERT_TRUE(OQNPerformerTestAccess::registerCommand(*performer, {KeyAlt}, 10));
  press({KeyCtrl, KeyK}, KeyK);
  ASSERT_TRUE(page.waitFor(kEndlessStarted));
  performer->cancelCommand(20);
  press({KeyAlt}, KeyAlt);
  ASSERT_TRUE(page.waitFor(kQuit));
}

}  // namespace
