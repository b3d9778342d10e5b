#pragma once
// Times the deletion of performers inside a step, from the call to its
// return: the cancel, the end of the step, the end report and the join of
// the thread. Each iteration asks `start` for a performer whose step is
// under way (null when it never got there), deletes it and takes that time
// as the iteration's; the worst goes into the counter "worst_ms".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "qn_performer/qn_performer.h"

template <class Start>
void timePerformerDeletions(benchmark::State& state, Start start) {
  double worst = 0;
  for (auto _ : state) {
    std::unique_ptr<OQNPerformer> performer = start();
    if (!performer) {
      state.SkipWithError("the macro never reported that it started");
      break;
    }
    auto begin = std::chrono::steady_clock::now();
    performer.reset();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    worst = std::max(worst, seconds * 1000);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst;
}
