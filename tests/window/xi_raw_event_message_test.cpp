// Raw input on the private X display: what OInput injects arrives as raw
// events of the root window, and each reads as the message the listeners
// expect.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "event_collector.h"
#include "support/log_capture.h"
#include "window/input.h"
#include "window/xi_raw_event_message.h"
#include "x11/input_record.h"
#include "x11/raw_input.h"
#include "x11/x11.h"

namespace {

struct Step {
  int kind;
  int a;
  int b = 0;
};

MessageRecord keyRecord(int type, int key) { return {type, key, false, {0, 0}, false, 0}; }

// Mouse events answer with the pointer, which the buttons do not move.
constexpr OPointBase<int> kPointer = {300, 200};

MessageRecord mouseRecord(int type, int key, float wheel = 0) {
  return {type, key, true, kPointer, true, wheel};
}

class RawInputOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr) << "these tests need the display that scripts/test starts";
    Display* display = m_display.get();
    m_opcode = OX11RawInput::selectRootEvents(display);
    ASSERT_NE(m_opcode, 0);
    m_collector.emplace(display, [this](XEvent& event) -> std::optional<MessageRecord> {
      if (!OX11RawInput::isRawEvent(event, m_opcode)) {
        return std::nullopt;
      }
      OXIRawEventMessage message(m_display.get(), event, m_opcode);
      return MessageRecord::of(message);
    });
    // A key held past the repeat delay of a busy machine would repeat.
    XKeyboardState keyboard{};
    XGetKeyboardControl(display, &keyboard);
    m_autoRepeat = keyboard.global_auto_repeat == AutoRepeatModeOn;
    XAutoRepeatOff(display);
    m_numLockMask = XkbKeysymToModifiers(display, XK_Num_Lock);
    ASSERT_NE(m_numLockMask, 0u);
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, kPointer.x, kPointer.y));
    m_collector->readThroughMarker();
  }

  void TearDown() override {
    if (!m_display) {
      return;
    }
    setNumLock(false);
    if (m_autoRepeat) {
      XAutoRepeatOn(m_display.get());
    }
    XSync(m_display.get(), False);
  }

  void setNumLock(bool on) {
    XkbLockModifiers(m_display.get(), XkbUseCoreKbd, m_numLockMask, on ? m_numLockMask : 0);
    XSync(m_display.get(), False);
  }

  std::vector<MessageRecord> inject(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      EXPECT_TRUE(OInput::sendInput(step.kind, step.a, step.b)) << step.kind << " " << step.a;
    }
    return m_collector->readThroughMarker();
  }

  static std::vector<Step> pressAndRelease(int key) {
    return {{MessageDown, key}, {MessageUp, key}};
  }

  OX11DisplayPtr m_display;
  int m_opcode = 0;
  std::optional<EventCollector> m_collector;
  bool m_autoRepeat = false;
  unsigned m_numLockMask = 0;
};

TEST_F(RawInputOnDisplay, KeysArriveAsTheirSidedKeyCodes) {
  struct Case {
    int sent;
    int read;
  } cases[] = {
      {KeyRightCtrl, 81},        {KeyLeftCtrl, KeyLeftCtrl},   {KeyLeftShift, KeyLeftShift},
      {KeyRightShift, KeyRightShift}, {KeyLeftAlt, KeyLeftAlt}, {KeyRightAlt, KeyRightAlt},
      // The generic keys are pressed as the left ones.
      {KeyCtrl, KeyLeftCtrl},    {KeyShift, KeyLeftShift},
      {KeyA, KeyA},              {KeyZ, KeyZ},                 {Key5, Key5},
      {KeyEscape, 15},           {KeyEnter, KeyEnter},         {KeySpace, KeySpace},
      {KeyF1, KeyF1},            {KeyDelete, KeyDelete},       {KeyOemComma, KeyOemComma},
      {KeyLeftWin, KeyLeftWin},  {KeyAdd, KeyAdd},             {KeyCapsLock, KeyCapsLock},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inject(pressAndRelease(c.sent)),
              (std::vector<MessageRecord>{keyRecord(MessageDown, c.read),
                                          keyRecord(MessageUp, c.read)}))
        << OInput::keyToName(c.sent);
    // Caps Lock locks; the next press unlocks it.
    if (c.sent == KeyCapsLock) {
      inject(pressAndRelease(KeyCapsLock));
    }
  }
}

TEST_F(RawInputOnDisplay, KeypadKeysReadAsNumbersOnlyWithNumLock) {
  // The keypad's own keys, pressed by their keycodes: injecting a keypad
  // number presses a key that types that number whatever Num Lock says.
  struct Case {
    bool numLock;
    KeySym key;
    int read;
  } cases[] = {
      {true, XK_KP_1, KeyNumpad1},  {false, XK_KP_1, KeyEnd},
      {true, XK_KP_0, KeyNumpad0},  {false, XK_KP_0, KeyInsert},
      {true, XK_KP_9, KeyNumpad9},  {false, XK_KP_9, KeyPageUp},
      {true, XK_KP_Divide, KeyDivide},    {false, XK_KP_Divide, KeyDivide},
  };
  for (const auto& c : cases) {
    setNumLock(c.numLock);
    KeyCode keycode = XKeysymToKeycode(m_display.get(), c.key);
    ASSERT_NE(keycode, 0);
    XTestFakeKeyEvent(m_display.get(), keycode, True, CurrentTime);
    XTestFakeKeyEvent(m_display.get(), keycode, False, CurrentTime);
    XSync(m_display.get(), False);
    EXPECT_EQ(m_collector->readThroughMarker(),
              (std::vector<MessageRecord>{keyRecord(MessageDown, c.read),
                                          keyRecord(MessageUp, c.read)}))
        << XKeysymToString(c.key) << (c.numLock ? " with" : " without") << " Num Lock";
  }
}

TEST_F(RawInputOnDisplay, AnInjectedKeypadNumberReadsAsThatNumber) {
  for (bool numLock : {false, true}) {
    setNumLock(numLock);
    // Read while the key is held: its temporary key is bound until the
    // release, and a reader as slow as this one translates the release with
    // the keyboard map as it is afterwards.
    EXPECT_EQ(inject({{MessageDown, KeyNumpad5}}),
              (std::vector<MessageRecord>{keyRecord(MessageDown, KeyNumpad5)}))
        << (numLock ? "with" : "without") << " Num Lock";
    EXPECT_TRUE(OInput::sendInput(MessageUp, KeyNumpad5, 0));
    m_collector->readThroughMarker();
  }
}

TEST_F(RawInputOnDisplay, AKeyWithoutAKeysymIsUnknown) {
  int keycode = unboundKeycode(m_display.get());
  ASSERT_NE(keycode, 0);
  XTestFakeKeyEvent(m_display.get(), keycode, True, CurrentTime);
  XTestFakeKeyEvent(m_display.get(), keycode, False, CurrentTime);
  XSync(m_display.get(), False);
  EXPECT_EQ(m_collector->readThroughMarker(),
            (std::vector<MessageRecord>{keyRecord(MessageDown, KeyUnknown),
                                        keyRecord(MessageUp, KeyUnknown)}));
}

TEST_F(RawInputOnDisplay, ButtonsWheelAndSideButtons) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<MessageRecord> read;
  } cases[] = {
      {"left", pressAndRelease(KeyLeftMouseButton),
       {mouseRecord(MessageDown, KeyLeftMouseButton), mouseRecord(MessageUp, KeyLeftMouseButton)}},
      {"right", pressAndRelease(KeyRightMouseButton),
       {mouseRecord(MessageDown, KeyRightMouseButton),
        mouseRecord(MessageUp, KeyRightMouseButton)}},
      {"middle", pressAndRelease(KeyMiddleMouseButton),
       {mouseRecord(MessageDown, KeyMiddleMouseButton),
        mouseRecord(MessageUp, KeyMiddleMouseButton)}},
      // Each notch is a press, a wheel message, and a release, which is
      // nothing a listener acts on.
      {"wheel down one notch", {{MessageWheel, -120}},
       {mouseRecord(MessageWheel, KeyUnknown, -1.0f), mouseRecord(MessageUnknown, KeyUnknown)}},
      {"wheel up two notches", {{MessageWheel, 240}},
       {mouseRecord(MessageWheel, KeyUnknown, 1.0f), mouseRecord(MessageUnknown, KeyUnknown),
        mouseRecord(MessageWheel, KeyUnknown, 1.0f), mouseRecord(MessageUnknown, KeyUnknown)}},
      {"side button 1", pressAndRelease(KeyXMouseButton1),
       {mouseRecord(MessageMouseMove, KeyUnknown), mouseRecord(MessageMouseMove, KeyUnknown)}},
      {"side button 2", pressAndRelease(KeyXMouseButton2),
       {mouseRecord(MessageMouseMove, KeyUnknown), mouseRecord(MessageMouseMove, KeyUnknown)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inject(c.steps), c.read) << c.name;
  }
}

TEST_F(RawInputOnDisplay, MotionAnswersWithThePointer) {
  struct Case {
    OPointBase<int> to;
  } cases[] = {{{640, 480}}, {{0, 0}}, {{1279, 1023}}, {{17, 933}}};
  for (const auto& c : cases) {
    auto records = inject({{MessageMouseMove, c.to.x, c.to.y}});
    ASSERT_FALSE(records.empty()) << c.to.x << "," << c.to.y;
    for (const MessageRecord& record : records) {
      EXPECT_EQ(record, (MessageRecord{MessageMouseMove, KeyUnknown, true, c.to, true, 0}))
          << c.to.x << "," << c.to.y;
    }
  }
}

TEST_F(RawInputOnDisplay, InputArrivesWhileAnotherClientGrabsTheDevices) {
  auto other = OX11::openDisplay();
  ASSERT_NE(other, nullptr);
  Window root = DefaultRootWindow(other.get());
  ASSERT_EQ(XGrabKeyboard(other.get(), root, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  ASSERT_EQ(XGrabPointer(other.get(), root, False, ButtonPressMask | ButtonReleaseMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  XSync(other.get(), False);
  std::vector<Step> steps = pressAndRelease(KeyRightCtrl);
  steps.push_back({MessageDown, KeyLeftMouseButton});
  steps.push_back({MessageUp, KeyLeftMouseButton});
  EXPECT_EQ(inject(steps), (std::vector<MessageRecord>{
                               keyRecord(MessageDown, KeyRightCtrl),
                               keyRecord(MessageUp, KeyRightCtrl),
                               mouseRecord(MessageDown, KeyLeftMouseButton),
                               mouseRecord(MessageUp, KeyLeftMouseButton)}));
  XUngrabPointer(other.get(), CurrentTime);
  XUngrabKeyboard(other.get(), CurrentTime);
  XSync(other.get(), False);
}

TEST_F(RawInputOnDisplay, DataNotFetchedBeforeTheNextEventIsGone) {
  Display* display = m_display.get();
  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyRightCtrl, 0));
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyRightCtrl, 0));
  std::vector<XEvent> events;
  EventCollector reader(display, [&](XEvent& event) -> std::optional<MessageRecord> {
    if (!OX11RawInput::isRawEvent(event, m_opcode)) {
      return std::nullopt;
    }
    events.push_back(event);
    return MessageRecord{};
  });
  ASSERT_TRUE(reader.readUntil([](const auto& records) { return records.size() >= 2; }));
  // The first press was read past without a question; Xlib has dropped its
  // data, and the message says it knows nothing.
  OXIRawEventMessage stale(display, events[0], m_opcode);
  EXPECT_EQ(MessageRecord::of(stale), MessageRecord{});
  EXPECT_EQ(stale.getType(), MessageUnknown);
}

// Each event carries the server's time of its happening, not of its
// reading: a key held for 300 ms and read only later, both events at once,
// still shows the 300 ms between them. A message without data has no time.
TEST_F(RawInputOnDisplay, EventsCarryTheServersTimeOfTheirHappening) {
  Display* display = m_display.get();
  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyF1, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyF1, 0));
  std::vector<uint32_t> times;
  EventCollector reader(display, [&](XEvent& event) -> std::optional<MessageRecord> {
    if (!OX11RawInput::isRawEvent(event, m_opcode)) {
      return std::nullopt;
    }
    OXIRawEventMessage message(display, event, m_opcode);
    uint32_t time = 0;
    EXPECT_TRUE(message.getEventTime(time));
    times.push_back(time);
    return MessageRecord::of(message);
  });
  ASSERT_TRUE(reader.readUntil([](const auto& records) { return records.size() >= 2; }));
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(static_cast<int32_t>(times[1] - times[0]), 290);

  uint32_t time = 77;
  XEvent unread{};
  OXIRawEventMessage stale(nullptr, unread, m_opcode);
  EXPECT_FALSE(stale.getEventTime(time));
  EXPECT_EQ(time, 0u);
}

// The place of a raw mouse event that the input record tells, once its
// report has come (this test may wait for it; the program does not).
std::optional<OPointBase<int>> recordedPlace(OX11InputRecord& record, const XIRawEvent& event) {
  int type = event.evtype == XI_RawButtonPress     ? ButtonPress
             : event.evtype == XI_RawButtonRelease ? ButtonRelease
                                                   : MotionNotify;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  OPointBase<int> at;
  for (;;) {
    OX11InputRecord::Place place = record.placeOf(type, static_cast<uint32_t>(event.time), at);
    if (place == OX11InputRecord::Place::Found || place == OX11InputRecord::Place::AsOf) {
      return at;
    }
    if (place == OX11InputRecord::Place::Unknown || std::chrono::steady_clock::now() > until) {
      return std::nullopt;
    }
    pollfd watched{record.dataConnection(), POLLIN, 0};
    poll(&watched, 1, 100);
  }
}

// Input read only after the hand has gone on: each mouse event answers with
// the place at which the server made it, as its input record tells, and
// not with where the pointer is when it is read. Asking twice gives the
// same answer.
TEST_F(RawInputOnDisplay, MouseEventsReadLateAnswerWithWhereTheyHappened) {
  Display* display = m_display.get();
  std::unique_ptr<OX11InputRecord> record = OX11InputRecord::start();
  ASSERT_NE(record, nullptr) << "the private display has the RECORD extension";
  EventCollector late(display, [&](XEvent& event) -> std::optional<MessageRecord> {
    if (!OX11RawInput::isRawEvent(event, m_opcode)) {
      return std::nullopt;
    }
    XGenericEventCookie cookie = event.xcookie;
    if (!XGetEventData(display, &cookie)) {
      return std::nullopt;
    }
    const auto& data = *static_cast<const XIRawEvent*>(cookie.data);
    std::optional<OPointBase<int>> place;
    if (data.evtype != XI_RawKeyPress && data.evtype != XI_RawKeyRelease) {
      place = recordedPlace(*record, data);
    }
    OXIRawEventMessage message(display, data, place);
    MessageRecord first = MessageRecord::of(message);
    EXPECT_EQ(MessageRecord::of(message), first);
    XFreeEventData(display, &cookie);
    return first;
  });
  const std::vector<Step> steps = {{MessageMouseMove, 100, 100},
                                   {MessageDown, KeyLeftMouseButton},
                                   {MessageMouseMove, 400, 300},
                                   {MessageUp, KeyLeftMouseButton},
                                   {MessageDown, KeyRightMouseButton},
                                   {MessageUp, KeyRightMouseButton},
                                   {MessageMouseMove, 700, 650}};
  for (const Step& step : steps) {
    ASSERT_TRUE(OInput::sendInput(step.kind, step.a, step.b));
  }
  std::vector<MessageRecord> clicks;
  std::vector<MessageRecord> read = late.readThroughMarker();
  std::copy_if(read.begin(), read.end(), std::back_inserter(clicks),
               [](const MessageRecord& r) { return r.type != MessageMouseMove; });
  EXPECT_EQ(clicks, (std::vector<MessageRecord>{
                        {MessageDown, KeyLeftMouseButton, true, {100, 100}, true, 0},
                        {MessageUp, KeyLeftMouseButton, true, {400, 300}, true, 0},
                        {MessageDown, KeyRightMouseButton, true, {400, 300}, true, 0},
                        {MessageUp, KeyRightMouseButton, true, {400, 300}, true, 0},
                    }));
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back(), (MessageRecord{MessageMouseMove, KeyUnknown, true, {700, 650}, true, 0}));
}

TEST_F(RawInputOnDisplay, DataIsFetchedOnceAndAnswersStay) {
  Display* display = m_display.get();
  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyRightCtrl, 0));
  std::vector<MessageRecord> answers;
  EventCollector reader(display, [&](XEvent& event) -> std::optional<MessageRecord> {
    if (!OX11RawInput::isRawEvent(event, m_opcode)) {
      return std::nullopt;
    }
    OXIRawEventMessage message(display, event, m_opcode);
    answers.push_back(MessageRecord::of(message));
    answers.push_back(MessageRecord::of(message));
    return answers.back();
  });
  ASSERT_TRUE(reader.readUntil([](const auto& records) { return !records.empty(); }));
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyRightCtrl, 0));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], keyRecord(MessageDown, KeyRightCtrl));
  EXPECT_EQ(answers[1], answers[0]);
}

TEST(RawInputSelection, FailsWithoutADisplay) {
  LogCapture capture;
  EXPECT_EQ(OX11RawInput::selectRootEvents(nullptr), 0);
  EXPECT_TRUE(capture.contains("No X display to read raw input from"));
}

TEST(RawInputSelection, SelectingTwiceOnOneConnectionWorks) {
  auto display = OX11::openDisplay();
  ASSERT_NE(display, nullptr);
  // Another library on the connection announced an older XInput version.
  int major = 2, minor = 0;
  ASSERT_EQ(XIQueryVersion(display.get(), &major, &minor), Success);
  LogCapture capture;
  int opcode = OX11RawInput::selectRootEvents(display.get());
  EXPECT_NE(opcode, 0);
  EXPECT_EQ(OX11RawInput::selectRootEvents(display.get()), opcode);
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
