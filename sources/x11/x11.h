#pragma once
// The X11 plumbing every module that talks to the X server shares: Xlib is
// made thread-safe before anything else, errors are logged instead of ending
// the process, a lost connection ends it with one line of ours, each thread
// that injects or captures has a connection of its own, and every Xlib
// handle has an owner that frees it.

#include <X11/Xlib.h>

#include <sys/types.h>

#include <cstdint>

#include <memory>
#include <vector>

#include "frame/geometry.h"

struct OX11DisplayCloser {
  void operator()(Display* display) const;
};
// A connection of one's own; closing it forgets it in the error handlers.
using OX11DisplayPtr = std::unique_ptr<Display, OX11DisplayCloser>;

struct OX11Free {
  void operator()(void* data) const {
    if (data) {
      XFree(data);
    }
  }
};
// Memory that Xlib hands out and XFree releases.
template <typename T>
using OX11Ptr = std::unique_ptr<T, OX11Free>;

class OX11 {
 public:
  // XInitThreads and the error handlers, once per process; every function
  // here calls it first. Call it before any library opens a connection of
  // its own.
  static void init();

  // (Re)installs the handlers: X errors of our own connections are logged
  // instead of ending the process, errors of other connections go on to the
  // handler installed before; a lost connection, ours or another library's,
  // logs "The connection to the X display "<name>" was lost" once and ends
  // the process with status 1, in place of Xlib's or the toolkit's own
  // message. Call it again after a toolkit has installed handlers of its own.
  static void installErrorHandlers();

  // Makes a connection that another library opened (the toolkit's) end the
  // process the same way even when that library's handler comes first, and
  // counts it as ours in openDisplay: its display has been reached, and its
  // hang-up tells that the server has gone. openDisplay does it for ours.
  static void endProcessWhenLost(Display* display);

  // A new connection to the display named by $DISPLAY; empty, with a logged
  // error, when none can be opened. A display that was opened before in
  // this process (by us or by a library handed to endProcessWhenLost) and
  // cannot be opened now has either gone away, when the server has hung up
  // such a connection too (that ends the process as a lost connection
  // does), or turns away one more client (at its client limit, say): then
  // only this call fails, and saying so.
  static OX11DisplayPtr openDisplay();

  // Reads, without waiting, whatever the server sent on a connection that
  // is kept only to watch it, and drops it: a server that has gone is
  // noticed so (and ends the process as a lost connection does) while
  // nothing else is asked of it. On the connection's own thread.
  static void noticeLoss(Display* display);

  // The calling thread's own connection, opened on first use and closed
  // when the thread ends. Null, with a logged error, when no display can be
  // opened.
  static Display* threadDisplay();

  // The server's time now, in milliseconds on its own clock (the clock of
  // its event time stamps): a property change on a window of our own and
  // the time stamp of its report. False when the report has not come
  // within `waitMs`: a server that does not answer holds nobody longer.
  // Other events of the connection that come meanwhile are left queued.
  static bool serverTime(Display* display, uint32_t& milliseconds, int waitMs);

  // Announces XInput 2.2 on the connection, once: the server holds a client
  // to the version it announced first (a lower one later is refused, a
  // higher one after 2.0 is answered with 2.0), so every module that needs
  // XInput 2 asks through here. Later calls send nothing. True when the
  // connection can make XInput 2 requests, also when an earlier
  // announcement of another version stands.
  static bool announceXInput2(Display* display);

  // Where the pointer is on its screen, in pixels; false (and 0, 0) without
  // a display or when the request fails.
  static bool queryPointer(Display* display, OPointBase<int>& out);

  // Whether the window is mapped and all its ancestors are; false also for
  // a window that is gone (the error is trapped, not logged).
  static bool isViewable(Display* display, Window window);

  // The windows that hold a point of the screen, from the root's child on
  // top there (a window manager's frame, an override-redirect popup) down
  // to the deepest; empty when none but the root does or the request fails.
  static std::vector<Window> windowsAt(Display* display, OPointBase<int> point);

  // The process of the client that made the window: the server knows it
  // for every local client (X-Resource); without that extension, the
  // window's own word for it (_NET_WM_PID) is taken. 0 when neither tells.
  static pid_t processOfWindow(Display* display, Window window);
};

// Collects the X errors of one connection on the calling thread while it
// lives, instead of logging them, so a caller can tell whether its own
// requests failed. Traps nest.
class OX11ErrorTrap {
 public:
  explicit OX11ErrorTrap(Display* display);
  ~OX11ErrorTrap();
  OX11ErrorTrap(const OX11ErrorTrap&) = delete;
  OX11ErrorTrap& operator=(const OX11ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far; true when
  // none of them failed since the trap was set.
  bool sync();
  int errorCode() const { return m_errorCode; }

 private:
  friend class OX11ErrorHandlers;

  Display* m_display;
  OX11ErrorTrap* m_outer;
  int m_errorCode = 0;
};
