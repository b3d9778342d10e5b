/*
 * Carries out window operations on an X window id held as a 64-bit handle, by one of three paths.
 * The desktop is the root window of the thread's display. A GTK window that OGtkWindowHook knows
 * is handled through GTK and the hook. Any other X window is reached with Xlib calls on the
 * thread's display, each guarded by an OX11ErrorTrap. Rectangles read back are outer rectangles
 * that include the window manager's frame; setRect takes such a rectangle and takes the frame off
 * before sizing the client area. Failures give false or an empty rectangle, and some are logged.
 */
#include "window/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "web_interface/web_interface.h"
#include "window/glib_ptr.h"
#include "window/gtk_window_hook.h"
#include "window/x11_window_connection.h"
#include "x11/x11.h"

namespace {

// X ids are 29-bit numbers.
constexpr int64_t kMaxXid = 0x1FFFFFFF;

// Turns a position and a size into edges: rectOf(10, 20, 100, 50) gives {10, 20, 110, 70}.
ORectBase<int> rectOf(int x, int y, int width, int height) {
  return {x, y, x + width, y + height};
}

Window rootOf(Display* display) { return DefaultRootWindow(display); }

// Without a display on this thread nothing is the desktop, so callers go on to their other paths.
bool isDesktop(Display* display, int64_t handle) {
  return display && handle == static_cast<int64_t>(rootOf(display));
}

ORectBase<int> x11Rect(Display* display, Window window);

// --- GTK windows -----------------------------------------------------------

GdkWindow* realizedGdkWindow(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  // An unrealized widget has no GdkWindow and so no X id; null makes gtkClientRect fall back to
  // the outer rectangle.
  return gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr;
}

ORectBase<int> gtkOuterRect(GtkWindow* window) { return OGtkWindowHook::outerRect(window); }

// A maximised, fullscreen or iconified window is where its state puts it;
// what is kept and restored is where it goes back to.
ORectBase<int> gtkNormalRect(GtkWindow* window) {
  // The hook's saved rectangle replaces the current one only in those states; a hook with no saved
  // rectangle gives the current outer rectangle.
  if (OGtkWindowHook::isPlacedByState(window)) {
    const OGtkWindowHook* hook = OGtkWindowHook::find(window);
    if (hook && hook->normalRect()) {
      return *hook->normalRect();
    }
  }
  return gtkOuterRect(window);
}

// The server's own state, as the frame extents are: GDK's copy of the size
// lags behind until it has read the configure event.
ORectBase<int> gtkClientRect(GtkWindow* window) {
  GdkWindow* gdkWindow = realizedGdkWindow(window);
  Display* display = OX11::threadDisplay();
  if (!gdkWindow || !display) {
    return gtkOuterRect(window);
  }
  // Read from the server by X id: the client area in root coordinates, without the frame.
  return x11Rect(display, gdk_x11_window_get_xid(gdkWindow));
}

bool gtkSetRect(GtkWindow* window, const ORectBase<int>& rect) {
  // The frame is the window manager's: the client area gets what is left.
  ORectBase<int> outer = gtkOuterRect(window);
  ORectBase<int> client = gtkClientRect(window);
  // The frame is the difference between the two rectangles, never negative. Outer 820x640 and
  // client 800x600 give a 20x40 frame, so a requested 500x400 resizes the client to 480x360.
  int frameWidth = std::max(0, outer.getWidth() - client.getWidth());
  int frameHeight = std::max(0, outer.getHeight() - client.getHeight());
  gtk_window_move(window, rect.left, rect.top);
  gtk_window_resize(window, std::max(1, rect.getWidth() - frameWidth),
                    std::max(1, rect.getHeight() - frameHeight));
  return true;
}

bool gtkSetIcon(GtkWindow* window, const char* path) {
  GError* error = nullptr;
  OGObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_file(path, &error));
  // Owned whether or not the load failed, so the error is freed on both paths.
  OGErrorPtr owned(error);
  if (!icon) {
    OLOG_ERROR("Cannot load the icon %s: %s", path, owned ? owned->message : "unknown error");
    return false;
  }
  gtk_window_set_icon(window, icon.get());
  // A transient window's owner shows the same icon.
  if (GtkWindow* owner = gtk_window_get_transient_for(window)) {
    gtk_window_set_icon(owner, icon.get());
  }
  return true;
}

// --- other X windows -------------------------------------------------------

ORectBase<int> x11Rect(Display* display, Window window) {
  OX11ErrorTrap trap(display);
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give the size; translating the point (0,0) to the root gives the origin. If the
  // first call fails, the second is not made.
  bool read = XGetWindowAttributes(display, window, &attributes) &&
              XTranslateCoordinates(display, window, rootOf(display), 0, 0, &x, &y, &child);
  // Either an X error caught by the trap or a failed call gives an empty rectangle.
  if (!trap.sync() || !read) {
    OLOG_ERROR("Cannot read the rectangle of window %#lx", window);
    return {};
  }
  return rectOf(x, y, attributes.width, attributes.height);
}

// What the window manager's frame adds on each side of a window, as the
// window manager tells in _NET_FRAME_EXTENTS; nothing when it does not.
struct FrameExtents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

FrameExtents x11FrameExtents(Display* display, Window window) {
  OX11ErrorTrap trap(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // At most 4 items are asked for: left, right, top, bottom, which fill the struct in that order.
  int status = XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False),
                                  0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  // A missing property, or any other format or item count, counts as no frame at all.
  if (!trap.sync() || status != Success || !data || format != 32 || count != 4) {
    return {};
  }
  // Xlib hands 32-bit items out in longs; a frame is never wider than the
  // protocol's 16-bit coordinates.
  const auto* values = reinterpret_cast<const long*>(data);
  // Negative values become 0.
  auto side = [](long value) { return std::clamp<long>(value, 0, 0x7FFF); };
  return {side(values[0]), side(values[1]), side(values[2]), side(values[3])};
}

// The CARDINAL items of a root window property; none when it is missing or
// of another kind.
std::vector<long> rootCardinals(Display* display, const char* name, long most) {
  OX11ErrorTrap trap(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // `most` is a count of 32-bit items, which is how XGetWindowProperty measures length.
  int status = XGetWindowProperty(display, rootOf(display), XInternAtom(display, name, False), 0, most, False,
                                  XA_CARDINAL, &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  if (!trap.sync() || status != Success || !data || format != 32) {
    return {};
  }
  const auto* values = reinterpret_cast<const long*>(data);
  // There may be fewer items than `most`; callers check the size.
  return std::vector<long>(values, values + count);
}

ORectBase<int> x11OuterRect(Display* display, Window window) {
  ORectBase<int> rect = x11Rect(display, window);
  // A failed read stays empty rather than being grown by the frame.
  if (rect.isEmpty()) {
    return rect;
  }
  FrameExtents frame = x11FrameExtents(display, window);
  // Client {100, 50, 900, 650} with frame 2, 2, 30, 2 (left, right, top, bottom) gives {98, 20,
  // 902, 652}.
  return {rect.left - static_cast<int>(frame.left), rect.top - static_cast<int>(frame.top),
          rect.right + static_cast<int>(frame.right), rect.bottom + static_cast<int>(frame.bottom)};
}

// A window manager places the frame where a framed window is asked to go,
// and gives the window the size asked for; the frame comes on top of that.
bool x11SetRect(Display* display, Window window, const ORectBase<int>& rect) {
  FrameExtents frame = x11FrameExtents(display, window);
  // A rectangle 804 wide with a 2+2 frame gives an 800-wide client; a frame larger than the
  // rectangle still leaves 1 pixel.
  int width = rect.getWidth() - static_cast<int>(frame.left + frame.right);
  int height = rect.getHeight() - static_cast<int>(frame.top + frame.bottom);
  OX11ErrorTrap trap(display);
  XMoveResizeWindow(display, window, rect.left, rect.top, static_cast<unsigned>(std::max(1, width)),
                    static_cast<unsigned>(std::max(1, height)));
  return trap.sync();
}

void x11SetTitle(Display* display, Window window, const char* utf8) {
  // Both names are set as UTF8_STRING, as bytes without the terminating zero.
  Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
  auto bytes = reinterpret_cast<const unsigned char*>(utf8);
  int length = static_cast<int>(std::strlen(utf8));
  OX11ErrorTrap trap(display);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8String, 8,
                  PropModeReplace, bytes, length);
  XChangeProperty(display, window, XA_WM_NAME, utf8String, 8, PropModeReplace, bytes, length);
  if (!trap.sync()) {
    OLOG_ERROR("Cannot set the title of window %#lx", window);
  }
}

// _NET_WM_ICON: width, height, then ARGB pixels, each a CARDINAL (a long
// on the client side).
bool x11SetIcon(Display* display, Window window, const char* path) {
  GError* error = nullptr;
  OGObjectPtr<GdkPixbuf> loaded(gdk_pixbuf_new_from_file(path, &error));
  OGErrorPtr owned(error);
  if (!loaded) {
    OLOG_ERROR("Cannot load the icon %s: %s", path, owned ? owned->message : "unknown error");
    return false;
  }
  // Adding alpha gives four bytes per pixel, which the loop's p += 4 needs; pixels loaded without
  // alpha become opaque.
  OGObjectPtr<GdkPixbuf> icon(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  int width = gdk_pixbuf_get_width(icon.get());
  int height = gdk_pixbuf_get_height(icon.get());
  int stride = gdk_pixbuf_get_rowstride(icon.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(icon.get());
  std::vector<unsigned long> data{static_cast<unsigned long>(width),
                                  static_cast<unsigned long>(height)};
  data.reserve(2 + static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Rows are walked by rowstride because rows may be padded past width * 4.
    const guchar* p = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4) {
      // RGBA bytes are packed as ARGB: R 0x11, G 0x22, B 0x33, A 0xFF give 0xFF112233.
      data.push_back(static_cast<unsigned long>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2]);
    }
  }
  OX11ErrorTrap trap(display);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  return trap.sync();
}

bool x11BringToFront(Display* display, Window window) {
  OX11ErrorTrap trap(display);
  XRaiseWindow(display, window);
  XWindowAttributes attributes{};
  // Focus is given only when the window is viewable; focusing an unviewable window is an X error.
  if (XGetWindowAttributes(display, window, &attributes) &&
      attributes.map_state == IsViewable) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  }
  // True only if neither the raise nor the focus caused an X error.
  return trap.sync();
}

}  // namespace

OWindow::OWindow() {
  // A default OWindow is the desktop; with no display on this thread its handle stays 0.
  if (Display* display = OX11::threadDisplay()) {
    m_handle = static_cast<int64_t>(rootOf(display));
  }
}

// Any handle outside 1..kMaxXid becomes 0, and every method then returns false, nothing or an
// empty rectangle.
OWindow::OWindow(int64_t handle) : m_handle(handle > 0 && handle <= kMaxXid ? handle : 0) {}

bool OWindow::setListener(Listener* listener) {
  // Only GTK windows take a listener here; any other handle gives false.
  GtkWindow* window = OGtkWindowHook::findWindow(m_handle);
  if (!window) {
    return false;
  }
  OGtkWindowHook::of(window).setListener(listener);
  return true;
}

ORectBase<int> OWindow::getKnownRect() const {
  if (GtkWindow* window = m_handle ? OGtkWindowHook::findWindow(m_handle) : nullptr) {
    if (const OGtkWindowHook* hook = OGtkWindowHook::find(window)) {
      // A GTK window with a hook gives the hook's known rectangle, or an empty one when the hook
      // has none; it does not fall back to getRect.
      return hook->knownRect().value_or(ORectBase<int>{});
    }
  }
  return getRect();
}

ORectBase<int> OWindow::getRect() const {
  if (!m_handle) {
    return {};
  }
  Display* display = OX11::threadDisplay();
  if (isDesktop(display, m_handle)) {
    // The desktop is the whole default screen, starting at 0,0.
    int screen = DefaultScreen(display);
    return rectOf(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
  }
  if (GtkWindow* window = OGtkWindowHook::findWindow(m_handle)) {
    return gtkNormalRect(window);
  }
  // A window that is not GTK, read with no display on this thread, gives an empty rectangle.
  return display ? x11OuterRect(display, static_cast<Window>(m_handle)) : ORectBase<int>{};
}

bool OWindow::setRect(const ORectBase<int>& rect) {
  if (!m_handle) {
    return false;
  }
  if (GtkWindow* window = OGtkWindowHook::findWindow(m_handle)) {
    return gtkSetRect(window, rect);
  }
  Display* display = OX11::threadDisplay();
  // The desktop cannot be moved or resized.
  if (!display || isDesktop(display, m_handle)) {
    return false;
  }
  return x11SetRect(display, static_cast<Window>(m_handle), rect);
}

ORectBase<int> OWindow::getClientScreenRect() const {
  // The desktop is asked for from any thread; GTK is the main thread's.
  if (isDesktop(OX11::threadDisplay(), m_handle)) {
    return getRect();
  }
  if (GtkWindow* window = OGtkWindowHook::findWindow(m_handle)) {
    return gtkClientRect(window);
  }
  Display* display = OX11::threadDisplay();
  return display && m_handle ? x11Rect(display, static_cast<Window>(m_handle)) : ORectBase<int>{};
}

void OWindow::setText(const char* utf8) {
  if (!m_handle) {
    return;
  }
  // A null title becomes empty, and invalid UTF-8 sequences are replaced, so both the GTK and X
  // paths get valid UTF-8.
  OGCharPtr text(g_utf8_make_valid(utf8 ? utf8 : "", -1));
  if (GtkWindow* window = OGtkWindowHook::findWindow(m_handle)) {
    gtk_window_set_title(window, text.get());
    return;
  }
  if (Display* display = OX11::threadDisplay()) {
    x11SetTitle(display, static_cast<Window>(m_handle), text.get());
  }
}

bool OWindow::setIcon(const char* path) {
  if (!m_handle || !path) {
    return false;
  }
  if (GtkWindow* window = OGtkWindowHook::findWindow(m_handle)) {
    return gtkSetIcon(window, path);
  }
  Display* display = OX11::threadDisplay();
  return display && x11SetIcon(display, static_cast<Window>(m_handle), path);
}

bool OWindow::acceptInputEvents() {
  if (!m_handle) {
    return false;
  }
  OX11WindowConnection* connection = OX11WindowConnection::get();
  // False when there is no window connection or it refuses the target.
  return connection && connection->setRawInputTarget(m_handle);
}

bool OWindow::bringToFront() {
  if (!m_handle) {
    return false;
  }
  if (GtkWindow* window = OGtkWindowHook::findWindow(m_handle)) {
    // GTK raises the window and asks for focus; the result does not wait for the window manager.
    gtk_window_present(window);
    return true;
  }
  Display* display = OX11::threadDisplay();
  return display && x11BringToFront(display, static_cast<Window>(m_handle));
}

bool OWindow::setTopmost(bool topmost) {
  // Keep-above is set through GTK only; other windows give false.
  GtkWindow* window = OGtkWindowHook::findWindow(m_handle);
  if (!window) {
    return false;
  }
  gtk_window_set_keep_above(window, topmost);
  return true;
}

ORectBase<int> OWindow::getWorkArea() {
  Display* display = OX11::threadDisplay();
  if (!display) {
    return {};
  }
  int screen = DefaultScreen(display);
  const ORectBase<int> whole = rectOf(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
  // One rectangle per virtual desktop, the current one's counts.
  std::vector<long> desktop = rootCardinals(display, "_NET_CURRENT_DESKTOP", 1);
  // The index is used only when the property holds exactly one value in 0..63; otherwise desktop 0
  // counts. For desktop 2, twelve items are read and items 8..11 are used.
  const long index = desktop.size() == 1 && desktop[0] >= 0 && desktop[0] < 64 ? desktop[0] : 0;
  std::vector<long> areas = rootCardinals(display, "_NET_WORKAREA", 4 * (index + 1));
  // Too few rectangles for the current desktop means no hint, so the whole screen is returned.
  if (areas.size() < static_cast<std::size_t>(4 * (index + 1))) {
    return whole;
  }
  const long* area = &areas[4 * index];
  // Only the part on the screen; a hint that leaves nothing is no hint.
  auto clampTo = [](long value, int low, int high) { return static_cast<int>(std::clamp<long>(value, low, high)); };
  // On a 1920x1080 screen, area {0, 30, 1920, 1050} stays {0, 30, 1920, 1080}; an area that lies
  // off the screen collapses to zero width and the whole screen is returned.
  ORectBase<int> fitted{clampTo(area[0], whole.left, whole.right), clampTo(area[1], whole.top, whole.bottom),
                        clampTo(area[0] + area[2], whole.left, whole.right),
                        clampTo(area[1] + area[3], whole.top, whole.bottom)};
  return fitted.left < fitted.right && fitted.top < fitted.bottom ? fitted : whole;
}

OPointBase<int> OWindow::getFlippedDesktopPoint(const OPointBase<int>& p) {
  // Flips y against the desktop's bottom edge: on a 1080-pixel-tall desktop, y 100 becomes 980.
  return {p.x, OWindow().getRect().bottom - p.y};
}

// A handle outside the X id range gives a window with handle 0.
OWindow OWebInterfaceBase::getLocalWindow() { return OWindow(getWindowHandle()); }

void OWebInterfaceBase::showPageStopped(const OPageStoppedNotice& notice) {
  // The notice is only logged, heading and text, as an error.
  OLOG_ERROR("%s: %s", notice.heading.c_str(), notice.text.c_str());
}
