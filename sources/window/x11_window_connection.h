#pragma once
// The main thread's X connection for our own windows and for raw input,
// read by an OX11EventSource on GLib's default main context. It is separate
// from GTK's connection: raw input selected on the root window would
// replace what GDK selects there, and GDK would take our windows' events
// for its own. Main thread only.
//
// While someone holds the input record (holdInputRecord), the server's
// RECORD extension reports where each press, release and move happened,
// and each raw mouse event reaches the listener with that place. A report
// may come after its event: the events then wait in order, on the main
// loop and never by blocking it, until their reports have come or a short
// while has passed. Without a hold, no RECORD context exists: it costs the
// server work for every client's input.
//
// The connection is never closed: closing waits on the server, and the
// program's end must not wait on a server that does not answer.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

#include "frame/geometry.h"
#include "window/glib_ptr.h"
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

  // Keeps the input record running while it lives (see above).
  class InputRecordHold {
   public:
    ~InputRecordHold();
    InputRecordHold(const InputRecordHold&) = delete;
    InputRecordHold& operator=(const InputRecordHold&) = delete;

   private:
    friend class OX11WindowConnection;
    explicit InputRecordHold(OX11WindowConnection* connection) : m_connection(connection) {}
    OX11WindowConnection* m_connection;
  };
  std::unique_ptr<InputRecordHold> holdInputRecord();
  // Whether the server records input for the program now.
  bool isRecordingInput() const { return m_inputRecord != nullptr; }

  OX11WindowConnection(const OX11WindowConnection&) = delete;
  OX11WindowConnection& operator=(const OX11WindowConnection&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  // A raw event taken off the connection (its data copied, without the
  // valuators, which nobody reads) while it waits for its report.
  struct PendingEvent {
    XIRawEvent event;
    Clock::time_point received;
  };

  explicit OX11WindowConnection(OX11DisplayPtr display);
  ~OX11WindowConnection() = default;
  void _onEvent(XEvent& event);
  void _releaseInputRecord();
  // Hands on the waiting events, oldest first, up to the first whose report
  // may still come.
  void _deliverReady();
  void _deliver(const XIRawEvent& event, std::optional<OPointBase<int>> place);
  void _wakeAt(Clock::time_point when);
  static gboolean _onRecordData(gint fd, GIOCondition condition, gpointer self);
  static gboolean _onReportWaitOver(gpointer self);

  OX11DisplayPtr m_display;
  std::unordered_map<unsigned, OX11Cursor> m_cursors;
  int m_rawInputOpcode = 0;
  int64_t m_rawInputTarget = 0;
  // The input record while anyone holds it; null otherwise and when the
  // server cannot record input.
  int m_recordHolds = 0;
  std::unique_ptr<OX11InputRecord> m_inputRecord;
  guint m_recordWatch = 0;
  std::deque<PendingEvent> m_pending;
  guint m_reportTimer = 0;
  bool m_delivering = false;
  std::unique_ptr<OX11EventSource> m_source;
};
