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

// A run without a page is a console run: its echoes are the program's
// output, one plain line each on standard output (a text as it stands),
// its failures lines of the log; nothing is said of the missing page.
TEST(Performer, WithoutAPageEchoesArePrintedAndFailuresLogged) {
  LogCapture log;
  OQNAppData::InputManager inputs;
  testing::internal::CaptureStdout();
  {
    OQNPerformer performer(R"({"type": "group", "id": 1, "children": [
        {"type": "echo", "id": 2, "props": {"message": ["Waiting for 3 seconds", true]}},
        {"type": "echo", "id": 3, "props": {"message": [[1, "two"], true], "important": [true, true]}},
        {"type": "echo", "id": 4, "props": {"message": [2.5, true]}},
        {"type": "echo", "id": 5, "props": {"message": ["two\nlines", true]}},
        {"type": "nothing", "id": 6},
        {"type": "quit", "id": 7}]})",
                           nullptr, &inputs);
    ASSERT_TRUE(performer.waitForMainRun(OEvent::kInfinite));
    EXPECT_TRUE(OQNPerformerTestAccess::record(performer, 6).value.toBool());
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Info (block 2): Waiting for 3 seconds\n"
            "Warning (block 3): [1, \"two\"]\n"
            "Info (block 4): 2.500000\n"
            "Info (block 5): two\nlines\n");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Fail (block 7): Quit block execution"});
}

// Standard output is read by other programs: a Lua table is standard JSON
// there, keys quoted, as the page's form is not.
TEST(Performer, WithoutAPageTablesArePrintedAsStandardJson) {
  OQNAppData::InputManager inputs;
  testing::internal::CaptureStdout();
  {
    OQNPerformer performer(R"({"type": "group", "id": 1, "children": [
        {"type": "script", "id": 2, "props": {"script": [{"type": "lua",
            "content": "return {1, 4, 9}"}, true]}},
        {"type": "echo", "id": 3, "props": {"message": [2, false]}},
        {"type": "script", "id": 4, "props": {"script": [{"type": "lua",
            "content": "return {[1] = 'a', [7] = 'b', name = 'c', list = {{x = 'y'}}}"}, true]}},
        {"type": "echo", "id": 5, "props": {"message": [4, false]}}]})",
                           nullptr, &inputs);
    ASSERT_TRUE(performer.waitForMainRun(OEvent::kInfinite));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Info (block 3): {\"1\": 1, \"2\": 4, \"3\": 9}\n"
            "Info (block 5): {\"1\": \"a\", \"7\": \"b\", \"list\": {\"1\": {\"x\": \"y\"}}, \"name\": \"c\"}\n");
}

// What an owner without a page learns of a run: when its main run is over,
// and whether it failed. A quit block is a deliberate stop, not a failure.
TEST(Performer, TellsWhenItsMainRunEndedAndWhetherItFailed) {
  struct Case {
    const char* name;
    std::string document;
    bool failed;
  };
  const Case cases[] = {
      {"nothing said", R"({"type": "nothing", "id": 1})", false},
      {"an echo", R"({"type": "echo", "id": 1, "props": {"message": ["m", true]}})", false},
      {"an important echo", R"({"type": "echo", "id": 1, "props": {"message": ["m", true], "important": [true, true]}})",
       false},
      {"a quit after an echo", R"({"type": "group", "id": 1, "children": [
          {"type": "echo", "id": 2, "props": {"message": ["m", true]}}, {"type": "quit", "id": 3}]})",
       false},
      {"a missing function, then a quit", R"({"type": "group", "id": 1, "children": [
          {"type": "call", "id": 2, "props": {"call": [[9, false]]}}, {"type": "quit", "id": 3}]})",
       true},
      {"a failing step", R"({"type": "if", "id": 1, "props": {"condition": [true, true]}})", true},
      {"a document that does not load", R"({"type": "no such type", "id": 1})", true},
      {"not JSON", "{{{", true},
  };
  for (const Case& c : cases) {
    RecordingWebInterface page;
    OQNAppData::InputManager inputs;
    OQNPerformer performer(c.document, &page, &inputs);
    ASSERT_TRUE(performer.waitForMainRun(OEvent::kInfinite)) << c.name;
    EXPECT_EQ(performer.hasFailed(), c.failed) << c.name;
  }
}

// A document that the reader cannot take in whole runs nothing, not the
// part read before the error: the load fails as for any broken document.
TEST(Performer, ADocumentReadOnlyInPartDoesNotRun) {
  std::string deep = R"({"type": "group", "id": 1, "children": [
      {"type": "echo", "id": 2, "props": {"message": ["first", true]}}, )";
  deep += std::string(OVariant::kMaxJsonDepth, '[') + std::string(OVariant::kMaxJsonDepth, ']') + "]}";
  const RunCase cases[] = {
      {"garbage after the last block",
       R"({"type":"group","id":1,"children":[{"type":"echo","id":2,"props":{"message":["first",true]}},{"type":"quit","id":3} x ]})",
       {"g_algManager.echoMessage('Failed to compile blocks',0,'Fatal');"}},
      {"nested deeper than the reader goes", deep,
       {"g_algManager.echoMessage('Failed to compile blocks',0,'Fatal');"}},
  };
  for (const RunCase& c : cases) {
    LogCapture log;
    std::vector<std::string> expected = c.statements;
    expected.push_back("g_algManager.onLaunchEnd(true);");
    EXPECT_EQ(runToEnd(c.document), expected) << c.name;
    EXPECT_FALSE(log.messages().empty()) << c.name;  // the reader says where it stopped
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
