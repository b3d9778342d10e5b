#pragma once
// Windows virtual keys and Unicode characters as X keysyms. The virtual keys
// are what key codes stand for (window/key_codes.h); X names keys by keysym
// and finds the key of a keysym in the current keyboard map.

#include <X11/X.h>

class OX11Keysyms {
 public:
  // The keysym that a virtual key stands for on a US layout; NoSymbol for a
  // virtual key that X has no keysym for (the mouse buttons among them).
  static KeySym fromVirtualKey(int vk);
  // The virtual key of a keysym as a key of the keyboard delivers it (sided
  // modifiers, the keypad's keys with Num Lock off as the keys they stand
  // for); 0 when none.
  static int toVirtualKey(KeySym keysym);
  // The keysym that types one Unicode character.
  static KeySym fromCodePoint(char32_t codePoint);
};
