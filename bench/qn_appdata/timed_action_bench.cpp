// Timing of the timed actions and of aborts, on the X display that
// scripts/bench starts:
// - a 2-second timed pointer move: the mean interval between its steps
//   (target 10 ms), their spread, and the error of its end time; beside it
//   the same move paced the plain way, each step followed by a 10 ms wait,
//   as the reference;
// - how long deleting a performer takes while it is inside a 5-second wait
//   or a 3-second move (the run must end promptly, within about 50 ms).

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/event.h"
#include "qn_appdata/input_manager.h"
#include "qn_appdata/timed_mouse.h"
#include "qn_performer/qn_performer.h"
#include "support/figures_reporter.h"
#include "support/performer_abort.h"
#include "support/watching_page.h"
#include "web_interface/web_interface.h"
#include "window/input.h"
#include "x11/x11.h"

namespace {

using Clock = std::chrono::steady_clock;
using OQNBlocks::Performers::TimedMouseMove;

// Benchmarks the pacing of timed pointer moves and how long deleting a performer takes in the
// middle of a long step, on an X display. The two move benchmarks run a RecordedMove, a
// TimedMouseMove that stamps each step, either through TimedAction::run or through
// runWithPlainPacing. figuresOf turns each iteration's stamps into MoveFigures, and reportMove
// averages them into counters. The abort benchmarks start a performer, wait until the watching
// page sees its echo, and let a settle function place it inside the long step before
// timePerformerDeletions takes it. kMoveSeconds is both the length of the run and the target that
// the end error is measured against.
constexpr double kMoveSeconds = 2.0;

// Fractional milliseconds; negative when `to` comes before `from`.
double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A pointer move that notes when each of its steps went out.
class RecordedMove final : public OQNAppData::TimedAction {
 public:
  RecordedMove() : m_move({1000, 800}, {100, 100}) {}

  // The stamp is taken after the step has sent, so each interval includes the step's own time. A
  // stamp is added even when step returns false.
  bool step(float progress) override {
    bool sent = m_move.step(progress);
    times.push_back(Clock::now());
    return sent;
  }

  // One stamp per step call, in call order; figuresOf reads them after the run.
  std::vector<Clock::time_point> times;

 private:
  TimedMouseMove m_move;
};

// The plain pacing: each step followed by a wait of 10 ms, so that the
// step's own time and every late wake-up add to the interval.
bool runWithPlainPacing(OQNAppData::TimedAction& action, double duration, OEvent& cancel) {
  Clock::time_point start = Clock::now();
  // Converts the double seconds to the clock's integer ticks, so `end` is exact to one tick.
  Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
  for (;;) {
    Clock::time_point now = Clock::now();
    // While more than 10 ms remain, step at the elapsed fraction and wait 10 ms on `cancel`. For
    // example, 1 s into a 2 s move gives progress 0.5. A signalled cancel returns true at once.
    if (end > now + std::chrono::milliseconds(10)) {
      action.step(static_cast<float>(std::chrono::duration<double>(now - start).count() / duration));
      if (cancel.waitFor(0.01)) {
        return true;
      }
      continue;
    }
    // The last stretch, shorter than 10 ms, is waited out whole so the final step lands at `end`
    // with progress exactly 1.
    if (cancel.waitFor(std::chrono::duration<double>(end - now).count())) {
      return true;
    }
    return action.step(1.0f);
  }
}

struct MoveFigures {
  double meanMs = 0;
  double spreadMs = 0;  // standard deviation
  double medianMs = 0;
  double longestMs = 0;
  double endErrorMs = 0;
  double steps = 0;
};

// With fewer than two stamps only `steps` is set and every other figure stays 0.
MoveFigures figuresOf(Clock::time_point start, const std::vector<Clock::time_point>& times) {
  MoveFigures figures;
  figures.steps = static_cast<double>(times.size());
  if (times.size() < 2) {
    return figures;
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < times.size(); ++i) {
    intervals.push_back(millisecondsBetween(times[i - 1], times[i]));
  }
  double sum = 0;
  for (double interval : intervals) {
    sum += interval;
  }
  figures.meanMs = sum / static_cast<double>(intervals.size());
  double squares = 0;
  for (double interval : intervals) {
    squares += (interval - figures.meanMs) * (interval - figures.meanMs);
    figures.longestMs = std::max(figures.longestMs, interval);
  }
  // Population deviation: it divides by the interval count, not by the count minus one.
  figures.spreadMs = std::sqrt(squares / static_cast<double>(intervals.size()));
  // nth_element at n/2 gives the upper median for even counts. For example, with 4 intervals it
  // picks the third smallest.
  std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
  figures.medianMs = intervals[intervals.size() / 2];
  // Positive when the last step came late. `start` is taken before run is called, so any start-up
  // delay counts as lateness.
  figures.endErrorMs = millisecondsBetween(start, times.back()) - kMoveSeconds * 1000;
  return figures;
}

// Each figure is the mean over runs, except `longest`, which is the largest over all runs, and
// `worstEnd`, which is the largest absolute end error. With no runs every counter stays 0.
void reportMove(benchmark::State& state, const std::vector<MoveFigures>& runs) {
  MoveFigures mean;
  double worstEnd = 0;
  for (const MoveFigures& run : runs) {
    mean.meanMs += run.meanMs / static_cast<double>(runs.size());
    mean.spreadMs += run.spreadMs / static_cast<double>(runs.size());
    mean.medianMs += run.medianMs / static_cast<double>(runs.size());
    mean.endErrorMs += run.endErrorMs / static_cast<double>(runs.size());
    mean.steps += run.steps / static_cast<double>(runs.size());
    mean.longestMs = std::max(mean.longestMs, run.longestMs);
    worstEnd = std::max(worstEnd, std::abs(run.endErrorMs));
  }
  state.counters["interval_ms"] = mean.meanMs;
  state.counters["spread_ms"] = mean.spreadMs;
  state.counters["median_ms"] = mean.medianMs;
  state.counters["longest_ms"] = mean.longestMs;
  state.counters["end_error_ms"] = mean.endErrorMs;
  state.counters["worst_end_ms"] = worstEnd;
  state.counters["steps"] = mean.steps;
}

template <class Run>
void moveBenchmark(benchmark::State& state, Run run) {
  // Puts the pointer at the move's start and, on failure, skips, since there is then no display to
  // measure on.
  if (!OInput::sendInput(MessageMouseMove, 100, 100)) {
    state.SkipWithError("no display to move the pointer on");
    return;
  }
  std::vector<MoveFigures> runs;
  // Each iteration gets a fresh move and a cancel event that nothing sets, so every run goes to
  // its end.
  for (auto _ : state) {
    RecordedMove move;
    OEvent cancel;
    Clock::time_point start = Clock::now();
    run(move, cancel);
    runs.push_back(figuresOf(start, move.times));
  }
  reportMove(state, runs);
}

void BM_TimedMove2s(benchmark::State& state) {
  moveBenchmark(state, [](RecordedMove& move, OEvent& cancel) { move.run(kMoveSeconds, &cancel); });
}

void BM_PlainPacedMove2s(benchmark::State& state) {
  moveBenchmark(state, [](RecordedMove& move, OEvent& cancel) { runWithPlainPacing(move, kMoveSeconds, cancel); });
}

BENCHMARK(BM_TimedMove2s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainPacedMove2s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int pointerX() {
  Display* display = OX11::threadDisplay();
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // The return value is not checked; on failure x stays 0.
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  return x;
}

// Deletes performers that are inside the step of `document`, once it has
// reported `started` and `settle` has returned.
template <class Settle>
void abortBenchmark(benchmark::State& state, const std::string& document, const std::string& started, Settle settle) {
  if (!OInput::sendInput(MessageMouseMove, 100, 100)) {
    state.SkipWithError("no display to move the pointer on");
    return;
  }
  // `seen` is signalled when the page receives the `started` text.
  WatchingPage page(started);
  OQNAppData::InputManager inputs;
  timePerformerDeletions(state, [&]() -> std::unique_ptr<OQNPerformer> {
    // Resets the pointer for every attempt, so that BM_AbortMove's move starts again from x 100.
    OInput::sendInput(MessageMouseMove, 100, 100);
    // Cleared before the performer exists, so a signal left over from the previous attempt cannot
    // count.
    page.seen.reset();
    auto performer = std::make_unique<OQNPerformer>(document, &page, &inputs);
    // If the echo never comes, null is returned instead of a performer.
    if (!page.seen.wait(60000)) {
      return nullptr;
    }
    settle();
    return performer;
  });
}

// After the echo, 100 ms of sleep makes sure the 5 s wait has begun before the deletion.
void BM_AbortWait(benchmark::State& state) {
  abortBenchmark(state,
                 R"({"type": "group", "id": 1, "children": [
                     {"type": "echo", "id": 2, "props": {"message": ["ready", true]}},
                     {"type": "wait", "id": 3, "props": {"duration": [5, true]}}]})",
                 "g_algManager.echoMessage('\\\"ready\\\"'",
                 [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
}

void BM_AbortMove(benchmark::State& state) {
  abortBenchmark(state,
                 R"({"type": "group", "id": 1, "children": [
                     {"type": "echo", "id": 2, "props": {"message": ["ready", true]}},
                     {"type": "click", "id": 3, "props": {"position": [[1100, 900], true], "duration": [3, true]}}]})",
                 "g_algManager.echoMessage('\\\"ready\\\"'", [] {
                   // Passing x 110 shows the 3 s move toward x 1100 is under way from its start at
                   // x 100.
                   while (pointerX() <= 110) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   }
                 });
}

// With UseManualTime, Google Benchmark reports the time set through SetIterationTime, not the
// loop's wall time.
BENCHMARK(BM_AbortWait)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_AbortMove)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratio compares the timed move's mean interval with the plain pacing's mean interval, the
  // reference.
  reporter.withPair("BM_TimedMove2s", "BM_PlainPacedMove2s", [](const auto& timed, const auto& plain) {
    std::printf("2 s timed move: mean step interval %.3f ms (target 10), median %.3f ms, spread %.3f ms, "
                "longest %.3f ms, %.1f steps, end %+.3f ms off (worst %.3f ms)\n",
                timed.counter("interval_ms"), timed.counter("median_ms"), timed.counter("spread_ms"),
                timed.counter("longest_ms"), timed.counter("steps"), timed.counter("end_error_ms"),
                timed.counter("worst_end_ms"));
    std::printf("reference, 10 ms wait after each step: mean interval %.3f ms, median %.3f ms, spread %.3f ms, "
                "longest %.3f ms, %.1f steps; interval ratio timed/reference %.4f\n",
                plain.counter("interval_ms"), plain.counter("median_ms"), plain.counter("spread_ms"),
                plain.counter("longest_ms"), plain.counter("steps"),
                timed.counter("interval_ms") / plain.counter("interval_ms"));
  });
  // An abort benchmark that did not run, for example one left out by a filter, prints nothing.
  for (const char* name : {"BM_AbortWait", "BM_AbortMove"}) {
    if (const FiguresReporter::Figures* abort = reporter.find(name)) {
      std::printf("%s: deleting the performer inside the step took %.3f ms on average, %.3f ms at worst\n", name,
                  abort->time, abort->counter("worst_ms"));
    }
  }
  benchmark::Shutdown();
}
