// Translating scripts whose functions or arrays nest thousands deep, beside
// the same number of functions or arrays side by side (the reference: what
// the same amount of script costs without nesting). Nesting must cost about
// what the flat script costs: types are shared between levels, not copied.
// Parsing is outside the timing: only the translation is measured.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "hpu/hpu_opencl.h"
#include "parsers/parser_func/func_library.h"
#include "support/figures_reporter.h"

namespace {

constexpr int kFunctions = 16000;
constexpr int kArrays = 10000;

// Each function's body holds the next function, then a call of its own.
std::string nestedFunctions() {
  std::string out = "(_p, _im) => { ";
  for (int i = 0; i < kFunctions; ++i) {
    out += "(p" + std::to_string(i) + ") => { ";
  }
  out += "iadd(p0, p" + std::to_string(kFunctions - 1) + "); ";
  for (int i = kFunctions - 1; i >= 0; --i) {
    out += i > 0 ? "} iadd(p" + std::to_string(i - 1) + ", 1); " : "} ";
  }
  return out + "sample(_im, _p); }";
}

// The same functions one after another.
std::string flatFunctions() {
  std::string out = "(_p, _im) => { ";
  for (int i = 0; i < kFunctions; ++i) {
    out += "(p" + std::to_string(i) + ") => { iadd(p" + std::to_string(i) + ", 1); } ";
  }
  return out + "sample(_im, _p); }";
}

// (p0) => (p1) => ...: refused where a function returns a function.
std::string functionChain() {
  std::string out = "(_p, _im) => { f = ";
  for (int i = 0; i < kFunctions; ++i) {
    out += "(p" + std::to_string(i) + ") => ";
  }
  return out + "iadd(p0, p" + std::to_string(kFunctions - 1) + "); sample(_im, _p); }";
}

std::string nestedArrays() {
  return "(_p, _im) => { a = " + std::string(kArrays, '[') + std::string(kArrays, ']') + "; sample(_im, _p); }";
}

std::string flatArrays() {
  std::string out = "(_p, _im) => { ";
  for (int i = 0; i < kArrays; ++i) {
    out += "[]; ";
  }
  return out + "sample(_im, _p); }";
}

void translateScript(benchmark::State& state, const std::string& script) {
  OParserFunc<OFuncLibrary> parser;
  if (!parser.parse(script)) {
    state.SkipWithError("the script does not parse");
    return;
  }
  OHpuOpenCl hpu;  // translation only: no device is touched
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string error;
    OHpuBase::ImageFormat format;
    std::string text = hpu.translate(parser.getResult(), error, true, 1, format);
    bytes = text.size() + error.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void BM_TranslateNestedFunctions(benchmark::State& state) { translateScript(state, nestedFunctions()); }
void BM_TranslateFlatFunctionsReference(benchmark::State& state) { translateScript(state, flatFunctions()); }
void BM_TranslateFunctionChain(benchmark::State& state) { translateScript(state, functionChain()); }
void BM_TranslateNestedArrays(benchmark::State& state) { translateScript(state, nestedArrays()); }
void BM_TranslateFlatArraysReference(benchmark::State& state) { translateScript(state, flatArrays()); }

BENCHMARK(BM_TranslateNestedFunctions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateFlatFunctionsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateFunctionChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateNestedArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateFlatArraysReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("%d functions, %d arrays\n", kFunctions, kArrays);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* reference) {
    reporter.withPair(ours, reference, [&](const auto& a, const auto& b) {
      std::printf("%s: %.2f ms, %.2fx %s\n", ours, a.time, a.time / b.time, reference);
    });
  };
  ratio("BM_TranslateNestedFunctions", "BM_TranslateFlatFunctionsReference");
  ratio("BM_TranslateFunctionChain", "BM_TranslateFlatFunctionsReference");
  ratio("BM_TranslateNestedArrays", "BM_TranslateFlatArraysReference");
  benchmark::Shutdown();
}
