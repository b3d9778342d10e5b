// The damage-driven capturer beside the X11 capturer looping on the same
// screen: frames per second while the screen changes before every frame, and
// the process's CPU time per second of wall time on a still screen (the
// damage-driven capturer waits; the X11 capturer copies regardless).
// scripts/bench runs it on a 1920 x 1080 screen; the device is whatever
// OpenCL offers (PoCL's CPU device here).

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/singleton.h"
#include "hpu/hpu_opencl.h"
#include "support/figures_reporter.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "video/screen_capture/screen_capturer_xdamage.h"
#include "x11/x11.h"

namespace {

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Draws one pixel of a new colour on the root window each call.
class ScreenChanger {
 public:
  ScreenChanger() : m_display(OX11::openDisplay()) {}
  bool ok() const { return m_display != nullptr; }
  void change() {
    Display* d = m_display.get();
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, ++m_colour & 0xFFFFFF);
    XFillRectangle(d, root, gc, 0, 0, 1, 1);
    XFreeGC(d, gc);
    XSync(d, False);
  }

 private:
  OX11DisplayPtr m_display;
  unsigned long m_colour = 0;
};

// Frames per second and CPU milliseconds per second of wall time.
template <class Step>
void measure(benchmark::State& state, Step step) {
  double cpuStart = processCpuSeconds();
  auto wallStart = std::chrono::steady_clock::now();
  int64_t frames = 0;
  for (auto _ : state) {
    frames += step() ? 1 : 0;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  state.counters["frames_per_s"] = static_cast<double>(frames) / wall;
  state.counters["cpu_ms_per_s"] = (processCpuSeconds() - cpuStart) * 1000.0 / wall;
}

void BM_DamageCaptureChanging(benchmark::State& state) {
  OScreenCapturerXDamage capturer;
  ScreenChanger changer;
  if (!changer.ok() || !capturer._init() || !capturer.capture(nullptr)) {
    state.SkipWithError("no screen with damage reports, or no compute device");
    return;
  }
  measure(state, [&] {
    changer.change();
    return capturer.capture(nullptr) != nullptr;
  });
}

void BM_DamageCaptureStill(benchmark::State& state) {
  OScreenCapturerXDamage capturer;
  if (!capturer._init() || !capturer.capture(nullptr)) {
    state.SkipWithError("no screen with damage reports, or no compute device");
    return;
  }
  measure(state, [&] { return capturer.capture(nullptr) != nullptr; });
}

void BM_X11CaptureLoopReference(benchmark::State& state) {
  OScreenCapturerX11 capturer;
  if (!capturer.capture(nullptr)) {
    state.SkipWithError("no screen to capture");
    return;
  }
  measure(state, [&] { return capturer.capture(nullptr) != nullptr; });
}

BENCHMARK(BM_DamageCaptureChanging)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_DamageCaptureStill)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_X11CaptureLoopReference)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.withPair("BM_DamageCaptureChanging", "BM_X11CaptureLoopReference", [](const auto& ours, const auto& x11) {
    std::printf("changing screen: damage-driven %.1f frames/s, X11 loop %.1f frames/s, ratio = %.2f\n",
                ours.counter("frames_per_s"), x11.counter("frames_per_s"),
                ours.counter("frames_per_s") / x11.counter("frames_per_s"));
  });
  reporter.withPair("BM_DamageCaptureStill", "BM_X11CaptureLoopReference", [](const auto& ours, const auto& x11) {
    std::printf("still screen: damage-driven %.1f ms CPU per s (%.1f frames/s), X11 loop %.1f ms CPU per s, "
                "ratio = %.3f\n",
                ours.counter("cpu_ms_per_s"), ours.counter("frames_per_s"), x11.counter("cpu_ms_per_s"),
                ours.counter("cpu_ms_per_s") / x11.counter("cpu_ms_per_s"));
  });
  OSingleton<OHpuOpenCl>::val().shutdown();
  benchmark::Shutdown();
}
