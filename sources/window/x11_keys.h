#pragma once
// Key codes of the keys of an X keyboard, for both message readers. A key
// is known by the keysym its first level carries in the first group of the
// core keyboard map (its second level where the first has no key code), so
// a key keeps its code whatever modifiers are held and whichever layout is
// active, as a Windows virtual key does; the modifier keysyms carry their
// side.

#include <X11/Xlib.h>

class OX11Keys {
 public:
  // The key of a key event of one of our windows; the event's modifiers
  // tell whether the keypad types numbers. KeyUnknown without a display.
  static int fromKeyEvent(const XKeyEvent& event);
  // The key of a raw key event, which carries no modifiers: the keyboard's
  // state is asked for them, and only for the keypad's number keys.
  static int fromRawKeycode(Display* display, int keycode);

  // The key whose first two levels carry these keysyms. With
  // `keypadTypesNumbers` (Num Lock on and no Shift held) the keypad's number
  // keys are the numbers of their second level, otherwise the navigation
  // keys of their first, as Windows reports them. Any other key is known by
  // its first level, or by its second when the first has no key code.
  // KeyUnknown when neither has one.
  static int fromKeysyms(KeySym plain, KeySym shifted, bool keypadTypesNumbers);

  // The punctuation keys of a US keyboard by their place: a layout that puts
  // its own letters there (the German u umlaut where US has "[") has keysyms
  // that no virtual key stands for, and Windows names such a key by the
  // place's OEM virtual key. Keycodes are those of the evdev keyboard every
  // current X server uses. KeyUnknown, and 0, for any other key.
  static int fromPosition(int keycode);
  static int positionOf(int code);
};
