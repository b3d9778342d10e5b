#pragma once
// The main of a benchmark that runs the page host: WebKit's stores in a
// scratch folder (never the user's own), GTK on the X display, then every
// benchmark and the ratios of their figures.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <vector>

#include "support/figures_reporter.h"
#include "support/scratch_home.h"

// One ratio printed after the runs: what it says, the run measured and the
// reference run it is divided by.
using BenchRatio = std::tuple<const char*, const char*, const char*>;

inline int runPageHostBenchmarks(int argc, char** argv, const std::vector<BenchRatio>& ratios) {
  ScratchHome scratch;
  if (!scratch.ok() || !startGtkOnX()) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [what, ours, reference] : ratios) {
    reporter.withPair(ours, reference,
                      [&](const auto& a, const auto& b) { std::printf("ratio %s: %.2f\n", what, a.time / b.time); });
  }
  benchmark::Shutdown();
  return 0;
}
