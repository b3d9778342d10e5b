#include "window/local_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "common/log.h"
#include "window/glib_ptr.h"
#include "window/x11_event_message.h"
#include "window/x11_window_connection.h"
#include "x11/x11_resource.h"

namespace {

// Windows do not tick faster than this.
constexpr int kMinTimerPeriodMs = 10;

constexpr long kEventMask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | StructureNotifyMask | FocusChangeMask;

int extent(int low, int high) { return std::max(1, high - low); }

// A window that a compositor can blend pixel by pixel: 32-bit ARGB where the
// screen offers such a visual, the screen's default otherwise.
struct WindowVisual {
  Visual* visual;
  int depth;
  OX11Colormap colormap;
};

WindowVisual chooseVisual(Display* display) {
  int screen = DefaultScreen(display);
  XVisualInfo info{};
  if (XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
    Colormap colormap =
        XCreateColormap(display, RootWindow(display, screen), info.visual, AllocNone);
    return {info.visual, 32, OX11Colormap(display, colormap)};
  }
  return {DefaultVisual(display, screen), DefaultDepth(display, screen), {}};
}

void describeWindow(Display* display, Window window, bool popup, const ORectBase<int>& rect) {
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteWindow, 1);

  char name[] = "quennel";
  XClassHint classHint{name, name};
  XSetClassHint(display, window, &classHint);

  // A tool window: no taskbar entry of its own.
  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom utility = XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&utility), 1);

  if (!popup) {
    // The window manager places a framed window where it was asked to.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = rect.left;
    hints.y = rect.top;
    hints.width = extent(rect.left, rect.right);
    hints.height = extent(rect.top, rect.bottom);
    XSetWMNormalHints(display, window, &hints);
  }
}

}  // namespace

struct OLocalWindow::Timer {
  OLocalWindow* window;
  int id;
  OGSourcePtr source;
};

OLocalWindow::OLocalWindow(const Props& props, Listener* listener)
    : m_listener(listener), m_props(props) {
  _create();
}

OLocalWindow::~OLocalWindow() {
  if (!m_handle) {
    return;
  }
  close();
  // Handled or not, the window goes with its object: a window left behind
  // would stay on the screen with nobody to draw or close it.
  if (m_handle) {
    _destroy();
  }
}

// Shapes of the X cursor font (which Xlib takes from the cursor theme where
// there is one) for the names the overlays use.
const std::unordered_map<std::string, unsigned>& OLocalWindow::_getCursorMap() {
  static const std::unordered_map<std::string, unsigned> shapes = {
      {"default", XC_left_ptr},
      {"s-resize", XC_sb_v_double_arrow},
      {"w-resize", XC_sb_h_double_arrow},
      {"pointer", XC_hand2},
      {"crosshair", XC_crosshair},
  };
  return shapes;
}

std::unordered_map<int64_t, OLocalWindow*>& OLocalWindow::_getRegistry() {
  static std::unordered_map<int64_t, OLocalWindow*> registry;
  return registry;
}

OLocalWindow* OLocalWindow::find(int64_t handle) {
  if (!handle) {
    return nullptr;
  }
  auto& registry = _getRegistry();
  auto entry = registry.find(handle);
  return entry == registry.end() ? nullptr : entry->second;
}

bool OLocalWindow::setListener(Listener* listener) {
  if (!m_handle) {
    return false;
  }
  m_listener = listener;
  return true;
}

OWindowBase::Listener* OLocalWindow::_findListener(int64_t handle) {
  OLocalWindow* window = find(handle);
  return window ? window->m_listener : nullptr;
}

void OLocalWindow::_create() {
  OX11WindowConnection* connection = OX11WindowConnection::get();
  if (!connection) {
    OLOG_ERROR("Failed to create window: no X display");
    return;
  }
  Display* display = connection->display();
  bool popup = (m_props.flags & FlagPopup) != 0;
  const ORectBase<int>& rect = m_props.rect;

  WindowVisual visual = chooseVisual(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = popup ? True : False;
  attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
  if (visual.depth == 32) {
    attributes.background_pixel |= 0xFF000000u;  // opaque
  }
  attributes.border_pixel = 0;
  attributes.colormap = visual.colormap ? visual.colormap.get() : CopyFromParent;
  attributes.event_mask = kEventMask;

  OX11ErrorTrap trap(display);
  Window window = XCreateWindow(
      display, DefaultRootWindow(display), rect.left, rect.top,
      static_cast<unsigned>(extent(rect.left, rect.right)),
      static_cast<unsigned>(extent(rect.top, rect.bottom)), 0, visual.depth, InputOutput,
      visual.visual, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
      &attributes);
  if (!trap.sync()) {
    OLOG_ERROR("Failed to create window: X error %d", trap.errorCode());
    return;
  }
  describeWindow(display, window, popup, rect);

  m_colormap = std::move(visual.colormap);
  m_window = OX11Window(display, window);
  m_handle = static_cast<int64_t>(window);
  _getRegistry()[m_handle] = this;

  XEvent create{};
  create.xcreatewindow.type = CreateNotify;
  create.xcreatewindow.display = display;
  create.xcreatewindow.parent = DefaultRootWindow(display);
  create.xcreatewindow.window = window;
  create.xcreatewindow.x = rect.left;
  create.xcreatewindow.y = rect.top;
  create.xcreatewindow.width = extent(rect.left, rect.right);
  create.xcreatewindow.height = extent(rect.top, rect.bottom);
  create.xcreatewindow.override_redirect = popup ? True : False;
  _handle(create);

  // The listener may have closed the window already.
  if (m_handle && popup) {
    XMapRaised(display, window);
  }
  XSync(display, False);
}

void OLocalWindow::_wndProc(XEvent& event) {
  if (OLocalWindow* window = find(static_cast<int64_t>(event.xany.window))) {
    window->_handle(event);
  }
}

void OLocalWindow::_handle(XEvent& event) {
  switch (event.type) {
    case DestroyNotify:
      return;
    case MotionNotify:
      m_tracking = true;
      break;
    case LeaveNotify:
      // A grab moves the pointer's events elsewhere, not the pointer: the
      // mouse is still over the window.
      if (event.xcrossing.mode != NotifyNormal) {
        return;
      }
      if (event.xcrossing.detail != NotifyInferior) {
        if (!m_tracking) {
          return;
        }
        m_tracking = false;
      }
      break;
    default:
      break;
  }
  OX11EventMessage message(event);
  bool isClose = message.getType() == MessageClose;
  int64_t handle = m_handle;
  bool handled = m_listener && m_listener->onMessage(handle, message);
  // The listener may have closed or even deleted this window: look again.
  if (isClose && !handled) {
    if (OLocalWindow* window = find(handle)) {
      window->_destroy();
    }
  }
}

void OLocalWindow::close() {
  OX11WindowConnection* connection = OX11WindowConnection::get();
  if (!m_handle || !connection) {
    return;
  }
  XEvent event = OX11EventMessage::makeCloseEvent(connection->display(),
                                                  static_cast<Window>(m_handle));
  _handle(event);
}

void OLocalWindow::_destroy() {
  m_timers.clear();
  _getRegistry().erase(m_handle);
  m_handle = 0;
  m_window.reset();
  m_backing.reset();
  m_colormap.reset();
  if (OX11WindowConnection* connection = OX11WindowConnection::get()) {
    XFlush(connection->display());
  }
}

bool OLocalWindow::setCursor(const char* name) {
  if (!name) {
    return false;
  }
  const auto& shapes = _getCursorMap();
  auto shape = shapes.find(name);
  if (shape == shapes.end()) {
    return false;
  }
  OX11WindowConnection* connection = OX11WindowConnection::get();
  if (!m_handle || !connection) {
    return false;
  }
  // The server keeps the shape with the window and shows it whenever the
  // pointer is over it.
  Display* display = connection->display();
  XDefineCursor(display, static_cast<Window>(m_handle), connection->fontCursor(shape->second));
  // At once, as when the pointer is already over the window.
  XSync(display, False);
  return true;
}

bool OLocalWindow::setTimer(int id, int periodMs) {
  if (!m_handle) {
    return false;
  }
  auto timer = std::make_unique<Timer>();
  timer->window = this;
  timer->id = id;
  timer->source.reset(g_timeout_source_new(static_cast<guint>(std::max(periodMs, kMinTimerPeriodMs))));
  g_source_set_callback(timer->source.get(), reinterpret_cast<GSourceFunc>(&OLocalWindow::_onTimer),
                        timer.get(), nullptr);
  g_source_attach(timer->source.get(), nullptr);
  m_timers[id] = std::move(timer);
  return true;
}

void OLocalWindow::killTimer(int id) { m_timers.erase(id); }

int OLocalWindow::_onTimer(void* data) {
  auto* timer = static_cast<Timer*>(data);
  OX11WindowConnection* connection = OX11WindowConnection::get();
  if (!connection) {
    return G_SOURCE_CONTINUE;
  }
  XEvent tick = OX11EventMessage::makeTimerEvent(
      connection->display(), static_cast<Window>(timer->window->m_handle), timer->id);
  // The listener may kill this timer or close the window; the timer is not
  // touched afterwards, and a destroyed source does not run again.
  timer->window->_handle(tick);
  return G_SOURCE_CONTINUE;
}

Drawable OLocalWindow::_backing(int width, int height, int depth, unsigned long background) {
  if (m_backing && m_backingSize.x == width && m_backingSize.y == height) {
    return m_backing.get();
  }
  Display* display = OX11WindowConnection::get()->display();
  Window window = static_cast<Window>(m_handle);
  Pixmap pixmap = XCreatePixmap(display, window, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), static_cast<unsigned>(depth));
  OX11Gc gc(display, pixmap);
  XSetForeground(display, gc.get(), background);
  XFillRectangle(display, pixmap, gc.get(), 0, 0, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  if (m_backing) {
    XCopyArea(display, m_backing.get(), pixmap, gc.get(), 0, 0,
              static_cast<unsigned>(std::min(width, m_backingSize.x)),
              static_cast<unsigned>(std::min(height, m_backingSize.y)), 0, 0);
  }
  // The server paints exposed parts of the window from its background.
  XSetWindowBackgroundPixmap(display, window, pixmap);
  m_backing = OX11Pixmap(display, pixmap);
  m_backingSize = {width, height};
  return pixmap;
}
