#pragma once
// Tells whether the other programs' windows that a leaving window exposes
// have drawn themselves since. The X server paints an exposed window's
// background itself, at once, and only then sends the window's Expose
// event; the program behind the window draws the rest when it gets to it,
// a busy one a second or more later. Damage reports alone cannot tell the
// two apart, but their order on one connection can: drawing reported in a
// window after its Expose event is the program's own.
//
// With one exception: the background of a window whose depth differs from
// the screen's (an ARGB window) is reported as damaged over the whole
// extent of its exposed part, in the windows above it too, which the server
// exposed before it.
// So a report counts only when the drawing operation it comes from stayed
// inside the watched window: each operation is reported to every damage
// watcher of the screen, the newest first, and a watcher of the whole
// screen, made after the windows' ones, hears of each operation first and
// tells its extent.
//
// The windows watched are the top-level windows of programs over an area:
// the children of the root, or, under a window manager, the client windows
// inside its frames (the frames' decorations are the server's to paint).
// Each is watched with its inner windows, in which its program may draw:
// a top-level window counts as drawn once one of its exposed windows has
// been drawn in after its exposure. A program whose exposed windows show
// only their background (a bare container, say) never counts as drawn;
// the caller's bound ends that wait.
//
// Works on its owner's connection (OScreenSettle's), which reads the events
// and hands each to take(). Threads: the owner's.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <functional>
#include <unordered_map>
#include <vector>

#include "frame/geometry.h"

class OExposureWatch {
 public:
  // Names the windows that need no program to draw them again (the
  // caller's own, which the server repaints from their background).
  using IsOwn = std::function<bool(Window)>;

  // The most windows, top-level and inner, that one watch takes on: a
  // desktop has far fewer, and a hostile one must not stall the caller.
  static constexpr std::size_t kMostWindows = 4096;

  // Watches the viewable top-level windows that overlap `area` (screen
  // pixels), but `leaving` (a child of the root) and those that `isOwn`
  // names, on `display`, whose damage event base is `damageEventBase`.
  // Returns once the server has taken the requests: the window may leave.
  OExposureWatch(Display* display, int damageEventBase, const ORectBase<int>& area, Window leaving,
                 const IsOwn& isOwn);
  ~OExposureWatch();
  OExposureWatch(const OExposureWatch&) = delete;
  OExposureWatch& operator=(const OExposureWatch&) = delete;

  // Takes an event of the connection; false when it is none of the watch's.
  bool take(const XEvent& event);

  // The top-level windows exposed and not drawn in since.
  std::vector<Window> undrawn() const;

 private:
  struct Inner {
    Window window;
    // Relative to the top-level window's inside, with the window's border
    // (which the server paints along with its background), clipped to its
    // ancestors.
    ORectBase<int> rect;
    bool exposed = false;
  };
  struct TopLevel {
    Window window;
    Damage damage = 0;
    ORectBase<int> screenRect;  // with its border
    // The top-level window first, then every inner window after its
    // parent, siblings bottom first: the last that holds a point is the one
    // that shows there.
    std::vector<Inner> inner;
    bool exposed = false;
    bool drawn = false;
  };

  // Watches the program's window that the root's child `rootChild` shows.
  void _watch(Window rootChild, Atom wmState, const ORectBase<int>& area, Window leaving, const IsOwn& isOwn);
  // Adds `window` (where it shows: `rect`; its inside at `originX`,
  // `originY`) and its viewable inner windows.
  void _addInner(TopLevel& topLevel, Window window, const XWindowAttributes& attributes,
                 const ORectBase<int>& rect, int originX, int originY, int depth);
  void _onExpose(const XExposeEvent& event);
  void _onScreenDamage(const XDamageNotifyEvent& event);
  void _onDamage(TopLevel& topLevel, const XDamageNotifyEvent& event);

  Display* m_display;
  int m_damageNotify;
  std::vector<TopLevel> m_topLevels;
  std::size_t m_windowCount = 0;
  // Each watched window's top-level and place in its list.
  std::unordered_map<Window, std::pair<std::size_t, std::size_t>> m_places;
  Damage m_screenDamage = 0;
  // The extent on the screen of the operation last reported, and whether
  // its report goes on.
  ORectBase<int> m_operation{};
  bool m_operationGoesOn = false;
};
