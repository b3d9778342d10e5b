#pragma once
// Just enough of a reparenting window manager for display tests to put a
// frame around each new top-level window: the frame takes the requested
// place, the client sits inside it, size requests grow the frame with the
// client, and the frame's extents are told in _NET_FRAME_EXTENTS as window
// managers of today do. It answers requests only when serve() is called.
//
// Only one window manager can hold a display: running() is false when
// another one does. Windows it framed keep their frames after it is gone.

#include <X11/Xlib.h>

#include "x11/x11.h"

class FramingWindowManager {
 public:
  static constexpr int kSide = 5, kTop = 20;

  FramingWindowManager();
  bool running() const { return m_running; }

  // Answers every request that has come in.
  void serve();

 private:
  Display* display() { return m_display.get(); }
  Window root() { return DefaultRootWindow(display()); }
  void _frame(Window client);
  void _configure(const XConfigureRequestEvent& request);

  OX11DisplayPtr m_display;
  bool m_running = false;
};
