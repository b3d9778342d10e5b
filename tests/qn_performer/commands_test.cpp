// Commands: requests of the page and hotkeys run a command block on the
// command context, between two steps of the main run or after it; a macro
// with commands stays until it is deleted.
//
// The macro below holds its main run at a gate: a while loop that spins until
// block 11 has a value, which only the command 30 (function 10) gives it. So
// the main run cannot end before the test has started its commands. Command
// 40 (function 20) never ends. A command after the main run holds the
// execution lock until it ends, so the tests watch the page rather than the
// store.

#include <algorithm>
#include <atomic>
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
    {"type": "command", "id": 30, "props": {"call": [[10, false]], "hotkey": [["Ctrl", "K"], true],
                                            "name": ["open", true]}},
    {"type": "command", "id": 40, "props": {"call": [[20, false]], "hotkey": [["Alt"], true]}},
    {"type": "echo", "id": 2, "props": {"message": ["ready", true]}},
    {"type": "while", "id": 3, "children": [
      {"type": "not", "id": 4, "props": {"input": [11, false]}},
      {"type": "nothing", "id": 5}]},
    {"type": "echo", "id": 6, "props": {"message": ["main done", true]}},
    {"type": "quit", "id": 7}]})";

const std::string kPassed30 = "g_algManager.onPassCommandBlock(30);";
const std::string kPassed40 = "g_algManager.onPassCommandBlock(40);";
const std::string kReady = R"(g_algManager.echoMessage('\"ready\"',2,'Info');)";
const std::string kInCommand = R"(g_algManager.echoMessage('\"in command\"',12,'Info');)";
const std::string kMainDone = R"(g_algManager.echoMessage('\"main done\"',6,'Info');)";
const std::string kQuit = "g_algManager.echoMessage('Quit block execution',7,'Fail');";
const std::string kFinished30 = "g_algManager.onCommandExecFinished(30);";
const std::string kFinished = "g_algManager.onCommandExecFinished(";
const std::string kEndlessStarted = R"(g_algManager.echoMessage('\"endless\"',24,'Info');)";
const std::string kCancelled40 = "g_algManager.onCommandExecFinished(40,_OT('Command cancelled'));";

struct KeyMessage : OMessage {
  KeyMessage(int type, OKeyCode key) : type(type), key(key) {}
  int getType() const override { return type; }
  int getKey() const override { return key; }
  bool getPosition(OPointBase<int>& out) const override { return out = {}, false; }
  bool getWheel(float& out) const override { return out = 0, false; }
  int type;
  OKeyCode key;
};

// Holds the keys in order, releases `released` first, then the others.
void press(OQNAppData::InputManager& inputs, const std::vector<OKeyCode>& keys, OKeyCode released) {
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

std::ptrdiff_t position(const std::vector<std::string>& statements, const std::string& statement) {
  return std::find(statements.begin(), statements.end(), statement) - statements.begin();
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    performer = std::make_unique<OQNPerformer>(kGated, &page, &inputs);
    ASSERT_TRUE(page.waitFor(kReady));
  }

  // Runs command 30 to let the main run end, then waits for it to end.
  void endMainRun() {
    ASSERT_TRUE(performer->execCommand(30));
    ASSERT_TRUE(page.waitFor(kQuit));
  }

  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  std::unique_ptr<OQNPerformer> performer;
};

TEST_F(Commands, ACommandRunsBetweenTwoStepsOfTheMainRun) {
  endMainRun();
  // The main run has failed, yet the macro stays for its commands.
  EXPECT_EQ(page.statements(),
            (std::vector<std::string>{kPassed30, kPassed40, kReady, kInCommand, kFinished30, kMainDone, kQuit}));
  performer.reset();
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(false);");
  EXPECT_EQ(page.count(kLaunchEnd), 1u);
}

// An owner without a page learns that the main run is over while the macro
// stays for its commands.
TEST_F(Commands, TheMainRunEndsBeforeTheCommandPhase) {
  EXPECT_FALSE(performer->waitForMainRun(0));
  ASSERT_TRUE(performer->execCommand(30));
  EXPECT_TRUE(performer->waitForMainRun(OEvent::kInfinite));
  EXPECT_FALSE(performer->hasFailed());  // it ended with a quit block
  EXPECT_EQ(page.count(kLaunchEnd), 0u);
}

TEST_F(Commands, AfterTheMainRunCommandsRunUntilTheMacroIsDeleted) {
  endMainRun();
  for (std::size_t run = 2; run <= 4; ++run) {
    ASSERT_TRUE(performer->execCommand(30));
    ASSERT_TRUE(page.waitFor(kFinished30, run));
  }
  EXPECT_EQ(page.count(kInCommand), 4u);
  EXPECT_EQ(page.count(kLaunchEnd), 0u);
  performer.reset();
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(false);");
}

TEST_F(Commands, RequestsThatCannotRun) {
  ASSERT_TRUE(performer->execCommand(40));  // endless
  EXPECT_FALSE(performer->execCommand(30));
  EXPECT_FALSE(performer->execCommand(0));
  performer->cancelCommand(40);
  EXPECT_FALSE(performer->execCommand(999));  // no such block
  EXPECT_FALSE(performer->execCommand(10));   // a function, not a command
  ASSERT_TRUE(performer->execCommand(30));
  ASSERT_TRUE(page.waitFor(kQuit));
  std::vector<std::string> statements = page.statements();
  auto previous = position(statements, "g_algManager.onCommandExecFinished(30,_OT('Previous command not finished'));");
  auto incorrect = position(statements, "g_algManager.onCommandExecFinished(0,_OT('Incorrect command'));");
  auto cancelled = position(statements, kCancelled40);
  auto noBlock = position(statements, "g_algManager.onCommandExecFinished(999,_OT('Command block not available'));");
  auto noCommand = position(statements, "g_algManager.onCommandExecFinished(10,_OT('Command block not available'));");
  auto ran = position(statements, kInCommand);
  EXPECT_LT(previous, incorrect);
  EXPECT_LT(incorrect, cancelled);
  EXPECT_LT(cancelled, noBlock);
  EXPECT_LT(noBlock, noCommand);
  EXPECT_LT(noCommand, ran);
  EXPECT_LT(ran, static_cast<std::ptrdiff_t>(statements.size()));
}

// One end report per cancelled command, the cancel's own, both when the
// command interrupted the main run and in the command phase.
TEST_F(Commands, ACancelledCommandReportsItsEndOnce) {
  ASSERT_TRUE(performer->execCommand(40));
  ASSERT_TRUE(page.waitFor(kEndlessStarted));
  performer->cancelCommand(40);
  endMainRun();
  ASSERT_TRUE(performer->execCommand(40));
  ASSERT_TRUE(page.waitFor(kEndlessStarted, 2));
  performer->cancelCommand(40);
  // The next command runs, so the thread is past the cancelled one.
  ASSERT_TRUE(performer->execCommand(30));
  ASSERT_TRUE(page.waitFor(kFinished30, 2));
  performer.reset();
  EXPECT_EQ(page.count(kCancelled40), 2u);
  EXPECT_EQ(page.count("g_algManager.onCommandExecFinished(40"), 2u);
}

TEST_F(Commands, DeletingStopsARunningCommand) {
  endMainRun();
  ASSERT_TRUE(performer->execCommand(40));
  ASSERT_TRUE(page.waitFor(kEndlessStarted));
  performer.reset();
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(false);");
  EXPECT_EQ(page.count(kLaunchEnd), 1u);
  EXPECT_EQ(page.count("g_algManager.onCommandExecFinished(40);"), 1u);
}

TEST_F(Commands, DeletingStopsACommandThatInterruptedTheMainRun) {
  ASSERT_TRUE(performer->execCommand(40));
  ASSERT_TRUE(page.waitFor(kEndlessStarted));
  performer.reset();
  EXPECT_EQ(page.count(kMainDone), 0u);
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(false);");
  // The command's end report carries its own id, never the 0 of the stop.
  EXPECT_EQ(page.count("g_algManager.onCommandExecFinished(40);"), 1u);
  EXPECT_EQ(page.count("g_algManager.onCommandExecFinished(0"), 0u);
}

// The page hears that commands are disabled before it hears the end of the
// command that a hotkey started.
TEST_F(Commands, AHotkeyDisablesCommandsBeforeTheCommandEnds) {
  press(inputs, {KeyCtrl, KeyK}, KeyK);
  ASSERT_TRUE(page.waitFor(kQuit));
  std::vector<std::string> statements = page.statements();
  auto disabled = position(statements, "g_algManager.setCommandsEnabled(false, 30);");
  EXPECT_LT(disabled, position(statements, kInCommand));
  EXPECT_LT(position(statements, kInCommand), position(statements, kFinished30));
  EXPECT_LT(position(statements, kFinished30), static_cast<std::ptrdiff_t>(statements.size()));
}

// A page that posts a cancel of command 30 at the moment the performer's
// thread takes the hotkey's start of it (the statement that disables the
// commands comes from inside that start), as a page's cancel may arrive
// while the thread is there.
class CancellingPage final : public OWebInterfaceBase {
 public:
  int run(const OWebInterfaceSettings*, const char*) override { return 0; }
  int64_t getWindowHandle() override { return 0; }
  void exec(int mode, const char* code, const char* url) override {
    OQNPerformer* cancelling = performer.load();
    if (cancelling && code && std::string(code) == "g_algManager.setCommandsEnabled(false, 30);") {
      cancelling->postCancel(30);
    }
    record.exec(mode, code, url);
  }
  void startDownload(const char*) override {}
  void closeAll() override {}

  RecordingWebInterface record;
  std::atomic<OQNPerformer*> performer{nullptr};
};

// The start resets the command's context after the cancel has already set
// its cancel event: the cancel still ends the command before it runs, and
// the command gets the cancel's end report only.
TEST(PostedRequests, ACancelPostedWhileTheStartIsTakenEndsTheCommand) {
  CancellingPage page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(kGated, &page, &inputs);
  ASSERT_TRUE(page.record.waitFor(kReady));
  ASSERT_TRUE(performer.execCommand(30));
  ASSERT_TRUE(page.record.waitFor(kQuit));
  page.performer = &performer;
  press(inputs, {KeyCtrl, KeyK}, KeyK);
  const std::string cancelled = "g_algManager.onCommandExecFinished(30,_OT('Command cancelled'));";
  ASSERT_TRUE(page.record.waitFor(cancelled));
  EXPECT_EQ(page.record.count(kInCommand), 1u);
  EXPECT_EQ(page.record.count(kFinished30), 1u);
  // The next command runs: the cancel left nothing behind.
  page.performer = nullptr;
  performer.postCommand(30);
  ASSERT_TRUE(page.record.waitFor(kInCommand, 2));
  ASSERT_TRUE(page.record.waitFor(kFinished30, 2));
  EXPECT_EQ(page.record.count(cancelled), 1u);
}

// A macro whose main run ends at once, leaving four commands of function 10
// for the hotkeys.
const char* kHotkeys = R"({"type": "group", "id": 1, "children": [
    {"type": "function", "id": 10, "children": [
      {"type": "echo", "id": 12, "props": {"message": ["in command", true]}}]},
    {"type": "command", "id": 30, "props": {"call": [[10, false]], "hotkey": [["Ctrl", "K"], true]}},
    {"type": "command", "id": 31, "props": {"call": [[10, false]], "hotkey": [["LeftShift", "J"], true]}},
    {"type": "command", "id": 32, "props": {"call": [[10, false]], "hotkey": [["LeftMouseButton"], true]}},
    {"type": "command", "id": 33, "props": {"call": [[10, false]]}},
    {"type": "echo", "id": 2, "props": {"message": ["ready", true]}}]})";

struct HotkeyCase {
  const char* why;
  std::vector<OKeyCode> held;
  OKeyCode released;
  int64_t fires;  // the command's id, 0 for none
};

TEST(Hotkeys, AHotkeyFiresWhenAKeyIsReleasedWhileExactlyItsKeysAreHeld) {
  const std::vector<HotkeyCase> cases = {
      {"exactly its keys", {KeyCtrl, KeyK}, KeyK, 30},
      {"any of them released", {KeyCtrl, KeyK}, KeyCtrl, 30},
      {"Ctrl in a hotkey stands for the left one", {KeyLeftCtrl, KeyK}, KeyK, 30},
      {"and for the right one", {KeyRightCtrl, KeyK}, KeyRightCtrl, 30},
      {"but not for both at once", {KeyLeftCtrl, KeyRightCtrl, KeyK}, KeyK, 0},
      {"one key too many", {KeyCtrl, KeyShift, KeyK}, KeyK, 0},
      {"one key too few", {KeyK}, KeyK, 0},
      {"a sided key of the hotkey", {KeyLeftShift, KeyJ}, KeyJ, 31},
      {"is not matched by the other side", {KeyRightShift, KeyJ}, KeyJ, 0},
      {"nor by the key without a side", {KeyShift, KeyJ}, KeyJ, 0},
      {"mouse buttons count as keys", {KeyLeftMouseButton}, KeyLeftMouseButton, 32},
  };
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(kHotkeys, &page, &inputs);
  ASSERT_TRUE(page.waitFor(R"(g_algManager.echoMessage('\"ready\"',2,'Info');)"));
  for (const HotkeyCase& c : cases) {
    page.clear();
    press(inputs, c.held, c.released);
    if (c.fires != 0) {
      EXPECT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(" + std::to_string(c.fires) + ");")) << c.why;
    }
    // A command that should not run would have said so by now: the starts
    // are made on this thread, and a start is the first statement.
    std::vector<std::string> statements = page.statements();
    std::string expected = c.fires == 0 ? "" : "g_algManager.setCommandsEnabled(false, " + std::to_string(c.fires) + ");";
    EXPECT_EQ(statements.empty() ? "" : statements.front(), expected) << c.why;
  }
  // An empty hotkey never fires, and a release whose press was not seen
  // (the key was down before the macro began) fires nothing.
  page.clear();
  inputs.dispatch(0, KeyMessage(MessageDown, KeyCtrl));
  inputs.dispatch(0, KeyMessage(MessageUp, KeyK));
  inputs.dispatch(0, KeyMessage(MessageUp, KeyCtrl));
  EXPECT_EQ(page.statements(), std::vector<std::string>{});
}

TEST(Hotkeys, ALaterCommandWithTheSameHotkeyReplacesTheEarlier) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(R"({"type": "group", "id": 1, "children": [
      {"type": "function", "id": 10, "children": [{"type": "echo", "id": 12, "props": {"message": ["ten", true]}}]},
      {"type": "function", "id": 20, "children": [{"type": "echo", "id": 22, "props": {"message": ["twenty", true]}}]},
      {"type": "command", "id": 30, "props": {"call": [[10, false]], "hotkey": [["K", "Ctrl"], true]}},
      {"type": "command", "id": 40, "props": {"call": [[20, false]], "hotkey": [["Ctrl", "K"], true]}}]})",
                         &page, &inputs);
  ASSERT_TRUE(page.waitFor("g_algManager.onPassCommandBlock(40);"));
  press(inputs, {KeyCtrl, KeyK}, KeyK);
  ASSERT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(40);"));
  EXPECT_EQ(page.count(R"(g_algManager.echoMessage('\"ten\"')"), 0u);
  // The earlier one still runs when the page asks for it by id.
  ASSERT_TRUE(performer.execCommand(30));
  ASSERT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(30);"));
}

struct CommandFailureCase {
  const char* why;
  std::string document;
  std::vector<std::string> statements;
};

TEST(CommandBlocks, FailuresAndCommandsThatNobodyServes) {
  // A key name that is not a key ends the main run with a Fail.
  std::vector<std::string> statements = runToEnd(R"({"type": "group", "id": 1, "children": [
      {"type": "command", "id": 2, "props": {"call": [[9, false]], "hotkey": [["Ctrl", "Kay"], true]}},
      {"type": "echo", "id": 3, "props": {"message": ["after", true]}}]})");
  EXPECT_EQ(statements, (std::vector<std::string>{"g_algManager.echoMessage('Failed to get command key\\n',2,'Fail');",
                                                  "g_algManager.onLaunchEnd(true);"}));
  // A command block that the run never passed registers nothing; once the
  // thread has ended, nothing runs a request, so none is accepted.
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(R"({"type": "group", "id": 1, "children": [
      {"type": "function", "id": 10, "children": [{"type": "nothing", "id": 11}]},
      {"type": "quit", "id": 2},
      {"type": "command", "id": 3, "props": {"call": [[10, false]], "hotkey": [["K"], true]}}]})",
                         &page, &inputs);
  ASSERT_TRUE(page.waitFor("g_algManager.onLaunchEnd(true);"));
  EXPECT_FALSE(performer.execCommand(3));
  EXPECT_EQ(page.statements().back(), "g_algManager.onCommandExecFinished(3,_OT('Command block not available'));");
}

// A command whose function is missing says so and ends normally; one whose
// call passes an argument gives it to its function.
TEST(CommandBlocks, MissingFunctionsAndArguments) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(R"({"type": "group", "id": 1, "children": [
      {"type": "function", "id": 10, "children": [
        {"type": "argument", "id": 11},
        {"type": "echo", "id": 12, "props": {"message": [11, false]}}]},
      {"type": "command", "id": 30, "props": {"call": [[99, false]], "hotkey": [["K"], true]}},
      {"type": "command", "id": 40, "props": {"call": [[10, false], ["argument", true]], "hotkey": [["J"], true]}}]})",
                         &page, &inputs);
  ASSERT_TRUE(page.waitFor("g_algManager.onPassCommandBlock(40);"));
  ASSERT_TRUE(performer.execCommand(30));
  ASSERT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(30);"));
  ASSERT_TRUE(performer.execCommand(40));
  ASSERT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(40);"));
  EXPECT_EQ(page.count("g_algManager.echoMessage('Function block not found',30,'Fail');"), 1u);
  EXPECT_EQ(page.count(R"(g_algManager.echoMessage('\"argument\"',12,'Info');)"), 1u);
}

}  // namespace
