// Reads and writes a generated 20 MB macro document with OVariant and, as the
// reference, with nlohmann::json, then prints the ratios of their times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "support/figures_reporter.h"
#include "variant/variant.h"

namespace {

// A macro document: nested groups of blocks whose properties are literal
// pairs [value, true] or links [id, false], as the editor saves them.
std::string makeDocument(std::size_t targetBytes) {
  std::mt19937 random(7);
  const char* types[] = {"move", "click", "press", "type", "wait", "echo", "focus", "repeat"};
  std::string out = "{\"type\": \"group\", \"id\": 1, \"children\": [";
  int id = 2;
  bool first = true;
  while (out.size() < targetBytes) {
    if (!first) out += ", ";
    first = false;
    out += "{\"type\": \"group\", \"id\": " + std::to_string(id++) + ", \"props\": {\"name\": [\"Step ";
    out += std::to_string(id) + "\", true]}, \"children\": [";
    for (int i = 0; i < 20; ++i) {
      if (i) out += ", ";
      const char* type = types[random() % 8];
      out += "{\"type\": \"" + std::string(type) + "\", \"id\": " + std::to_string(id++) + ", \"props\": {";
      out += "\"pos\": [[" + std::to_string(random() % 1920) + ", " + std::to_string(random() % 1080) + "], true], ";
      out += "\"time\": [" + std::to_string((random() % 5000) / 1000.0) + ", true], ";
      out += "\"key\": [\"KeyLeftMouseButton\", true], ";
      out += "\"link\": [" + std::to_string(random() % id) + ", false], ";
      out += "\"text\": [\"Hello, w\\u00f6rld \\\"quoted\\\" line\\nnext\", true]}}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

const std::string& document() {
  static const std::string text = makeDocument(20u << 20);
  return text;
}

void BM_ReadOVariant(benchmark::State& state) {
  for (auto _ : state) {
    OVariant value;
    bool ok = value.assign(document().c_str(), OVariant::SourceJson);
    benchmark::DoNotOptimize(ok);
  }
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
  OVariant value;
  value.assign(document().c_str(), OVariant::SourceJson);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = value.toJson();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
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
  std::printf("document: %.1f MB\n", double(document().size()) / (1 << 20));
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto printRatio = [&](const char* what, const char* ours, const char* reference) {
    reporter.withPair(ours, reference, [&](const auto& a, const auto& b) {
      std::printf("%s: OVariant %.1f ms, nlohmann %.1f ms, time ratio OVariant/nlohmann = %.2f\n", what, a.time,
                  b.time, a.time / b.time);
    });
  };
  printRatio("read 20 MB", "BM_ReadOVariant", "BM_ReadNlohmann");
  printRatio("write", "BM_WriteOVariant", "BM_WriteNlohmann");
  benchmark::Shutdown();
}
