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
#include "x11/x11.h"

// One ratio printed after the runs: what it says, the run measured and the
// reference run it is divided by.
using BenchRatio = std::tuple<const char*, const char*, const char*>;

inline int runPageHostBenchmarks(int argc, char** argv, const std::vector<BenchRatio>& ratios) {
  char scratch[] = "/tmp/qn_bench_XXXXXX";
  if (!mkdtemp(scratch)) {
    return 1;
  }
  setenv("XDG_DATA_HOME", scratch, 1);
  setenv("XDG_CACHE_HOME", scratch, 1);
  OX11::init();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no X display\n");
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
  std::filesystem::remove_all(scratch);
  return 0;
}
