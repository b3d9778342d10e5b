#pragma once
// Whole-screen captures by one capturer kept for the run: the cost a step
// that looks at the screen pays, measured beside what builds on it.

#include <benchmark/benchmark.h>

#include <memory>

#include "video/screen_capture/screen_capturer_x11.h"

inline void captureScreenLoop(benchmark::State& state) {
  OScreenCapturerX11 capturer;
  if (!capturer.capture(nullptr)) {
    state.SkipWithError("no screen to capture");
    return;
  }
  for (auto _ : state) {
    std::shared_ptr<OFrame> frame = capturer.capture(nullptr);
    benchmark::DoNotOptimize(frame.get());
  }
}
