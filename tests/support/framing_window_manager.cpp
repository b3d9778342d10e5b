/*
 * Acts as a minimal reparenting window manager on a display connection of its own. The constructor
 * asks for substructure redirect on the root window, and the X server lets only one client hold
 * that selection, so the error trap's sync shows whether another window manager already has it.
 * serve() drains the queued events: a map request becomes a new frame that the client is
 * reparented into, and a configure request becomes a plain move or resize, or a paired resize of
 * client and frame. Frames ask for substructure redirect too, so a framed client's later requests
 * come back here with the frame as their parent.
 */
#include "support/framing_window_manager.h"

#include <X11/Xatom.h>

FramingWindowManager::FramingWindowManager() : m_display(OX11::openDisplay()) {
  if (!m_display) {
    return;
  }
  OX11ErrorTrap trap(display());
  XSelectInput(display(), root(), SubstructureRedirectMask);
  // True only when selecting the redirect raised no X error.
  m_running = trap.sync();
}

void FramingWindowManager::serve() {
  while (XPending(display())) {
    XEvent event{};
    XNextEvent(display(), &event);
    if (event.type == MapRequest) {
      _frame(event.xmaprequest.window);
    } else if (event.type == ConfigureRequest) {
      _configure(event.xconfigurerequest);
    }
  }
  XFlush(display());
}

void FramingWindowManager::_frame(Window client) {
  XWindowAttributes a{};
  XGetWindowAttributes(display(), client, &a);
  // The frame is kSide wider on each side, kTop taller above and kSide taller below, and it takes
  // the client's place: a 100x50 client at (30,40) gets a 110x75 frame at (30,40).
  Window frame = XCreateSimpleWindow(display(), root(), a.x, a.y, a.width + 2 * kSide,
                                     a.height + kTop + kSide, 0, 0, 0);
  XSelectInput(display(), frame, SubstructureRedirectMask);
  // Left, right, top, bottom.
  long extents[4] = {kSide, kSide, kTop, kSide};
  XChangeProperty(display(), client, XInternAtom(display(), "_NET_FRAME_EXTENTS", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(extents), 4);
  // The client's offset inside the frame matches the extents just published.
  XReparentWindow(display(), client, frame, kSide, kTop);
  XMapWindow(display(), frame);
  XMapWindow(display(), client);
}

void FramingWindowManager::_configure(const XConfigureRequestEvent& request) {
  // A window that is still on the root and not yet framed gets only its position and size; border
  // and stacking fields of the request are dropped.
  if (request.parent == root()) {
    XWindowChanges changes{request.x, request.y, request.width, request.height, 0, 0, 0};
    XConfigureWindow(display(), request.window,
                     request.value_mask & (CWX | CWY | CWWidth | CWHeight), &changes);
    return;
  }
  XWindowAttributes a{};
  XGetWindowAttributes(display(), request.window, &a);
  // Fields missing from the mask keep the current size, so the frame always has a full size to
  // grow or shrink with.
  int width = request.value_mask & CWWidth ? request.width : a.width;
  int height = request.value_mask & CWHeight ? request.height : a.height;
  XResizeWindow(display(), request.window, width, height);
  XResizeWindow(display(), request.parent, width + 2 * kSide, height + kTop + kSide);
  // A move goes to the frame and not the client, so the client stays at (kSide, kTop) inside it.
  if (request.value_mask & (CWX | CWY)) {
    XMoveWindow(display(), request.parent, request.x, request.y);
  }
}
