#pragma once
// Waits until the screen has redrawn an area that a window of ours has just
// left: the windows under it get their exposures and draw themselves again
// a moment later (another process each), a compositing manager paints the
// change later still, and a screenshot taken before then shows a half-drawn
// window or the window that left. The X server's damage reports (XDamage on
// the root window, over a connection of its own) tell when something was
// drawn there; once they have come and then gone quiet for a while, the
// area shows what the windows under it look like. The server paints an
// exposed window's background itself, at once; the program behind the
// window draws the rest when it gets to it, which may be long after the
// quiet time: with watchExposures the wait also lasts until each window
// that the leaving exposed has drawn itself after its exposure.
//
// Made before the window leaves, so that no report of its leaving is
// missed. Threads: one at a time; the wait blocks the calling thread.

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <functional>
#include <memory>
#include <vector>

#include "frame/geometry.h"
#include "video/screen_capture/exposure_watch.h"
#include "x11/x11.h"

class OScreenSettle {
 public:
  // How long the area must stay undrawn to count as redrawn.
  static constexpr int kQuietMs = 300;
  // The longest wait: a screen that never settles (a video under the window)
  // is taken as it is then.
  static constexpr int kMostMs = 2000;

  // Starts listening; without a display or the damage extension the waits
  // return at once (logged once here).
  OScreenSettle();
  ~OScreenSettle();
  OScreenSettle(const OScreenSettle&) = delete;
  OScreenSettle& operator=(const OScreenSettle&) = delete;

  bool isValid() const { return m_damage != 0; }

  // Makes the waits also last until each window of another program over
  // `area` (screen pixels) that the leaving of `leaving` (a child of the
  // root) exposes has drawn itself after its exposure; `isOwn` names the
  // caller's own windows, which the server repaints. Called before the
  // window leaves; nothing without a valid settle.
  void watchExposures(const ORectBase<int>& area, Window leaving, const OExposureWatch::IsOwn& isOwn);
  // The windows exposed that had not drawn themselves again when the last
  // wait ended.
  std::vector<Window> undrawnWindows() const;

  // Waits until `gone` holds, something was drawn in `area` (screen pixels)
  // since the object was made, each exposed window watched has drawn itself
  // and nothing more was drawn for kQuietMs; at most kMostMs. True when the
  // area settled so, false when the bound ended the wait (or nothing can be
  // watched).
  bool waitUntilRedrawn(const ORectBase<int>& area, const std::function<bool()>& gone);

 private:
  // Reads the reports that came; true when one of them touched `area`.
  bool _takeReports(const ORectBase<int>& area);

  OX11DisplayPtr m_display;
  int m_damageEventBase = 0;
  Damage m_damage = 0;
  XserverRegion m_parts = 0;
  std::unique_ptr<OExposureWatch> m_exposures;
};
