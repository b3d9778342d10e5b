#include "window/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "window/input.h"
#include "x11/keysyms.h"

namespace {

struct Levels {
  KeySym plain = NoSymbol;
  KeySym shifted = NoSymbol;
};

Levels levelsOf(Display* display, int keycode) {
  if (!display || keycode < 0 || keycode > 255) {
    return {};
  }
  auto code = static_cast<KeyCode>(keycode);
  return {XkbKeycodeToKeysym(display, code, 0, 0), XkbKeycodeToKeysym(display, code, 0, 1)};
}

bool isKeypadNumber(KeySym keysym) {
  return (keysym >= XK_KP_0 && keysym <= XK_KP_9) || keysym == XK_KP_Decimal ||
         keysym == XK_KP_Separator;
}

bool keypadTypesNumbers(Display* display, unsigned modifiers) {
  unsigned numLock = XkbKeysymToModifiers(display, XK_Num_Lock);
  return numLock && (modifiers & numLock) && !(modifiers & ShiftMask);
}

int keyOf(KeySym keysym) {
  if (keysym == NoSymbol) {
    return KeyUnknown;
  }
  return OInput::vkToKey(OX11Keysyms::toVirtualKey(keysym));
}

struct Place {
  int keycode;
  int code;
};

constexpr Place kPunctuationPlaces[] = {
    {20, KeyOemMinus}, {21, KeyOemPlus}, {34, KeyOem4},     {35, KeyOem6},      {47, KeyOem1},  {48, KeyOem7},
    {49, KeyOem3},     {51, KeyOem5},    {59, KeyOemComma}, {60, KeyOemPeriod}, {61, KeyOem2}, {94, KeyOem102},
};

}  // namespace

int OX11Keys::fromPosition(int keycode) {
  for (const Place& place : kPunctuationPlaces) {
    if (place.keycode == keycode) {
      return place.code;
    }
  }
  return KeyUnknown;
}

int OX11Keys::positionOf(int code) {
  for (const Place& place : kPunctuationPlaces) {
    if (place.code == code) {
      return place.keycode;
    }
  }
  return 0;
}

int OX11Keys::fromKeysyms(KeySym plain, KeySym shifted, bool keypadTypesNumbers) {
  if (isKeypadNumber(shifted)) {
    return keyOf(keypadTypesNumbers ? shifted : plain);
  }
  int key = keyOf(plain);
  if (key != KeyUnknown) {
    return key;
  }
  // Layouts whose first level carries symbols where a US keyboard has its
  // digits (AZERTY's digit row) are known by the digit of the second level.
  return keyOf(shifted);
}

int OX11Keys::fromKeyEvent(const XKeyEvent& event) {
  Levels levels = levelsOf(event.display, static_cast<int>(event.keycode));
  bool numbers = isKeypadNumber(levels.shifted) && keypadTypesNumbers(event.display, event.state);
  int key = fromKeysyms(levels.plain, levels.shifted, numbers);
  return key != KeyUnknown || levels.plain == NoSymbol ? key : fromPosition(static_cast<int>(event.keycode));
}

int OX11Keys::fromRawKeycode(Display* display, int keycode) {
  Levels levels = levelsOf(display, keycode);
  bool numbers = false;
  if (isKeypadNumber(levels.shifted)) {
    XkbStateRec state{};
    numbers = XkbGetState(display, XkbUseCoreKbd, &state) == Success &&
              keypadTypesNumbers(display, state.mods);
  }
  int key = fromKeysyms(levels.plain, levels.shifted, numbers);
  return key != KeyUnknown || levels.plain == NoSymbol ? key : fromPosition(keycode);
}
