// The performer's life: its thread, the end report, the results it stores,
// aborting it, and running without a page.

#include <memory>
#include <string>
#include <vector>

#include "performer_support.h"
#include "support/log_capture.h"

namespace {

using namespace OQNBlocks;

TEST(Performer, StoresEachResultWithItsType) {
  const char* document = R"({"type": "group", "id": 1, "children": [
      {"type": "nothing", "id": 2},
      {"type": "not", "id": 3, "props": {"input": [false, true]}},
      {"type": "and", "id": 4, "props": {"input1": [1, true], "input2": [1, true]}},
      {"type": "constant", "id": 5, "props": {"value": ["t", "text"]}},
      {"type": "group", "id": 6},
      {"type": "function", "id": 7, "children": [{"type": "argument", "id": 8}, {"type": "nothing", "id": 9}]},
      {"type": "call", "id": 10, "props": {"call": [[7, false], [3, true]]}},
      {"type": "echo", "id": 11, "props": {"message": ["m", true]}},
      {"type": "if", "id": 12, "props": {"condition": [true, true]}, "children": [
        {"type": "not", "id": 13, "props": {"input": [true, true]}}, {"type": "nothing", "id": 14}]},
      {"type": "function", "id": 15},
      {"type": "quit", "id": 16}]})";
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(document, &page, &inputs);
  ASSERT_TRUE(page.waitFor(kLaunchEnd));
  struct Expected {
    int64_t id;
    OVariant value;
    BlockParameterType type;
  } expected[] = {
      {2, true, BlockParameter_none},           // nothing keeps its descriptor's type
      {3, true, BlockParameter_boolean},
      {4, true, BlockParameter_variant},
      {5, "t", BlockParameter_variant},         // a constant is a variant, whatever its type name
      {6, OVariant(), BlockParameter_none},     // a group without children
      {8, 3, BlockParameter_custom},            // a literal argument
      {9, true, BlockParameter_none},
      {7, true, BlockParameter_none},           // called: its last child's result
      {10, true, BlockParameter_none},          // the call takes its function's result and type
      {11, false, BlockParameter_boolean},      // an echo's report
      {13, false, BlockParameter_boolean},
      {12, false, BlockParameter_boolean},      // an if takes its branch's
      {15, 15, BlockParameter_variant},         // a function reached in sequence: its id
      {16, false, BlockParameter_boolean},      // Fail stores false; only Fatal stores true
      {1, OVariant(), BlockParameter_none},     // never finished: the quit ended the run
  };
  for (const Expected& e : expected) {
    OQNPdb::BlockRecord record = OQNPerformerTestAccess::record(performer, e.id);
    EXPECT_EQ(record.value.toJson(), e.value.toJson()) << e.id;
    EXPECT_EQ(record.type, e.type) << e.id;
  }
}

TEST(Performer, AFatalReportStoresTrue) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(R"({"type": "while", "id": 1})", &page, &inputs);
  ASSERT_TRUE(page.waitFor(kLaunchEnd));
  OQNPdb::BlockRecord record = OQNPerformerTestAccess::record(performer, 1);
  EXPECT_EQ(record.value.toJson(), "true");
  EXPECT_EQ(record.type, BlockParameter_boolean);
}

// The condition stays true: only the abort ends the loop.
const char* kEndless = R"({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["ready", true]}},
    {"type": "while", "id": 3, "children": [
      {"type": "constant", "id": 4, "props": {"value": [true, "boolean"]}},
      {"type": "nothing", "id": 5}]}]})";

TEST(Performer, DeletingAbortsAnEndlessRunWhichStillReportsItsEnd) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  auto performer = std::make_unique<OQNPerformer>(kEndless, &page, &inputs);
  ASSERT_TRUE(page.waitFor("g_algManager.echoMessage('\\\"ready\\\"'"));
  ASSERT_TRUE(eventually([&] { return OQNPerformerTestAccess::record(*performer, 5).value.toBool(); }));
  EXPECT_EQ(page.count(kLaunchEnd), 0u);
  performer.reset();
  EXPECT_EQ(page.statements().back(), "g_algManager.onLaunchEnd(true);");
  EXPECT_EQ(page.count(kLaunchEnd), 1u);
}

TEST(Performer, IsAnInputListenerForItsLifetime) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  auto performer = std::make_unique<OQNPerformer>(kEndless, &page, &inputs);
  OQNAppData::InputListener* listener = performer.get();
  EXPECT_TRUE(inputs.has(listener));
  performer.reset();
  EXPECT_FALSE(inputs.has(listener));
}

TEST(Performer, WithoutAPageRunsItsBlocksAndOnlyLogs) {
  LogCapture log;
  OQNAppData::InputManager inputs;
  {
    OQNPerformer performer(R"({"type": "group", "id": 1, "children": [{"type": "nothing", "id": 2}]})", nullptr,
                           &inputs);
    ASSERT_TRUE(eventually([&] { return log.contains("OASSERT failed on m_webInterface!"); }));
    EXPECT_TRUE(OQNPerformerTestAccess::record(performer, 2).value.toBool());
  }
  EXPECT_EQ(log.messages(), std::vector<std::string>{"OASSERT failed on m_webInterface!"});
}

// Nobody else would see them: each is a line of the log with its level,
// block and text.
TEST(Performer, WithoutAPageEchoesAreLogged) {
  LogCapture log;
  OQNAppData::InputManager inputs;
  {
    OQNPerformer performer(R"({"type": "quit", "id": 1})", nullptr, &inputs);
    ASSERT_TRUE(eventually([&] { return log.contains("OASSERT failed on m_webInterface!"); }));
  }
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Fail (block 1): Quit block execution",
                                                      "OASSERT failed on m_webInterface!"}));
}

// What an owner without a page learns of a run: when its main run is over,
// and the worst it reported.
TEST(Performer, TellsWhenItsMainRunEndedAndHowItWent) {
  struct Case {
    const char* name;
    std::string document;
    int worstLevel;
  };
  const Case cases[] = {
      {"nothing said", R"({"type": "nothing", "id": 1})", -1},
      {"an echo", R"({"type": "echo", "id": 1, "props": {"message": ["m", true]}})", OQNAppData::EchoInfo},
      {"an important echo", R"({"type": "echo", "id": 1, "props": {"message": ["m", true], "important": [true, true]}})",
       OQNAppData::EchoWarning},
      {"a quit after an echo", R"({"type": "group", "id": 1, "children": [
          {"type": "echo", "id": 2, "props": {"message": ["m", true]}}, {"type": "quit", "id": 3}]})",
       OQNAppData::EchoFail},
      {"a document that does not load", R"({"type": "no such type", "id": 1})", OQNAppData::EchoFatal},
      {"not JSON", "{{{", OQNAppData::EchoFatal},
  };
  for (const Case& c : cases) {
    RecordingWebInterface page;
    OQNAppData::InputManager inputs;
    OQNPerformer performer(c.document, &page, &inputs);
    ASSERT_TRUE(performer.waitForMainRun(OEvent::kInfinite)) << c.name;
    EXPECT_EQ(performer.getWorstLevel(), c.worstLevel) << c.name;
  }
}

// A run that is still going has not ended.
TEST(Performer, AWaitingMainRunHasNotEnded) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(R"({"type": "wait", "id": 1, "props": {"duration": [600, true]}})", &page, &inputs);
  EXPECT_FALSE(performer.waitForMainRun(50));
}

TEST(Performer, ManyPerformersRunSideBySide) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  std::vector<std::unique_ptr<OQNPerformer>> performers;
  for (int i = 0; i < 8; ++i) {
    performers.push_back(std::make_unique<OQNPerformer>(
        R"({"type": "repeat", "id": 1, "props": {"count": [1000, true]}, "children": [
            {"type": "nothing", "id": 2}]})",
        &page, &inputs));
  }
  EXPECT_TRUE(page.waitFor(kLaunchEnd, performers.size()));
  performers.clear();
  EXPECT_EQ(page.statements(), std::vector<std::string>(8, "g_algManager.onLaunchEnd(true);"));
}

}  // namespace
