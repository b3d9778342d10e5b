#pragma once
// A manual-reset event: once set it stays set, and every waiter sees it,
// until somebody resets it. Each wait returns the flag as read under the lock
// when the wait ended, never the reason for waking up.
//
// The members are open on purpose: callers test m_flag without waiting, and
// the Locked forms let a caller take m_mutex itself, check its own state
// under the same lock and then wait without missing a set().

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class OEvent {
 public:
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;

  OEvent() = default;
  OEvent(const OEvent&) = delete;
  OEvent& operator=(const OEvent&) = delete;

  void set();
  // Called by the thread that consumes the signal; takes no lock.
  void reset();

  // kInfinite waits without a time-out.
  bool wait(unsigned timeoutMs);
  bool waitLocked(std::unique_lock<std::mutex>& lock, unsigned timeoutMs);
  // Waits without a time-out for infinite seconds, for DBL_MAX and for any
  // time too long for the clock; negative seconds only test the flag, and so
  // does NaN, which is logged.
  bool waitFor(double seconds);
  // Returns the flag at once when the deadline has passed.
  bool waitUntilLocked(std::unique_lock<std::mutex>& lock,
                       std::chrono::system_clock::time_point deadline);

  std::atomic<bool> m_flag{false};
  std::mutex m_mutex;
  std::condition_variable m_cond;

 private:
  bool _waitForeverLocked(std::unique_lock<std::mutex>& lock);
  bool _waitLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::duration timeout);
};
