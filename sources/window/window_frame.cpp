#include "window/window_frame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/log.h"
#include "frame/frame_cpu.h"
#include "window/gtk_window_hook.h"
#include "window/local_window.h"
#include "window/x11_window_connection.h"
#include "x11/x11.h"
#include "x11/x11_resource.h"

namespace {

// Without a compositing manager a pixel of a frame shown on the screen is
// either there or not: there when it is at least half opaque.
constexpr uint8_t kShownAlpha = 128;

// Marks a window that setOpacity(0) hid for want of a compositing manager,
// so that a later opacity shows it again, and only then.
constexpr const char* kHiddenByOpacity = "_QUENNEL_HIDDEN_BY_OPACITY";

int freePicture(Display* display, XID picture) {
  XRenderFreePicture(display, picture);
  return 0;
}
using OX11Picture = OX11Resource<freePicture>;

Display* windowDisplay() {
  OX11WindowConnection* connection = OX11WindowConnection::get();
  return connection ? connection->display() : nullptr;
}

// X coordinates are 16-bit; anything beyond is off every window anyway.
int toCoordinate(double value) { return static_cast<int>(std::clamp(value, -32768.0, 32767.0)); }

int roundToCoordinate(double value) { return toCoordinate(std::round(value)); }

bool allFinite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// A channel value 0-255 placed in a visual's mask.
unsigned long channel(unsigned value, unsigned long mask) {
  if (!mask) {
    return 0;
  }
  int shift = __builtin_ctzl(mask);
  int bits = __builtin_popcountl(mask);
  unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                   : static_cast<unsigned long>(value) >> (8 - bits);
  return (scaled << shift) & mask;
}

// The opaque pixel value of 0xRRGGBBAA (alpha ignored) in a visual of
// `depth`: bits outside the colour masks are the alpha of an ARGB visual.
unsigned long opaquePixel(Visual* visual, int depth, uint32_t color) {
  unsigned long all = depth >= 32 ? 0xFFFFFFFFul : (1ul << depth) - 1;
  unsigned long colorMasks = visual->red_mask | visual->green_mask | visual->blue_mask;
  return channel(color >> 24 & 0xFF, visual->red_mask) |
         channel(color >> 16 & 0xFF, visual->green_mask) |
         channel(color >> 8 & 0xFF, visual->blue_mask) | (all & ~colorMasks);
}

bool hasCompositorOn(Display* display) {
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, name, False)) != None;
}

// Top-down B, G, R, A pixels of the size of a drawing, as a memory frame's
// rows are turned over on their way to the window.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  uint8_t* at(int x, int y) { return bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// Pixel (x, y) of a memory frame, y counted from the top of the image.
const uint8_t* topDownPixel(OFrameCpu& frame, int x, int y) {
  return frame.pixel(x, frame.getHeight() - 1 - y);
}

void premultiply(uint8_t* p) {
  for (int i = 0; i < 3; ++i) {
    p[i] = static_cast<uint8_t>(p[i] * p[3] / 255);
  }
}

// The memory pixels of a frame; null (logged) for a null frame, one that
// has none, and one of another pixel format than B, G, R, A.
std::shared_ptr<OFrameCpu> cpuPixels(const std::shared_ptr<OFrame>& frame, const char* operation) {
  std::shared_ptr<OFrame> cpu = OFrame::toCpu(frame);
  if (!cpu || cpu->getFormat() == OFrame::FormatGray8) {
    OLOG_ERROR("%s: the frame has no colour pixels in memory", operation);
    return {};
  }
  return std::static_pointer_cast<OFrameCpu>(cpu);
}

}  // namespace

// Where one operation draws: the window's backing pixmap for our own
// windows, the window itself for others.
struct OWindowFrame::Target {
  Display* display = nullptr;
  Window window = 0;
  Drawable drawable = 0;
  Visual* visual = nullptr;
  int depth = 0;
  int width = 0;
  int height = 0;
  bool backed = false;

  // Shows what was drawn on a backing pixmap; the window's own pixels stand.
  void show() const {
    if (backed) {
      XClearArea(display, window, 0, 0, 0, 0, False);
    }
  }
  // Waits for the server; false, logged, when a request of the operation
  // failed.
  bool finish(OX11ErrorTrap& trap, const char* what) const {
    if (trap.sync()) {
      return true;
    }
    OLOG_ERROR("Cannot %s window %#lx: X error %d", what, window, trap.errorCode());
    return false;
  }
};

OWindowFrame::OWindowFrame(int64_t handle)
    : OFrame(0, 0, FormatBgra8), m_handle(OWindow(handle).getHandle()) {
  if (!m_handle) {
    // The desktop, with the size the missing handle gave.
    m_handle = OWindow().getHandle();
    return;
  }
  ORectBase<int> rect = OWindow(m_handle).getRect();
  m_width = rect.getWidth();
  m_height = rect.getHeight();
}

OWindowFrame::OWindowFrame(const OWindow& window) : OWindowFrame(window.getHandle()) {}

OWindowFrame OWindow::getFrame() const { return OWindowFrame(m_handle); }

bool OWindowFrame::hasCompositor() {
  Display* display = windowDisplay();
  return display && hasCompositorOn(display);
}

bool OWindowFrame::_openTarget(Target& target) const {
  Display* display = windowDisplay();
  if (!display || !m_handle) {
    OLOG_ERROR("No window to draw on");
    return false;
  }
  Window window = static_cast<Window>(m_handle);
  XWindowAttributes attributes{};
  {
    OX11ErrorTrap trap(display);
    bool read = XGetWindowAttributes(display, window, &attributes);
    if (!trap.sync() || !read) {
      OLOG_ERROR("Cannot draw on window %#lx: it cannot be read", window);
      return false;
    }
  }
  target.display = display;
  target.window = window;
  target.drawable = window;
  target.visual = attributes.visual;
  target.depth = attributes.depth;
  target.width = attributes.width;
  target.height = attributes.height;
  if (OLocalWindow* local = OLocalWindow::find(m_handle)) {
    unsigned long white = opaquePixel(target.visual, target.depth, 0xFFFFFFFFu);
    target.drawable = local->_backing(target.width, target.height, target.depth, white);
    target.backed = true;
  }
  return true;
}

bool OWindowFrame::fillColor(uint32_t color, const ORectBase<float>* _rect, bool) {
  Target target;
  if (!_openTarget(target)) {
    return false;
  }
  ORectBase<int> rect{0, 0, target.width, target.height};
  if (_rect) {
    if (!allFinite({_rect->left, _rect->top, _rect->right, _rect->bottom})) {
      OLOG_ERROR("fillColor: the rectangle is not finite");
      return false;
    }
    rect = {toCoordinate(_rect->left), toCoordinate(_rect->top), toCoordinate(_rect->right),
            toCoordinate(_rect->bottom)};
  }
  OX11ErrorTrap trap(target.display);
  if (rect.right > rect.left && rect.bottom > rect.top) {
    OX11Gc gc(target.display, target.drawable);
    XSetForeground(target.display, gc.get(), opaquePixel(target.visual, target.depth, color));
    XFillRectangle(target.display, target.drawable, gc.get(), rect.left, rect.top,
                   static_cast<unsigned>(rect.getWidth()), static_cast<unsigned>(rect.getHeight()));
  }
  target.show();
  return target.finish(trap, "fill");
}

bool OWindowFrame::fillCircle(uint32_t color, const OPointBase<float>& center, float radius) {
  if (!allFinite({center.x, center.y, radius})) {
    OLOG_ERROR("fillCircle: the circle is not finite");
    return false;
  }
  Target target;
  if (!_openTarget(target)) {
    return false;
  }
  double left = static_cast<double>(center.x) - radius;
  double top = static_cast<double>(center.y) - radius;
  ORectBase<int> bounds{roundToCoordinate(left), roundToCoordinate(top),
                        roundToCoordinate(left + 2.0 * radius), roundToCoordinate(top + 2.0 * radius)};
  OX11ErrorTrap trap(target.display);
  if (bounds.right > bounds.left && bounds.bottom > bounds.top) {
    // The bounds' right and bottom edges are outside the figure: an arc of
    // width w covers w + 1 pixels.
    auto width = static_cast<unsigned>(bounds.getWidth() - 1);
    auto height = static_cast<unsigned>(bounds.getHeight() - 1);
    OX11Gc gc(target.display, target.drawable);
    XSetForeground(target.display, gc.get(), opaquePixel(target.visual, target.depth, color));
    XFillArc(target.display, target.drawable, gc.get(), bounds.left, bounds.top, width, height, 0,
             360 * 64);
    XSetForeground(target.display, gc.get(), opaquePixel(target.visual, target.depth, 0x000000FFu));
    XDrawArc(target.display, target.drawable, gc.get(), bounds.left, bounds.top, width, height, 0,
             360 * 64);
  }
  target.show();
  return target.finish(trap, "draw a circle on");
}

bool OWindowFrame::drawBezier(float thickness, const OPointBase<float>* _bezierPoints,
                              int _bezierPointsCnt, uint32_t color) {
  if (!OASSERT(_bezierPointsCnt == 2)) {
    return false;
  }
  const OPointBase<float>* p = _bezierPoints;
  if (!allFinite({thickness, p[0].x, p[0].y, p[1].x, p[1].y})) {
    OLOG_ERROR("drawBezier: the line is not finite");
    return false;
  }
  Target target;
  if (!_openTarget(target)) {
    return false;
  }
  OX11ErrorTrap trap(target.display);
  OX11Gc gc(target.display, target.drawable);
  XSetForeground(target.display, gc.get(), opaquePixel(target.visual, target.depth, color));
  auto width = static_cast<unsigned>(std::clamp(static_cast<int>(thickness), 0, 0x7FFF));
  XSetLineAttributes(target.display, gc.get(), width, LineSolid, CapRound, JoinRound);
  XDrawLine(target.display, target.drawable, gc.get(), roundToCoordinate(p[0].x),
            roundToCoordinate(p[0].y), roundToCoordinate(p[1].x), roundToCoordinate(p[1].y));
  target.show();
  return target.finish(trap, "draw a line on");
}

namespace {

// Puts top-down B, G, R, A pixels over `area` of the target's drawable:
// PictOpSrc copies them, PictOpOver blends them (premultiplied) by their
// alpha.
bool composite(Display* display, Drawable drawable, Visual* visual, Pixels& pixels,
               const ORectBase<int>& area, int op) {
  XRenderPictFormat* argb = XRenderFindStandardFormat(display, PictStandardARGB32);
  XRenderPictFormat* targetFormat = XRenderFindVisualFormat(display, visual);
  if (!argb || !targetFormat) {
    OLOG_ERROR("The X server cannot blend pixels (no XRender formats)");
    return false;
  }
  auto width = static_cast<unsigned>(pixels.width);
  auto height = static_cast<unsigned>(pixels.height);
  OX11Pixmap source(display, XCreatePixmap(display, drawable, width, height, 32));
  XImage* image = XCreateImage(display, nullptr, 32, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.bytes.data()), width, height, 32,
                               static_cast<int>(width * 4));
  if (!image) {
    OLOG_ERROR("Cannot make an image of %u x %u pixels", width, height);
    return false;
  }
  // The bytes B, G, R, A are a little-endian 0xAARRGGBB; Xlib turns them
  // round for a server of the other order.
  image->byte_order = LSBFirst;
  {
    OX11Gc gc(display, source.get());
    XPutImage(display, source.get(), gc.get(), image, 0, 0, 0, 0, width, height);
  }
  image->data = nullptr;  // the pixels are not Xlib's to free
  XDestroyImage(image);
  OX11Picture from(display, XRenderCreatePicture(display, source.get(), argb, 0, nullptr));
  OX11Picture to(display, XRenderCreatePicture(display, drawable, targetFormat, 0, nullptr));
  XRenderComposite(display, op, from.get(), None, to.get(), 0, 0, 0, 0, area.left, area.top, width,
                   height);
  return true;
}

// The nearest-pixel mapping of one axis: for each target position of
// [first, last) the source position, or -1 outside the source.
std::vector<int> axisMap(int first, int last, int destStart, int destLength, int srcStart,
                         int srcLength, int srcLimit) {
  std::vector<int> map;
  map.reserve(static_cast<std::size_t>(std::max(0, last - first)));
  for (int d = first; d < last; ++d) {
    long long s = srcStart + static_cast<long long>(d - destStart) * srcLength / destLength;
    map.push_back(s >= 0 && s < srcLimit ? static_cast<int>(s) : -1);
  }
  return map;
}

// The part of a map whose source positions are inside the source: the
// mapping only grows, so it is one run.
std::pair<int, int> validRun(const std::vector<int>& map) {
  auto begin = std::find_if(map.begin(), map.end(), [](int s) { return s >= 0; });
  auto end = std::find_if(begin, map.end(), [](int s) { return s < 0; });
  return {static_cast<int>(begin - map.begin()), static_cast<int>(end - map.begin())};
}

}  // namespace

bool OWindowFrame::overlay(std::shared_ptr<OFrame> frame, const ORectBase<int>* destReg,
                           const ORectBase<int>* srcReg, bool blend) {
  std::shared_ptr<OFrameCpu> src = cpuPixels(frame, "overlay");
  if (!src) {
    return false;
  }
  Target target;
  if (!_openTarget(target)) {
    return false;
  }
  ORectBase<int> from = srcReg ? *srcReg : src->getRect();
  ORectBase<int> to = destReg ? *destReg : ORectBase<int>{0, 0, target.width, target.height};
  if (from.getWidth() <= 0 || from.getHeight() <= 0 || to.getWidth() <= 0 ||
      to.getHeight() <= 0) {
    OLOG_ERROR("overlay: an empty or inverted region");
    return false;
  }
  // Only what lands on the window and comes from the frame is drawn.
  int x0 = std::max(to.left, 0), x1 = std::min(to.right, target.width);
  int y0 = std::max(to.top, 0), y1 = std::min(to.bottom, target.height);
  std::vector<int> columns =
      axisMap(x0, x1, to.left, to.getWidth(), from.left, from.getWidth(), src->getWidth());
  std::vector<int> rows =
      axisMap(y0, y1, to.top, to.getHeight(), from.top, from.getHeight(), src->getHeight());
  auto [c0, c1] = validRun(columns);
  auto [r0, r1] = validRun(rows);
  if (c0 >= c1 || r0 >= r1) {
    return true;  // nothing of the frame lands on the window
  }
  Pixels pixels{c1 - c0, r1 - r0, {}};
  pixels.bytes.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 4);
  for (int y = r0; y < r1; ++y) {
    for (int x = c0; x < c1; ++x) {
      uint8_t* out = pixels.at(x - c0, y - r0);
      std::copy_n(topDownPixel(*src, columns[x], rows[y]), 4, out);
      if (blend) {
        premultiply(out);
      } else {
        out[3] = 0xFF;
      }
    }
  }
  OX11ErrorTrap trap(target.display);
  ORectBase<int> area{x0 + c0, y0 + r0, x0 + c1, y0 + r1};
  bool drawn = composite(target.display, target.drawable, target.visual, pixels, area,
                         blend ? PictOpOver : PictOpSrc);
  target.show();
  return target.finish(trap, blend ? "blend a frame onto" : "copy a frame onto") && drawn;
}

namespace {

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

bool isMarkedHidden(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, atom(display, kHiddenByOpacity), 0, 1, False, AnyPropertyType,
                     &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  return type != None;
}

void markHidden(Display* display, Window window, bool hidden) {
  Atom mark = atom(display, kHiddenByOpacity);
  if (!hidden) {
    XDeleteProperty(display, window, mark);
    return;
  }
  unsigned long one = 1;
  XChangeProperty(display, window, mark, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&one), 1);
}

// A window manager takes a hidden window's frame away, and places a window
// mapped again anew unless the window names its place: a window opened
// where the window manager chose would come back elsewhere (centred, or
// lower by its frame). Marked as placed by the user, it comes back where
// it was; the mark stays, which is true from then on.
void keepPlaceWhileHidden(Display* display, Window window) {
  OX11Ptr<XSizeHints> hints(XAllocSizeHints());
  if (!hints) {
    return;
  }
  long supplied = 0;
  if (!XGetWMNormalHints(display, window, hints.get(), &supplied)) {
    hints->flags = 0;
  }
  hints->flags |= USPosition;
  XSetWMNormalHints(display, window, hints.get());
}

// Hides or shows a window for an opacity that cannot be blended: GTK's
// own windows through GDK, so that GTK keeps track, others through Xlib.
void setShown(Display* display, Window window, bool shown) {
  if (!shown) {
    keepPlaceWhileHidden(display, window);
  }
  GtkWindow* gtkWindow = OGtkWindowHook::findWindow(static_cast<int64_t>(window));
  GdkWindow* gdkWindow =
      gtkWindow && gtk_widget_get_realized(GTK_WIDGET(gtkWindow))
          ? gtk_widget_get_window(GTK_WIDGET(gtkWindow))
          : nullptr;
  if (gdkWindow) {
    if (shown) {
      gdk_window_show_unraised(gdkWindow);
    } else {
      gdk_window_hide(gdkWindow);
    }
    gdk_display_flush(gdk_window_get_display(gdkWindow));
    return;
  }
  if (shown) {
    XMapWindow(display, window);
  } else {
    XWithdrawWindow(display, window, DefaultScreen(display));
  }
}

// Shows again a window that an opacity of 0 hid.
void unhide(Display* display, Window window) {
  if (isMarkedHidden(display, window)) {
    markHidden(display, window, false);
    setShown(display, window, true);
  }
}

void setOpacityProperty(Display* display, Window window, uint8_t alpha) {
  Atom opacity = atom(display, "_NET_WM_WINDOW_OPACITY");
  // 0xFFFFFFFF is opaque; each step of alpha is 0x01010101.
  unsigned long value = alpha * 0x01010101ul;
  XChangeProperty(display, window, opacity, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
}

}  // namespace

bool OWindowFrame::setOpacity(uint8_t alpha) {
  Display* display = windowDisplay();
  if (!display || !m_handle) {
    OLOG_ERROR("No window to make translucent");
    return false;
  }
  Window window = static_cast<Window>(m_handle);
  OX11ErrorTrap trap(display);
  if (GtkWindow* gtkWindow = OGtkWindowHook::findWindow(m_handle)) {
    // GTK writes the property itself, and would write its own value over ours.
    gtk_widget_set_opacity(GTK_WIDGET(gtkWindow), alpha / 255.0);
    // On GTK's own connection, which only the main loop would flush: a
    // compositing manager is to see the change now, not after whatever
    // the caller does next.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(gtkWindow)));
  } else {
    setOpacityProperty(display, window, alpha);
  }
  // With nothing to blend it, a transparent window is hidden; the desktop
  // itself never is.
  bool hide = alpha == 0 && !hasCompositorOn(display) && window != DefaultRootWindow(display) &&
              OX11::isViewable(display, window);
  if (hide) {
    markHidden(display, window, true);
    setShown(display, window, false);
  } else if (alpha > 0) {
    unhide(display, window);
  }
  if (!trap.sync()) {
    OLOG_ERROR("Cannot set the opacity of window %#lx: X error %d", window, trap.errorCode());
    return false;
  }
  return true;
}

namespace {

// The window's pixels for a frame shown as its content: premultiplied for a
// compositing manager; else the colours of the pixels that are shown, opaque.
Pixels contentOf(OFrameCpu& frame, bool blended) {
  Pixels pixels{frame.getWidth(), frame.getHeight(), {}};
  pixels.bytes.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 4);
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      uint8_t* out = pixels.at(x, y);
      std::copy_n(topDownPixel(frame, x, y), 4, out);
      if (blended) {
        premultiply(out);
      } else {
        out[3] = 0xFF;
      }
    }
  }
  return pixels;
}

// Cuts the window to the frame's pixels that are at least half opaque;
// none (an empty shape) makes the window invisible.
void shapeTo(Display* display, Window window, OFrameCpu& frame) {
  int width = frame.getWidth();
  int height = frame.getHeight();
  int rowBytes = (width + 7) / 8;
  // A bitmap in the XBM layout: rows of whole bytes, the first pixel in the
  // lowest bit.
  std::vector<char> bits(static_cast<std::size_t>(rowBytes) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (topDownPixel(frame, x, y)[3] >= kShownAlpha) {
        bits[static_cast<std::size_t>(y) * rowBytes + x / 8] |= static_cast<char>(1 << (x % 8));
      }
    }
  }
  OX11Pixmap mask(display,
                  XCreateBitmapFromData(display, window, bits.data(), static_cast<unsigned>(width),
                                        static_cast<unsigned>(height)));
  XShapeCombineMask(display, window, ShapeBounding, 0, 0, mask.get(), ShapeSet);
}

bool hasShape(Display* display) {
  int event = 0, error = 0;
  return XShapeQueryExtension(display, &event, &error);
}

}  // namespace

bool OWindowFrame::overlayToScreen(std::shared_ptr<OFrame> frame) {
  std::shared_ptr<OFrameCpu> src = cpuPixels(frame, "overlayToScreen");
  if (!src) {
    return false;
  }
  if (src->getWidth() <= 0 || src->getHeight() <= 0) {
    OLOG_ERROR("overlayToScreen: the frame is empty");
    return false;
  }
  Display* display = windowDisplay();
  if (!display || !m_handle) {
    OLOG_ERROR("No window to show the frame on");
    return false;
  }
  Window window = static_cast<Window>(m_handle);
  {
    OX11ErrorTrap trap(display);
    XResizeWindow(display, window, static_cast<unsigned>(src->getWidth()),
                  static_cast<unsigned>(src->getHeight()));
    // A per-pixel window has no opacity of its own.
    XDeleteProperty(display, window, atom(display, "_NET_WM_WINDOW_OPACITY"));
    if (!trap.sync()) {
      OLOG_ERROR("Cannot resize window %#lx: X error %d", window, trap.errorCode());
      return false;
    }
  }
  Target target;
  if (!_openTarget(target)) {
    return false;
  }
  bool blended = target.depth == 32 && hasCompositorOn(display);
  Pixels pixels = contentOf(*src, blended);
  OX11ErrorTrap trap(display);
  if (hasShape(display)) {
    if (blended) {
      XShapeCombineMask(display, window, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
      shapeTo(display, window, *src);
    }
  }
  bool drawn = composite(display, target.drawable, target.visual, pixels,
                         {0, 0, pixels.width, pixels.height}, PictOpSrc);
  target.show();
  unhide(display, window);
  return target.finish(trap, "show a frame on") && drawn;
}
