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
  if (m_damage != 0) {
    XDamageDestroy(m_display.get(), m_damage);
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
  return true;
}

std::shared_ptr<OFrame> OScreenCapturerXDamage::capture(const ORectBase<int>* _reg) {
  OASSERT(!_reg);
  if (!isValid()) {
    return {};
  }
  if (m_delivered && !_waitForDamage()) {
    return {};
  }
  // Emptied before reading, so what is drawn while the screen is read
  // reports again.
  XDamageSubtract(m_display.get(), m_damage, None, None);
  XFlush(m_display.get());
  std::shared_ptr<OFrame> pixels = m_reader->capture(nullptr);
  if (!pixels) {
    return {};
  }
  m_delivered = true;
  return std::make_shared<OFrameHpu>(pixels->getWidth(), pixels->getHeight(), pixels->getDataHandle(),
                                     OFrame::TypeCpu, OFrame::FormatBgra8, nullptr);
}

bool OScreenCapturerXDamage::_waitForDamage() {
  Display* display = m_display.get();
  const int notifyType = m_damageEventBase + XDamageNotify;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  bool damaged = false;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      damaged = damaged || event.type == notifyType;
    }
    if (damaged) {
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
