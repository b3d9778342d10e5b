#pragma once
// An X event of one of our own windows as its listener sees it. Built on
// the stack for one dispatch; it keeps a copy of the event and owns nothing.
//
//   event                                        kind               key
//   CreateNotify                                 MessageCreate
//   Expose, the last of a series                 MessagePaint
//   ClientMessage WM_PROTOCOLS/WM_DELETE_WINDOW  MessageClose
//   DestroyNotify of the window itself           MessageDestroy
//   ClientMessage of kTimerAtomName              MessageTimer
//   ButtonPress of 4 or 5                        MessageWheel
//   LeaveNotify, not into a child                MessageMouseLeave
//   MotionNotify                                 MessageMouseMove
//   ButtonPress/Release of 1, 3, 2               MessageDown/Up     Left, Right, Middle
//   KeyPress/KeyRelease                          MessageDown/Up     the key, modifiers generic
//   anything else                                MessageUnknown
//
// Every other event has the key KeyUnknown; the side buttons and the
// sideways wheel are not window messages at all. Button presses, releases
// and moves have the screen position at which they happened; no event has
// a wheel turn.

#include <X11/Xlib.h>

#include "window/message.h"

class OX11EventMessage final : public OMessage {
 public:
  // The type of the client messages by which our windows' timers tick; the
  // first long of the data is the timer's id.
  static constexpr const char* kTimerAtomName = "_QUENNEL_TIMER";

  explicit OX11EventMessage(const XEvent& event) : m_event(event) {}

  // A tick of timer `timerId` of `window`, as the windows layer hands it to
  // the window's listener.
  static XEvent makeTimerEvent(Display* display, Window window, long timerId);
  // A close request of `window`, as a window manager sends it.
  static XEvent makeCloseEvent(Display* display, Window window);

  int getType() const override;
  int getKey() const override;
  // The root position of a button or motion event; else (0, 0) and false.
  bool getPosition(OPointBase<int>& out) const override;
  // Always 0 and false.
  bool getWheel(float& out) const override;

 private:
  int _getClientMessageType() const;

  XEvent m_event;
};
