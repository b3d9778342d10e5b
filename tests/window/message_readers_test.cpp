// The message readers on events made up in memory: what each kind of X
// event and raw event reads as, without an X server.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "message_record.h"
#include "window/key_codes.h"
#include "window/x11_event_message.h"
#include "window/x11_keys.h"
#include "window/xi_raw_event_message.h"

namespace {

// Every field at its default: unknown type and key, no position at (0, 0), no wheel at 0.
// MessageRecord::of first writes -77 into the position and the wheel, so matching this record
// needs a reader that clears both outputs even when it has none to give.
constexpr MessageRecord kNoPositionNoWheel = {};

// The record of a window event that has neither position nor wheel; the loop below adds the
// position for buttons and motion.
MessageRecord windowRecord(int type, int key) {
  return {type, key, false, {0, 0}, false, 0};
}

TEST(X11Keys, KeysymsGiveSidedKeys) {
  // plain and shifted are the keysyms of the key's first and second level, and keypadTypesNumbers
  // is passed as the third argument of fromKeysyms; the cases show it picking numbers over
  // navigation for keypad keys.
  struct Case {
    KeySym plain;
    KeySym shifted;
    bool keypadTypesNumbers;
    int key;
  } cases[] = {
      {XK_Control_R, NoSymbol, false, KeyRightCtrl},
      {XK_Control_L, NoSymbol, false, KeyLeftCtrl},
      {XK_Shift_L, NoSymbol, false, KeyLeftShift},
      {XK_Shift_R, NoSymbol, false, KeyRightShift},
      {XK_Alt_L, XK_Meta_L, false, KeyLeftAlt},
      {XK_Alt_R, XK_Meta_R, false, KeyRightAlt},
      // AltGr of the layouts that have it.
      {XK_ISO_Level3_Shift, NoSymbol, false, KeyRightAlt},
      // The first level decides whatever the second carries.
      {XK_a, XK_A, false, KeyA},
      {XK_1, XK_exclam, true, Key1},
      {XK_semicolon, XK_colon, false, KeyOem1},
      {XK_Escape, NoSymbol, false, KeyEscape},
      {XK_F5, NoSymbol, false, KeyF5},
      {XK_KP_Enter, NoSymbol, true, KeyEnter},
      {XK_KP_Add, NoSymbol, false, KeyAdd},
      // The keypad's number keys: numbers with Num Lock, else navigation.
      {XK_KP_End, XK_KP_1, true, KeyNumpad1},
      {XK_KP_End, XK_KP_1, false, KeyEnd},
      {XK_KP_Insert, XK_KP_0, true, KeyNumpad0},
      {XK_KP_Delete, XK_KP_Decimal, true, KeyDecimal},
      {XK_KP_Delete, XK_KP_Decimal, false, KeyDelete},
      {XK_KP_Delete, XK_KP_Separator, true, KeySeparator},
      // Where the first level has symbols (the digit row of AZERTY), the
      // second level's digit names the key.
      {XK_ampersand, XK_1, false, Key1},
      {XK_eacute, XK_2, false, Key2},
      {XK_parenleft, XK_5, false, Key5},
      {XK_agrave, XK_0, true, Key0},
      {NoSymbol, XK_7, false, Key7},
      // Keys without a key code.
      {NoSymbol, NoSymbol, false, KeyUnknown},
      {NoSymbol, XK_KP_1, false, KeyUnknown},
      {XK_exclam, NoSymbol, false, KeyUnknown},
      {XK_Hyper_L, NoSymbol, false, KeyUnknown},
      {XK_eacute, XK_Eacute, false, KeyUnknown},
  };
  // The failure message prints both keysyms in hex, so a failing row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(OX11Keys::fromKeysyms(c.plain, c.shifted, c.keypadTypesNumbers), c.key)
        << std::hex << c.plain << " " << c.shifted << " " << c.keypadTypesNumbers;
  }
}

// A value-initialised XKeyEvent has a null display, so there is no keyboard map to turn keycode
// 105 into a keysym; both the event reader and the raw-keycode reader are expected to answer
// KeyUnknown rather than fail.
TEST(X11Keys, NoDisplayNoKey) {
  XKeyEvent event{};
  event.type = KeyPress;
  event.keycode = 105;
  EXPECT_EQ(OX11Keys::fromKeyEvent(event), KeyUnknown);
  EXPECT_EQ(OX11Keys::fromRawKeycode(nullptr, 105), KeyUnknown);
}

// Only the button fields are set; type shares its place in the XEvent union with xbutton.type, so
// event.type reads the same. The root position (300, 200) is what the loop below expects back as
// the message's position.
XEvent buttonEvent(int type, unsigned button, unsigned state = 0) {
  XEvent event{};
  event.xbutton.type = type;
  event.xbutton.button = button;
  event.xbutton.state = state;
  event.xbutton.x_root = 300;
  event.xbutton.y_root = 200;
  return event;
}

XEvent eventOfType(int type) {
  XEvent event{};
  event.type = type;
  return event;
}

// count tells how many more Expose events follow; only 0, the last of a run, is expected to read
// as a paint.
XEvent exposeEvent(int count) {
  XEvent event = eventOfType(Expose);
  event.xexpose.count = count;
  return event;
}

// detail says where the pointer went; NotifyInferior, into a child, is expected to read as no
// leave at all.
XEvent leaveEvent(int detail) {
  XEvent event = eventOfType(LeaveNotify);
  event.xcrossing.detail = detail;
  return event;
}

// window is the window destroyed and event the one the notice was reported to; they differ when a
// parent hears of a child's end, and only equal ones are expected to read as MessageDestroy.
XEvent destroyEvent(Window window, Window reportedTo) {
  XEvent event = eventOfType(DestroyNotify);
  event.xdestroywindow.window = window;
  event.xdestroywindow.event = reportedTo;
  return event;
}

// A format-32 client message built without any display behind it; it is expected to read as
// MessageUnknown.
XEvent clientEventWithoutDisplay() {
  XEvent event = eventOfType(ClientMessage);
  event.xclient.format = 32;
  event.xclient.message_type = 300;
  event.xclient.data.l[0] = 301;
  return event;
}

TEST(X11EventMessage, EventsOfOurWindows) {
  struct Case {
    std::string name;
    XEvent event;
    int type;
    int key;
  } cases[] = {
      // A held modifier or button does not change the button.
      {"left press with Ctrl and the left button held",
       buttonEvent(ButtonPress, Button1, ControlMask | Button1Mask), MessageDown,
       KeyLeftMouseButton},
      {"right press", buttonEvent(ButtonPress, Button3), MessageDown, KeyRightMouseButton},
      {"middle press", buttonEvent(ButtonPress, Button2), MessageDown, KeyMiddleMouseButton},
      {"left release", buttonEvent(ButtonRelease, Button1, Button1Mask), MessageUp,
       KeyLeftMouseButton},
      {"right release", buttonEvent(ButtonRelease, Button3), MessageUp, KeyRightMouseButton},
      {"middle release", buttonEvent(ButtonRelease, Button2), MessageUp, KeyMiddleMouseButton},
      {"wheel away", buttonEvent(ButtonPress, Button4), MessageWheel, KeyUnknown},
      {"wheel toward", buttonEvent(ButtonPress, Button5), MessageWheel, KeyUnknown},
      // One notch is one wheel message; its release is none.
      {"wheel release", buttonEvent(ButtonRelease, Button5), MessageUnknown, KeyUnknown},
      {"wheel left", buttonEvent(ButtonPress, 6), MessageUnknown, KeyUnknown},
      {"wheel right", buttonEvent(ButtonPress, 7), MessageUnknown, KeyUnknown},
      {"side button press", buttonEvent(ButtonPress, 8), MessageUnknown, KeyUnknown},
      {"side button release", buttonEvent(ButtonRelease, 9), MessageUnknown, KeyUnknown},
      {"button 12", buttonEvent(ButtonPress, 12), MessageUnknown, KeyUnknown},
      {"motion", eventOfType(MotionNotify), MessageMouseMove, KeyUnknown},
      {"leave to the parent", leaveEvent(NotifyAncestor), MessageMouseLeave, KeyUnknown},
      {"leave to another window", leaveEvent(NotifyNonlinear), MessageMouseLeave, KeyUnknown},
      {"leave into a child", leaveEvent(NotifyInferior), MessageUnknown, KeyUnknown},
      {"enter", eventOfType(EnterNotify), MessageUnknown, KeyUnknown},
      {"last exposure", exposeEvent(0), MessagePaint, KeyUnknown},
      {"exposure with more to come", exposeEvent(3), MessageUnknown, KeyUnknown},
      {"create", eventOfType(CreateNotify), MessageCreate, KeyUnknown},
      {"destroy", destroyEvent(0x400001, 0x400001), MessageDestroy, KeyUnknown},
      {"destroy of a child", destroyEvent(0x400002, 0x400001), MessageUnknown, KeyUnknown},
      // Keys need the display's keyboard map; the kind does not.
      {"key press", eventOfType(KeyPress), MessageDown, KeyUnknown},
      {"key release", eventOfType(KeyRelease), MessageUp, KeyUnknown},
      {"client message", clientEventWithoutDisplay(), MessageUnknown, KeyUnknown},
      {"focus", eventOfType(FocusIn), MessageUnknown, KeyUnknown},
      {"map", eventOfType(MapNotify), MessageUnknown, KeyUnknown},
      {"configure", eventOfType(ConfigureNotify), MessageUnknown, KeyUnknown},
      {"generic", eventOfType(GenericEvent), MessageUnknown, KeyUnknown},
      {"type 0", eventOfType(0), MessageUnknown, KeyUnknown},
  };
  for (const auto& c : cases) {
    OX11EventMessage message(c.event);
    // Each case gets a fresh message on its event, and all its answers are compared at once
    // through MessageRecord.
    MessageRecord expected = windowRecord(c.type, c.key);
    // A button or a motion tells where it happened, however late it is read.
    if (c.event.type == ButtonPress || c.event.type == ButtonRelease) {
      expected.hasPosition = true;
      expected.position = {c.event.xbutton.x_root, c.event.xbutton.y_root};
    } else if (c.event.type == MotionNotify) {
      expected.hasPosition = true;
      // eventOfType leaves the motion's root coordinates at 0, so motion expects position (0, 0)
      // with hasPosition true, unlike kNoPositionNoWheel.
      expected.position = {c.event.xmotion.x_root, c.event.xmotion.y_root};
    }
    EXPECT_EQ(MessageRecord::of(message), expected) << c.name;
  }
}

// Only the header fields are set; valuators stay empty, so the reader has nothing but evtype and
// detail to go on.
XIRawEvent rawEvent(int evtype, int detail) {
  XIRawEvent event{};
  event.type = GenericEvent;
  event.evtype = evtype;
  event.detail = detail;
  return event;
}

// Without a display there is no pointer to ask and no keyboard map.
MessageRecord rawRecord(int type, int key, bool hasWheel, float wheel) {
  return {type, key, false, {0, 0}, hasWheel, wheel};
}

TEST(XIRawEventMessage, RawEventsOfTheDesktop) {
  struct Case {
    std::string name;
    XIRawEvent event;
    // Every raw button event, releases included, answers hasWheel; the wheel is +1 for buttons 4
    // and 7, -1 for 5 and 6, and 0 otherwise. Raw keys answer no wheel, while the non-raw key
    // press and the touch answer nothing at all.
    MessageRecord expected;
  } cases[] = {
      {"key press", rawEvent(XI_RawKeyPress, 105), rawRecord(MessageDown, KeyUnknown, false, 0)},
      {"key release", rawEvent(XI_RawKeyRelease, 105), rawRecord(MessageUp, KeyUnknown, false, 0)},
      {"left press", rawEvent(XI_RawButtonPress, 1),
       rawRecord(MessageDown, KeyLeftMouseButton, true, 0)},
      {"middle press", rawEvent(XI_RawButtonPress, 2),
       rawRecord(MessageDown, KeyMiddleMouseButton, true, 0)},
      {"right press", rawEvent(XI_RawButtonPress, 3),
       rawRecord(MessageDown, KeyRightMouseButton, true, 0)},
      {"left release", rawEvent(XI_RawButtonRelease, 1),
       rawRecord(MessageUp, KeyLeftMouseButton, true, 0)},
      {"middle release", rawEvent(XI_RawButtonRelease, 2),
       rawRecord(MessageUp, KeyMiddleMouseButton, true, 0)},
      {"right release", rawEvent(XI_RawButtonRelease, 3),
       rawRecord(MessageUp, KeyRightMouseButton, true, 0)},
      {"wheel away", rawEvent(XI_RawButtonPress, 4), rawRecord(MessageWheel, KeyUnknown, true, 1)},
      {"wheel toward", rawEvent(XI_RawButtonPress, 5),
       rawRecord(MessageWheel, KeyUnknown, true, -1)},
      // The release after each notch is no message of its own.
      {"wheel away release", rawEvent(XI_RawButtonRelease, 4),
       rawRecord(MessageUnknown, KeyUnknown, true, 0)},
      {"wheel toward release", rawEvent(XI_RawButtonRelease, 5),
       rawRecord(MessageUnknown, KeyUnknown, true, 0)},
      // The sideways wheel is no wheel message, but tells its turn.
      {"wheel left", rawEvent(XI_RawButtonPress, 6),
       rawRecord(MessageMouseMove, KeyUnknown, true, -1)},
      {"wheel right", rawEvent(XI_RawButtonPress, 7),
       rawRecord(MessageMouseMove, KeyUnknown, true, 1)},
      {"wheel right release", rawEvent(XI_RawButtonRelease, 7),
       rawRecord(MessageUnknown, KeyUnknown, true, 0)},
      {"side button 1 press", rawEvent(XI_RawButtonPress, 8),
       rawRecord(MessageMouseMove, KeyUnknown, true, 0)},
      {"side button 2 release", rawEvent(XI_RawButtonRelease, 9),
       rawRecord(MessageMouseMove, KeyUnknown, true, 0)},
      {"button 12", rawEvent(XI_RawButtonPress, 12),
       rawRecord(MessageMouseMove, KeyUnknown, true, 0)},
      {"button 0", rawEvent(XI_RawButtonPress, 0),
       rawRecord(MessageMouseMove, KeyUnknown, true, 0)},
      {"motion", rawEvent(XI_RawMotion, 0), rawRecord(MessageMouseMove, KeyUnknown, true, 0)},
      {"a window's key press", rawEvent(XI_KeyPress, 105), kNoPositionNoWheel},
      {"touch", rawEvent(XI_RawTouchBegin, 1), kNoPositionNoWheel},
  };
  for (const auto& c : cases) {
    // A null display: the reader must answer from the event alone, which leaves key codes unknown.
    OXIRawEventMessage message(nullptr, c.event);
    EXPECT_EQ(MessageRecord::of(message), c.expected) << c.name;
  }
}

// The cookie's data pointer stays null from value-initialisation, so nothing has been fetched for
// a reader to use.
XEvent genericEvent(int extension, int evtype) {
  XEvent event{};
  event.xcookie.type = GenericEvent;
  event.xcookie.extension = extension;
  event.xcookie.evtype = evtype;
  event.xcookie.cookie = 7;
  return event;
}

TEST(XIRawEventMessage, EventsWhoseDataCannotBeReadAnswerUnknown) {
  // The extension opcode the reader is given as its own; kOpcode + 1 in the table stands for any
  // other extension.
  constexpr int kOpcode = 131;
  struct Case {
    std::string name;
    XEvent event;
  } cases[] = {
      {"raw key press without a display", genericEvent(kOpcode, XI_RawKeyPress)},
      {"raw motion without a display", genericEvent(kOpcode, XI_RawMotion)},
      {"another extension's event", genericEvent(kOpcode + 1, XI_RawKeyPress)},
      {"a window's XInput event", genericEvent(kOpcode, XI_ButtonPress)},
      {"a core event", buttonEvent(ButtonPress, Button1)},
  };
  for (const auto& c : cases) {
    // Each case lacks something the reader needs: a display to fetch the cookie's data, the
    // matching extension opcode, a raw evtype, or a GenericEvent at all; each must give the
    // default record.
    OXIRawEventMessage message(nullptr, c.event, kOpcode);
    EXPECT_EQ(MessageRecord::of(message), kNoPositionNoWheel) << c.name;
  }
}

}  // namespace
