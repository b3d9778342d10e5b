#pragma once
// What the X server holds down and its keyboard map, as a second client
// sees them: what a program left held once it is gone.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <vector>

#include "support/typing.h"

inline bool anyKeyDown(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return std::any_of(std::begin(keys), std::end(keys), [](char bits) { return bits != 0; });
}

inline bool anyButtonDown(Display* display) {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
}

// Waits up to `limit` for no key or button to be down and the keyboard map to be
// `map`; whether they came.
inline bool nothingHeldWithin(Display* display, const std::vector<KeySym>& map, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!anyKeyDown(display) && !anyButtonDown(display) && keyboardMap(display) == map) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Lets go of every key and button and puts `map` back, after a case that
// failed.
inline void putBackWhatIsHeld(Display* display, const std::vector<KeySym>& map) {
  for (unsigned button = 1; button <= 5; ++button) {
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (int keycode = 0; keycode < 256; ++keycode) {
    if (keys[keycode / 8] & (1 << (keycode % 8))) {
      XTestFakeKeyEvent(display, static_cast<unsigned>(keycode), False, CurrentTime);
    }
  }
  // Only the rows that changed: the server would rewrite others its own way.
  std::vector<KeySym> now = keyboardMap(display);
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  std::size_t perKeycode = map.size() / static_cast<std::size_t>(maxKeycode - minKeycode + 1);
  for (std::size_t row = 0; now.size() == map.size() && row * perKeycode < map.size(); ++row) {
    auto first = map.begin() + static_cast<std::ptrdiff_t>(row * perKeycode);
    if (!std::equal(first, first + static_cast<std::ptrdiff_t>(perKeycode),
                    now.begin() + static_cast<std::ptrdiff_t>(row * perKeycode))) {
      XChangeKeyboardMapping(display, minKeycode + static_cast<int>(row), static_cast<int>(perKeycode),
                             const_cast<KeySym*>(&*first), 1);
    }
  }
  XSync(display, False);
}
