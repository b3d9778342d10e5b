/*
 * Tests OEvent, a flag guarded by m_mutex and signalled through m_cond. set raises the flag and
 * notifies, and reset lowers it. wait (milliseconds), waitFor (seconds) and the locked variants
 * return the flag once it is raised or their deadline passes. Some tests reach into the members to
 * force orders that public calls cannot, such as a set and a reset under one hold of the lock.
 * Timing checks use steady_clock and check mostly lower bounds on elapsed time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/event.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets the event from another thread once the test has had time to start
// waiting; joins on destruction.
class DelayedSet {
 public:
  // Captures the event by reference, so the event must outlive this object; the destructor joins
  // the thread before that can end.
  DelayedSet(OEvent& event, std::chrono::milliseconds delay)
      : m_thread([&event, delay] {
          std::this_thread::sleep_for(delay);
          event.set();
        }) {}
  ~DelayedSet() { m_thread.join(); }

 private:
  std::thread m_thread;
};

// Elapsed seconds as a double, for comparison with timeouts given in seconds.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Event, ZeroTimeoutOnlyTestsTheFlag) {
  OEvent event;
  EXPECT_FALSE(event.m_flag.load());
  EXPECT_FALSE(event.wait(0));
  EXPECT_FALSE(event.waitFor(0));
  event.set();
  EXPECT_TRUE(event.wait(0));
  EXPECT_TRUE(event.waitFor(0));
}

TEST(Event, SetStaysSetForEveryLaterWaitUntilReset) {
  OEvent event;
  event.set();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(event.wait(1000));
    EXPECT_TRUE(event.waitFor(1.0));
  }
  event.reset();
  EXPECT_FALSE(event.m_flag.load());
  EXPECT_FALSE(event.wait(0));
}

TEST(Event, TimedWaitRunsToItsDeadlineAndReportsFalse) {
  OEvent event;
  event.set();
  // A set followed by a reset must leave nothing behind for the later waits.
  event.reset();
  auto start = Clock::now();
  EXPECT_FALSE(event.wait(50));
  // Only a lower bound is checked, since scheduling may make the wait run longer.
  EXPECT_GE(secondsSince(start), 0.050);
  start = Clock::now();
  EXPECT_FALSE(event.waitFor(0.25));
  EXPECT_GE(secondsSince(start), 0.25);
}

TEST(Event, UntimedWaitsReturnOnlyAfterSet) {
  struct Case {
    const char* name;
    bool (*wait)(OEvent&);
  } cases[] = {
      {"wait(-1)", [](OEvent& e) { return e.wait(static_cast<unsigned>(-1)); }},
      {"waitFor(DBL_MAX)", [](OEvent& e) { return e.waitFor(DBL_MAX); }},
      {"waitFor(inf)",
       [](OEvent& e) { return e.waitFor(std::numeric_limits<double>::infinity()); }},
      // Would overflow the clock's nanoseconds into a deadline in the past.
      {"waitFor(1e12)", [](OEvent& e) { return e.waitFor(1e12); }},
      {"waitFor(1e300)", [](OEvent& e) { return e.waitFor(1e300); }},
  };
  // Each case gets its own event. The inner block joins the setter before the elapsed time is
  // read, and the setter's 100 ms delay gives the lower bound.
  for (const auto& c : cases) {
    OEvent event;
    auto start = Clock::now();
    {
      DelayedSet setter(event, 100ms);
      EXPECT_TRUE(c.wait(event)) << c.name;
    }
    EXPECT_GE(secondsSince(start), 0.1) << c.name;
  }
}

TEST(Event, BadSecondsOnlyTestTheFlag) {
  OEvent event;
  LogCapture capture;
  // Negative and minus-infinite seconds behave like zero and log nothing. NaN also behaves like
  // zero but logs a message naming it.
  EXPECT_FALSE(event.waitFor(-1.0));
  EXPECT_FALSE(event.waitFor(-std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(event.waitFor(std::nan("")));
  EXPECT_TRUE(capture.contains("NaN"));
  event.set();
  EXPECT_TRUE(event.waitFor(std::nan("")));
}

TEST(Event, OneSetWakesEveryWaiter) {
  OEvent event;
  constexpr int kWaiters = 6;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&event, &woken, i] {
      // Odd-numbered threads use the untimed millisecond wait and even ones a 30 second waitFor,
      // so both paths must wake from the same single set.
      bool set = (i % 2) ? event.wait(OEvent::kInfinite) : event.waitFor(30.0);
      if (set) {
        ++woken;
      }
    });
  }
  // Gives the waiters time to block. A waiter that starts late still returns true, because nothing
  // resets the flag here.
  std::this_thread::sleep_for(50ms);
  event.set();
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_TRUE(event.m_flag.load());
}

TEST(Event, SetThenResetBeforeTheWaiterRunsLeavesItWaitingToItsDeadline) {
  OEvent event;
  bool result = true;
  double waited = 0;
  std::thread waiter([&] {
    auto start = Clock::now();
    // result and waited are read by the main thread only after join, which orders the writes
    // before the reads.
    result = event.wait(300);
    waited = secondsSince(start);
  });
  std::this_thread::sleep_for(50ms);
  {
    // set() and reset() with the lock held across both, so the woken waiter
    // can only look at the flag after the reset.
    std::lock_guard guard(event.m_mutex);
    event.m_flag = true;
    event.m_cond.notify_all();
    event.reset();
  }
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_GE(waited, 0.3);
}

TEST(Event, WaitUntilADeadlineInThePastReturnsAtOnce) {
  OEvent event;
  std::unique_lock lock(event.m_mutex);
  auto start = Clock::now();
  // A deadline an hour in the past returns the current flag at once, false before the flag is
  // raised and true after.
  EXPECT_FALSE(event.waitUntilLocked(lock, std::chrono::system_clock::now() - 1h));
  EXPECT_LT(secondsSince(start), 1.0);
  event.m_flag = true;
  EXPECT_TRUE(event.waitUntilLocked(lock, std::chrono::system_clock::now() - 1h));
}

TEST(Event, WaitUntilWakesOnSetBeforeTheDeadline) {
  OEvent event;
  DelayedSet setter(event, 50ms);
  std::unique_lock lock(event.m_mutex);
  EXPECT_TRUE(event.waitUntilLocked(lock, std::chrono::system_clock::now() + 30s));
}

TEST(Event, WaitUntilRunsToTheDeadline) {
  OEvent event;
  std::unique_lock lock(event.m_mutex);
  auto start = Clock::now();
  EXPECT_FALSE(event.waitUntilLocked(lock, std::chrono::system_clock::now() + 60ms));
  // 55 ms rather than 60 leaves slack, because the deadline is taken from the system clock while
  // the elapsed time comes from steady_clock.
  EXPECT_GE(secondsSince(start), 0.055);
}

TEST(Event, LockedWaitSeesStateCheckedUnderTheSameLock) {
  // The mailbox pattern: a producer changes its state and sets the event
  // under the event's lock; a consumer that checked the state under that
  // lock cannot miss the set.
  OEvent event;
  int mailbox = 0;
  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    std::lock_guard guard(event.m_mutex);
    mailbox = 42;
    event.m_flag = true;
    event.m_cond.notify_all();
  });
  std::unique_lock lock(event.m_mutex);
  // The mailbox is checked under the same lock the producer takes to fill it and raise the flag,
  // so the set cannot fall between the check and the wait; the loop re-checks after each wake.
  while (mailbox == 0) {
    ASSERT_TRUE(event.waitLocked(lock, 30000));
  }
  EXPECT_EQ(mailbox, 42);
  lock.unlock();
  producer.join();
}

}  // namespace
