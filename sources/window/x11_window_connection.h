#pragma once
// The main thread's X connection for our own windows and for raw input,
// read by an OX11EventSource on GLib's default main context. It is separate
// from GTK's connection: raw input selected on the root window would
// replace what GDK selects there, and GDK would take our windows' events
// for its own. Main thread only.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "window/x11_event_source.h"
#include "x11/input_record.h"
#include "x11/x11.h"
#include "x11/x11_resource.h"

class OX11WindowConnection {
 public:
  // Opened with its event source on first use; null, with a logged error,
  // while no display can be opened.
  static OX11WindowConnection* get();

  Display* display() const { return m_display.get(); }

  // A cursor of the X cursor font, created on first use and kept as long
  // as the connection.
  Cursor fontCursor(unsigned shape);

  // Sends the desktop's raw input to the listener of window `handle`
  // (selected on the root window on first use); false when the display
  // cannot deliver raw input.
  bool setRawInputTarget(int64_t handle);

  ~OX11WindowConnection() = default;
  OX11WindowConnection(const OX11WindowConnection&) = delete;
  OX11WindowConnection& operator=(const OX11WindowConnection&) = delete;

 private:
  explicit OX11WindowConnection(OX11DisplayPtr display);
  void _onEvent(XEvent& event);

  OX11DisplayPtr m_display;
  std::unordered_map<unsigned, OX11Cursor> m_cursors;
  int m_rawInputOpcode = 0;
  int64_t m_rawInputTarget = 0;
  // Where each press, release and move happened; null when the server
  // cannot record input.
  std::unique_ptr<OX11InputRecord> m_inputRecord;
  std::unique_ptr<OX11EventSource> m_source;
};
