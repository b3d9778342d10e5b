#include "video/screen_capture/screen_settle.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "common/log.h"

namespace {

using Clock = std::chrono::steady_clock;

bool touches(const XRectangle& part, const ORectBase<int>& area) {
  return part.x < area.right && part.x + part.width > area.left && part.y < area.bottom &&
         part.y + part.height > area.top;
}

}  // namespace

OScreenSettle::OScreenSettle() {
  m_display = OX11::openDisplay();
  if (!m_display) {
    return;
  }
  Display* display = m_display.get();
  int errorBase = 0, fixesEvents = 0, fixesErrors = 0;
  int damageMajor = 1, damageMinor = 1, fixesMajor = 2, fixesMinor = 0;
  if (!XDamageQueryExtension(display, &m_damageEventBase, &errorBase) ||
      !XDamageQueryVersion(display, &damageMajor, &damageMinor) ||
      !XFixesQueryExtension(display, &fixesEvents, &fixesErrors) ||
      !XFixesQueryVersion(display, &fixesMajor, &fixesMinor)) {
    OLOG_ERROR("The X server has no DAMAGE or XFIXES extension: the screen is taken without waiting for it to "
               "redraw");
    return;
  }
  OX11ErrorTrap trap(display);
  Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  if (!trap.sync()) {
    OLOG_ERROR("No damage reports of the screen: it is taken without waiting for it to redraw");
    return;
  }
  m_damage = damage;
  m_parts = XFixesCreateRegion(display, nullptr, 0);
  XSync(display, False);
}

OScreenSettle::~OScreenSettle() {
  if (!m_display) {
    return;
  }
  m_exposures.reset();
  if (m_parts != 0) {
    XFixesDestroyRegion(m_display.get(), m_parts);
  }
  if (m_damage != 0) {
    XDamageDestroy(m_display.get(), m_damage);
  }
  XSync(m_display.get(), False);
}

void OScreenSettle::watchExposures(const ORectBase<int>& area, Window leaving, const OExposureWatch::IsOwn& isOwn) {
  if (!isValid()) {
    return;
  }
  m_exposures = std::make_unique<OExposureWatch>(m_display.get(), m_damageEventBase, area, leaving, isOwn);
}

std::vector<Window> OScreenSettle::undrawnWindows() const {
  return m_exposures ? m_exposures->undrawn() : std::vector<Window>{};
}

bool OScreenSettle::_takeReports(const ORectBase<int>& area) {
  Display* display = m_display.get();
  const int notifyType = m_damageEventBase + XDamageNotify;
  bool notified = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (m_exposures && m_exposures->take(event)) {
      continue;
    }
    notified = notified || event.type == notifyType;
  }
  if (!notified) {
    return false;
  }
  // Emptying the damaged area re-arms the report.
  XDamageSubtract(display, m_damage, None, m_parts);
  int count = 0;
  OX11Ptr<XRectangle> parts(XFixesFetchRegion(display, m_parts, &count));
  return parts && std::any_of(parts.get(), parts.get() + count, [&](const XRectangle& p) { return touches(p, area); });
}

bool OScreenSettle::waitUntilRedrawn(const ORectBase<int>& area, const std::function<bool()>& gone) {
  if (!isValid()) {
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kMostMs);
  const auto quiet = std::chrono::milliseconds(kQuietMs);
  bool drawn = false;
  bool exposuresIn = !m_exposures;
  auto lastDrawn = Clock::now();
  for (;;) {
    auto now = Clock::now();
    if (_takeReports(area)) {
      drawn = true;
      lastDrawn = now;
    }
    bool left = !gone || gone();
    if (left && !exposuresIn) {
      // The server exposed the windows under the one that left while it
      // handled the leaving: the answer to this comes after their reports.
      XSync(m_display.get(), False);
      exposuresIn = true;
      continue;
    }
    bool windowsDrawn = !m_exposures || m_exposures->undrawn().empty();
    if (left && drawn && windowsDrawn && now - lastDrawn >= quiet) {
      return true;
    }
    if (now >= deadline) {
      return false;
    }
    // Woken by the next report, or to look again once the quiet time may
    // have passed (the window's leaving is not reported on this connection).
    auto next = std::min(deadline, drawn && lastDrawn + quiet > now ? lastDrawn + quiet : now + quiet / 10);
    auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    pollfd watched{ConnectionNumber(m_display.get()), POLLIN, 0};
    poll(&watched, 1, static_cast<int>(std::max<int64_t>(waitMs, 1)));
    if (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return false;
    }
  }
}
