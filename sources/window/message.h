#pragma once
// What listeners of windows and of raw input see of a message: its kind, the
// key or button it concerns, where the pointer is and how far the wheel
// turned. Readers of the platform's events implement it.

#include <cstdint>

#include "frame/geometry.h"
#include "window/message_kind.h"

class OMessage {
 public:
  virtual int getType() const = 0;
  // A key code; KeyUnknown when the message concerns none.
  virtual int getKey() const = 0;
  // The pointer position in screen pixels; false when the message has none.
  virtual bool getPosition(OPointBase<int>& out) const = 0;
  // The wheel turn in notches; false when the message has none.
  virtual bool getWheel(float& out) const = 0;
  // Whether a program injected the event (XTest) rather than a device
  // making it; the hotkey listener tells the macro's own keys by it.
  virtual bool isInjected() const { return false; }
  // When the event happened, in milliseconds of the X server's clock
  // (which wraps after 2^32 ms); false when the message has no such time.
  // Unlike the moment a listener gets the message, it does not move when
  // the event waited in a queue.
  virtual bool getEventTime(uint32_t& milliseconds) const {
    milliseconds = 0;
    return false;
  }

 protected:
  ~OMessage() = default;
};
