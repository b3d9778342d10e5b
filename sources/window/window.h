#pragma once
// A window that someone else made, by its X id: the page window of the
// browser host (a GtkWindow of this process), the desktop (the root window)
// or any other X window. The object is a plain handle: copies share the
// window, and none of them destroys it.
//
// Over a GtkWindow every operation goes through GTK, and the listener sees
// the window's close requests (the window manager's close box, or
// gtk_window_close) and, once acceptInputEvents has made the window the
// target, the desktop's raw input. Over other windows the operations go
// through Xlib and no listener can be attached.
//
// Threads: the desktop may be asked for its rectangle from any thread (each
// thread uses its own X connection); everything else runs on the main
// thread, which runs GTK's loop.

#include <cstdint>

#include "frame/geometry.h"
#include "window/window_base.h"

class OWindowFrame;

class OWindow : public OWindowBase {
 public:
  // The desktop: the root window of the default screen (0 without a
  // display).
  OWindow();
  // Any window; a value that cannot be an X id (negative, or wider than 32
  // bits) gives the handle 0, which no operation acts on.
  explicit OWindow(int64_t handle);

  int64_t getHandle() const { return m_handle; }

  // Over a GtkWindow the listener sees close requests (MessageClose: true
  // lets the window close, false keeps it open) and the raw input that
  // acceptInputEvents routes here. A null listener detaches the earlier
  // one. False for a window that is not a GtkWindow of this process.
  bool setListener(Listener* listener) override;

  // The window's outer rectangle on the screen, the window manager's frame
  // included; empty when the window cannot be read. The desktop's is the
  // whole screen. A maximised, fullscreen or iconified GtkWindow gives the
  // rectangle it last had in the normal state, as seen since the window got
  // its hook (the page host's window has one from the start).
  ORectBase<int> getRect() const;
  // getRect without a question to the server: for a GtkWindow with a hook,
  // as of its last configure or map event (empty before either); for
  // others, getRect.
  ORectBase<int> getKnownRect() const;
  // Moves and resizes the window so that getRect becomes `rect`. A GtkWindow
  // takes it when GTK's loop next runs; other windows at once.
  bool setRect(const ORectBase<int>& rect);
  // The window's own area on the screen, without the frame.
  ORectBase<int> getClientScreenRect() const;

  // The window's title from UTF-8 text; null gives the empty title, and
  // ill-formed UTF-8 is shown with replacement characters.
  void setText(const char* utf8);
  // The window's icon from an image file (PNG, ICO, ...), set on the window
  // and on the window it is transient for; false when no image loads.
  bool setIcon(const char* path);

  // Makes this window the one to which the desktop's raw mouse and keyboard
  // input goes, also while another window has the focus: each event reaches
  // the listener on the main thread as an OXIRawEventMessage. One window
  // gets it at a time; the last to ask wins.
  bool acceptInputEvents();

  // Raises the window and gives it the keyboard focus.
  bool bringToFront();

  // Keeps a GtkWindow above all windows that are not, or lets it go back
  // among them; false for other windows.
  bool setTopmost(bool topmost);

  // A frame that draws on this window (window_frame.h).
  OWindowFrame getFrame() const;

  // The part of the screen that windows are meant to use: what the window
  // manager leaves free of panels and docks (_NET_WORKAREA of the current
  // desktop, kept to the screen), else the whole screen; empty without a
  // display. From any thread.
  static ORectBase<int> getWorkArea();

  // A screen position as the row of a bottom-up screen frame: (p.x, b - p.y)
  // with b the bottom of the desktop's rectangle.
  static OPointBase<int> getFlippedDesktopPoint(const OPointBase<int>& p);

 protected:
  int64_t m_handle = 0;
};
