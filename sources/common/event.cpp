/*
 * Waits on a flag guarded by a mutex and a condition variable. Every timed form ends in a loop
 * that tests the flag again under the lock after each wake, so spurious wakeups and races with
 * set() are absorbed. Each form returns the flag itself.
 */
#include "common/event.h"

#include <cmath>

#include "common/log.h"

namespace {

// Thirty years: beyond this a deadline could overflow the clock's 64-bit
// nanoseconds, and no caller means anything but "forever" by it.
constexpr double kLongestTimedWaitSeconds = 30.0 * 365 * 24 * 3600;

}  // namespace

void OEvent::set() {
  // The flag is stored and waiters are notified under the lock, so a waiter that tested the flag
  // under the same lock is already waiting when the notice comes.
  std::lock_guard lock(m_mutex);
  m_flag.store(true);
  m_cond.notify_all();
}

void OEvent::reset() { m_flag.store(false); }

bool OEvent::wait(unsigned timeoutMs) {
  std::unique_lock lock(m_mutex);
  return waitLocked(lock, timeoutMs);
}

bool OEvent::waitLocked(std::unique_lock<std::mutex>& lock, unsigned timeoutMs) {
  if (timeoutMs == kInfinite) {
    return _waitForeverLocked(lock);
  }
  return _waitLocked(lock, std::chrono::milliseconds(timeoutMs));
}

bool OEvent::waitFor(double seconds) {
  std::unique_lock lock(m_mutex);
  if (std::isnan(seconds)) {
    OLOG_ERROR("An event wait of NaN seconds only tests the event");
    return m_flag.load();
  }
  if (seconds >= kLongestTimedWaitSeconds) {
    return _waitForeverLocked(lock);
  }
  if (seconds <= 0) {
    return m_flag.load();
  }
  // The seconds become steady-clock ticks by way of double nanoseconds; 1.5 becomes 1.5e9 ns.
  auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::nano>(seconds * 1e9));
  return _waitLocked(lock, timeout);
}

bool OEvent::waitUntilLocked(std::unique_lock<std::mutex>& lock,
                             std::chrono::system_clock::time_point deadline) {
  while (!m_flag.load()) {
    if (std::chrono::system_clock::now() >= deadline) {
      break;
    }
    m_cond.wait_until(lock, deadline);
  }
  return m_flag.load();
}

bool OEvent::_waitForeverLocked(std::unique_lock<std::mutex>& lock) {
  while (!m_flag.load()) {
    m_cond.wait(lock);
  }
  return true;
}

bool OEvent::_waitLocked(std::unique_lock<std::mutex>& lock,
                         std::chrono::steady_clock::duration timeout) {
  // A fixed deadline holds the total wait to `timeout`, however often the loop wakes.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!m_flag.load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    m_cond.wait_until(lock, deadline);
  }
  return m_flag.load();
}
