// The script-defined blocks run by a performer: "speak" synthesises into a
// sample sink (no sound device), "shift" moves the pointer of the private
// display, which is read back from the server.

#include "performer_support.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "qn_blocks/blocks.h"
#include "speech/speech.h"
#include "support/speech_sink.h"
#include "window/input.h"
#include "x11/x11.h"

namespace {

using Clock = std::chrono::steady_clock;

// The test framework owns this environment and sets it up before any test runs. The speak tests
// judge what was spoken only by how far g_speechSamples grows.
auto* const g_sink = ::testing::AddGlobalTestEnvironment(new SpeechSinkEnvironment);

// The text is spliced in raw, so it must already be a property pair. That is either a literal such
// as ["Hello there.", true] or a link such as [9, false] to the block whose value is read.
std::string speakBlock(int id, const std::string& text) {
  return R"({"type": "speak", "id": )" + std::to_string(id) + R"(, "props": {"text": )" + text +
         R"(, "mode": ["", true]}})";
}

// Placed after the block under test: its statement kAfter shows that the run went on past that
// block.
const std::string kEcho9 = R"({"type": "echo", "id": 9, "props": {"message": ["after", true]}})";
const std::string kAfter = R"(g_algManager.echoMessage('\"after\"',9,'Info');)";

// The children come already joined by commas. The group takes id 1, so no child may use it.
std::string group(const std::string& children) {
  return R"({"type": "group", "id": 1, "children": [)" + children + "]}";
}

// A function (10) of one argument (11) and `body` (12), called by 20 and
// 21 with the two arguments.
std::string calledTwice(const std::string& body, const std::string& first, const std::string& second) {
  // first and second are spliced in as JSON literals, so a text needs its own quotes, as in
  // "\"Hi.\"". The body reads the argument by linking to block 11.
  return group(R"({"type": "function", "id": 10, "children": [{"type": "argument", "id": 11}, )" + body + R"(]},
      {"type": "call", "id": 20, "props": {"call": [[10, false], [)" + first + R"(, true]]}},
      {"type": "call", "id": 21, "props": {"call": [[10, false], [)" + second + R"(, true]]}})");
}


struct Outcome {
  std::vector<std::string> statements;
  OQNPdb::BlockRecord record;  // of the block asked for
  bool initialised = false;     // that block's, when it is a custom block
  // Whether the custom block still holds props after the run; the run-twice tests expect them
  // dropped.
  bool propsKept = false;
};

// Runs the document to its end and looks at block `id` before the
// performer goes.
Outcome runAndLook(const std::string& document, int64_t id) {
  Outcome result;
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(document, &page, &inputs);
  // The record is read only once the launch has ended, so it holds the block's final value. A
  // timeout fails the test and prints the document.
  EXPECT_TRUE(page.waitFor(kLaunchEnd)) << document;
  // Read while the performer is still alive, since it is destroyed when this function returns.
  result.record = OQNPerformerTestAccess::record(performer, id);
  // The cast gives null for a block that is not custom, which leaves initialised and propsKept
  // false.
  if (auto* custom = dynamic_cast<OQNBlocks::BlockCustom*>(result.record.block)) {
    result.initialised = custom->initialised;
    result.propsKept = custom->props.getType() != OVariant::TypeNull;
  }
  result.statements = page.statements();
  return result;
}

TEST(SpeakBlock, SpeaksItsTextAndGoesOn) {
  std::size_t before = g_speechSamples.load();
  Outcome result = runAndLook(group(speakBlock(2, R"(["Hello there.", true])") + ", " + kEcho9), 2);
  EXPECT_EQ(result.statements, (std::vector<std::string>{kAfter, "g_algManager.onLaunchEnd(true);"}));
  EXPECT_EQ(result.record.value, OVariant(true));
  EXPECT_EQ(result.record.type, OQNBlocks::BlockParameter_boolean);
  // sampleRate() / 5 samples is a fifth of a second of sound, and even a short text must give more
  // than that.
  EXPECT_GT(g_speechSamples.load() - before, static_cast<std::size_t>(OSpeech::sampleRate()) / 5);
}

TEST(SpeakBlock, LinkedText) {
  struct Case {
    const char* why;
    std::string document;
    std::vector<std::string> statements;
    bool spoke;
  } cases[] = {
      {"a block that has not run yet gives an empty text, which is spoken at once",
       group(speakBlock(2, "[9, false]") + ", " + kEcho9), {kAfter}, false},
      {"a block that has run gives its value",
       group(R"({"type": "constant", "id": 3, "props": {"value": ["Hi", "text"]}}, )" +
             speakBlock(2, "[3, false]") + ", " + kEcho9),
       {kAfter}, true},
      {"an id that no block has ends the run", group(speakBlock(2, "[99, false]") + ", " + kEcho9),
       {"g_algManager.echoMessage(_OT('Failed to get block parameters'),2,'Fatal');"}, false},
  };
  for (const Case& c : cases) {
    std::size_t before = g_speechSamples.load();
    std::vector<std::string> expected = c.statements;
    expected.push_back("g_algManager.onLaunchEnd(true);");
    EXPECT_EQ(runAndLook(c.document, 2).statements, expected) << c.why;
    // Only whether any sample arrived is compared, not how many; an empty text gives none.
    EXPECT_EQ(g_speechSamples.load() > before, c.spoke) << c.why;
  }
}

// The literals are packed once, at the first run; the linked text is packed
// again at each run, so the second call speaks its own argument.
TEST(SpeakBlock, RunTwiceWithAnotherLinkedText) {
  std::string body = speakBlock(12, "[11, false]");
  std::size_t before = g_speechSamples.load();
  Outcome same = runAndLook(calledTwice(body, R"("Hi.")", R"("Hi.")"), 12);
  std::size_t sameSamples = g_speechSamples.load() - before;
  before = g_speechSamples.load();
  Outcome other = runAndLook(calledTwice(body, R"("Hi.")", R"("Hi, and a good deal more than that.")"), 12);
  std::size_t otherSamples = g_speechSamples.load() - before;
  // Had the second run spoken the first call's text again, it would give about as many samples as
  // the first run did.
  EXPECT_GT(otherSamples, 2 * sameSamples);
  for (const Outcome* r : {&same, &other}) {
    EXPECT_EQ(r->record.value, OVariant(true));
    EXPECT_TRUE(r->initialised);
    EXPECT_FALSE(r->propsKept);
  }
}

TEST(SpeakBlock, AnAbortStopsTheSpeech) {
  SpeechInRealTime realTime;
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  std::size_t before = g_speechSamples.load();
  auto performer = std::make_unique<OQNPerformer>(
      group(speakBlock(2, "[\"" + longSpeechText() + "\", true]") + ", " + kEcho9), &page, &inputs);
  // Waits until sound has begun, then lets it go on for 200 ms, so that the abort lands
  // mid-sentence.
  ASSERT_TRUE(eventually([&] { return g_speechSamples.load() > before; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Deleting aborts the run and waits for its step.
  auto start = Clock::now();
  performer.reset();
  double abortMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::size_t spoken = g_speechSamples.load() - before;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_speechSamples.load() - before, spoken) << "the voice went on after the abort";
  // A second or so of a minute's text.
  EXPECT_LT(spoken, static_cast<std::size_t>(OSpeech::sampleRate()) * 10);
  EXPECT_EQ(page.statements(), (std::vector<std::string>{"g_algManager.onLaunchEnd(true);"}));
  std::printf("deleting the performer took %.2f ms\n", abortMs);
}

// ---------------------------------------------------------------------------
// shift

class ShiftBlock : public ::testing::Test {
 protected:
  // Each test starts with the pointer at (300, 200). An assertion that fails here skips the test
  // body.
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr) << "these tests need the display that scripts/test starts";
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 300, 200));
    ASSERT_EQ(pointer(), (OPoint{300, 200}));
  }

  OPoint pointer() {
    Window root = 0, child = 0;
    // rootX and rootY start at -1, so a query that leaves them untouched reads as (-1, -1).
    int rootX = -1, rootY = -1, winX = 0, winY = 0;
    unsigned mask = 0;
    XQueryPointer(m_display.get(), DefaultRootWindow(m_display.get()), &root, &child, &rootX, &rootY, &winX,
                  &winY, &mask);
    return {rootX, rootY};
  }

  OX11DisplayPtr m_display;
};

// offset is a pair holding [dx, dy] or a link; duration is a pair holding a number, 0 in the
// immediate cases.
std::string shiftBlock(int id, const std::string& offset, const std::string& duration) {
  return R"({"type": "shift", "id": )" + std::to_string(id) + R"(, "props": {"offset": )" + offset +
         R"(, "duration": )" + duration + "}}";
}

TEST_F(ShiftBlock, MovesThePointerByItsOffset) {
  Outcome result = runAndLook(group(shiftBlock(2, "[[10, -5], true]", "[0, true]") + ", " + kEcho9), 2);
  EXPECT_EQ(result.statements, (std::vector<std::string>{kAfter, "g_algManager.onLaunchEnd(true);"}));
  // From (300, 200), an offset of (10, -5) ends at (310, 195).
  EXPECT_EQ(pointer(), (OPoint{310, 195}));
  EXPECT_EQ(result.record.value, OVariant(true));
}

TEST_F(ShiftBlock, OverADuration) {
  Outcome result = runAndLook(group(shiftBlock(2, "[[-40, 30], true]", "[0.1, true]")), 2);
  // runAndLook waits for the run to end, so the timed move has finished: (300 - 40, 200 + 30).
  EXPECT_EQ(pointer(), (OPoint{260, 230}));
  EXPECT_EQ(result.record.value, OVariant(true));
}

// The offset is packed again at each run: the second call moves by its own.
TEST_F(ShiftBlock, LinkedOffsetsOfTwoRuns) {
  runAndLook(calledTwice(shiftBlock(12, "[11, false]", "[0, true]"), "[10, -5]", "[-30, 20]"), 12);
  // The two calls move by (10, -5) and then by (-30, 20), a sum of (-20, 15) from (300, 200).
  EXPECT_EQ(pointer(), (OPoint{280, 215}));
}

TEST_F(ShiftBlock, AnAbortEndsTheMove) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  {
    // A move of 100 over a duration of 30 is still under way when this scope ends and the
    // performer is deleted.
    OQNPerformer performer(group(shiftBlock(2, "[[100, 0], true]", "[30, true]")), &page, &inputs);
    ASSERT_TRUE(eventually([&] { return pointer().x > 300; }));
  }
  OPoint stopped = pointer();
  // The pointer stopped short of 400 = 300 + 100, and 50 ms later it has not moved again.
  EXPECT_LT(stopped.x, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pointer(), stopped);
}

}  // namespace
