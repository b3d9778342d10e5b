#pragma once
// Feeds the events of one X connection to a handler on a GLib main context,
// so that the windows and raw input of that connection are handled by the
// thread that runs the context (the main thread, under GTK's loop).
//
// Xlib reads events into a queue of its own whenever a request waits for a
// reply, so a readable socket is not the only sign of work: the source asks
// XPending before the loop polls, and an event already queued never waits
// for the next byte on the socket.

#include <X11/Xlib.h>

#include <functional>

#include "window/glib_ptr.h"

class OX11EventSource {
 public:
  using Handler = std::function<void(XEvent& event)>;

  // Watches `display` on `context` (null: the default context) until the
  // source is destroyed. The display must outlive the source.
  OX11EventSource(Display* display, Handler handler, GMainContext* context = nullptr);
  ~OX11EventSource() = default;
  OX11EventSource(const OX11EventSource&) = delete;
  OX11EventSource& operator=(const OX11EventSource&) = delete;

 private:
  struct Source;
  static gboolean _prepare(GSource* source, gint* timeout);
  static gboolean _check(GSource* source);
  static gboolean _dispatch(GSource* source, GSourceFunc, gpointer);

  Handler m_handler;
  OGSourcePtr m_source;
};
