#pragma once
// Whether a page whose web process ended is loaded again. It is, at once,
// until its process has ended kMaxEnds times within kWindow: a page that
// cannot live (a full disk, memory that runs out while it starts) would
// otherwise be loaded and lost again for ever. UI thread only.

#include <chrono>
#include <deque>

class OPageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxEnds = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Notes an end at `now`; whether the page is to be loaded again.
  bool onEnded(Clock::time_point now) {
    m_ends.push_back(now);
    while (now - m_ends.front() >= kWindow) {
      m_ends.pop_front();
    }
    return static_cast<int>(m_ends.size()) < kMaxEnds;
  }

 private:
  // The ends of the last kWindow, oldest first.
  std::deque<Clock::time_point> m_ends;
};
