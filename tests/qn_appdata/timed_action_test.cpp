// Timed actions without a display: the course of the steps over a duration,
// cancelling, wheel notches, and the timestamps of the wait-until block.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/event.h"
#include "qn_appdata/timed_action.h"
#include "qn_appdata/timed_mouse.h"
#include "qn_appdata/timestamp.h"
#include "support/log_capture.h"

namespace {

using OQNAppData::TimedAction;
using OQNBlocks::Performers::TimedMouseWheel;

// Records the progress of every step; only the final step's answer is
// configurable, the others fail, which must not matter.
class RecordingAction final : public TimedAction {
 public:
  explicit RecordingAction(bool finalResult = true, OEvent* setOnFirstStep = nullptr)
      : m_finalResult(finalResult), m_setOnFirstStep(setOnFirstStep) {}

  bool step(float progress) override {
    std::lock_guard lock(m_mutex);
    m_steps.push_back(progress);
    if (m_setOnFirstStep && m_steps.size() == 1) {
      m_setOnFirstStep->set();
    }
    return progress >= 1.0f ? m_finalResult : false;
  }

  std::vector<float> steps() const {
    std::lock_guard lock(m_mutex);
    return m_steps;
  }

 private:
  bool m_finalResult;
  OEvent* m_setOnFirstStep;
  mutable std::mutex m_mutex;
  std::vector<float> m_steps;
};

TEST(TimedAction, StepsGrowAcrossTheDurationAndEndWithTheFinalStep) {
  for (bool finalResult : {true, false}) {
    RecordingAction action(finalResult);
    EXPECT_EQ(action.run(0.25, nullptr), finalResult);
    std::vector<float> steps = action.steps();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_GE(steps.front(), 0.0f);
    EXPECT_LT(steps.front(), 0.5f);
    EXPECT_EQ(steps.back(), 1.0f);
    for (std::size_t i = 1; i < steps.size(); ++i) {
      EXPECT_LE(steps[i - 1], steps[i]) << i;
    }
    // Only the last one is the final step.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      EXPECT_LT(steps[i], 1.0f) << i;
    }
  }
}

TEST(TimedAction, ADurationTooShortToSpreadIsOneFinalStep) {
  const double durations[] = {0, 1e-7, -1, -1e300, -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  for (double duration : durations) {
    OEvent cancel;
    RecordingAction action;
    EXPECT_TRUE(action.run(duration, &cancel)) << duration;
    EXPECT_EQ(action.steps(), std::vector<float>{1.0f}) << duration;
  }
}

// Endless and huge durations too: the cancel ends them, and no final step
// follows.
TEST(TimedAction, ACancelEndsTheRunWithoutTheFinalStep) {
  const double durations[] = {30, 1e300, std::numeric_limits<double>::infinity()};
  for (double duration : durations) {
    OEvent cancel;
    RecordingAction action(false, &cancel);
    EXPECT_TRUE(action.run(duration, &cancel)) << duration;
    std::vector<float> steps = action.steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_LT(steps.back(), 1.0f) << duration;
  }
  // Set by another thread in the middle of the run.
  OEvent cancel;
  RecordingAction action(false);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.set();
  });
  EXPECT_TRUE(action.run(60, &cancel));
  canceller.join();
  EXPECT_LT(action.steps().back(), 1.0f);
}

TEST(TimedMouseWheel, NotchesOfADelta) {
  struct Case {
    double delta;
    int notches;
  } cases[] = {
      {3, 3},
      {-2.7, -2},
      {2.999, 2},
      {0.5, 0},
      {-0.5, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, TimedMouseWheel::kMostNotches},
      {-std::numeric_limits<double>::infinity(), -TimedMouseWheel::kMostNotches},
      {TimedMouseWheel::kMostNotches + 5.0, TimedMouseWheel::kMostNotches},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimedMouseWheel::notchesOf(c.delta), c.notches) << c.delta;
  }
}

// Timestamps are local time: each case names the zone it is read in, as a
// POSIX rule so that no zone database is needed.
class Timestamp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    m_hadZone = zone != nullptr;
    if (zone) {
      m_zone = zone;
    }
  }
  void TearDown() override {
    if (m_hadZone) {
      setenv("TZ", m_zone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool m_hadZone = false;
  std::string m_zone;
};

constexpr int64_t kTicks = 10'000'000;
const char* const kUtc = "UTC0";
// Central European time: one hour east, two in summer (from the last Sunday
// of March to the last Sunday of October).
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST_F(Timestamp, ReadsLocalTimeAsTicksSince1970) {
  struct Case {
    const char* zone;
    const char* text;
    int64_t ticks;
  } cases[] = {
      {kUtc, "2020-01-01 00:00:00:000", 1577836800 * kTicks},
      {kUtc, "2020-01-01 00:00:00:123", 1577836800 * kTicks + 1'230'000},
      {kUtc, "1970-01-01 00:00:00:000", 0},
      // The second before the epoch is the one time mktime answers -1 for
      // without failing.
      {kUtc, "1969-12-31 23:59:59:000", -kTicks},
      // Blanks before a number, and any run of them between date and time.
      {kUtc, " 2020-1-2  3:4:5:6", 1577934245 * kTicks + 60'000},
      // Fields beyond their range carry over.
      {kUtc, "2020-13-01 00:00:00:000", 1609459200 * kTicks},
      {kUtc, "2020-01-01 00:00:00:1000", (1577836800 + 1) * kTicks},
      // What follows the seventh number is not read.
      {kUtc, "2020-01-01 00:00:00:000 and more", 1577836800 * kTicks},
      // Summer and winter in the same zone: the C library decides.
      {kCentralEurope, "2021-07-01 12:00:00:000", 1625133600 * kTicks},
      {kCentralEurope, "2021-01-01 12:00:00:000", 1609498800 * kTicks},
  };
  for (const Case& c : cases) {
    useZone(c.zone);
    int64_t ticks = -42;
    EXPECT_TRUE(OQNAppData::parseTimestamp(c.text, ticks)) << c.text;
    EXPECT_EQ(ticks, c.ticks) << c.text;
  }
}

TEST_F(Timestamp, TextsThatAreNoTimestampFail) {
  useZone(kUtc);
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {
      {"2020-01-01 10:00", "OASSERT failed on res == 7!"},
      {"", "OASSERT failed on res == 7!"},
      {"2020/01/01 00:00:00:000", "OASSERT failed on res == 7!"},
      {"2020-01-01T00:00:00:000", "OASSERT failed on res == 7!"},
      {"2020-01-01 00:00:00.000", "OASSERT failed on res == 7!"},
      {"2020-01-01 00:00:00:", "OASSERT failed on res == 7!"},
      {"2020-01-01 00:00:00:-", "OASSERT failed on res == 7!"},
      {"99999999999-01-01 00:00:00:000", "Timestamp number out of range"},
      {"2020-01-01 00:00:00:99999999999999999999999", "Timestamp number out of range"},
      {"2000000000-01-01 00:00:00:000", "Timestamp out of range"},
      {"-9223372036854775799-01-01 00:00:00:000", "Timestamp number out of range"},
      {"2020--9223372036854775807-01 00:00:00:000", "Timestamp number out of range"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    int64_t ticks = -42;
    EXPECT_FALSE(OQNAppData::parseTimestamp(c.text, ticks)) << c.text;
    EXPECT_EQ(ticks, -42) << c.text;
    EXPECT_TRUE(log.contains(c.logged)) << c.text;
  }
}

TEST(TimestampTimePoint, TicksBeyondTheClockStopAtItsEnds) {
  using TimePoint = std::chrono::system_clock::time_point;
  EXPECT_EQ(OQNAppData::timePointOfTicks(0), TimePoint());
  EXPECT_EQ(OQNAppData::timePointOfTicks(1577836800 * kTicks),
            TimePoint(std::chrono::seconds(1577836800)));
  EXPECT_EQ(OQNAppData::timePointOfTicks(std::numeric_limits<int64_t>::max()), TimePoint::max());
  EXPECT_EQ(OQNAppData::timePointOfTicks(std::numeric_limits<int64_t>::min()), TimePoint::min());
}

}  // namespace
