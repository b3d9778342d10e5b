// X events of a window of ours on the private X display: what OInput
// injects and what other clients send reaches the window, and each event
// reads as the message the window's listener expects.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "event_collector.h"
#include "window/input.h"
#include "window/x11_event_message.h"
#include "x11/x11.h"

namespace {

// One OInput::sendInput call: kind is its message type, a and b its two arguments, b defaulting to
// 0.
struct Step {
  int kind;
  int a;
  int b = 0;
};

// A record with no position and no wheel, as key, paint, leave and client events read.
MessageRecord windowRecord(int type, int key = KeyUnknown) {
  return {type, key, false, {0, 0}, false, 0};
}

std::vector<Step> pressAndRelease(int key) { return {{MessageDown, key}, {MessageUp, key}}; }

// The window covers part of the screen, so the pointer can leave it.
constexpr ORect kWindowRect = {100, 100, 900, 700};
constexpr OPointBase<int> kInside = {300, 200};
constexpr OPointBase<int> kOutside = {1000, 900};

// A button or a motion tells where it happened.
MessageRecord placedRecord(int type, int key = KeyUnknown, OPointBase<int> at = kInside) {
  // Positions are the event's root coordinates, so buttons pressed after SetUp moved the pointer
  // report kInside.
  return {type, key, true, at, false, 0};
}

class WindowEventsOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr) << "these tests need the display that scripts/test starts";
    Display* display = m_display.get();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    // The window hears keys, buttons, motion within it, leaving, exposure and changes to itself
    // such as map and destroy; other events never reach the collector.
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | LeaveWindowMask | ExposureMask |
                            StructureNotifyMask;
    m_window = XCreateWindow(display, DefaultRootWindow(display), kWindowRect.left,
                             kWindowRect.top, kWindowRect.getWidth(), kWindowRect.getHeight(), 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWEventMask, &attributes);
    // Only events for this window become records; the MapNotify also sets m_mapped, which the wait
    // below looks for.
    m_collector.emplace(display, [this](XEvent& event) -> std::optional<MessageRecord> {
      if (event.xany.window != m_window) {
        return std::nullopt;
      }
      if (event.type == MapNotify) {
        m_mapped = true;
      }
      return MessageRecord::of(OX11EventMessage(event));
    });
    XMapRaised(display, m_window);
    ASSERT_TRUE(m_collector->readUntil([this](const auto&) { return m_mapped; }));
    // Focus goes to the window so injected key events reach it, reverting to PointerRoot if it
    // stops being viewable.
    XSetInputFocus(display, m_window, RevertToPointerRoot, CurrentTime);
    XKeyboardState keyboard{};
    XGetKeyboardControl(display, &keyboard);
    // Auto-repeat is saved and switched off for the whole display so a key held between press and
    // release never yields extra presses; TearDown turns it back on only if it was on.
    m_autoRepeat = keyboard.global_auto_repeat == AutoRepeatModeOn;
    XAutoRepeatOff(display);
    XSync(display, False);
    // Moves the pointer inside so later buttons and motion start from kInside; the records read up
    // to here, including the exposure after mapping, are kept for AMappedWindowIsPaintedOnce.
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, kInside.x, kInside.y));
    m_firstRecords = m_collector->readThroughMarker();
  }

  void TearDown() override {
    if (!m_display) {
      return;
    }
    // Num Lock is always switched off, since a test may have left it locked on the shared display.
    setNumLock(false);
    if (m_autoRepeat) {
      XAutoRepeatOn(m_display.get());
    }
    // m_window is 0 when a test destroyed the window itself.
    if (m_window) {
      XDestroyWindow(m_display.get(), m_window);
    }
    XSync(m_display.get(), False);
  }

  void setNumLock(bool on) {
    // Finds the modifier bit Num_Lock is bound to and locks or unlocks just that bit on the core
    // keyboard.
    unsigned mask = XkbKeysymToModifiers(m_display.get(), XK_Num_Lock);
    XkbLockModifiers(m_display.get(), XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(m_display.get(), False);
  }

  // Sends every step, then returns what the collector reads afterwards, so one call covers a whole
  // sequence.
  std::vector<MessageRecord> inject(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      EXPECT_TRUE(OInput::sendInput(step.kind, step.a, step.b)) << step.kind << " " << step.a;
    }
    return m_collector->readThroughMarker();
  }

  void sendClientMessage(Atom type, int format, long first) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_window;
    event.xclient.message_type = type;
    event.xclient.format = format;
    event.xclient.data.l[0] = first;
    // With propagate False and an empty event mask, X delivers the event to the client that
    // created the window, which is this connection.
    ASSERT_NE(XSendEvent(m_display.get(), m_window, False, NoEventMask, &event), 0);
    XSync(m_display.get(), False);
  }

  Atom atom(const char* name) { return XInternAtom(m_display.get(), name, False); }

  OX11DisplayPtr m_display;
  Window m_window = 0;
  bool m_mapped = false;
  bool m_autoRepeat = false;
  std::optional<EventCollector> m_collector;
  std::vector<MessageRecord> m_firstRecords;
};

TEST_F(WindowEventsOnDisplay, AMappedWindowIsPaintedOnce) {
  // The records from SetUp must hold exactly one paint, however many Expose events mapping caused.
  auto paints = std::count(m_firstRecords.begin(), m_firstRecords.end(),
                           windowRecord(MessagePaint));
  EXPECT_EQ(paints, 1);
}

TEST_F(WindowEventsOnDisplay, KeysReadWithGenericModifiers) {
  struct Case {
    std::vector<Step> steps;
    int read;
  } cases[] = {
      {pressAndRelease(KeyRightCtrl), KeyCtrl},   {pressAndRelease(KeyLeftCtrl), KeyCtrl},
      {pressAndRelease(KeyRightShift), KeyShift}, {pressAndRelease(KeyLeftAlt), KeyAlt},
      {pressAndRelease(KeyRightAlt), KeyAlt},     {pressAndRelease(KeyEscape), KeyEscape},
      {pressAndRelease(KeyA), KeyA},              {pressAndRelease(KeyF1), KeyF1},
  };
  for (const auto& c : cases) {
    // Sided modifiers injected through OInput come back as the generic KeyCtrl, KeyShift or
    // KeyAlt; other keys come back as sent.
    EXPECT_EQ(inject(c.steps), (std::vector<MessageRecord>{windowRecord(MessageDown, c.read),
                                                           windowRecord(MessageUp, c.read)}))
        << OInput::keyToName(c.read);
  }
}

TEST_F(WindowEventsOnDisplay, KeyReadsTheSameWhateverModifiersAreHeld) {
  // The keypad's own key for 1, pressed by its keycode: injecting Numpad1
  // presses a key that types 1 whatever is held.
  KeyCode keypadOne = XKeysymToKeycode(m_display.get(), XK_KP_1);
  // 0 means the keyboard map has no key for XK_KP_1.
  ASSERT_NE(keypadOne, 0);
  auto pressKeypadOne = [&] {
    XTestFakeKeyEvent(m_display.get(), keypadOne, True, CurrentTime);
    XTestFakeKeyEvent(m_display.get(), keypadOne, False, CurrentTime);
    XSync(m_display.get(), False);
  };
  // Shift held: the key is still A, and the keypad's keys are navigation.
  setNumLock(true);
  EXPECT_TRUE(OInput::sendInput(MessageDown, KeyLeftShift, 0));
  EXPECT_TRUE(OInput::sendInput(MessageDown, KeyA, 0));
  EXPECT_TRUE(OInput::sendInput(MessageUp, KeyA, 0));
  pressKeypadOne();
  EXPECT_TRUE(OInput::sendInput(MessageUp, KeyLeftShift, 0));
  EXPECT_EQ(m_collector->readThroughMarker(),
            (std::vector<MessageRecord>{
                windowRecord(MessageDown, KeyShift), windowRecord(MessageDown, KeyA),
                windowRecord(MessageUp, KeyA), windowRecord(MessageDown, KeyEnd),
                windowRecord(MessageUp, KeyEnd), windowRecord(MessageUp, KeyShift)}));
  // Shift released with Num Lock still on: the same key reads as KeyNumpad1.
  pressKeypadOne();
  EXPECT_EQ(m_collector->readThroughMarker(),
            (std::vector<MessageRecord>{windowRecord(MessageDown, KeyNumpad1),
                                        windowRecord(MessageUp, KeyNumpad1)}));
  // Num Lock off and nothing held: the keypad key is navigation again.
  setNumLock(false);
  pressKeypadOne();
  EXPECT_EQ(m_collector->readThroughMarker(),
            (std::vector<MessageRecord>{windowRecord(MessageDown, KeyEnd),
                                        windowRecord(MessageUp, KeyEnd)}));
}

TEST_F(WindowEventsOnDisplay, AKeyWithoutAKeysymIsUnknown) {
  // A keycode with no keysym bound, 0 meaning none was found; its press and release still read as
  // down and up, with KeyUnknown.
  int keycode = unboundKeycode(m_display.get());
  ASSERT_NE(keycode, 0);
  XTestFakeKeyEvent(m_display.get(), keycode, True, CurrentTime);
  XTestFakeKeyEvent(m_display.get(), keycode, False, CurrentTime);
  XSync(m_display.get(), False);
  EXPECT_EQ(m_collector->readThroughMarker(),
            (std::vector<MessageRecord>{windowRecord(MessageDown), windowRecord(MessageUp)}));
}

TEST_F(WindowEventsOnDisplay, ButtonsAndTheWheel) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<MessageRecord> read;
  } cases[] = {
      {"left", pressAndRelease(KeyLeftMouseButton),
       {placedRecord(MessageDown, KeyLeftMouseButton), placedRecord(MessageUp, KeyLeftMouseButton)}},
      {"right", pressAndRelease(KeyRightMouseButton),
       {placedRecord(MessageDown, KeyRightMouseButton), placedRecord(MessageUp, KeyRightMouseButton)}},
      {"middle", pressAndRelease(KeyMiddleMouseButton),
       {placedRecord(MessageDown, KeyMiddleMouseButton), placedRecord(MessageUp, KeyMiddleMouseButton)}},
      {"wheel down", {{MessageWheel, -120}}, {placedRecord(MessageWheel), placedRecord(MessageUnknown)}},
      {"wheel up", {{MessageWheel, 120}}, {placedRecord(MessageWheel), placedRecord(MessageUnknown)}},
      {"side button", pressAndRelease(KeyXMouseButton1),
       {placedRecord(MessageUnknown), placedRecord(MessageUnknown)}},
  };
  // A wheel notch arrives as two records, MessageWheel then MessageUnknown, both at the pointer;
  // the side button reads as unknown both ways but still carries its position.
  for (const auto& c : cases) {
    EXPECT_EQ(inject(c.steps), c.read) << c.name;
  }
}

TEST_F(WindowEventsOnDisplay, MovesInsideAndLeavingTheWindow) {
  // One move can arrive as several motion events; each must be a placed move and the last must be
  // at the target.
  auto moves = inject({{MessageMouseMove, 640, 480}});
  ASSERT_FALSE(moves.empty());
  for (const MessageRecord& record : moves) {
    EXPECT_EQ(record.type, MessageMouseMove);
    EXPECT_TRUE(record.hasPosition);
  }
  EXPECT_EQ(moves.back(), placedRecord(MessageMouseMove, KeyUnknown, {640, 480}));
  // Leaving gives a single MouseLeave without a position, selected by the LeaveWindowMask in
  // SetUp.
  EXPECT_EQ(inject({{MessageMouseMove, kOutside.x, kOutside.y}}),
            std::vector<MessageRecord>{windowRecord(MessageMouseLeave)});
  // Outside, the window hears no motion; back inside, it does again.
  EXPECT_EQ(inject({{MessageMouseMove, kOutside.x + 5, kOutside.y}}), std::vector<MessageRecord>{});
  moves = inject({{MessageMouseMove, kInside.x, kInside.y}});
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), placedRecord(MessageMouseMove));
}

TEST_F(WindowEventsOnDisplay, ClientMessagesForCloseAndTimers) {
  struct Case {
    std::string name;
    Atom type;
    int format;
    long first;
    int read;
  } cases[] = {
      {"close request", atom("WM_PROTOCOLS"), 32, static_cast<long>(atom("WM_DELETE_WINDOW")),
       MessageClose},
      {"another protocol", atom("WM_PROTOCOLS"), 32, static_cast<long>(atom("WM_TAKE_FOCUS")),
       MessageUnknown},
      {"close request of format 8", atom("WM_PROTOCOLS"), 8,
       static_cast<long>(atom("WM_DELETE_WINDOW")), MessageUnknown},
      {"no protocol", atom("WM_PROTOCOLS"), 32, 0, MessageUnknown},
      {"timer", atom(OX11EventMessage::kTimerAtomName), 32, 1, MessageTimer},
      {"another type", atom("_QUENNEL_TEST_OTHER"), 32, 1, MessageUnknown},
  };
  for (const auto& c : cases) {
    // Only WM_PROTOCOLS of format 32 whose first long is WM_DELETE_WINDOW reads as a close, and
    // the timer atom reads as a timer; every other combination reads unknown.
    sendClientMessage(c.type, c.format, c.first);
    EXPECT_EQ(m_collector->readThroughMarker(), std::vector<MessageRecord>{windowRecord(c.read)})
        << c.name;
  }
}

TEST_F(WindowEventsOnDisplay, TimerEventsMadeForTheWindowsLayer) {
  // The event is read here without being sent; its window and first long carry the arguments
  // given.
  XEvent tick = OX11EventMessage::makeTimerEvent(m_display.get(), m_window, 1);
  EXPECT_EQ(MessageRecord::of(OX11EventMessage(tick)), windowRecord(MessageTimer));
  EXPECT_EQ(tick.xclient.window, m_window);
  EXPECT_EQ(tick.xclient.data.l[0], 1);
}

TEST_F(WindowEventsOnDisplay, DestroyingTheWindow) {
  XDestroyWindow(m_display.get(), m_window);
  XSync(m_display.get(), False);
  // Waits until the latest record is the destroy, since other events may come before it.
  ASSERT_TRUE(m_collector->readUntil([](const std::vector<MessageRecord>& records) {
    return !records.empty() && records.back() == windowRecord(MessageDestroy);
  }));
  // Tells TearDown the window is already gone.
  m_window = 0;
}

}  // namespace
