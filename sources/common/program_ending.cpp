/*
 * A flag shared by the whole process; once begin() raises it, stopHereIfUnderWay parks its caller
 * for good.
 */
#include "common/program_ending.h"

#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> g_underWay{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void OProgramEnding::begin() { g_underWay.store(true); }

bool OProgramEnding::underWay() { return g_underWay.load(std::memory_order_relaxed); }

void OProgramEnding::stopHereIfUnderWay() {
  if (!underWay()) {
    return;
  }
  // pause returns after each handled signal, so the loop is what keeps the thread parked.
  for (;;) {
    ::pause();
  }
}
