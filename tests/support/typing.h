#pragma once
// What typing tests share: text as the type block hands it over, one
// character at a time, and the locked modifiers and the keyboard map that
// typing must leave as they were.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/str_utils.h"
#include "x11/x11.h"

// Each UTF-8 character of `text` packed as MessageChar takes it.
inline std::vector<int> packedCharacters(const std::string& text) {
  std::vector<int> packed;
  const char* cursor = text.c_str();
  const char* end = cursor + text.size();
  while (cursor < end) {
    const char* start = cursor;
    char32_t codePoint = 0;
    OStrUtils::decodeUtf8(&cursor, end, &codePoint);
    uint32_t value = 0;
    for (int i = 0; start + i < cursor; ++i) {
      value |= static_cast<uint32_t>(static_cast<unsigned char>(start[i])) << (8 * i);
    }
    packed.push_back(static_cast<int>(value));
  }
  return packed;
}

inline unsigned lockedModifiers(Display* display) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  return state.locked_mods;
}

// The server's whole keyboard map, a row of keysyms per keycode.
inline std::vector<KeySym> keyboardMap(Display* display) {
  int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  int count = maxKeycode - minKeycode + 1;
  OX11Ptr<KeySym> map(XGetKeyboardMapping(display, minKeycode, count, &perKeycode));
  if (!map) {
    return {};
  }
  return {map.get(), map.get() + count * perKeycode};
}
