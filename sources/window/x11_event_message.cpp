#include "window/x11_event_message.h"

#include "window/input.h"
#include "window/x11_keys.h"

namespace {

int buttonKey(unsigned button) {
  switch (button) {
    case Button1: return KeyLeftMouseButton;
    case Button2: return KeyMiddleMouseButton;
    case Button3: return KeyRightMouseButton;
    default: return KeyUnknown;
  }
}

// Only names that exist can be the type of a client message, so none is
// created; Xlib keeps the atoms it has found.
Atom existingAtom(Display* display, const char* name) {
  return XInternAtom(display, name, True);
}

}  // namespace

XEvent OX11EventMessage::makeTimerEvent(Display* display, Window window, long timerId) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, kTimerAtomName, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = timerId;
  return event;
}

XEvent OX11EventMessage::makeCloseEvent(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  return event;
}

int OX11EventMessage::getType() const {
  switch (m_event.type) {
    case CreateNotify:
      return MessageCreate;
    case Expose:
      // One paint for a whole series of exposed rectangles.
      return m_event.xexpose.count == 0 ? MessagePaint : MessageUnknown;
    case ClientMessage:
      return _getClientMessageType();
    case DestroyNotify:
      return m_event.xdestroywindow.window == m_event.xdestroywindow.event ? MessageDestroy
                                                                          : MessageUnknown;
    case LeaveNotify:
      return m_event.xcrossing.detail == NotifyInferior ? MessageUnknown : MessageMouseLeave;
    case MotionNotify:
      return MessageMouseMove;
    case ButtonPress: {
      unsigned button = m_event.xbutton.button;
      if (button == Button4 || button == Button5) {
        return MessageWheel;
      }
      return buttonKey(button) == KeyUnknown ? MessageUnknown : MessageDown;
    }
    case ButtonRelease:
      return buttonKey(m_event.xbutton.button) == KeyUnknown ? MessageUnknown : MessageUp;
    case KeyPress:
      return MessageDown;
    case KeyRelease:
      return MessageUp;
    default:
      return MessageUnknown;
  }
}

int OX11EventMessage::_getClientMessageType() const {
  const XClientMessageEvent& message = m_event.xclient;
  if (!message.display || message.format != 32 || message.message_type == None) {
    return MessageUnknown;
  }
  if (message.message_type == existingAtom(message.display, "WM_PROTOCOLS")) {
    Atom protocol = static_cast<Atom>(message.data.l[0]);
    bool deleteWindow =
        protocol != None && protocol == existingAtom(message.display, "WM_DELETE_WINDOW");
    return deleteWindow ? MessageClose : MessageUnknown;
  }
  if (message.message_type == existingAtom(message.display, kTimerAtomName)) {
    return MessageTimer;
  }
  return MessageUnknown;
}

int OX11EventMessage::getKey() const {
  switch (m_event.type) {
    case ButtonPress:
    case ButtonRelease:
      return buttonKey(m_event.xbutton.button);
    case KeyPress:
    case KeyRelease:
      // Window messages name the modifier keys without their side.
      return OInput::toGenericKey(OX11Keys::fromKeyEvent(m_event.xkey));
    default:
      return KeyUnknown;
  }
}

bool OX11EventMessage::getPosition(OPointBase<int>& out) const {
  switch (m_event.type) {
    case ButtonPress:
    case ButtonRelease:
      out = {m_event.xbutton.x_root, m_event.xbutton.y_root};
      return true;
    case MotionNotify:
      out = {m_event.xmotion.x_root, m_event.xmotion.y_root};
      return true;
    default:
      out = {0, 0};
      return false;
  }
}

bool OX11EventMessage::getWheel(float& out) const {
  out = 0;
  return false;
}
