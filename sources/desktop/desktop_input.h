#pragma once
// The input that a run injects into the desktop it plays on: the X11
// display's (OInput's own code, through XTest) or a Wayland compositor's.
// The engine injects through ODesktop::input() and does not know which.
//
// Threads: any thread; an implementation serializes its own connection.

#include <string>

#include "frame/geometry.h"

class ODesktopInput {
 public:
  virtual ~ODesktopInput() = default;

  // One input event, as OInput::sendInput describes it (window/input.h):
  // pointer moves, buttons, keys down and up, wheel, and one character of
  // text typed exactly. False when the desktop did not take it.
  virtual bool sendInput(int kind, int a, int b) = 0;
  // Where the pointer is, in screen pixels; false (and 0, 0) when the
  // desktop does not tell.
  virtual bool getPointerPosition(OPointBase<int>& out) = 0;
  // Lets go of every key and button this input pressed and did not
  // release; how many. For ends that cannot let go the ordinary way.
  virtual int letGoOfEverything() = 0;
};
