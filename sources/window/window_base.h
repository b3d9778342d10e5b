#pragma once
// What windows have in common for their users: a listener that sees each of
// the window's messages as an OMessage.

#include <cstdint>

#include "window/message.h"

class OWindowBase {
 public:
  class Listener {
   public:
    // `windowHandle` is the X id of the window the message belongs to. The
    // result reads differently on the two kinds of window: in our own
    // windows (OLocalWindow) true means the message is handled and goes no
    // further; in a window that others made (OWindow over a GTK window)
    // true lets the window's own processing run, and false swallows the
    // message.
    virtual bool onMessage(int64_t windowHandle, const OMessage& message) = 0;

   protected:
    ~Listener() = default;
  };

  // Makes `listener` (not owned) the one that sees the window's messages,
  // replacing any earlier one; false when the window cannot have one.
  virtual bool setListener(Listener* listener) = 0;

 protected:
  ~OWindowBase() = default;
};
