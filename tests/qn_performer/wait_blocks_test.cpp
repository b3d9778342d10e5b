// The wait blocks, and the input blocks' failures that send nothing: no
// test here injects input, so none needs the display.

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "performer_support.h"
#include "support/log_capture.h"

namespace {

// A group of `first` and an echo of "after", which shows that the run went
// on past it.
std::string thenEcho(const std::string& first) {
  return R"({"type": "group", "id": 1, "children": [)" + first +
         R"(, {"type": "echo", "id": 9, "props": {"message": ["after", true]}}]})";
}

const std::string kAfter = R"(g_algManager.echoMessage('\"after\"',9,'Info');)";

std::string block(const std::string& type, const std::string& props) {
  return R"({"type": ")" + type + R"(", "id": 2, "props": {)" + props + "}}";
}

// The text a wait_till block reads, `seconds` from now in local time.
std::string timestampIn(int seconds) {
  std::time_t when = std::time(nullptr) + seconds;
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d:0", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

TEST(WaitBlocks, WaitsThatEndOnTheirOwn) {
  expectRuns({
      {"a short wait", thenEcho(block("wait", R"("duration": [0.05, true])")), {kAfter}},
      {"no duration", thenEcho(block("wait", "")), {kAfter}},
      // Clamped to no wait; converted as it stands it would be some 49 days.
      {"a negative wait", thenEcho(block("wait", R"("duration": [-1, true])")), {kAfter}},
      {"less than a millisecond below zero", thenEcho(block("wait", R"("duration": [-0.0004, true])")),
       {kAfter}},
      {"wait_till a past time", thenEcho(block("wait_till", R"("time": ["2020-01-01 00:00:00:000", true])")),
       {kAfter}},
      {"wait_till a time shortly ahead",
       thenEcho(block("wait_till", R"("time": [")" + timestampIn(1) + R"(", true])")), {kAfter}},
  });
}

TEST(WaitBlocks, BadTimestampsFail) {
  LogCapture log;
  expectRuns({
      {"five numbers", thenEcho(block("wait_till", R"("time": ["2020-01-01 10:00", true])")),
       {R"(g_algManager.echoMessage('Incorrect timestamp in wait_till block\n',2,'Fail');)"}},
      {"not a time", thenEcho(block("wait_till", R"("time": ["tomorrow", true])")),
       {R"(g_algManager.echoMessage('Incorrect timestamp in wait_till block\n',2,'Fail');)"}},
      {"empty", thenEcho(block("wait_till", R"("time": ["", true])")),
       {R"(g_algManager.echoMessage('Timestamp not provided\n',2,'Fail');)"}},
      {"missing", thenEcho(block("wait_till", "")),
       {R"(g_algManager.echoMessage('Timestamp not provided\n',2,'Fail');)"}},
  });
  EXPECT_TRUE(log.contains("OASSERT failed on res == 7!"));
}

// Each wait is aborted by deleting its performer while it waits: the wait
// ends at once, reports the cancel, and the end report follows.
TEST(WaitBlocks, AbortingEndsAWaitThatWouldNotEndForAges) {
  const std::string waits[] = {
      block("wait", R"("duration": [1e300, true])"),
      block("wait", R"("duration": [3600, true])"),
      block("wait_till", R"("time": ["9999-12-31 23:59:59:999", true])"),
      block("wait_till", R"("time": [")" + timestampIn(3600) + R"(", true])"),
  };
  for (const std::string& wait : waits) {
    std::string document = R"({"type": "group", "id": 1, "children": [
        {"type": "echo", "id": 3, "props": {"message": ["ready", true]}}, )" +
                           wait + "]}";
    RecordingWebInterface page;
    OQNAppData::InputManager inputs;
    auto performer = std::make_unique<OQNPerformer>(document, &page, &inputs);
    ASSERT_TRUE(page.waitFor("g_algManager.echoMessage('\\\"ready\\\"'")) << wait;
    // Enough for the next step, the wait, to have begun on a loaded machine.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    performer.reset();
    std::vector<std::string> statements = page.statements();
    ASSERT_EQ(statements.size(), 3u) << wait;
    EXPECT_EQ(statements[1], "g_algManager.echoMessage('Process cancelled',2,'Fail');") << wait;
    EXPECT_EQ(statements[2], "g_algManager.onLaunchEnd(true);") << wait;
  }
}

TEST(InputBlockFailures, KeysThatAreNoKeys) {
  for (const char* type : {"press", "hold", "release"}) {
    expectRuns({
        {type, thenEcho(block(type, R"("key": ["NoSuchKey", true])")),
         {"g_algManager.echoMessage('Failed to get key',2,'Fail');"}},
        {type, thenEcho(block(type, "")), {"g_algManager.echoMessage('Failed to get key',2,'Fail');"}},
    });
  }
}

// None of these texts gets as far as its first character going out, so they
// need no display; what goes out is the display tests' matter.
TEST(InputBlockFailures, TextsThatCannotBeTyped) {
  const std::string length = "g_algManager.echoMessage('Unknown unicode character length. First byte: ";
  const std::string send = "g_algManager.echoMessage('Failed to send character input message: ";
  expectRuns({
      {"a continuation byte first", thenEcho(block("type", "\"text\": [\"\x80" "abc\", true]")),
       {length + "\x80\\n',2,'Fail');"}},
      {"a five-byte lead", thenEcho(block("type", "\"text\": [\"\xF8\x88\x80\x80\x80\", true]")),
       {length + "\xF8\\n',2,'Fail');"}},
      {"a six-byte lead", thenEcho(block("type", "\"text\": [\"\xFC\x84\x80\x80\x80\x80\", true]")),
       {length + "\xFC\\n',2,'Fail');"}},
      {"0xFF", thenEcho(block("type", "\"text\": [\"\xFF\", true]")), {length + "\xFF\\n',2,'Fail');"}},
      // The packed value of what was there, first byte lowest.
      {"cut short by the end", thenEcho(block("type", "\"text\": [\"\xC3\", true]")),
       {send + "195\\n',2,'Fail');"}},
      {"a bad continuation", thenEcho(block("type", "\"text\": [\"\xC3" "A\", true]")),
       {send + "16835\\n',2,'Fail');"}},
      {"overlong", thenEcho(block("type", "\"text\": [\"\xC0\x80\", true]")), {send + "32960\\n',2,'Fail');"}},
      {"a surrogate", thenEcho(block("type", "\"text\": [\"\xED\xA0\x80\", true]")),
       {send + "8429805\\n',2,'Fail');"}},
      {"beyond U+10FFFF", thenEcho(block("type", "\"text\": [\"\xF4\x90\x80\x80\", true]")),
       {send + "2155909364\\n',2,'Fail');"}},
      // Nothing to type finishes with false and the run goes on.
      {"empty", R"({"type": "group", "id": 1, "children": [)" + block("type", R"("text": ["", true])") +
                    R"(, {"type": "echo", "id": 9, "props": {"message": [2, false]}}]})",
       {R"(g_algManager.echoMessage('false',9,'Info');)"}},
  });
}

}  // namespace
