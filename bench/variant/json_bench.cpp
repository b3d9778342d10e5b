// Reads and writes a generated 20 MB macro document with OVariant and, as the
// reference, with nlohmann::json, then prints the ratios of their times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "support/figures_reporter.h"
#include "support/macro_document.h"
#include "variant/variant.h"

namespace {

// Built on its first call and kept for the process; main calls it before any benchmark runs, so
// generating the roughly 20 MiB (20 << 20 bytes, slightly more since generation stops only after
// passing it) is never timed.
const std::string& document() {
  static const std::string text = makeMacroDocument(20u << 20);
  return text;
}

void BM_ReadOVariant(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh OVariant each iteration, so each timed pass includes building and destroying the
    // whole tree.
    OVariant value;
    bool ok = value.assign(document().c_str(), OVariant::SourceJson);
    benchmark::DoNotOptimize(ok);
  }
  // Iterations times the input size, so the reported rate is bytes of JSON read per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}

void BM_ReadNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}

void BM_WriteOVariant(benchmark::State& state) {
  // Parsed once before the loop, so only serialising is timed.
  OVariant value;
  value.assign(document().c_str(), OVariant::SourceJson);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = value.toJson();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Uses the written text's size, not the input's, since the two writers may lay out the same data
  // at different lengths.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_WriteNlohmann(benchmark::State& state) {
  nlohmann::json value = nlohmann::json::parse(document());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = value.dump();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

BENCHMARK(BM_ReadOVariant)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WriteOVariant)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WriteNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This first call also generates the document, keeping that cost out of the runs; sizes are in
  // units of 1 << 20 bytes.
  std::printf("document: %.1f MB\n", double(document().size()) / (1 << 20));
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto printRatio = [&](const char* what, const char* ours, const char* reference) {
    // Prints nothing when either run was filtered out or the reference time is zero.
    reporter.withPair(ours, reference, [&](const auto& a, const auto& b) {
      std::printf("%s: OVariant %.1f ms, nlohmann %.1f ms, time ratio OVariant/nlohmann = %.2f\n", what, a.time,
                  b.time, a.time / b.time);
    });
  };
  printRatio("read 20 MB", "BM_ReadOVariant", "BM_ReadNlohmann");
  printRatio("write", "BM_WriteOVariant", "BM_WriteNlohmann");
  benchmark::Shutdown();
}
