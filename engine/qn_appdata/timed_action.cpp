#include "qn_appdata/timed_action.h"

#include <chrono>
#include <thread>

#include "common/event.h"

namespace OQNAppData {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStepInterval = std::chrono::milliseconds(10);
constexpr double kStepSeconds = 0.01;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Steps are paced on a 10 ms grid from the start rather than 10 ms after
// each step ends, so the step's own time does not add up into a slower
// movement; a step that overran its slot skips to the next free one instead
// of crowding the following steps together.
bool TimedAction::run(double duration, OEvent* cancel) {
  if (!(duration >= static_cast<double>(1e-6f))) {
    return step(1.0f);
  }
  const Clock::time_point start = Clock::now();
  Clock::time_point slot = start;
  for (;;) {
    Clock::time_point now = Clock::now();
    double elapsed = secondsBetween(start, now);
    double remaining = duration - elapsed;
    if (remaining <= kStepSeconds) {
      if (_sleep(remaining, cancel)) {
        return true;
      }
      return step(1.0f);
    }
    step(static_cast<float>(elapsed / duration));
    slot += kStepInterval;
    now = Clock::now();
    if (slot <= now) {
      slot += (now - slot) / kStepInterval * kStepInterval + kStepInterval;
    }
    if (_sleep(secondsBetween(now, slot), cancel)) {
      return true;
    }
  }
}

bool TimedAction::_sleep(const double& seconds, OEvent* cancel) {
  if (cancel) {
    return cancel->waitFor(seconds);
  }
  // run only sleeps what is left of one step here; the bound keeps the
  // conversion to the clock's ticks finite whatever the time.
  if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds < 3600 ? seconds : 3600));
  }
  return false;
}

}  // namespace OQNAppData
