#include "qn_recorder/qn_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/data_utils.h"
#include "common/event.h"
#include "cv/finder/image_finder.h"
#include "frame/frame_cpu.h"
#include "image/image.h"
#include "recording_text.h"
#include "support/fake_message.h"
#include "support/json.h"
#include "support/recording_web_interface.h"
#include "window/input.h"

namespace {

// A screen of opaque pixels of random colours, on which every piece of
// more than a few pixels is found in its own place only.
std::shared_ptr<OFrameCpu> noisyScreen(int width, int height, uint32_t seed = 12345) {
  auto screen = std::make_shared<OFrameCpu>(width, height);
  uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      uint8_t* pixel = screen->pixel(x, y);
      pixel[0] = static_cast<uint8_t>(state >> 24);
      pixel[1] = static_cast<uint8_t>(state >> 16);
      pixel[2] = static_cast<uint8_t>(state >> 8);
      pixel[3] = 0xFF;
    }
  }
  return screen;
}

// A copy of the screen with the rectangle painted in one colour, as a
// control looks while the pointer is over it or presses it.
std::shared_ptr<OFrameCpu> repainted(const OFrameCpu& screen, ORectBase<int> rect, uint8_t grey) {
  auto copy = std::make_shared<OFrameCpu>(screen.getWidth(), screen.getHeight());
  for (int y = 0; y < screen.getHeight(); ++y) {
    for (int x = 0; x < screen.getWidth(); ++x) {
      bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
      std::copy_n(screen.pixel(x, y), 4, copy->pixel(x, y));
      if (inside) {
        std::fill_n(copy->pixel(x, y), 3, grey);
      }
    }
  }
  return copy;
}

// The desktop the recorder reads: a clock, a pointer, a US keyboard whose
// Shift makes capitals, and a screen with at most one object on it.
struct FakeDesktop {
  double seconds = 1000;
  OPointBase<int> pointer{0, 0};
  bool pointerReadable = true;
  std::shared_ptr<OFrame> screen;
  bool hasObject = false;
  ORectBase<int> object;
  // How long taking a picture of the screen takes.
  double captureSeconds = 0;
  // Where the program's own window lies, on top of everything.
  ORectBase<int> ownWindow;
  // Objects of their own around points; elsewhere `object` when hasObject.
  std::vector<ORectBase<int>> objects;
  // The X server's clock when `seconds` is 1000, in milliseconds; it has an
  // origin of its own and wraps after 2^32.
  uint32_t serverStart = 123456;

  OQNRecorder::Desktop make() {
    OQNRecorder::Desktop desktop;
    desktop.clock = [this] { return seconds; };
    desktop.serverTime = [this](uint32_t& milliseconds) {
      milliseconds = serverStart + static_cast<uint32_t>(std::lround((seconds - 1000) * 1000));
      return true;
    };
    desktop.pointer = [this](OPointBase<int>& out) {
      out = pointer;
      return pointerReadable;
    };
    desktop.capsLockOn = [] { return false; };
    desktop.keyText = [](OKeyCode key, bool shifted) {
      char c = OInput::keyToChar(key);
      if (shifted && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
      return std::string(1, c);
    };
    desktop.toFramePoint = [](const OPointBase<int>& p) { return p; };
    desktop.captureScreen = [this] {
      seconds += captureSeconds;
      return screen;
    };
    desktop.findObject = [this](const std::shared_ptr<OFrame>&, OPointBase<int> point, ORectBase<int>& out) {
      for (const ORectBase<int>& rect : objects) {
        if (rect.isInside(point)) {
          out = rect;
          return true;
        }
      }
      out = object;
      return hasObject;
    };
    desktop.isOwnWindowAt = [this](OPointBase<int> point) { return ownWindow.isInside(point); };
    desktop.windowsOnTop = [this] {
      std::vector<OQNRecorder::Desktop::ShownWindow> windows;
      if (!ownWindow.isEmpty()) {
        windows.push_back({ownWindow, true});
      }
      return windows;
    };
    return desktop;
  }
};

// One recording: the steps are lines "<seconds> <verb> [<arguments>]":
//   down <Key> / up <Key> / tap <Key> (down, and up 0.05 s later)
//   point <x> <y>   the pointer is there from now on
//   place <x> <y>   the input from now on says it happened there
//   wheel <notches>
//   stop            the page stops the recording
struct Session {
  FakeDesktop desktop;
  RecordingWebInterface page;
  OWebInterfaceBase* pageHost = &page;
  OQNAppData::InputManager registry;
  std::unique_ptr<OQNRecorder> recorder;
  std::string context;

  void start(uint32_t level) {
    desktop.serverStart = serverStart;
    recorder = std::make_unique<OQNRecorder>(pageHost, level, &registry, context, desktop.make());
  }

  // The X server's clock at the recording's start, in milliseconds; it
  // has an origin of its own and wraps after 2^32.
  uint32_t serverStart = 123456;
  // Where the input says it happened; none: it says nothing.
  std::optional<OPointBase<int>> place;

  // An input that comes while the recorder is still busy is handled when it
  // is done: the clock never goes back. It carries the server's time stamp
  // of the moment it happened.
  void send(double t, int type, int key, float wheel = 0) {
    desktop.seconds = std::max(desktop.seconds, 1000 + t);
    FakeMessage message(type, key, wheel);
    message.setEventTime(serverStart + static_cast<uint32_t>(std::lround(t * 1000)));
    if (place) {
      message.setPosition(*place);
    }
    registry.dispatch(0, message);
  }

  void play(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      std::istringstream in(step);
      double t = 0;
      std::string verb, a, b;
      in >> t >> verb >> a >> b;
      if (verb == "down" || verb == "up" || verb == "tap") {
        OKeyCode key = OInput::nameToKey(a);
        ASSERT_TRUE(key != KeyUnknown || a == "Unknown") << step;
        if (verb != "up") {
          send(t, MessageDown, key);
        }
        if (verb != "down") {
          send(verb == "tap" ? t + 0.05 : t, MessageUp, key);
        }
      } else if (verb == "point") {
        desktop.pointer = {std::stoi(a), std::stoi(b)};
      } else if (verb == "place") {
        place = OPointBase<int>{std::stoi(a), std::stoi(b)};
      } else if (verb == "wheel") {
        send(t, MessageWheel, KeyUnknown, std::stof(a));
      } else if (verb == "move") {
        send(t, MessageMouseMove, KeyUnknown);
      } else if (verb == "stop") {
        desktop.seconds = 1000 + t;
        recorder->finish(OQNRecorder::EndedBy::Page);
      } else {
        FAIL() << "unknown step " << step;
      }
    }
  }

  // The JSON text of the one recording the page got.
  std::string recordingJson() const {
    auto statements = page.statements();
    if (statements.size() != 1) {
      ADD_FAILURE() << statements.size() << " statements";
      return {};
    }
    std::string json = ::recordingJson(statements[0]);
    EXPECT_FALSE(json.empty()) << statements[0];
    return json;
  }

  // The pictures of the recording's focus blocks, in order; null for one
  // that does not load.
  std::vector<std::shared_ptr<OFrame>> pictures() const {
    std::vector<std::shared_ptr<OFrame>> out;
    OVariant recording = fromJson(recordingJson().c_str());
    const OVariant& children = recording.get("children");
    for (int64_t i = 0; children.has(i); ++i) {
      if (children.get(i).get("type").getString() == "focus") {
        const std::string prefix = "data:image/png;base64, ";
        std::string area = children.get(i).get("props").get("area").get(0).getString();
        std::vector<uint8_t> png;
        bool decoded = area.rfind(prefix, 0) == 0 && ODataUtils::decodeBase64(area.c_str() + prefix.size(), png);
        out.push_back(decoded ? OImage::loadFromMemory(png, ".png") : nullptr);
      }
    }
    return out;
  }

  // The picture of the recording's first focus block; null when there is none.
  std::shared_ptr<OFrame> firstPicture() const {
    std::vector<std::shared_ptr<OFrame>> all = pictures();
    return all.empty() ? nullptr : all.front();
  }

  // Each block of the recording in short: "press A", "type abc",
  // "wait 0.50", "move 10,0 2.00", "move @1 0.50", "wheel 3.00 0.20",
  // "focus #1".
  std::vector<std::string> blocks() const {
    OVariant recording = fromJson(recordingJson().c_str());
    std::vector<std::string> out;
    const OVariant& children = recording.get("children");
    for (int64_t i = 0; children.has(i); ++i) {
      const OVariant& block = children.get(i);
      const OVariant& props = block.get("props");
      std::string type = block.get("type").getString();
      auto number = [&](const char* name) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", props.get(name).get(0).toDouble());
        return std::string(text);
      };
      std::string line = type;
      if (type == "press" || type == "hold" || type == "release") {
        line += " " + props.get("key").get(0).getString();
      } else if (type == "type") {
        line += " " + props.get("text").get(0).getString();
      } else if (type == "wait") {
        line += " " + number("duration");
      } else if (type == "wheel") {
        line += " " + number("delta") + " " + number("duration");
      } else if (type == "move") {
        const OVariant& position = props.get("position");
        if (position.get(1).toBool()) {
          line += " " + std::to_string(position.get(0).get(0).toInt()) + "," +
                  std::to_string(position.get(0).get(1).toInt());
        } else {
          line += " @" + std::to_string(position.get(0).toInt());
        }
        line += " " + number("duration");
      } else if (type == "focus") {
        line += " #" + std::to_string(block.get("id").toInt());
        EXPECT_EQ(props.get("area").get(0).getString().rfind("data:image/png;base64, iVBOR", 0), 0u);
      }
      out.push_back(line);
    }
    return out;
  }
};

struct RecordingCase {
  const char* why;
  uint32_t level;
  std::vector<std::string> steps;
  std::vector<std::string> blocks;
};

void PrintTo(const RecordingCase& c, std::ostream* out) { *out << c.why; }

class RecorderFolding : public testing::TestWithParam<RecordingCase> {};

TEST_P(RecorderFolding, EventsBecomeTheseBlocks) {
  const RecordingCase& c = GetParam();
  Session session;
  session.start(c.level);
  session.play(c.steps);
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), c.blocks) << c.why;
}

// Every recording starts with a move: the first pointer position always
// counts as one.
INSTANTIATE_TEST_SUITE_P(
    Levels, RecorderFolding,
    testing::Values(
        RecordingCase{"level 1: a key let go within 0.3 s is one press",
                      1,
                      {"0.5 tap F1"},
                      {"move 0,0 0.50", "press F1"}},
        RecordingCase{"level 1: a key held longer is a hold, a wait and a release",
                      1,
                      {"0.5 down F1", "1.0 up F1"},
                      {"move 0,0 0.50", "hold F1", "wait 0.50", "release F1"}},
        RecordingCase{"level 1: the repeats of a held key are one hold",
                      1,
                      {"0.5 down F1", "0.8 down F1", "0.9 down F1", "1.0 up F1"},
                      {"move 0,0 0.50", "hold F1", "wait 0.50", "release F1"}},
        RecordingCase{"level 1: characters with pauses under 1.5 s are one typing block",
                      1,
                      {"0.5 tap A", "1.0 tap B", "1.4 tap C"},
                      {"move 0,0 0.50", "type abc"}},
        RecordingCase{"level 1: a long pause between characters ends up after the block",
                      1,
                      {"0.5 tap A", "5.5 tap B"},
                      {"move 0,0 0.50", "type ab", "wait 5.00"}},
        RecordingCase{"level 1: a slow key's release joins the group",
                      1,
                      {"0.5 down A", "1.0 up A", "1.2 tap B"},
                      {"move 0,0 0.50", "type ab"}},
        RecordingCase{"level 1: Shift around the typing and a character after it vanish",
                      1,
                      {"0.5 down LeftShift", "1.0 tap A", "1.25 tap B", "1.5 up LeftShift", "1.7 tap C"},
                      {"move 0,0 0.50", "type ABc"}},
        RecordingCase{"level 1: with nothing typed after it, the Shift hold and release stay",
                      1,
                      {"0.5 down RightShift", "1.0 tap A", "1.25 tap B", "1.5 up RightShift"},
                      {"move 0,0 0.50", "hold RightShift", "type AB", "release RightShift"}},
        RecordingCase{"level 1: Shift tapped within the typing vanishes",
                      1,
                      {"0.5 tap A", "1.0 down RightShift", "1.1 tap B", "1.2 up RightShift", "1.4 tap C"},
                      {"move 0,0 0.50", "type aBc"}},
        RecordingCase{"level 1: Shift held long within the typing vanishes",
                      1,
                      {"0.5 tap A", "1.0 down RightShift", "1.1 tap B", "1.6 up RightShift", "1.8 tap C"},
                      {"move 0,0 0.50", "type aBc"}},
        RecordingCase{"level 1: no typing block while Ctrl is down",
                      1,
                      {"0.5 down LeftCtrl", "1.0 tap C", "1.2 tap V", "1.6 up LeftCtrl"},
                      {"move 0,0 0.50", "hold LeftCtrl", "wait 0.50", "press C", "press V", "wait 0.40",
                       "release LeftCtrl"}},
        RecordingCase{"level 1: a pointer move under 10 pixels adds no move",
                      1,
                      {"0.5 tap F1", "1.0 point 9 0", "1.0 tap F2"},
                      {"move 0,0 0.50", "press F1", "wait 0.50", "press F2"}},
        RecordingCase{"level 1: a move of 10 pixels lasts at most 2 s, the time before is a wait",
                      1,
                      {"0.5 tap F1", "10.0 point 6 8", "10.0 tap F2"},
                      {"move 0,0 0.50", "press F1", "wait 7.50", "move 6,8 2.00", "press F2"}},
        RecordingCase{"level 1: a move after a short gap starts at the last event",
                      1,
                      {"0.5 tap F1", "1.5 point 100 200", "1.5 tap LeftMouseButton"},
                      {"move 0,0 0.50", "press F1", "move 100,200 1.00", "press LeftMouseButton"}},
        RecordingCase{"level 1: a wheel turn sums its notches, fractions too",
                      1,
                      {"0.5 wheel 1", "0.6 wheel 1", "0.7 wheel 0.5", "0.8 wheel 0.5"},
                      {"move 0,0 0.50", "wheel 3.00 0.30"}},
        RecordingCase{"level 1: the key table's unknown key writes no block",
                      1,
                      {"0.5 tap Unknown", "1.0 tap F1"},
                      {"move 0,0 0.50", "wait 0.50", "press F1"}},
        RecordingCase{"level 1: pointer moves alone record nothing",
                      1,
                      {"0.5 tap F1", "0.7 point 500 500", "0.7 move"},
                      {"move 0,0 0.50", "press F1"}},
        RecordingCase{"level 0: every action after no move has a wait before it, even of 0 s",
                      0,
                      {"0.5 tap F1", "0.55 down F2", "0.55 up F2", "0.6 point 1 0", "0.6 tap F3"},
                      {"move 0,0 0.50", "hold F1", "wait 0.05", "release F1", "wait 0.00", "hold F2",
                       "wait 0.00", "release F2", "move 1,0 0.05", "hold F3", "wait 0.05", "release F3"}},
        RecordingCase{"level 0: characters are not grouped, two Escapes do not end",
                      0,
                      {"0.5 down A", "0.5 down B", "0.6 tap Escape", "0.7 tap Escape"},
                      {"move 0,0 0.50", "hold A", "wait 0.00", "hold B", "wait 0.10", "hold Escape",
                       "wait 0.05", "release Escape", "wait 0.05", "hold Escape", "wait 0.05",
                       "release Escape"}}),
    [](const testing::TestParamInfo<RecordingCase>& info) { return "Case" + std::to_string(info.index); });

TEST(Recorder, TwoEscapeTapsEndTheRecordingWithoutEitherEscape) {
  Session session;
  session.start(1);
  session.play({"0.5 tap F1", "1.0 tap Escape", "1.2 tap Escape"});
  ASSERT_EQ(session.page.statements().size(), 1u);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"move 0,0 0.50", "press F1", "wait 0.50"}));
  // The registry dropped it after that pass; a later finish sends nothing.
  EXPECT_FALSE(session.registry.has(session.recorder.get()));
  session.recorder->finish(OQNRecorder::EndedBy::Page);
  EXPECT_EQ(session.page.statements().size(), 1u);
}

// Escape tapped twice with a modifier held (Shift+Escape, Escape, a Shift
// let go between the taps or after them) ends the recording holding no
// key: a modifier held with the taps goes with them, one pressed and let go
// before stays as it was.
TEST(Recorder, TwoEscapeTapsWithAModifierLeaveNoKeyHeld) {
  struct Case {
    std::vector<std::string> steps;
    std::vector<std::string> blocks;
    const char* why;
  };
  const Case cases[] = {
      {{"0.5 tap F1", "1.0 down LeftShift", "1.5 tap Escape", "1.7 tap Escape"},
       {"move 0,0 0.50", "press F1", "wait 1.00"},
       "Shift held through both taps"},
      {{"0.5 tap F1", "1.0 down LeftShift", "1.5 tap Escape", "1.6 up LeftShift", "1.7 tap Escape"},
       {"move 0,0 0.50", "press F1", "wait 1.00"},
       "Shift let go between the taps"},
      {{"0.5 tap F1", "1.0 down LeftCtrl", "1.5 tap Escape", "1.7 tap Escape"},
       {"move 0,0 0.50", "press F1", "wait 1.00"},
       "Ctrl held through both taps"},
      {{"0.5 down LeftShift", "1.0 up LeftShift", "1.5 tap Escape", "1.7 tap Escape"},
       {"move 0,0 0.50", "hold LeftShift", "wait 0.50", "release LeftShift", "wait 0.50"},
       "a Shift held and let go before stays"},
  };
  for (const Case& c : cases) {
    Session session;
    session.start(1);
    session.play(c.steps);
    ASSERT_EQ(session.page.statements().size(), 1u) << c.why;
    EXPECT_EQ(session.blocks(), c.blocks) << c.why;
    EXPECT_FALSE(session.registry.has(session.recorder.get())) << c.why;
  }
}

// Started and stopped from the toolbar with nothing between: the way to
// the stop button and the time it took are no recording.
TEST(Recorder, ARecordingOfNothingHoldsNothing) {
  for (uint32_t level : {1u, 2u}) {
    Session session;
    session.desktop.ownWindow = {250, 350, 400, 450};
    session.desktop.pointer = {260, 360};
    session.desktop.screen = noisyScreen(500, 500);
    session.start(level);
    session.play({"1.0 point 300 400", "2.5 tap LeftMouseButton", "2.6 stop"});
    EXPECT_EQ(session.blocks(), std::vector<std::string>{}) << "level " << level;
  }
}

// Frames for an observer that never come; it notes when the observer stops it.
class SilentFrames final : public OSynchronizerBase {
 public:
  explicit SilentFrames(std::shared_ptr<std::atomic<bool>> stopped) : m_stopped(std::move(stopped)) {}
  bool getFrame(std::shared_ptr<OFrame>&, unsigned timeoutMs) override {
    m_stop.wait(std::min(timeoutMs, 50u));
    return false;
  }
  void stop() override {
    m_stop.set();
    m_stopped->store(true);
  }

 private:
  OEvent m_stop;
  std::shared_ptr<std::atomic<bool>> m_stopped;
};

// The observer watches the screen only while the recording goes on: it
// stops when the recording ends, however it ends, not when the recorder
// goes some time later.
TEST(Recorder, TheObserverStopsWhenTheRecordingEnds) {
  for (const char* end : {"1.2 tap Escape", "1.2 stop"}) {
    Session session;
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    session.desktop.screen = std::make_shared<OFrameCpu>(64, 64);
    OQNRecorder::Desktop desktop = session.desktop.make();
    desktop.startObserver = [stopped] {
      return std::make_unique<OQNDesktopObserver>(std::chrono::steady_clock::now(), OQNDesktopObserver::Options{},
                                                  std::make_unique<SilentFrames>(stopped));
    };
    session.recorder = std::make_unique<OQNRecorder>(session.pageHost, 2, &session.registry, "", std::move(desktop));
    session.play({"0.5 tap F1", "1.0 tap Escape"});
    EXPECT_FALSE(stopped->load()) << end;
    session.play({end});
    EXPECT_EQ(session.page.statements().size(), 1u) << end;
    EXPECT_TRUE(stopped->load()) << end;
  }
}

TEST(Recorder, StoppingFromThePageDropsTheClickOnTheStopButtonButNotTheMoveToIt) {
  for (const char* last : {"1.0 tap LeftMouseButton", "1.0 down LeftMouseButton"}) {
    Session session;
    session.start(1);
    session.play({"0.5 tap F1", "1.0 point 300 400", last, "1.1 stop"});
    EXPECT_EQ(session.blocks(), (std::vector<std::string>{"move 0,0 0.50", "press F1", "move 300,400 0.50"}))
        << last;
  }
}

TEST(Recorder, TheCallCarriesTheRecordingAndTheEscapedContext) {
  struct Case {
    std::string context;
    std::string ending;
  };
  for (const Case& c : {Case{"", "]}');\n"}, Case{"ctx 1", "]}', 'ctx 1');\n"},
                        Case{"it's \"x\"", "]}', 'it\\'s \\\"x\\\"');\n"}}) {
    Session session;
    session.context = c.context;
    session.start(1);
    session.play({"0.5 tap Enter"});
    session.recorder->finish(OQNRecorder::EndedBy::Escape);
    auto statements = session.page.statements();
    ASSERT_EQ(statements.size(), 1u);
    const std::string& code = statements[0];
    EXPECT_EQ(code.rfind("g_algManager.onRecordFinished('{\\\"children\\\": [{\\\"type\\\":\\\"move\\\"", 0), 0u)
        << code;
    EXPECT_NE(code.find("{\\\"type\\\":\\\"press\\\",\\\"props\\\":{\\\"key\\\": [\\\"Enter\\\",true]},"
                        "\\\"children\\\": []}]}'"),
              std::string::npos)
        << code;
    ASSERT_GE(code.size(), c.ending.size());
    EXPECT_EQ(code.substr(code.size() - c.ending.size()), c.ending) << code;
  }
}

TEST(Recorder, DeletedWithoutFinishItSendsNothingAndLeavesTheRegistry) {
  Session session;
  session.start(1);
  EXPECT_TRUE(session.registry.has(session.recorder.get()));
  session.play({"0.5 tap F1"});
  OQNRecorder* recorder = session.recorder.get();
  session.recorder.reset();
  EXPECT_FALSE(session.registry.has(recorder));
  EXPECT_TRUE(session.page.statements().empty());
}

TEST(Recorder, AnUnreadablePointerCountsAsTheScreensCorner) {
  Session session;
  session.desktop.pointer = {500, 500};
  session.desktop.pointerReadable = false;
  session.start(1);
  session.play({"0.5 tap F1"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"move 0,0 0.50", "press F1"}));
}

// Clicks 60 ms apart that the recorder gets to only after the hand has gone
// on (the program was busy or stopped): each is placed where it happened,
// and a key where the last mouse input was, not where the pointer is now.
TEST(Recorder, InputHandledLateKeepsThePlaceWhereItHappened) {
  Session session;
  session.desktop.pointer = {900, 900};
  session.start(1);
  session.play({"0.5 place 100 100", "0.5 move", "0.5 tap LeftMouseButton", "0.56 place 300 100", "0.56 move",
                "0.56 tap LeftMouseButton", "0.62 tap F1"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"move 100,100 0.50", "press LeftMouseButton", "move 300,100 0.06",
                                                        "press LeftMouseButton", "press F1"}));
}

TEST(Recorder, TheProgramsOwnInjectedInputIsNotRecorded) {
  Session session;
  session.start(1);
  session.play({"0.5 tap F1"});
  {
    OInput::OwnInjection mark;
    session.desktop.seconds = 1001;
    FakeMessage down(MessageDown, KeyF5, 0, true), up(MessageUp, KeyF5, 0, true);
    session.registry.dispatch(0, down);
    session.registry.dispatch(0, up);
  }
  // The user's own input in the same moment still counts.
  session.play({"1.0 tap F2"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"move 0,0 0.50", "press F1", "wait 0.50", "press F2"}));
}

// Level 2 takes a picture of the object under the pointer before the move
// to it, when the object is neither too small, too large nor too long, and
// of the surroundings of the point otherwise (its size is another test's).
TEST(Recorder, Level2FocusesOnObjectsOfFittingSize) {
  struct Case {
    const char* why;
    ORectBase<int> object;
    bool found;
    std::vector<std::string> blocks;
  };
  const std::vector<std::string> focused{"move 0,0 0.50", "press F1", "focus #1", "move @1 0.50",
                                         "press LeftMouseButton"};
  for (const Case& c : {
           Case{"30 x 30 around the point", {100, 100, 130, 130}, true, focused},
           Case{"the point on the object's edge", {115, 115, 145, 145}, true, focused},
           Case{"10 x 10: area 100 is the least", {110, 110, 120, 120}, true, focused},
           Case{"200 x 200: area above 10000", {0, 0, 200, 200}, true, focused},
           Case{"90 x 10: longer side 9 times the shorter", {100, 110, 190, 120}, true, focused},
           Case{"the point outside the object", {0, 0, 30, 30}, true, focused},
           Case{"the point 5 pixels beside the object, as between two words of a text", {120, 100, 150, 130}, true,
                focused},
           Case{"no object found", {100, 100, 130, 130}, false, focused},
       }) {
    Session session;
    session.desktop.screen = noisyScreen(300, 300);
    session.desktop.object = c.object;
    session.desktop.hasObject = c.found;
    session.start(2);
    session.desktop.hasObject = false;  // the first move, to the corner
    session.play({"0.5 tap F1"});
    session.desktop.hasObject = c.found;
    session.play({"1.0 point 115 115", "1.0 tap LeftMouseButton"});
    session.recorder->finish(OQNRecorder::EndedBy::Escape);
    EXPECT_EQ(session.blocks(), c.blocks) << c.why;
  }
}

// Where the focus step, which leads to the centre of the first place the
// picture is found, takes the pointer on this screen; false when nowhere.
bool replayedPoint(const std::shared_ptr<OFrame>& picture, OFrame& screen, OPointBase<float>& point) {
  std::vector<OPointBase<int>> found = OImageFinder::findPattern(screen, *picture);
  if (found.empty()) {
    return false;
  }
  point = {found[0].x + picture->getWidth() * 0.5f, found[0].y + picture->getHeight() * 0.5f};
  return true;
}

// The picture leads back to the point clicked, not to the middle of the
// object around it, which can hold the clicked control's neighbours too;
// at the screen's edge it is narrowed to keep the point in its middle. A
// picture that would be found elsewhere first is not taken.
TEST(Recorder, Level2PicturesAreCentredOnThePointClicked) {
  struct Case {
    const char* why;
    bool noisy;
    ORectBase<int> object;
    OPointBase<int> point;
    int width, height;  // of the picture; 0: a plain move
  };
  for (const Case& c : {
           Case{"an object whose middle is not the point", true, {100, 100, 130, 130}, {122, 108}, 30, 30},
           Case{"an odd size grows to an even one", true, {100, 100, 131, 121}, {110, 110}, 32, 22},
           Case{"near the left edge", true, {0, 100, 30, 130}, {4, 115}, 8, 30},
           Case{"near the bottom edge", true, {100, 280, 130, 300}, {115, 297}, 30, 6},
           Case{"one colour: found first in the corner", false, {100, 100, 130, 130}, {115, 115}, 0, 0},
       }) {
    Session session;
    session.desktop.screen = c.noisy ? noisyScreen(300, 300) : std::make_shared<OFrameCpu>(300, 300);
    session.desktop.object = c.object;
    session.desktop.hasObject = true;
    session.start(2);
    session.play({"0.5 point " + std::to_string(c.point.x) + " " + std::to_string(c.point.y),
                  "0.5 tap LeftMouseButton"});
    session.recorder->finish(OQNRecorder::EndedBy::Escape);
    std::shared_ptr<OFrame> picture = session.firstPicture();
    if (c.width == 0) {
      // Only the check of the place that the click keeps.
      OVariant recording = fromJson(session.recordingJson().c_str());
      EXPECT_TRUE(recording.get("children").get(0).get("props").has("place")) << c.why;
      continue;
    }
    ASSERT_NE(picture, nullptr) << c.why;
    EXPECT_EQ(picture->getWidth(), c.width) << c.why;
    EXPECT_EQ(picture->getHeight(), c.height) << c.why;
    OPointBase<float> replayed;
    ASSERT_TRUE(replayedPoint(picture, *session.desktop.screen, replayed)) << c.why;
    EXPECT_EQ(replayed.x, c.point.x) << c.why;
    EXPECT_EQ(replayed.y, c.point.y) << c.why;
  }
}

// How many pixels of the picture's rectangle are transparent.
int transparentPixelsIn(const std::shared_ptr<OFrame>& picture, ORectBase<int> rect) {
  auto cpu = std::dynamic_pointer_cast<OFrameCpu>(OFrame::toCpu(picture));
  int count = 0;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) {
      count += cpu->pixel(x, y)[3] == 0 ? 1 : 0;
    }
  }
  return count;
}

// A control drawn otherwise while the pointer is over it and otherwise
// again while pressed: the picture shows it whole as it looked before the
// pointer came, which is how the replay, with the pointer elsewhere, finds
// it. Whether the pointer glided there and rested or jumped there from
// where it was when the recording started and clicked at once. A click
// let go at once on a control whose window closes as the button goes up
// (a dialog's button) can leave the recorder nothing of it on the screen
// by the time it handles the press: the look before shows it.
TEST(Recorder, Level2PicturesShowTheControlInItsUsualLook) {
  struct Case {
    const char* why;
    std::vector<std::string> before;  // on the usual screen
    std::vector<std::string> onto;    // on the screen with the control hovered
    std::vector<std::string> click;   // on the screen with it pressed
    // The control's window is gone by the time the press is handled, or
    // already as the pointer's arrival is handled.
    enum { Stays, GoneAtPress, GoneOnArrival } gone = Stays;
  };
  const ORectBase<int> control{105, 105, 125, 125};
  std::shared_ptr<OFrameCpu> usual = noisyScreen(300, 300);
  std::shared_ptr<OFrameCpu> hovered = repainted(*usual, {103, 103, 127, 127}, 0x40);
  std::shared_ptr<OFrameCpu> pressed = repainted(*hovered, control, 0xF0);
  // The background where the window was, beyond the largest picture the
  // recorder would cut around the point.
  std::shared_ptr<OFrameCpu> gone = repainted(*usual, {40, 40, 190, 190}, 0x20);
  for (const Case& c : {
           Case{"glided and rested", {"0.2 point 10 250", "0.2 move"}, {"0.5 point 115 115", "0.5 move"},
                {"0.7 tap LeftMouseButton"}},
           Case{"jumped and clicked at once", {}, {"0.5 point 115 115", "0.5 move"}, {"0.55 tap LeftMouseButton"}},
           Case{"jumped and clicked before a look", {}, {"0.05 point 115 115", "0.05 move"},
                {"0.05 tap LeftMouseButton"}},
           Case{"jumped and clicked at once, the window gone before a look", {}, {"0.5 point 115 115"},
                {"0.5 tap LeftMouseButton"}, Case::GoneAtPress},
           Case{"jumped and clicked at once, the window gone in the look as the pointer came", {},
                {"0.5 point 115 115", "0.5 move"}, {"0.55 tap LeftMouseButton"}, Case::GoneOnArrival},
       }) {
    Session session;
    session.desktop.pointer = {10, 250};
    session.desktop.screen = usual;
    session.desktop.object = {100, 100, 130, 130};
    session.desktop.hasObject = true;
    session.start(2);
    session.play(c.before);
    session.desktop.screen = c.gone == Case::GoneOnArrival ? gone : hovered;
    session.play(c.onto);
    session.desktop.screen = c.gone != Case::Stays ? gone : pressed;
    session.play(c.click);
    session.recorder->finish(OQNRecorder::EndedBy::Escape);
    std::shared_ptr<OFrame> picture = session.firstPicture();
    ASSERT_NE(picture, nullptr) << c.why;
    EXPECT_EQ(transparentPixelsIn(picture, {0, 0, 30, 30}), 0) << c.why;
    OPointBase<float> replayed;
    ASSERT_TRUE(replayedPoint(picture, *usual, replayed)) << c.why;
    EXPECT_EQ(replayed.x, 115) << c.why;
    EXPECT_EQ(replayed.y, 115) << c.why;
  }
}

// Keys alike among which the picture of one takes in its neighbours, or
// the program's own window beside it, clicked at a person's pace: each key
// a glide, a rest and a press. A key lights up while the pointer is over it
// and turns dark while pressed. Each picture shows its key in its usual
// look, and leaves out what may look otherwise at the replay: the key
// clicked before, over which the pointer rests as the next is looked for,
// and the program's own window, which the replay runs without.
TEST(Recorder, Level2PicturesAtAPersonsPaceLeaveOutWhatChanged) {
  const ORectBase<int> first{100, 100, 130, 130};
  const ORectBase<int> second{135, 100, 165, 130};
  const ORectBase<int> own{0, 0, 95, 300};
  std::shared_ptr<OFrameCpu> usual = noisyScreen(300, 300);
  for (const ORectBase<int>& key : {first, second, ORectBase<int>{170, 100, 200, 130}}) {
    usual = repainted(*usual, key, 0xFF);
  }
  auto lit = [&](const ORectBase<int>& key) { return repainted(*usual, key, 0xC0); };
  auto dark = [&](const ORectBase<int>& key) { return repainted(*usual, key, 0x00); };
  struct Case {
    const char* why;
    bool ownWindow;
  };
  for (const Case& c : {Case{"beside another program", false}, Case{"beside the program's own window", true}}) {
    Session session;
    session.desktop.pointer = {10, 250};
    session.desktop.screen = usual;
    session.desktop.objects = {first, second};
    if (c.ownWindow) {
      session.desktop.ownWindow = own;
    }
    session.start(2);
    // To the first key and click it; the glide to the second, which leaves
    // the first as the pointer goes off it.
    session.play({"0.1 point 60 180", "0.1 move"});
    session.desktop.screen = lit(first);
    session.play({"0.2 point 115 115", "0.2 move"});
    session.desktop.screen = dark(first);
    session.play({"0.5 down LeftMouseButton"});
    session.desktop.screen = lit(first);
    session.play({"0.6 up LeftMouseButton", "0.7 point 124 115", "0.7 move"});
    session.desktop.screen = usual;
    session.play({"0.8 point 133 115", "0.8 move"});
    session.desktop.screen = lit(second);
    session.play({"0.9 point 141 115", "0.9 move", "1.0 point 150 115", "1.0 move"});
    session.desktop.screen = dark(second);
    session.play({"1.3 down LeftMouseButton"});
    session.desktop.screen = lit(second);
    session.play({"1.4 up LeftMouseButton"});
    session.recorder->finish(OQNRecorder::EndedBy::Escape);
    std::vector<std::shared_ptr<OFrame>> pictures = session.pictures();
    ASSERT_EQ(pictures.size(), 2u) << c.why;
    // The replay runs without the program's window, and with the pointer
    // resting on the key clicked before.
    std::shared_ptr<OFrameCpu> withoutOwn = repainted(*usual, own, 0x20);
    const struct {
      const char* look;
      std::shared_ptr<OFrameCpu> screen;
      std::shared_ptr<OFrame> picture;
      OPointBase<int> point;
    } replays[] = {
        {"the first key, usual", usual, pictures[0], {115, 115}},
        {"the first key, the program gone", withoutOwn, pictures[0], {115, 115}},
        {"the second key, usual", usual, pictures[1], {150, 115}},
        {"the second key, the first lit", lit(first), pictures[1], {150, 115}},
        {"the second key, the program gone", repainted(*withoutOwn, first, 0xC0), pictures[1], {150, 115}},
    };
    for (const auto& replay : replays) {
      if (!c.ownWindow && replay.screen != usual && replay.picture == pictures[0]) {
        continue;
      }
      ASSERT_NE(replay.picture, nullptr) << c.why << ", " << replay.look;
      // The key itself is all there, in the middle of its picture.
      const int left = replay.picture->getWidth() / 2 - 15;
      const int top = replay.picture->getHeight() / 2 - 15;
      EXPECT_EQ(transparentPixelsIn(replay.picture, {left, top, left + 30, top + 30}), 0)
          << c.why << ", " << replay.look;
      OPointBase<float> replayed;
      if (!replayedPoint(replay.picture, *replay.screen, replayed)) {
        ADD_FAILURE() << "not found: " << c.why << ", " << replay.look;
        continue;
      }
      EXPECT_EQ(replayed.x, replay.point.x) << c.why << ", " << replay.look;
      EXPECT_EQ(replayed.y, replay.point.y) << c.why << ", " << replay.look;
    }
  }
}

// A key drawn all otherwise while pressed (inverted) among keys that look
// alike: what stays of it once the change is left out is found at every
// key, so the picture takes in more of the key's surroundings.
TEST(Recorder, Level2PicturesOfAControlLikeItsNeighboursTakeInItsSurroundings) {
  std::shared_ptr<OFrameCpu> usual = noisyScreen(300, 300);
  for (int left : {40, 100, 160, 220}) {
    usual = repainted(*usual, {left, 100, left + 30, 130}, 0xFF);
  }
  std::shared_ptr<OFrameCpu> pressed = repainted(*usual, {100, 100, 130, 130}, 0x00);
  Session session;
  session.desktop.pointer = {10, 250};
  session.desktop.screen = usual;
  session.desktop.object = {100, 100, 130, 130};
  session.desktop.hasObject = true;
  session.start(2);
  session.desktop.screen = pressed;
  session.play({"0.5 point 115 115", "0.5 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  std::shared_ptr<OFrame> picture = session.firstPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_GT(picture->getWidth(), 30);
  OPointBase<float> replayed;
  ASSERT_TRUE(replayedPoint(picture, *usual, replayed));
  EXPECT_EQ(replayed.x, 115);
  EXPECT_EQ(replayed.y, 115);
}

// The replay looks for the picture of a click right after the click
// before, when the program may not yet show what that click changed: a
// right click in a text that extends the selection over the word clicked
// next. Pictured as the recording saw it, highlighted, the word is not
// found on the screen that still shows it plain. What the click before
// changed is left out, on the control too, where something of the
// control stays without it; a control that the click before brought (a
// dialog's button) is pictured as it shows, since nothing else of it is.
TEST(Recorder, Level2PicturesLeaveOutWhatTheClickBeforeChanged) {
  // A word, and a second one just beside it, the pointer never well away
  // from the first.
  const ORectBase<int> word{100, 100, 160, 116};
  const ORectBase<int> beside{162, 100, 176, 116};
  std::shared_ptr<OFrameCpu> usual = noisyScreen(300, 300);
  struct Case {
    const char* why;
    ORectBase<int> changed;
    // Whether the replay may find the word on the screen before the click.
    bool plainToo;
  };
  for (const Case& c : {
           Case{"the selection extended over the word's right half", {130, 100, 176, 116}, true},
           Case{"the word brought by the click before", word, false},
       }) {
    std::shared_ptr<OFrameCpu> after = repainted(*usual, c.changed, 0x00);
    Session session;
    session.desktop.pointer = {168, 108};
    session.desktop.screen = usual;
    session.desktop.objects = {word, beside};
    session.start(2);
    session.play({"0.5 tap RightMouseButton"});
    session.desktop.screen = after;
    session.play({"1.0 point 130 108", "1.0 move", "1.3 tap LeftMouseButton"});
    session.recorder->finish(OQNRecorder::EndedBy::Escape);
    std::vector<std::shared_ptr<OFrame>> pictures = session.pictures();
    ASSERT_EQ(pictures.size(), 2u) << c.why << testing::PrintToString(session.blocks());
    const struct {
      const char* look;
      std::shared_ptr<OFrameCpu> screen;
    } replays[] = {{"as the click left it", after}, {"before the program showed the click", usual}};
    for (const auto& [look, screen] : replays) {
      if (screen == usual && !c.plainToo) {
        continue;
      }
      OPointBase<float> replayed;
      ASSERT_TRUE(replayedPoint(pictures[1], *screen, replayed)) << c.why << ", " << look;
      EXPECT_EQ(replayed.x, 130) << c.why << ", " << look;
      EXPECT_EQ(replayed.y, 108) << c.why << ", " << look;
    }
  }
}

// The program's own windows (the editor's toolbar, where the pointer is as
// a recording starts and where it goes to stop it) are never pictured: the
// replay would not find them as they were. A move there stays a position.
TEST(Recorder, Level2MovesOntoTheProgramsOwnWindowsArePlain) {
  struct Case {
    const char* why;
    std::vector<std::string> steps;
    std::vector<std::string> blocks;
  };
  for (const Case& c : {
           Case{"a first key with the pointer still on the toolbar", {"0.5 tap F1", "1.1 stop"},
                {"move 115,115 0.50", "press F1"}},
           Case{"the move to the stop button",
                {"0.5 point 10 250", "0.5 tap F1", "1.0 point 115 115", "1.0 tap LeftMouseButton", "1.1 stop"},
                {"focus #1", "move @1 0.50", "press F1", "move 115,115 0.50"}},
       }) {
    Session session;
    session.desktop.pointer = {115, 115};
    session.desktop.screen = noisyScreen(300, 300);
    session.desktop.object = {100, 100, 130, 130};
    session.desktop.hasObject = true;
    session.desktop.ownWindow = {90, 90, 140, 140};
    session.start(2);
    session.play(c.steps);
    EXPECT_EQ(session.blocks(), c.blocks) << c.why;
  }
}

// Keys alike in a row, each key white: the picture of a key among them
// takes in its surroundings to be found there alone.
std::shared_ptr<OFrameCpu> keysInARow(uint32_t seed = 12345) {
  std::shared_ptr<OFrameCpu> screen = noisyScreen(300, 300, seed);
  for (int left : {40, 100, 160, 220}) {
    screen = repainted(*screen, {left, 100, left + 30, 130}, 0xFF);
  }
  return screen;
}

// Where the replay searches for a key's picture, the pointer rests on the
// key clicked before, which shows its hover ring there: the picture
// leaves that key out, also when the recording never saw it change (keys
// clicked at a script's pace while the program was held back, so every
// look shows the screen as the last click left it).
TEST(Recorder, Level2PicturesLeaveOutTheKeyWhereTheReplaysPointerRests) {
  // The key clicked second stands right beside the first.
  std::shared_ptr<OFrameCpu> usual = repainted(*keysInARow(), {135, 100, 165, 130}, 0xFF);
  Session session;
  session.desktop.pointer = {10, 250};
  session.desktop.screen = usual;
  session.desktop.objects = {{100, 100, 130, 130}, {135, 100, 165, 130}};
  session.start(2);
  session.play({"0.5 point 115 115", "0.5 tap LeftMouseButton", "0.6 point 150 115", "0.6 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  std::vector<std::shared_ptr<OFrame>> pictures = session.pictures();
  ASSERT_EQ(pictures.size(), 2u);
  // The first key hovered: its ring a pixel beyond it, its face grey.
  std::shared_ptr<OFrameCpu> hovered = repainted(*usual, {99, 99, 131, 131}, 0x10);
  hovered = repainted(*hovered, {102, 102, 128, 128}, 0xC0);
  OPointBase<float> replayed;
  ASSERT_TRUE(replayedPoint(pictures[1], *hovered, replayed));
  EXPECT_EQ(replayed.x, 150);
  EXPECT_EQ(replayed.y, 115);
}

// A key whose mark alone is too small for a picture (a minus's short bar)
// is taken whole, as its own border encloses it.
TEST(Recorder, Level2PicturesTakeAControlWholeWhenItsMarkIsTooSmall) {
  std::shared_ptr<OFrameCpu> screen = repainted(*noisyScreen(300, 300), {100, 100, 140, 124}, 0x00);
  screen = repainted(*screen, {101, 101, 139, 123}, 0xFF);
  screen = repainted(*screen, {117, 112, 123, 113}, 0x00);
  Session session;
  session.desktop.pointer = {10, 250};
  session.desktop.screen = screen;
  // The finder's object around the bar: the bar and its margins.
  session.desktop.object = {115, 110, 126, 116};
  session.desktop.hasObject = true;
  session.start(2);
  session.play({"0.5 point 120 112", "0.5 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  std::shared_ptr<OFrame> picture = session.firstPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_GE(picture->getWidth(), 40);
  EXPECT_GE(picture->getHeight(), 24);
  OPointBase<float> replayed;
  ASSERT_TRUE(replayedPoint(picture, *screen, replayed));
  EXPECT_EQ(replayed.x, 120);
  EXPECT_EQ(replayed.y, 112);
}

// Keys alike in a row, each the same pattern of many colours (no face of
// one colour): only their surroundings tell one from another. Switched,
// every pixel around them shows another colour.
std::shared_ptr<OFrameCpu> patternedKeysInARow(bool switched) {
  std::shared_ptr<OFrameCpu> screen = noisyScreen(300, 300);
  for (int y = 0; switched && y < 300; ++y) {
    for (int x = 0; x < 300; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        screen->pixel(x, y)[channel] ^= 0x80;
      }
    }
  }
  std::shared_ptr<OFrameCpu> pattern = noisyScreen(30, 30, 7);
  for (int left : {40, 100, 160, 220}) {
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 30; ++x) {
        std::copy_n(pattern->pixel(x, y), 4, screen->pixel(left + x, 100 + y));
      }
    }
  }
  return screen;
}

// A change on the screen counts only until the screen has stayed the same
// there for a while: after a window switch early in the recording, a key
// among keys alike is pictured with its surroundings again, and found.
TEST(Recorder, Level2ChangesAreForgottenOnceTheScreenHasStayedTheSame) {
  Session session;
  session.desktop.pointer = {10, 250};
  session.desktop.screen = patternedKeysInARow(false);
  session.desktop.object = {160, 100, 190, 130};
  session.desktop.hasObject = true;
  session.start(2);
  std::shared_ptr<OFrameCpu> switched = patternedKeysInARow(true);
  session.desktop.screen = switched;
  session.play({"0.2 point 40 250", "0.2 move", "5.0 point 175 115", "5.0 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  std::shared_ptr<OFrame> picture = session.firstPicture();
  ASSERT_NE(picture, nullptr) << testing::PrintToString(session.blocks());
  OPointBase<float> replayed;
  ASSERT_TRUE(replayedPoint(picture, *switched, replayed));
  EXPECT_EQ(replayed.x, 175);
  EXPECT_EQ(replayed.y, 115);
}

// The program's own windows left out of a picture are those of the look
// it is cut from: the editor's window beside the key in that look, gone
// by the click, is not in the picture, since the replay runs without it.
TEST(Recorder, Level2PicturesLeaveOutTheOwnWindowsOfTheLookTheyAreCutFrom) {
  std::shared_ptr<OFrameCpu> usual = keysInARow();
  const ORectBase<int> own{0, 0, 105, 300};
  Session session;
  session.desktop.pointer = {10, 250};
  session.desktop.screen = usual;
  session.desktop.object = {100, 100, 130, 130};
  session.desktop.hasObject = true;
  session.desktop.ownWindow = own;
  session.start(2);
  session.desktop.ownWindow = {0, 0, 0, 0};
  session.play({"0.5 point 115 115", "0.5 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  std::shared_ptr<OFrame> picture = session.firstPicture();
  ASSERT_NE(picture, nullptr);
  OPointBase<float> replayed;
  ASSERT_TRUE(replayedPoint(picture, *repainted(*usual, own, 0x20), replayed));
  EXPECT_EQ(replayed.x, 115);
  EXPECT_EQ(replayed.y, 115);
}

// A click that no picture leads back to is named when the recording ends:
// its move gets an id, and the recording says why no picture does.
// A click on no control (an open display, an empty text) is pictured
// with its surroundings, grown until they lead back to it alone, centred on
// the point.
TEST(Recorder, Level2AClickOnNoControlIsPicturedWithItsSurroundings) {
  Session session;
  session.desktop.screen = noisyScreen(300, 300);
  session.start(2);
  session.play({"0.5 point 115 140", "0.5 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"focus #1", "move @1 0.50", "press LeftMouseButton"}));
  std::shared_ptr<OFrame> picture = session.firstPicture();
  ASSERT_NE(picture, nullptr);
  std::vector<OPointBase<int>> found = OImageFinder::findPattern(*session.desktop.screen, *picture);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].x + picture->getWidth() / 2, 115);
  EXPECT_EQ(found[0].y + picture->getHeight() / 2, 140);
}

// Where no picture of any size leads back to the point alone (a blank
// screen, the bare desktop), the click keeps its place, and the page is
// told why; the replay clicks there only where the place shows what the
// recording saw: a focus block that holds the place checks it.
TEST(Recorder, ClicksAtAFixedPlaceAreNamedWithTheReason) {
  Session session;
  auto blank = std::make_shared<OFrameCpu>(300, 300);
  blank->fillColor(0xD0D0D0FFu, nullptr, false);
  session.desktop.screen = blank;
  session.desktop.object = {0, 0, 200, 200};
  session.desktop.hasObject = true;
  session.start(2);
  session.play({"0.5 point 115 115", "0.5 tap F1", "1.0 point 150 150", "1.0 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  OVariant recording = fromJson(session.recordingJson().c_str());
  const OVariant& children = recording.get("children");
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"move 115,115 0.50", "press F1", "focus #1", "move @1 0.50",
                                                        "press LeftMouseButton"}));
  // The move before F1 is no click's: it is neither checked nor named.
  EXPECT_FALSE(children.get(0).has("id"));
  const OVariant& place = children.get(2).get("props").get("place");
  EXPECT_EQ(place.get(0).get(0).toDouble(), 150);
  EXPECT_EQ(place.get(0).get(1).toDouble(), 150);
  EXPECT_TRUE(place.get(1).toBool());
  std::shared_ptr<OFrame> picture = session.firstPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->getWidth(), 16);
  ASSERT_TRUE(children.get(3).has("id"));
  const OVariant& fixed = recording.get("fixed");
  ASSERT_TRUE(fixed.has(0));
  EXPECT_FALSE(fixed.has(1));
  EXPECT_EQ(fixed.get(0).get("id").toInt(), children.get(3).get("id").toInt());
  EXPECT_EQ(fixed.get(0).get("why").getString(),
            "no picture around the point, however large, is found there alone on the screen");
}

// On another program's window where no picture leads back to the point
// alone, the click still gets the picture around it, which the replay
// clicks only where it finds it at one place; the page names its block.
TEST(Recorder, ClicksOnAWindowThatNoPictureLeadsBackToAloneAreLookedFor) {
  Session session;
  auto blank = std::make_shared<OFrameCpu>(300, 300);
  blank->fillColor(0xD0D0D0FFu, nullptr, false);
  session.desktop.screen = blank;
  OQNRecorder::Desktop desktop = session.desktop.make();
  desktop.windowsOnTop = [] {
    return std::vector<OQNRecorder::Desktop::ShownWindow>{{{0, 0, 300, 300}, false}};
  };
  session.recorder = std::make_unique<OQNRecorder>(session.pageHost, 2, &session.registry, "", std::move(desktop));
  session.play({"0.5 point 150 150", "0.5 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"focus #1", "move @1 0.50", "press LeftMouseButton"}));
  OVariant recording = fromJson(session.recordingJson().c_str());
  const OVariant& fixed = recording.get("fixed");
  ASSERT_TRUE(fixed.has(0));
  EXPECT_EQ(fixed.get(0).get("id").toInt(), 1);
  EXPECT_TRUE(fixed.get(0).get("lookalike").toBool());
  std::shared_ptr<OFrame> picture = session.firstPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->getWidth(), 64);
}

TEST(Recorder, ASlowPictureLeavesATapATap) {
  Session session;
  session.desktop.screen = noisyScreen(300, 300);
  session.desktop.object = {100, 100, 130, 130};
  session.desktop.hasObject = true;
  session.start(2);
  session.desktop.captureSeconds = 1.0;
  session.play({"0.5 point 115 115", "0.5 tap LeftMouseButton", "3.0 tap F1"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"focus #1", "move @1 0.50", "press LeftMouseButton",
                                                        "wait 2.50", "press F1"}));
}

// The other way round: F1 held for half a second while the picture that its
// press led to took longer. Its release waited in the queue, but it
// happened half a second after the press, so F1 was held, not tapped;
// likewise when the server's clock wraps in between.
TEST(Recorder, ASlowPictureLeavesAHoldAHold) {
  for (uint32_t serverStart : {123456u, 0xFFFFFF00u}) {
    Session session;
    session.serverStart = serverStart;
    session.desktop.screen = noisyScreen(300, 300);
    session.desktop.object = {100, 100, 130, 130};
    session.desktop.hasObject = true;
    session.start(2);
    session.desktop.captureSeconds = 0.6;
    session.play({"0.5 point 115 115", "1.0 down F1", "1.5 up F1", "3.0 tap F2"});
    session.recorder->finish(OQNRecorder::EndedBy::Escape);
    EXPECT_EQ(session.blocks(), (std::vector<std::string>{"focus #1", "move @1 1.00", "hold F1", "wait 0.50",
                                                          "release F1", "wait 1.50", "press F2"}))
        << serverStart;
  }
}

// A recorder held back from its start on (a stopped or busy program): the
// input made meanwhile is handled all at once, seconds late, and still
// keeps the gaps between its events. Two clicks 0.75 s apart stay so.
TEST(Recorder, InputHandledLateKeepsTheGapsBetweenItsEvents) {
  Session session;
  session.start(1);
  session.desktop.seconds = 1000 + 6;
  session.play({"0.5 point 400 400", "0.5 tap LeftMouseButton", "1.25 tap LeftMouseButton", "1.52 tap F1"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"move 400,400 0.50", "press LeftMouseButton", "wait 0.75",
                                                        "press LeftMouseButton", "press F1"}));
}

TEST(Recorder, Level2WithoutAScreenRecordsPlainMoves) {
  Session session;
  session.desktop.hasObject = true;
  session.desktop.object = {100, 100, 130, 130};
  session.start(5);
  session.play({"0.5 point 115 115", "0.5 tap LeftMouseButton"});
  session.recorder->finish(OQNRecorder::EndedBy::Escape);
  EXPECT_EQ(session.blocks(), (std::vector<std::string>{"move 115,115 0.50", "press LeftMouseButton"}));
}

TEST(KeyRecorder, SendsTheFirstPressedKeysNameAndAsksToBeRemoved) {
  RecordingWebInterface page;
  OWebInterfaceBase* pageHost = &page;
  OQNAppData::InputManager registry;
  OQNKeyRecorderForEditor keys(pageHost, "ctl'1");
  registry.addListener(&keys);
  for (int type : {MessageMouseMove, MessageUp, MessageWheel}) {
    registry.dispatch(0, FakeMessage(type, KeyA));
  }
  EXPECT_TRUE(registry.has(&keys));
  registry.dispatch(0, FakeMessage(MessageDown, KeyRightMouseButton));
  EXPECT_FALSE(registry.has(&keys));
  EXPECT_EQ(page.statements(),
            std::vector<std::string>{"g_propsIO.keycode._setControlData('ctl\\'1', 'RightMouseButton');"});
}

// A hotkey's keys as a person presses them: those held together, in the
// order they went down, sent when the first comes up; a key that repeats
// while held counts once, and a key that was down before (its release
// alone) is not part of it.
TEST(KeyRecorder, AChordIsTheKeysHeldTogetherSentAtTheFirstRelease) {
  struct Case {
    const char* why;
    std::vector<std::pair<int, OKeyCode>> input;
    const char* sent;
  };
  const Case cases[] = {
      {"Ctrl+F8", {{MessageDown, KeyLeftCtrl}, {MessageDown, KeyF8}, {MessageUp, KeyF8}, {MessageUp, KeyLeftCtrl}},
       "g_propsIO.keycode._setChord('hk', ['LeftCtrl', 'F8']);"},
      {"Shift+Ctrl+F9, the modifier let go first",
       {{MessageDown, KeyLeftShift}, {MessageDown, KeyLeftCtrl}, {MessageDown, KeyF9}, {MessageDown, KeyF9},
        {MessageUp, KeyLeftShift}},
       "g_propsIO.keycode._setChord('hk', ['LeftShift', 'LeftCtrl', 'F9']);"},
      {"a release of a key held before",
       {{MessageUp, KeyLeftAlt}, {MessageDown, KeyK}, {MessageUp, KeyK}},
       "g_propsIO.keycode._setChord('hk', ['K']);"},
  };
  for (const Case& c : cases) {
    RecordingWebInterface page;
    OWebInterfaceBase* pageHost = &page;
    OQNAppData::InputManager registry;
    OQNKeyRecorderForEditor keys(pageHost, "hk", OQNKeyRecorderForEditor::Takes::Chord);
    registry.addListener(&keys);
    for (auto [type, key] : c.input) {
      registry.dispatch(0, FakeMessage(type, key));
    }
    EXPECT_FALSE(registry.has(&keys)) << c.why;
    EXPECT_EQ(page.statements(), std::vector<std::string>{c.sent}) << c.why;
  }
}

}  // namespace
