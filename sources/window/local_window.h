#pragma once
// Our own top-level windows (the capture overlays): plain X windows on the
// main thread's window connection, whose events reach one listener as
// OX11EventMessage on the main thread, as GTK's loop runs.
//
// What the listener sees, beyond the events of OX11EventMessage:
// - MessageCreate once, from inside the constructor, before the window is
//   shown; the window is already in the registry, so find() reaches it.
// - MessageMouseLeave once per exit: a leave counts only after the pointer
//   has moved inside the window since the last one.
// - MessageTimer for each tick of a timer of setTimer.
// - MessageClose for a close request (the window manager's, close(), or the
//   destructor). Unless the listener handles it (true), the window is
//   destroyed; the destructor destroys it in any case.
// - never MessageDestroy.
// The listener's result means "handled" and is read only for MessageClose.
//
// Main thread only. The object is owned by one std::unique_ptr of its user.

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "window/window.h"
#include "x11/x11_resource.h"

class OLocalWindow final : public OWindow {
 public:
  enum Flags : uint32_t {
    // A borderless window that the window manager leaves alone, shown at
    // once; without it a framed window that is not shown.
    FlagPopup = 1,
  };

  struct Props {
    // Screen position and size; an empty or inverted extent gives 1 pixel.
    ORectBase<int> rect;
    uint32_t flags = 0;
  };

  // Creates the window at once; the handle is 0 when that failed (logged).
  OLocalWindow(const Props& props, Listener* listener);
  ~OLocalWindow();
  OLocalWindow(const OLocalWindow&) = delete;
  OLocalWindow& operator=(const OLocalWindow&) = delete;

  // The live local window `handle`; null for any other.
  static OLocalWindow* find(int64_t handle);

  // Replaces the listener the window was made with (null detaches it); the
  // next message goes to the new one. False when there is no window.
  bool setListener(Listener* listener) override;

  // The window's pointer shape by CSS-like name: "default", "s-resize",
  // "w-resize", "pointer", "crosshair". False for any other name, which
  // keeps the shape as it was, and when there is no window.
  bool setCursor(const char* name);

  // Timer `id` ticks every `periodMs` milliseconds (at least 10) until
  // killed or the window goes; a running timer of the same id restarts with
  // the new period. False when there is no window.
  bool setTimer(int id, int periodMs);
  void killTimer(int id);

  // Sends the window its close message (see above).
  void close();

 private:
  friend class OX11WindowConnection;
  friend class OWindowFrame;
  struct Timer;

  static std::unordered_map<int64_t, OLocalWindow*>& _getRegistry();
  static const std::unordered_map<std::string, unsigned>& _getCursorMap();
  static Listener* _findListener(int64_t handle);
  // Hands an event of the window connection to the window it belongs to.
  static void _wndProc(XEvent& event);
  static int _onTimer(void* timer);

  void _create();
  void _handle(XEvent& event);
  void _destroy();
  // The backing pixmap (see m_backing) at the window's size: made on first
  // use filled with `background`, remade when the window's size changed,
  // keeping what the old one held.
  Drawable _backing(int width, int height, int depth, unsigned long background);

  // The colormap goes after the window that uses it.
  OX11Colormap m_colormap;
  OX11Window m_window;
  Listener* m_listener;
  bool m_tracking = false;
  Props m_props;
  std::map<int, std::unique_ptr<Timer>> m_timers;
  // What is drawn on the window (OWindowFrame): a pixmap of the window's
  // size, also its background, from which the server repaints exposed parts.
  OX11Pixmap m_backing;
  OPointBase<int> m_backingSize{};
};
