// How long deleting a performer takes while its "speak" block is in the
// middle of a long text (the step must end promptly, within about 50 ms),
// beside the same for a performer inside a wait block as the reference.
// The speech goes to a sink that takes the samples at the pace of playing
// them, as a sound device would, so no sound device is needed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "common/event.h"
#include "qn_appdata/input_manager.h"
#include "qn_performer/qn_performer.h"
#include "speech/speech.h"
#include "support/figures_reporter.h"
#include "support/performer_abort.h"
#include "web_interface/web_interface.h"

namespace {

std::atomic<std::size_t> g_samples{0};

bool playSamples(const int16_t*, std::size_t count) {
  g_samples += count;
  std::this_thread::sleep_for(std::chrono::microseconds(count * 1'000'000 / std::max(1, OSpeech::sampleRate())));
  return true;
}

class NoPage final : public OWebInterfaceBase {
 public:
  int run(const OWebInterfaceSettings*, const char*) override { return 0; }
  int64_t getWindowHandle() override { return 0; }
  void exec(int, const char*, const char*) override {}
  void startDownload(const char*) override {}
  void closeAll() override {}
};

std::string longText() {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += "This sentence is only here to keep the voice busy for a good while. ";
  }
  return text;
}

// Deletes performers that are inside the step of `document` once
// `started` has returned; it gets the sample count from before the start.
template <class Started>
void abortBenchmark(benchmark::State& state, const std::string& document, Started started) {
  NoPage page;
  OQNAppData::InputManager inputs;
  timePerformerDeletions(state, [&] {
    std::size_t before = g_samples.load();
    auto performer = std::make_unique<OQNPerformer>(document, &page, &inputs);
    started(before);
    return performer;
  });
}

void BM_AbortSpeak(benchmark::State& state) {
  abortBenchmark(state,
                 R"({"type": "speak", "id": 2, "props": {"text": [")" + longText() + R"(", true], "mode": ["", true]}})",
                 [](std::size_t before) {
                   while (g_samples.load() == before) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   }
                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 });
}

void BM_AbortWait(benchmark::State& state) {
  abortBenchmark(state, R"({"type": "wait", "id": 3, "props": {"duration": [5, true]}})",
                 [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
}

BENCHMARK(BM_AbortSpeak)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_AbortWait)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  OSpeech::setSampleSink(&playSamples);
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.withPair("BM_AbortSpeak", "BM_AbortWait", [](const auto& speak, const auto& wait) {
    std::printf("deleting a performer inside a speak block took %.3f ms on average, %.3f ms at worst; "
                "inside a wait block %.3f ms, %.3f ms at worst; ratio speak/wait %.2f\n",
                speak.time, speak.counter("worst_ms"), wait.time, wait.counter("worst_ms"), speak.time / wait.time);
  });
  benchmark::Shutdown();
}
