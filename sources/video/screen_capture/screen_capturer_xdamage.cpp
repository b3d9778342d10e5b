#include "video/screen_capture/screen_capturer_xdamage.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include "common/log.h"
#include "hpu/frame_hpu.h"

namespace {

constexpr int kCreateAttempts = 21;
constexpr auto kCreateRetryPause = std::chrono::milliseconds(10);

}  // namespace

OScreenCapturerXDamage::~OScreenCapturerXDamage() {
  stop();
  if (m_parts != 0) {
    XFixesDestroyRegion(m_display.get(), m_parts);
  }
  if (m_damage != 0) {
    XDamageDestroy(m_display.get(), m_damage);
  }
  if (m_display) {
    XSync(m_display.get(), False);
  }
  m_reader.reset();
}

bool OScreenCapturerXDamage::_init() {
  m_display = OX11::openDisplay();
  if (!m_display) {
    return false;
  }
  int errorBase = 0;
  if (!XDamageQueryExtension(m_display.get(), &m_damageEventBase, &errorBase)) {
    OLOG_ERROR("The X server has no DAMAGE extension");
    return false;
  }
  int fixesEvents = 0, fixesErrors = 0;
  int fixesMajor = 2, fixesMinor = 0;
  if (!XFixesQueryExtension(m_display.get(), &fixesEvents, &fixesErrors) ||
      !XFixesQueryVersion(m_display.get(), &fixesMajor, &fixesMinor)) {
    OLOG_ERROR("The X server has no XFIXES extension");
    return false;
  }
  int major = 1, minor = 1;
  if (!XDamageQueryVersion(m_display.get(), &major, &minor)) {
    OLOG_ERROR("XDamageQueryVersion failed");
    return false;
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(kCreateRetryPause);
    }
    if (_createDamage()) {
      m_reader = std::make_unique<OScreenCapturerX11>();
      return true;
    }
  }
  return false;
}

bool OScreenCapturerXDamage::_createDamage() {
  Display* display = m_display.get();
  OX11ErrorTrap trap(display);
  // One report each time the damaged area goes from empty to not empty;
  // capture empties it again.
  Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  if (!trap.sync()) {
    return false;
  }
  m_damage = damage;
  m_parts = XFixesCreateRegion(display, nullptr, 0);
  return true;
}

std::shared_ptr<OFrame> OScreenCapturerXDamage::capture(const ORectBase<int>* _reg) {
  OASSERT(!_reg);
  if (!isValid()) {
    return {};
  }
  if (!m_delivered) {
    _takeDamage();
  } else if (!_waitForDamage()) {
    return {};
  }
  std::shared_ptr<OFrame> pixels = m_reader->capture(nullptr);
  if (!pixels) {
    return {};
  }
  auto frame = std::make_shared<OFrameHpu>(pixels->getWidth(), pixels->getHeight(), pixels->getDataHandle(),
                                           OFrame::TypeCpu, OFrame::FormatBgra8, nullptr);
  // No device image, no frame: a consumer would run its scripts on nothing.
  // The next capture then takes the whole screen again.
  if (!frame->getDataHandle()) {
    OLOG_ERROR("The captured screen could not be brought to the compute device");
    return {};
  }
  m_delivered = true;
  return frame;
}

bool OScreenCapturerXDamage::_takeDamage() {
  Display* display = m_display.get();
  XDamageSubtract(display, m_damage, None, m_parts);
  int count = 0;
  XRectangle bounds;
  OX11Ptr<XRectangle> rects(XFixesFetchRegionAndBounds(display, m_parts, &count, &bounds));
  return count > 0;
}

bool OScreenCapturerXDamage::_waitForDamage() {
  Display* display = m_display.get();
  const int notifyType = m_damageEventBase + XDamageNotify;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    bool notified = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      notified = notified || event.type == notifyType;
    }
    // A report only wakes us: one sent before the last emptying finds
    // nothing left.
    if (notified && _takeDamage()) {
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd watched{ConnectionNumber(display), POLLIN, 0};
    poll(&watched, 1, static_cast<int>(left.count()) + 1);
    if (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // A lost server sends nothing more; the time-out still paces the
      // capture thread.
      std::this_thread::sleep_until(deadline);
      return false;
    }
  }
}
