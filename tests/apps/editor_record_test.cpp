// Recordings made through the editor as a person makes them, at induction
// level 2, beside real X clients on the private display: started with the
// toolbar's Record, saved, and run in a console run with the client's
// window opened elsewhere. The replay must press the same control.

#include "editor_driver.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <tuple>

#include "../qn_recorder/x_clients.h"
#include "support/desktop_window_manager.h"
#include "support/program_run.h"

// GLib and GTK are built without frame pointers: only the slow unwinder
// follows a leak's stack out of them to the library that made it, which
// the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// JavaScriptCore releases its objects through our instrumented standard
// library (see the file).
extern "C" const char* __ubsan_default_options() { return "suppressions=" QN_SOURCE_DIR "/scripts/ubsan.supp"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// The clients stand below and beside the page window (0, 0 to 1000, 760)
// while the person records, and elsewhere at the replay.
enum class Client { Message, Calculator };

// The recording stops at a second Escape; what it recorded is then in the
// editor.
const std::string kRecordedBlocks = "!g_algManager.recording && Editor.count() > 0";
Step stopByTwoEscapes() {
  return Step{"two Escape taps", "", 0,
              [](int, int) {
                for (int tap = 0; tap < 2; ++tap) {
                  OInput::sendInput(MessageDown, KeyEscape, 0);
                  OInput::sendInput(MessageUp, KeyEscape, 0);
                }
              },
              kRecordedBlocks};
}

std::string commandOf(Client client, const char* geometry) {
  if (client == Client::Message) {
    return std::string("xmessage -print -geometry ") + geometry + " -buttons Alpha,Beta,Gamma Pick one";
  }
  return std::string("xcalc -geometry ") + geometry;
}

// The control pressed: xmessage's Beta; xcalc's 7, row 8, column 2 of five
// after the display.
std::size_t controlOf(Client client) { return client == Client::Message ? 2 : 1 + 7 * 5 + 1; }

enum class Way { Jump, Glide };
enum class Ending { TwoEscapes, ToolbarButton };

struct RecordCase {
  const char* why;
  Client client;
  Way way;
  Ending ending;
  // A key pressed first, with the pointer still on the toolbar.
  bool keyFirst;
  // The button goes up at once, as a tool clicks: xmessage can be gone
  // before the program handles the press.
  bool letGoAtOnce = false;
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.why; }

class EditorRecord : public EditorPage, public testing::WithParamInterface<RecordCase> {};

// The person's input: the pointer to a point, the left button.
void pointTo(OPointBase<int> point) { OInput::sendInput(MessageMouseMove, point.x, point.y); }
void button(bool down) { OInput::sendInput(down ? MessageDown : MessageUp, KeyLeftMouseButton, 0); }

TEST_P(EditorRecord, TheReplayPressesTheSameControl) {
  const RecordCase& c = GetParam();
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  OVariant& settings = OAppQuennelTestAccess::settings(m_app);
  OVariant induction = settings.get("induction");
  induction.set("value", 2);
  settings.set("induction", induction);
  writeFile(m_document, R"({"type": "group", "id": 1, "children": []})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);

  auto recorded = std::make_unique<XClient>();
  ASSERT_TRUE(recorded->start(display.get(), commandOf(c.client, c.client == Client::Message ? "+620+800" : "+1010+100")));
  std::vector<Place> widgets = recorded->widgets();
  ASSERT_GT(widgets.size(), controlOf(c.client));
  const ORectBase<int> control = widgets[controlOf(c.client)].rect;
  const OPointBase<int> target = middleOf(control);
  // What the calculator's display shows once the key is pressed.
  const ORectBase<int> shown = widgets[0].rect;
  const std::vector<unsigned long> before = pixelsOf(display.get(), shown);
  std::vector<unsigned long> after;

  std::vector<Step> steps = {
      Step{"document open", "", 0, nullptr, "Editor.count() === 0"},
      clickOn("record", ".tb-record", "g_algManager.recording"),
  };
  if (c.keyFirst) {
    steps.push_back(keys("a key first", {KeyLeftShift}, "true"));
  }
  auto from = std::make_shared<OPointBase<int>>();
  if (c.way == Way::Glide) {
    // Over a dozen polls of the page, so that the program sees the
    // pointer on its way, then a rest on the control.
    constexpr int kSteps = 12;
    steps.push_back(Step{"the pointer where it is", "", 0, [from](int, int) { OInput::getPointerPosition(*from); },
                         "true"});
    for (int i = 1; i <= kSteps; ++i) {
      steps.push_back(Step{"glide " + std::to_string(i), "", 0,
                           [from, target, i](int, int) {
                             pointTo({from->x + (target.x - from->x) * i / kSteps,
                                      from->y + (target.y - from->y) * i / kSteps});
                           },
                           "true"});
    }
    auto restFrom = std::make_shared<std::chrono::steady_clock::time_point>();
    steps.push_back(Step{"rest", "", 0, [restFrom](int, int) { *restFrom = std::chrono::steady_clock::now(); },
                         "true", [restFrom] {
                           return std::chrono::steady_clock::now() - *restFrom > std::chrono::milliseconds(400);
                         }});
  }
  // The button goes up once the client shows it pressed, so that the
  // client is still there when the program looks at the screen for the
  // press (xmessage ends as the button goes up).
  auto released = std::make_shared<std::vector<unsigned long>>();
  if (c.letGoAtOnce) {
    steps.push_back(Step{"jump to the control and click at once", "", 0, [target](int, int) {
                           pointTo(target);
                           button(true);
                           button(false);
                         },
                         "true"});
  } else {
    steps.push_back(Step{c.way == Way::Jump ? "jump to the control and press at once" : "press", "", 0,
                         [&display, control, target, released](int, int) {
                           *released = pixelsOf(display.get(), control);
                           pointTo(target);
                           button(true);
                         },
                         "true", [&display, control, released] { return pixelsOf(display.get(), control) != *released; }});
    steps.push_back(Step{"release", "", 0, [](int, int) { button(false); }, "true",
                         [&] {
                           if (c.client == Client::Message) {
                             return true;
                           }
                           after = pixelsOf(display.get(), shown);
                           return after != before;
                         }});
  }
  if (c.ending == Ending::TwoEscapes) {
    steps.push_back(stopByTwoEscapes());
  } else {
    steps.push_back(clickOn("stop recording", ".tb-record", kRecordedBlocks));
  }
  steps.push_back(clickOn("save", ".tb-save", "Editor.dirty === false"));
  drive(std::move(steps));
  ASSERT_FALSE(HasFailure());

  // The click on the control is a find of its picture; the moves onto the
  // toolbar are positions: one picture in all.
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << readFileOrMissing(m_document);
  int pictures = 0;
  for (const nlohmann::json& block : saved["children"]) {
    pictures += block["type"] == "focus" ? 1 : 0;
  }
  ASSERT_EQ(pictures, 1) << saved.dump();

  recorded.reset();
  XClient moved;
  ASSERT_TRUE(moved.start(display.get(), commandOf(c.client, c.client == Client::Message ? "+150+820" : "+300+200")));
  const ORectBase<int> movedDisplay = moved.widgets()[0].rect;
  ProgramRun console(QN_PROGRAM, {m_document, "-console"});
  ASSERT_TRUE(console.started());
  EXPECT_EQ(console.waitForExit(), 0) << console.both();
  if (c.client == Client::Message) {
    std::string chosen = moved.output();
    EXPECT_TRUE(chosen.ends_with("Beta\n")) << chosen;
  } else {
    EXPECT_TRUE(eventually([&] { return pixelsOf(display.get(), movedDisplay) == after; }))
        << "the display does not show the 7";
  }
}

// A person's pace on a sequence of keys: for each, the pointer glides there
// over 400 ms, rests 300 ms and presses for 100 ms, sent from a thread of
// its own so that the program handles the input as it comes. The replay
// beside the calculator moved elsewhere shows what clicking the keys by
// hand showed, each time.
TEST_F(EditorPage, KeysClickedAtAPersonsPaceReplayOnTheCalculatorMoved) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  OVariant& settings = OAppQuennelTestAccess::settings(m_app);
  OVariant induction = settings.get("induction");
  induction.set("value", 2);
  settings.set("induction", induction);
  writeFile(m_document, R"({"type": "group", "id": 1, "children": []})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);

  // 7, +, 8, = on the calculator's keypad, after its display.
  const std::vector<std::size_t> keys = {37, 50, 38, 55};
  auto recorded = std::make_unique<XClient>();
  ASSERT_TRUE(recorded->start(display.get(), commandOf(Client::Calculator, "+1010+100")));
  std::vector<Place> widgets = recorded->widgets();
  ASSERT_GT(widgets.size(), keys.back());
  std::vector<OPointBase<int>> targets;
  for (std::size_t key : keys) {
    targets.push_back(middleOf(widgets[key].rect));
  }
  const ORectBase<int> shown = widgets[0].rect;
  const std::vector<unsigned long> before = pixelsOf(display.get(), shown);

  std::atomic<bool> clicked = false;
  std::thread hand;
  auto person = [targets, &clicked] {
    using std::chrono::milliseconds;
    OPointBase<int> from;
    OInput::getPointerPosition(from);
    for (OPointBase<int> target : targets) {
      constexpr int kSteps = 20;
      for (int i = 1; i <= kSteps; ++i) {
        std::this_thread::sleep_for(milliseconds(400 / kSteps));
        pointTo({from.x + (target.x - from.x) * i / kSteps, from.y + (target.y - from.y) * i / kSteps});
      }
      std::this_thread::sleep_for(milliseconds(300));
      button(true);
      std::this_thread::sleep_for(milliseconds(100));
      button(false);
      from = target;
    }
    clicked = true;
  };
  std::vector<unsigned long> after;
  std::vector<Step> steps = {
      Step{"document open", "", 0, nullptr, "Editor.count() === 0"},
      clickOn("record", ".tb-record", "g_algManager.recording"),
      Step{"7 + 8 = at a person's pace", "", 0, [&](int, int) { hand = std::thread(person); }, "true",
           [&] { return clicked.load(); }},
      // The display shows the sum once the calculator has handled the last
      // click.
      Step{"the sum shown", "", 0, nullptr, "true",
           [&] {
             std::vector<unsigned long> now = pixelsOf(display.get(), shown);
             bool settled = now != before && now == after;
             after = std::move(now);
             return settled;
           }},
      stopByTwoEscapes(),
      clickOn("save", ".tb-save", "Editor.dirty === false"),
  };
  drive(std::move(steps));
  if (hand.joinable()) {
    hand.join();
  }
  ASSERT_FALSE(HasFailure());

  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << readFileOrMissing(m_document);
  int pictures = 0;
  for (const nlohmann::json& block : saved["children"]) {
    pictures += block["type"] == "focus" ? 1 : 0;
  }
  ASSERT_EQ(pictures, static_cast<int>(keys.size())) << saved.dump();

  recorded.reset();
  for (int replay = 1; replay <= 2; ++replay) {
    XClient moved;
    ASSERT_TRUE(moved.start(display.get(), commandOf(Client::Calculator, "+300+200")));
    const ORectBase<int> movedDisplay = moved.widgets()[0].rect;
    ProgramRun console(QN_PROGRAM, {m_document, "-console"});
    ASSERT_TRUE(console.started());
    EXPECT_EQ(console.waitForExit(), 0) << "replay " << replay << ": " << console.both();
    EXPECT_TRUE(eventually([&] { return pixelsOf(display.get(), movedDisplay) == after; }))
        << "replay " << replay << ": the display does not show the sum";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EditorRecord,
    testing::Values(
        RecordCase{"the pointer jumps from Record to Beta and clicks at once", Client::Message, Way::Jump,
                   Ending::TwoEscapes, false},
        RecordCase{"the pointer jumps from Record to the 7 and clicks at once", Client::Calculator, Way::Jump,
                   Ending::TwoEscapes, false},
        RecordCase{"the pointer glides to the 7 and rests before the click", Client::Calculator, Way::Glide,
                   Ending::TwoEscapes, false},
        RecordCase{"stopped with the toolbar's button after a glide to Beta", Client::Message, Way::Glide,
                   Ending::ToolbarButton, false},
        RecordCase{"a key first, with the pointer on the toolbar", Client::Message, Way::Jump, Ending::TwoEscapes,
                   true},
        RecordCase{"the pointer jumps to Beta, clicks and lets go at once, then the toolbar's button stops",
                   Client::Message, Way::Jump, Ending::ToolbarButton, false, true}));


// xcalc's keys by their place among its widgets, in rows of five after the
// display: 7 and 8 in row 8, 4, 5 in row 9, 1 and + in row 10, = in row 11.
std::size_t calculatorKey(int row, int column) { return 1 + (row - 1) * 5 + (column - 1); }

// Clicks through XTest on a connection of the test's own, which the
// program does not count as its own injected input.
void clickAt(Display* display, OPointBase<int> point) {
  XTestFakeMotionEvent(display, -1, point.x, point.y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// What xcalc's display shows once its keys are clicked one by one, each
// once the one before has shown (an operator's key changes nothing there:
// it gets a moment): the result a person gets by hand.
std::vector<unsigned long> shownAfterClicking(Display* display, const std::vector<std::size_t>& keys) {
  XClient calculator;
  if (!calculator.start(display, commandOf(Client::Calculator, "+300+200"))) {
    return {};
  }
  std::vector<Place> widgets = calculator.widgets();
  const ORectBase<int> shown = widgets[0].rect;
  for (std::size_t key : keys) {
    std::vector<unsigned long> before = pixelsOf(display, shown);
    clickAt(display, middleOf(widgets[key].rect));
    const auto clicked = std::chrono::steady_clock::now();
    if (!eventually([&] {
          return pixelsOf(display, shown) != before ||
                 std::chrono::steady_clock::now() - clicked > std::chrono::milliseconds(500);
        })) {
      return {};
    }
  }
  return pixelsOf(display, shown);
}

// A hand's pace on a sequence of keys: the pointer glides to each key in
// steps over `glideMs` (none: it jumps), rests `restMs`, holds the button
// `pressMs`, and `gapMs` pass before the next key.
struct Pace {
  const char* name;
  int glideMs;
  int restMs;
  int pressMs;
  int gapMs;
};
const Pace kPersonsPace{"a person's pace", 400, 300, 100, 0};
const Pace kQuickHandsPace{"a quick hand's pace", 150, 50, 50, 0};
const Pace kScriptsPace{"a script's pace", 0, 0, 0, 60};

// Keys of xcalc by row and column (see calculatorKey).
struct Sequence {
  const char* name;
  std::vector<std::pair<int, int>> keys;
};
const Sequence kNineTimesSixMinusFive{"9 x 6 - 5 =", {{8, 4}, {8, 5}, {9, 4}, {9, 5}, {9, 3}, {11, 5}}};
const Sequence kEightMinusTwo{"8 - 2 =", {{8, 3}, {9, 5}, {10, 3}, {11, 5}}};
const Sequence kOneTwoThreePlusFourFiveSix{"1 2 3 + 4 5 6 =",
                                           {{10, 2}, {10, 3}, {10, 4}, {10, 5}, {9, 2}, {9, 3}, {9, 4}, {11, 5}}};
const Sequence kThreePointZeroNegatedPlusTen{"3 . 0 +/- + 1 0 =",
                                             {{10, 4}, {11, 3}, {11, 2}, {11, 4}, {10, 5}, {10, 2}, {11, 2}, {11, 5}}};
const Sequence kSevenPlusEight{"7 + 8 =", {{8, 2}, {10, 5}, {8, 3}, {11, 5}}};

std::vector<std::size_t> widgetsOf(const Sequence& sequence) {
  std::vector<std::size_t> keys;
  for (auto [row, column] : sequence.keys) {
    keys.push_back(calculatorKey(row, column));
  }
  return keys;
}

// The hand, on an X connection of its own: the program hears it as
// another program's input, while its own main loop runs on.
void clickKeysAt(const Pace& pace, const std::vector<OPointBase<int>>& targets) {
  using std::chrono::milliseconds;
  OX11DisplayPtr hand = OX11::openDisplay();
  if (!hand) {
    return;
  }
  Display* d = hand.get();
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  OPointBase<int> from{x, y};
  for (OPointBase<int> target : targets) {
    constexpr int kGlideStep = 20;  // ms
    for (int elapsed = kGlideStep; pace.glideMs > 0 && elapsed <= pace.glideMs; elapsed += kGlideStep) {
      std::this_thread::sleep_for(milliseconds(kGlideStep));
      XTestFakeMotionEvent(d, -1, from.x + (target.x - from.x) * elapsed / pace.glideMs,
                           from.y + (target.y - from.y) * elapsed / pace.glideMs, CurrentTime);
      XFlush(d);
    }
    XTestFakeMotionEvent(d, -1, target.x, target.y, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(milliseconds(pace.restMs));
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(milliseconds(pace.pressMs));
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(milliseconds(pace.gapMs));
    from = target;
  }
  XSync(d, False);
}

// What became of one replay.
enum class Replayed { Right, FailedNamingABlock, OtherResult, OtherFailure };
const char* nameOf(Replayed replayed) {
  switch (replayed) {
    case Replayed::Right:
      return "right";
    case Replayed::FailedNamingABlock:
      return "failed naming a block";
    case Replayed::OtherResult:
      return "status 0 with another result";
    default:
      return "failed otherwise";
  }
}

// Recordings at level 2 into an empty document that is the editor's
// current file.
class EditorRecordSequence : public EditorPage {
 protected:
  void SetUp() override {
    EditorPage::SetUp();
    OVariant& settings = OAppQuennelTestAccess::settings(m_app);
    OVariant induction = settings.get("induction");
    induction.set("value", 2);
    settings.set("induction", induction);
    writeFile(m_document, R"({"type": "group", "id": 1, "children": []})");
    OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  }

  // Starts xcalc where the recordings are made, beside the page window,
  // and gives its widgets, the display first; empty when it does not
  // start. It stays until m_recordedCalculator is reset.
  std::vector<Place> startTheRecordedCalculator(Display* display) {
    m_recordedCalculator = std::make_unique<XClient>();
    if (!m_recordedCalculator->start(display, commandOf(Client::Calculator, "+1010+100"))) {
      ADD_FAILURE() << "xcalc did not start";
      return {};
    }
    return m_recordedCalculator->widgets();
  }

  // A step that clicks the keys of the recorded calculator, `gaps[i]`
  // seconds before key i + 2, on an X connection of the test's own while
  // the editor's main loop runs the step (so that it gets to every click
  // late), until the display shows a change.
  static Step clicksWhileTheEditorIsHeldBack(std::string name, Display* display, const std::vector<Place>& widgets,
                                             const std::vector<std::size_t>& keys, const std::vector<double>& gaps) {
    const ORectBase<int> shown = widgets.at(0).rect;
    std::vector<OPointBase<int>> targets;
    for (std::size_t key : keys) {
      targets.push_back(middleOf(widgets.at(key).rect));
    }
    return Step{std::move(name), "", 0,
                [display, targets, gaps](int, int) {
                  for (std::size_t i = 0; i < targets.size(); ++i) {
                    if (i > 0) {
                      std::this_thread::sleep_for(std::chrono::duration<double>(gaps.at(i - 1)));
                    }
                    clickAt(display, targets[i]);
                  }
                },
                "true",
                [display, shown, before = pixelsOf(display, shown)] { return pixelsOf(display, shown) != before; }};
  }

  // The saved recording's blocks.
  nlohmann::json savedBlocks() {
    nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
    EXPECT_TRUE(saved.is_object()) << readFileOrMissing(m_document);
    return saved.is_object() ? saved["children"] : nlohmann::json::array();
  }

  // Each replay in a console run beside the calculator moved elsewhere ends
  // with status 0 and shows what clicking the keys by hand shows.
  void replayShows(const std::vector<unsigned long>& byHand, int replays) {
    OX11DisplayPtr display = OX11::openDisplay();
    for (int replay = 1; replay <= replays; ++replay) {
      SCOPED_TRACE("replay " + std::to_string(replay));
      XClient moved;
      ASSERT_TRUE(moved.start(display.get(), commandOf(Client::Calculator, "+300+200")));
      const ORectBase<int> movedDisplay = moved.widgets()[0].rect;
      ProgramRun console(QN_PROGRAM, {m_document, "-console"});
      ASSERT_TRUE(console.started());
      EXPECT_EQ(console.waitForExit(), 0) << console.both();
      EXPECT_TRUE(eventually([&] { return pixelsOf(display.get(), movedDisplay) == byHand; }))
          << "the display does not show what the keys show by hand";
    }
  }

  // Replays the saved recording in a console run and tells how it went:
  // right when it ends with status 0 and `shown` then shows `result`. Its
  // output goes to m_outputs.
  Replayed replayOnce(Display* display, const ORectBase<int>& shown, const std::vector<unsigned long>& result) {
    ProgramRun console(QN_PROGRAM, {m_document, "-console"});
    // -1: the program did not start or did not end.
    int status = -1;
    if (console.started()) {
      status = console.waitForExit().value_or(-1);
    }
    bool showsTheResult = eventually([&] { return pixelsOf(display, shown) == result; });
    m_outputs.push_back(console.both());
    if (status == 0) {
      return showsTheResult ? Replayed::Right : Replayed::OtherResult;
    }
    return m_outputs.back().find("Block ") != std::string::npos ? Replayed::FailedNamingABlock
                                                                : Replayed::OtherFailure;
  }

  // Records the sequence through the editor at the pace beside the
  // calculator, with a click on the bare desktop after it when asked,
  // then replays it `replays` times beside the calculator moved. What
  // clicking the keys by hand shows is `byHand`. Empty when the recording
  // itself could not be made.
  std::vector<Replayed> recordAndReplay(const Sequence& sequence, const Pace& pace, int replays,
                                        const std::vector<unsigned long>& byHand, bool bareDesktopClick = false) {
    OX11DisplayPtr display = OX11::openDisplay();
    if (!display) {
      ADD_FAILURE() << "these tests need the display that scripts/test starts";
      return {};
    }
    const std::vector<std::size_t> keys = widgetsOf(sequence);
    std::vector<Place> widgets = startTheRecordedCalculator(display.get());
    if (widgets.empty()) {
      return {};
    }
    std::vector<OPointBase<int>> targets;
    for (std::size_t key : keys) {
      targets.push_back(middleOf(widgets.at(key).rect));
    }
    const ORectBase<int> shown = widgets[0].rect;
    const std::vector<unsigned long> before = pixelsOf(display.get(), shown);
    std::atomic<bool> clicked = false;
    std::thread hand;
    std::vector<unsigned long> after;
    std::vector<Step> steps = {
        Step{"document open", "", 0, nullptr, "Editor.count() === 0"},
        clickOn("record", ".tb-record", "g_algManager.recording"),
        Step{std::string(sequence.name) + " at " + pace.name, "", 0,
             [&](int, int) {
               hand = std::thread([&] {
                 clickKeysAt(pace, targets);
                 clicked = true;
               });
             },
             "true", [&] { return clicked.load(); }},
        // The display shows the result once the calculator has handled the
        // last click: the same at two polls in a row.
        Step{"the result shown", "", 0, nullptr, "true",
             [&] {
               std::vector<unsigned long> now = pixelsOf(display.get(), shown);
               bool settled = now != before && now == after;
               after = std::move(now);
               return settled;
             }},
    };
    if (bareDesktopClick) {
      steps.push_back(Step{"a click on the bare desktop", "", 0,
                           [&display](int, int) {
                             clickAt(display.get(), {1100, 900});
                           },
                           "true"});
    }
    steps.push_back(stopByTwoEscapes());
    if (bareDesktopClick) {
      // The log panel names the move to the fixed place, by its block.
      steps.push_back(Step{"the fixed click named", "", 0, nullptr,
                           "/Block \\d+ moves to a fixed place for the click after it, since no picture/"
                           ".test($('.log-rows').text()) && $('.log-rows').text().indexOf('Block ' + Editor.root.children"
                           ".filter(function (b) { return b.type === 'move'; }).pop().id + ' ') >= 0"});
    }
    steps.push_back(clickOn("save", ".tb-save", "Editor.dirty === false"));
    drive(std::move(steps));
    if (hand.joinable()) {
      hand.join();
    }
    if (HasFailure()) {
      return {};
    }
    // The replay must show what the recorded clicks showed; a hand whose
    // clicks the calculator took otherwise is told apart in the table.
    m_recordedByHand = after == byHand;
    EXPECT_TRUE(m_recordedByHand || m_tableOnly) << "the hand's clicks did not show the result on the recorded calculator";
    nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
    if (!saved.is_object()) {
      ADD_FAILURE() << readFileOrMissing(m_document);
      return {};
    }
    // The bare desktop's click keeps its place, which a focus block that
    // holds it checks.
    int pictures = 0;
    int placesChecked = 0;
    for (const nlohmann::json& block : saved["children"]) {
      bool checksItsPlace = block["props"].is_object() && block["props"].contains("place");
      pictures += block["type"] == "focus" && !checksItsPlace ? 1 : 0;
      placesChecked += block["type"] == "focus" && checksItsPlace ? 1 : 0;
    }
    EXPECT_EQ(pictures, static_cast<int>(keys.size())) << "each key is found by its picture";
    EXPECT_EQ(placesChecked, bareDesktopClick ? 1 : 0);
    m_saved = saved.dump();
    m_recordedCalculator.reset();

    std::vector<Replayed> outcomes;
    for (int replay = 1; replay <= replays; ++replay) {
      XClient moved;
      if (!moved.start(display.get(), commandOf(Client::Calculator, "+300+200"))) {
        ADD_FAILURE() << "xcalc did not start";
        return outcomes;
      }
      outcomes.push_back(replayOnce(display.get(), moved.widgets()[0].rect, after));
    }
    return outcomes;
  }

  // Whether the recorded calculator showed what the keys show by hand; the
  // table counts a recording where it did not apart, instead of failing.
  std::unique_ptr<XClient> m_recordedCalculator;
  bool m_recordedByHand = false;
  bool m_tableOnly = false;
  // The saved recording and each replay's output, for a failure's report.
  std::string m_saved;
  std::vector<std::string> m_outputs;
};

class EditorRecordAtAScriptsPace : public EditorRecordSequence {};

// 7 + 8 = clicked as a script clicks: the pointer jumps to each key and
// clicks at once, 60 ms apart, while the program is held back (its main
// loop does not run until all four clicks are made), so that it gets to
// each click long after the pointer has gone on. Each click is recorded at
// its key, as a press, and each replay shows what the keys show by hand.
TEST_F(EditorRecordAtAScriptsPace, EachClickIsRecordedAtItsKeyHoweverLateTheProgramGetsToIt) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  const std::vector<std::size_t> sum = widgetsOf(kSevenPlusEight);
  const std::vector<std::size_t> fifteen = {calculatorKey(10, 2), calculatorKey(9, 3)};
  std::vector<Place> widgets = startTheRecordedCalculator(display.get());
  ASSERT_GT(widgets.size(), sum.back());
  const ORectBase<int> shown = widgets[0].rect;

  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 0"},
      clickOn("record", ".tb-record", "g_algManager.recording"),
      clicksWhileTheEditorIsHeldBack("7 + 8 = at a script's pace, the program held back", display.get(), widgets, sum,
                                     {0.06, 0.06, 0.06}),
      stopByTwoEscapes(),
      clickOn("save", ".tb-save", "Editor.dirty === false"),
  });
  ASSERT_FALSE(HasFailure());
  const std::vector<unsigned long> recordedResult = pixelsOf(display.get(), shown);
  m_recordedCalculator.reset();

  // Four clicks, each a press of the left button (a tap, not a hold and a
  // release), each after a find of its key's picture.
  std::vector<std::string> kinds;
  for (const nlohmann::json& block : savedBlocks()) {
    std::string type = block["type"];
    if (type == "press" || type == "hold" || type == "release") {
      type += " " + block["props"]["key"][0].get<std::string>();
    }
    if (type != "move" && type != "wait") {
      kinds.push_back(type);
    }
  }
  const std::vector<std::string> clicks = {"focus", "press LeftMouseButton", "focus", "press LeftMouseButton",
                                           "focus", "press LeftMouseButton", "focus", "press LeftMouseButton"};
  EXPECT_EQ(kinds, clicks) << savedBlocks().dump();

  const std::vector<unsigned long> byHand = shownAfterClicking(display.get(), fifteen);
  ASSERT_FALSE(byHand.empty());
  EXPECT_EQ(recordedResult, byHand) << "the recorded calculator does not show 15";
  replayShows(byHand, 2);
}

struct SequenceCase {
  const Sequence* sequence;
  const Pace* pace;
  // A click on the bare desktop follows, which no picture leads back to.
  bool bareDesktopClick = false;
};
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.sequence->name << " at " << c.pace->name; }

class EditorRecordKeys : public EditorRecordSequence, public testing::WithParamInterface<SequenceCase> {};

// Keys clicked one after another beside each other: each picture leaves
// out the key clicked before, on which the replay's pointer rests, hovered,
// as it searches; a key whose own mark (the minus's short bar) is found
// elsewhere too is pictured whole, its border around it. Each replay ends
// well and shows what the keys show by hand; a click that no picture leads
// back to is named in the log panel with its block.
TEST_P(EditorRecordKeys, EachReplayShowsWhatTheKeysShowByHand) {
  const SequenceCase& c = GetParam();
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  const std::vector<unsigned long> byHand = shownAfterClicking(display.get(), widgetsOf(*c.sequence));
  ASSERT_FALSE(byHand.empty());
  std::vector<Replayed> replays = recordAndReplay(*c.sequence, *c.pace, 2, byHand, c.bareDesktopClick);
  ASSERT_FALSE(HasFailure()) << m_saved;
  ASSERT_EQ(replays.size(), 2u);
  for (std::size_t i = 0; i < replays.size(); ++i) {
    EXPECT_EQ(replays[i], Replayed::Right) << "replay " << i + 1 << ": " << nameOf(replays[i]) << "\n"
                                           << m_outputs[i] << "\n" << m_saved;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, EditorRecordKeys,
                         testing::Values(SequenceCase{&kNineTimesSixMinusFive, &kPersonsPace, true},
                                         SequenceCase{&kEightMinusTwo, &kPersonsPace},
                                         SequenceCase{&kOneTwoThreePlusFourFiveSix, &kScriptsPace}));

// Adds a line to the table of replays that QUENNEL_REPLAY_TABLE names: the
// sequence and the pace, then each replay's outcome (see scripts/replay-table).
void addToTheTable(const char* table, std::string line, const std::vector<Replayed>& replays,
                   const std::vector<std::string>& outputs) {
  for (Replayed replayed : replays) {
    line += std::string("\t") + nameOf(replayed);
  }
  if (replays.empty()) {
    line += "\tno recording";
  }
  std::FILE* out = std::fopen(table, "a");
  ASSERT_NE(out, nullptr);
  std::fprintf(out, "%s\n", line.c_str());
  std::fclose(out);
  // The row is written whatever came of it; the run of the table fails
  // where a recording could not be made, and where a replay ended well
  // having done something else, which a replay must never do.
  EXPECT_FALSE(replays.empty()) << line;
  for (Replayed replayed : replays) {
    EXPECT_NE(replayed, Replayed::OtherResult) << line;
  }
  for (std::size_t i = 0; i < replays.size() && i < outputs.size(); ++i) {
    if (replays[i] != Replayed::Right) {
      std::fprintf(stderr, "%s, replay %zu: %s\n%s\n", line.c_str(), i + 1, nameOf(replays[i]), outputs[i].c_str());
    }
  }
}

// The table of replays, run by hand (scripts/replay-table): every sequence
// at every pace, one recording each, replayed twice; each line of the
// table goes to the file QUENNEL_REPLAY_TABLE names. Skipped without it.
class ReplayTable : public EditorRecordSequence,
                    public testing::WithParamInterface<std::tuple<const Sequence*, const Pace*>> {};

TEST_P(ReplayTable, OneRecordingReplayedTwice) {
  const char* table = std::getenv("QUENNEL_REPLAY_TABLE");
  if (!table || !*table) {
    GTEST_SKIP() << "QUENNEL_REPLAY_TABLE names no file";
  }
  auto [sequence, pace] = GetParam();
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display);
  const std::vector<unsigned long> byHand = shownAfterClicking(display.get(), widgetsOf(*sequence));
  ASSERT_FALSE(byHand.empty());
  m_tableOnly = true;
  std::vector<Replayed> replays = recordAndReplay(*sequence, *pace, 2, byHand);
  std::string line = std::string(sequence->name) + "\t" + pace->name;
  if (!replays.empty() && !m_recordedByHand) {
    line += " (the recorded calculator showed another result than by hand)";
  }
  addToTheTable(table, line, replays, m_outputs);
}

INSTANTIATE_TEST_SUITE_P(AllPaces, ReplayTable,
                         testing::Combine(testing::Values(&kNineTimesSixMinusFive, &kEightMinusTwo,
                                                          &kOneTwoThreePlusFourFiveSix,
                                                          &kThreePointZeroNegatedPlusTen, &kSevenPlusEight),
                                          testing::Values(&kPersonsPace, &kQuickHandsPace, &kScriptsPace)));


// The blocks of a saved recording in short, for a failure's report.
std::string kindsOf(const std::string& document) {
  nlohmann::json saved = nlohmann::json::parse(document, nullptr, false);
  std::string kinds;
  if (!saved.is_object()) {
    return document;
  }
  for (const nlohmann::json& block : saved["children"]) {
    kinds += block["type"].get<std::string>() + "#" + block["id"].dump() + " ";
    if (block["type"] == "move" || block["type"] == "press" || block["type"] == "hold" ||
        block["type"] == "release" || block["type"] == "type" || block["type"] == "wheel") {
      kinds += block["props"].dump() + " ";
    }
    kinds += "\n";
  }
  return kinds;
}

// xedit under a desktop's window manager: a click in the text and typing
// with capitals, a double click on a word, a right click that extends the
// selection, a drag that selects (hold, move, release) and the wheel, at a
// person's pace. The replay beside xedit moved should leave its text as
// the recording left it: every click in the text is found by its picture,
// as the screen shows it right after the input before, when xedit may not
// yet show what that input changed. Run by hand
// (--gtest_also_run_disabled_tests), and as a table by scripts/replay-table,
// as a recording and its replays take half a minute in real time.
class EditorRecordOnXedit : public EditorRecordSequence {
 protected:
  // Records the session through the editor with xedit at one place and
  // replays it `replays` times with xedit at another. Empty when the
  // recording itself could not be made; m_saved and m_outputs tell more.
  std::vector<Replayed> recordAndReplay(int replays) {
    OX11DisplayPtr display = OX11::openDisplay();
    if (!display) {
      ADD_FAILURE() << "these tests need the display that scripts/test starts";
      return {};
    }
    DesktopWindowManager windowManager;
    if (!windowManager.running()) {
      ADD_FAILURE() << "openbox did not start";
      return {};
    }
    const std::string text = m_dir.path() + "/poem.txt";
    const std::string poem =
        "The quick brown fox jumps over\nthe lazy dog beside the river\nwhile seven small birds sing\n"
        "a song of autumn leaves falling\nand the wind carries it away\n";
    auto edit = [&](const char* geometry) {
      writeFile(text, poem);
      return std::string("xedit -geometry 250x300") + geometry + " " + text;
    };
    auto recorded = std::make_unique<XClient>();
    if (!recorded->start(display.get(), edit("+1020+120"), false)) {
      ADD_FAILURE() << "xedit did not start";
      return {};
    }
    // The text: the largest of xedit's panes.
    auto textOf = [&](const XClient& client) {
      ORectBase<int> largest{0, 0, 0, 0};
      for (const Place& place : client.widgets()) {
        if (place.rect.getWidth() * place.rect.getHeight() > largest.getWidth() * largest.getHeight()) {
          largest = place.rect;
        }
      }
      return largest;
    };
    const ORectBase<int> area = textOf(*recorded);
    if (area.getHeight() <= 80) {
      ADD_FAILURE() << "xedit shows no text pane";
      return {};
    }
    auto at = [&](int x, int y) { return OPointBase<int>{area.left + x, area.top + y}; };
    std::atomic<bool> done = false;
    std::thread hand;
    auto person = [&] {
      using std::chrono::milliseconds;
      OX11DisplayPtr own = OX11::openDisplay();
      Display* d = own.get();
      OPointBase<int> from = at(-200, 0);
      auto glide = [&](OPointBase<int> to) {
        for (int i = 1; i <= 20; ++i) {
          std::this_thread::sleep_for(milliseconds(20));
          XTestFakeMotionEvent(d, -1, from.x + (to.x - from.x) * i / 20, from.y + (to.y - from.y) * i / 20,
                               CurrentTime);
          XFlush(d);
        }
        from = to;
        std::this_thread::sleep_for(milliseconds(300));
      };
      auto buttonFor = [&](unsigned button, int ms) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(milliseconds(ms));
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        XFlush(d);
      };
      auto key = [&](KeySym symbol, bool shifted) {
        KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        if (shifted) {
          XTestFakeKeyEvent(d, shift, True, CurrentTime);
        }
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, symbol), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, symbol), False, CurrentTime);
        if (shifted) {
          XTestFakeKeyEvent(d, shift, False, CurrentTime);
        }
        XFlush(d);
        std::this_thread::sleep_for(milliseconds(150));
      };
      // A click in the text, then "Hi Bo" typed there.
      glide(at(60, 22));
      buttonFor(1, 100);
      std::this_thread::sleep_for(milliseconds(300));
      for (auto [symbol, shifted] : std::vector<std::pair<KeySym, bool>>{
               {XK_h, true}, {XK_i, false}, {XK_space, false}, {XK_b, true}, {XK_o, false}}) {
        key(symbol, shifted);
      }
      // A double click on a word.
      glide(at(40, 50));
      buttonFor(1, 60);
      std::this_thread::sleep_for(milliseconds(60));
      buttonFor(1, 60);
      std::this_thread::sleep_for(milliseconds(400));
      // A right click further on.
      glide(at(120, 50));
      buttonFor(3, 100);
      std::this_thread::sleep_for(milliseconds(400));
      // A drag: held at one place, moved, let go at another.
      glide(at(30, 36));
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XFlush(d);
      std::this_thread::sleep_for(milliseconds(200));
      glide(at(150, 64));
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XFlush(d);
      std::this_thread::sleep_for(milliseconds(400));
      // The wheel, down and back up.
      for (unsigned button : {5u, 5u, 4u, 4u}) {
        buttonFor(button, 30);
        std::this_thread::sleep_for(milliseconds(200));
      }
      XSync(d, False);
      done = true;
    };
    std::vector<unsigned long> after;
    drive({
        Step{"document open", "", 0, nullptr, "Editor.count() === 0"},
        clickOn("record", ".tb-record", "g_algManager.recording"),
        Step{"the session in xedit", "", 0, [&](int, int) { hand = std::thread(person); }, "true",
             [&] { return done.load(); }},
        Step{"the text settled", "", 0, nullptr, "true",
             [&] {
               std::vector<unsigned long> now = pixelsOf(display.get(), area);
               bool settled = now == after;
               after = std::move(now);
               return settled;
             }},
        stopByTwoEscapes(),
        clickOn("save", ".tb-save", "Editor.dirty === false"),
    });
    if (hand.joinable()) {
      hand.join();
    }
    if (HasFailure()) {
      return {};
    }
    recorded.reset();
    m_saved = readFileOrMissing(m_document);
    std::vector<Replayed> outcomes;
    for (int replay = 1; replay <= replays; ++replay) {
      XClient moved;
      if (!moved.start(display.get(), edit("+320+240"), false)) {
        ADD_FAILURE() << "xedit did not start";
        return outcomes;
      }
      outcomes.push_back(replayOnce(display.get(), textOf(moved), after));
    }
    return outcomes;
  }
};

TEST_F(EditorRecordOnXedit, DISABLED_TheReplayLeavesTheTextAsTheRecordingDid) {
  std::vector<Replayed> replays = recordAndReplay(2);
  ASSERT_FALSE(HasFailure()) << m_saved;
  ASSERT_EQ(replays.size(), 2u);
  for (std::size_t i = 0; i < replays.size(); ++i) {
    EXPECT_EQ(replays[i], Replayed::Right) << "replay " << i + 1 << ": " << nameOf(replays[i]) << "\n"
                                           << m_outputs[i] << "\n" << kindsOf(m_saved);
  }
}

// The xedit session's line of the table of replays (scripts/replay-table
// 5 'XeditTable.*'): one recording replayed twice. Skipped without
// QUENNEL_REPLAY_TABLE.
class XeditTable : public EditorRecordOnXedit {};

TEST_F(XeditTable, OneRecordingReplayedTwice) {
  const char* table = std::getenv("QUENNEL_REPLAY_TABLE");
  if (!table || !*table) {
    GTEST_SKIP() << "QUENNEL_REPLAY_TABLE names no file";
  }
  std::vector<Replayed> replays = recordAndReplay(2);
  addToTheTable(table, "the xedit session\ta person's pace under openbox", replays, m_outputs);
}

// The recordings below start from the calculator as those above do.
class EditorRecordAsPlaced : public EditorRecordSequence {};

// Space pressed first after Record, then a text with a space typed while
// the editor has the keyboard: the toolbar's button never took the focus,
// so neither presses it and the recording goes on. Then 7 + 8 = clicked at
// a quick hand's pace (glide 150 ms, rest 100 ms, press 60 ms); the replay
// clicks them all.
TEST_F(EditorRecordAsPlaced, SpaceAndTypingAfterRecordDoNotEndTheRecording) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  const std::vector<std::size_t> sum = widgetsOf(kSevenPlusEight);
  std::vector<Place> widgets = startTheRecordedCalculator(display.get());
  ASSERT_GT(widgets.size(), sum.back());
  std::vector<OPointBase<int>> targets;
  for (std::size_t key : sum) {
    targets.push_back(middleOf(widgets[key].rect));
  }
  const ORectBase<int> shown = widgets[0].rect;
  const std::vector<unsigned long> before = pixelsOf(display.get(), shown);

  std::atomic<bool> clicked = false;
  std::thread hand;
  auto quickHand = [targets, &clicked] {
    clickKeysAt(Pace{"a quick hand's pace", 150, 100, 60, 0}, targets);
    clicked = true;
  };
  std::vector<unsigned long> after;
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 0"},
      clickOn("record", ".tb-record", "g_algManager.recording"),
      keys("Space first", {KeySpace}, "g_algManager.recording"),
      Step{"a text with a space", "", 0, [](int, int) { typeText("a b"); }, "g_algManager.recording"},
      Step{"7 + 8 = at a quick hand's pace", "", 0, [&](int, int) { hand = std::thread(quickHand); },
           "g_algManager.recording", [&] { return clicked.load(); }},
      Step{"the sum shown", "", 0, nullptr, "g_algManager.recording",
           [&] {
             std::vector<unsigned long> now = pixelsOf(display.get(), shown);
             bool settled = now != before && now == after;
             after = std::move(now);
             return settled;
           }},
      stopByTwoEscapes(),
      clickOn("save", ".tb-save", "Editor.dirty === false"),
  });
  if (hand.joinable()) {
    hand.join();
  }
  ASSERT_FALSE(HasFailure());
  m_recordedCalculator.reset();

  // Space and the typing after it, one typing block, then four clicks, each
  // after a find of its key.
  std::vector<std::string> kinds;
  for (const nlohmann::json& block : savedBlocks()) {
    std::string type = block["type"];
    if (type == "press") {
      type += " " + block["props"]["key"][0].get<std::string>();
    } else if (type == "type") {
      type += " " + block["props"]["text"][0].get<std::string>();
    }
    if (type != "move" && type != "wait") {
      kinds.push_back(type);
    }
  }
  const std::vector<std::string> expected = {"type  a b", "focus", "press LeftMouseButton",
                                             "focus", "press LeftMouseButton", "focus", "press LeftMouseButton",
                                             "focus", "press LeftMouseButton"};
  EXPECT_EQ(kinds, expected) << savedBlocks().dump();
  // What 15 looks like: the + does not change the display, 1 and 5 do.
  const std::vector<unsigned long> byHand =
      shownAfterClicking(display.get(), {calculatorKey(10, 2), calculatorKey(9, 3)});
  ASSERT_FALSE(byHand.empty());
  EXPECT_EQ(after, byHand) << "the recorded calculator does not show 15";
  replayShows(byHand, 2);
}

// The editor held back from the Record click on (its main loop does not run
// while the keys are clicked, as under SIGSTOP): it gets to the clicks all
// at once, later, and still records the gaps between them as they were.
// Two clicks 0.75 s apart are replayed 0.75 s apart, not at once, which
// a program could take for a double click.
TEST_F(EditorRecordAsPlaced, GapsKeepTheirLengthsWhenTheEditorIsHeldBack) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  const std::vector<std::size_t> sum = widgetsOf(kSevenPlusEight);
  // Before each click but the first.
  const std::vector<double> gaps = {0.27, 0.75, 0.27};
  std::vector<Place> widgets = startTheRecordedCalculator(display.get());
  ASSERT_GT(widgets.size(), sum.back());
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 0"},
      clickOn("record", ".tb-record", "g_algManager.recording"),
      clicksWhileTheEditorIsHeldBack("7 + 8 = clicked while the editor is held back", display.get(), widgets, sum,
                                     gaps),
      stopByTwoEscapes(),
      clickOn("save", ".tb-save", "Editor.dirty === false"),
  });
  ASSERT_FALSE(HasFailure());
  m_recordedCalculator.reset();

  // The time the replay takes from one press of the button to the next.
  std::vector<double> recordedGaps;
  double since = -1;
  for (const nlohmann::json& block : savedBlocks()) {
    std::string type = block["type"];
    if (type == "press" && block["props"]["key"][0] == "LeftMouseButton") {
      if (since >= 0) {
        recordedGaps.push_back(since);
      }
      since = 0;
    } else if (since >= 0 && (type == "move" || type == "wait")) {
      since += block["props"]["duration"][0].get<double>();
    }
  }
  ASSERT_EQ(recordedGaps.size(), gaps.size()) << savedBlocks().dump();
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    // A click is a press and its release at once: the gap is the clicks'.
    EXPECT_NEAR(recordedGaps[i], gaps[i], 0.1) << "before click " << i + 2 << "\n" << savedBlocks().dump();
  }
  const std::vector<unsigned long> byHand =
      shownAfterClicking(display.get(), {calculatorKey(10, 2), calculatorKey(9, 3)});
  ASSERT_FALSE(byHand.empty());
  replayShows(byHand, 1);
}

}  // namespace
