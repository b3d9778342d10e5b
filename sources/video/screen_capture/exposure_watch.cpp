/*
 * Finds the windows of other programs over an area and follows, through Expose events and damage
 * reports, whether each has drawn again since the server exposed it. The constructor walks the
 * root's children, resolves each to its client window, and records that window with its viewable
 * inner windows in one flat list per top-level window. It creates one damage watcher per top-level
 * window and then one on the root; m_places maps every watched window to its list position for
 * Expose events. take() routes events in arrival order: the root watcher's reports set the extent
 * of the current operation, which each window's report is then checked against. undrawn() reads
 * the resulting exposed and drawn flags.
 */
#include "video/screen_capture/exposure_watch.h"

#include <algorithm>

#include "x11/x11.h"

namespace {

// How deep inner windows, and the client inside a frame, are looked for.
constexpr int kMostDepth = 32;
// clientIn checks the property on the window and on windows down to three levels below it, then
// gives up.
constexpr int kClientDepth = 3;

// With no overlap the result is inverted rather than clamped: {0,0,10,10} and {20,0,30,10} give
// left 20 and right 10, which isEmpty reports as empty.
ORectBase<int> intersect(const ORectBase<int>& a, const ORectBase<int>& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

bool isEmpty(const ORectBase<int>& rect) { return rect.left >= rect.right || rect.top >= rect.bottom; }

// Half-open: the right and bottom edges are outside, so a rect {0,0,10,10} holds x 9 but not x 10.
bool holds(const ORectBase<int>& rect, int x, int y) {
  return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
}

bool holds(const ORectBase<int>& outer, const ORectBase<int>& inner) {
  return outer.left <= inner.left && inner.right <= outer.right && outer.top <= inner.top &&
         inner.bottom <= outer.bottom;
}

// Root reports pass 0, 0 because their area is already in root coordinates.
ORectBase<int> rectOf(const XRectangle& area, int x, int y) {
  return {x + area.x, y + area.y, x + area.x + area.width, y + area.y + area.height};
}

std::vector<Window> childrenOf(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // A window that is gone yields an empty list, so the walk just skips it.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
    return {};
  }
  OX11Ptr<Window> holder(children);
  return std::vector<Window>(children, children + count);
}

// InputOnly windows draw nothing, and unmapped or obscured-by-unmapped-parent ones cannot be
// exposed.
bool isShown(const XWindowAttributes& attributes) {
  return attributes.map_state == IsViewable && attributes.c_class == InputOutput;
}

// The window itself when it carries WM_STATE (a window manager manages
// it), else the first such window below it, as a frame holds its client;
// 0 when there is none.
Window clientIn(Display* display, Atom wmState, Window window, int depth) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // A length of 0 fetches no data; a type other than None only says the property exists.
  int read = XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                &after, &data);
  OX11Ptr<unsigned char> holder(data);
  if (read == Success && type != None) {
    return window;
  }
  if (depth >= kClientDepth) {
    return 0;
  }
  for (Window child : childrenOf(display, window)) {
    if (Window client = clientIn(display, wmState, child, depth + 1)) {
      return client;
    }
  }
  return 0;
}

}  // namespace

OExposureWatch::OExposureWatch(Display* display, int damageEventBase, const ORectBase<int>& area, Window leaving,
                               const IsOwn& isOwn)
    : m_display(display), m_damageNotify(damageEventBase + XDamageNotify) {
  OX11ErrorTrap trap(display);
  // None while no window manager has run on the display.
  Atom wmState = XInternAtom(display, "WM_STATE", True);
  for (Window child : childrenOf(display, DefaultRootWindow(display))) {
    // The window count is checked here too so the walk stops trying once the cap is reached.
    if (child != leaving && !(isOwn && isOwn(child)) && m_windowCount < kMostWindows) {
      _watch(child, wmState, area, leaving, isOwn);
    }
  }
  // After the windows' watchers: it hears of each operation first.
  if (!m_topLevels.empty()) {
    // Made only when some window is watched; without it no per-window report could ever count as
    // drawing.
    m_screenDamage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
  }
  // A window that went meanwhile is only not reported on.
  trap.sync();
}

OExposureWatch::~OExposureWatch() {
  OX11ErrorTrap trap(m_display);
  if (m_screenDamage) {
    XDamageDestroy(m_display, m_screenDamage);
  }
  // Each top-level window is also the first entry of its own inner list, so its Expose selection
  // is undone here too.
  for (const TopLevel& topLevel : m_topLevels) {
    XDamageDestroy(m_display, topLevel.damage);
    for (const Inner& inner : topLevel.inner) {
      XSelectInput(m_display, inner.window, NoEventMask);
    }
  }
  trap.sync();
}

void OExposureWatch::_watch(Window rootChild, Atom wmState, const ORectBase<int>& area, Window leaving,
                            const IsOwn& isOwn) {
  Display* display = m_display;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, rootChild, &attributes) || !isShown(attributes)) {
    return;
  }
  int border = attributes.border_width;
  // The border is counted on both sides: x 10, width 100, border 2 give right 114.
  ORectBase<int> outer{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                       attributes.y + attributes.height + 2 * border};
  if (isEmpty(intersect(outer, area))) {
    return;
  }
  // Without the atom there can be no managed client, so the root child itself is watched.
  Window window = wmState != None ? clientIn(display, wmState, rootChild, 0) : 0;
  if (!window) {
    window = rootChild;
  }
  if (window == leaving || (isOwn && isOwn(window))) {
    return;
  }
  // Under a frame the attributes read above were the frame's; the client's replace them.
  if (window != rootChild && (!XGetWindowAttributes(display, window, &attributes) || !isShown(attributes))) {
    return;
  }
  int x = 0, y = 0;
  Window child = 0;
  // This gives the client's inside origin on the root, so with x 50, border 1, width 200 the
  // screen rectangle spans 49 to 251.
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    return;
  }
  border = attributes.border_width;
  TopLevel topLevel;
  topLevel.window = window;
  topLevel.damage = XDamageCreate(display, window, XDamageReportRawRectangles);
  topLevel.screenRect = {x - border, y - border, x + attributes.width + border, y + attributes.height + border};
  m_topLevels.push_back(std::move(topLevel));
  ORectBase<int> rect{-border, -border, attributes.width + border, attributes.height + border};
  // The reference from back() stays valid through the recursion, which grows only topLevel.inner,
  // never m_topLevels.
  _addInner(m_topLevels.back(), window, attributes, rect, 0, 0, 0);
}

void OExposureWatch::_addInner(TopLevel& topLevel, Window window, const XWindowAttributes& attributes,
                               const ORectBase<int>& rect, int originX, int originY, int depth) {
  // A window clipped away entirely is skipped together with all its descendants.
  if (isEmpty(rect) || m_windowCount >= kMostWindows) {
    return;
  }
  Display* display = m_display;
  XSelectInput(display, window, ExposureMask);
  // The top-level's index comes from its position in m_topLevels, found by pointer difference.
  m_places[window] = {static_cast<std::size_t>(&topLevel - m_topLevels.data()), topLevel.inner.size()};
  topLevel.inner.push_back({window, rect});
  ++m_windowCount;
  if (depth >= kMostDepth) {
    return;
  }
  // Inner windows show only inside this one, and where it shows.
  ORectBase<int> inside =
      intersect({originX, originY, originX + attributes.width, originY + attributes.height}, rect);
  for (Window child : childrenOf(display, window)) {
    XWindowAttributes own{};
    if (!XGetWindowAttributes(display, child, &own) || !isShown(own)) {
      continue;
    }
    int border = own.border_width;
    // Child positions are relative to the parent's inside; its own inside starts past its border,
    // so own.x 10 with border 2 puts its origin at 12.
    int left = originX + own.x, top = originY + own.y;
    ORectBase<int> childRect{left, top, left + own.width + 2 * border, top + own.height + 2 * border};
    _addInner(topLevel, child, own, intersect(childRect, inside), left + border, top + border, depth + 1);
  }
}

bool OExposureWatch::take(const XEvent& event) {
  if (event.type == Expose) {
    // Expose events of windows not watched are left to the caller.
    if (!m_places.count(event.xexpose.window)) {
      return false;
    }
    _onExpose(event.xexpose);
    return true;
  }
  if (event.type != m_damageNotify) {
    return false;
  }
  // The type check above makes this reinterpretation match the event's real layout.
  const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
  if (m_screenDamage && damage.damage == m_screenDamage) {
    _onScreenDamage(damage);
    return true;
  }
  auto watched = std::find_if(m_topLevels.begin(), m_topLevels.end(),
                              [&](const TopLevel& topLevel) { return topLevel.damage == damage.damage; });
  if (watched == m_topLevels.end()) {
    return false;
  }
  _onDamage(*watched, damage);
  return true;
}

// The server painted the window's background just before: drawing there
// from now on is its program's. A later exposure asks for drawing again.
void OExposureWatch::_onExpose(const XExposeEvent& event) {
  // take() has checked the window is in m_places, so at() finds it.
  auto [topIndex, innerIndex] = m_places.at(event.window);
  TopLevel& topLevel = m_topLevels[topIndex];
  topLevel.inner[innerIndex].exposed = true;
  topLevel.exposed = true;
  // A new exposure asks for drawing again, even if the window had counted as drawn.
  topLevel.drawn = false;
}

// An operation's report comes in parts, one rectangle each, the last
// without `more`.
void OExposureWatch::_onScreenDamage(const XDamageNotifyEvent& event) {
  ORectBase<int> part = rectOf(event.area, 0, 0);
  // Parts of one operation widen a bounding box; a part after one without `more` starts a new box.
  if (m_operationGoesOn) {
    m_operation = {std::min(m_operation.left, part.left), std::min(m_operation.top, part.top),
                   std::max(m_operation.right, part.right), std::max(m_operation.bottom, part.bottom)};
  } else {
    m_operation = part;
  }
  m_operationGoesOn = event.more;
}

// Each rectangle lies within what shows of a single window, which the
// last entry holding its middle names.
void OExposureWatch::_onDamage(TopLevel& topLevel, const XDamageNotifyEvent& event) {
  // The report's middle decides the window; the reverse search finds the topmost entry holding it.
  int x = event.area.x + event.area.width / 2;
  int y = event.area.y + event.area.height / 2;
  auto shown = std::find_if(topLevel.inner.rbegin(), topLevel.inner.rend(),
                            [&](const Inner& inner) { return holds(inner.rect, x, y); });
  // Drawing counts only in an exposed window and only when the whole operation stayed inside this
  // top-level window.
  if (shown != topLevel.inner.rend() && shown->exposed && holds(topLevel.screenRect, m_operation)) {
    topLevel.drawn = true;
  }
}

std::vector<Window> OExposureWatch::undrawn() const {
  std::vector<Window> windows;
  for (const TopLevel& topLevel : m_topLevels) {
    // A window never exposed is not listed, whatever was drawn in it.
    if (topLevel.exposed && !topLevel.drawn) {
      windows.push_back(topLevel.window);
    }
  }
  return windows;
}
