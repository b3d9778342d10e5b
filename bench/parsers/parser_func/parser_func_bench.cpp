// Parses a generated 1 MB kernel script and, as the reference, reads a JSON
// macro document of the same size into OVariant, then prints both speeds.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "parsers/parser_func/func_library.h"
#include "support/figures_reporter.h"
#include "support/macro_document.h"
#include "variant/variant.h"

namespace {

constexpr std::size_t kSize = 1u << 20;

// One function of many statements of the shapes kernel scripts use: calls
// nested in calls, vector constructors, numbers, key constants, lambdas as
// arguments, a named lambda called later, arrays and comments.
std::string makeScript(std::size_t targetBytes) {
  std::string out = "(_p, _im1, _im2) => {\n";
  for (int i = 0; out.size() < targetBytes; ++i) {
    std::string n = std::to_string(i);
    out += "  p" + n + " = imul2(_p, int2(" + std::to_string(i % 7 + 1) + ", 2));  // scaled position\n";
    out += "  c" + n + " = sample(_im1, iadd2(p" + n + ", int2(-1, 0)));\n";
    out += "  d" + n + " = sub4(c" + n + ", sample(_im2, p" + n + "));\n";
    out += "  f" + n + " = (_a, _b) => add(mul(_a, 0.5), _b);\n";
    out += "  s" + n + " = iter2(0, (_i) => igreater(10, _i), (_i) => iadd(_i, 1), " + std::to_string(i % 100) +
           ".25, (_i, _acc) => f" + n + "(_acc, -1.5));\n";
    out += "  /* weights */ w" + n + " = [1.0, 2.0, [KeyA, 3]];\n";
    out += "  select(greater(dot4(d" + n + ", d" + n + "), 0.125), s" + n + ", length4(c" + n + "));\n";
  }
  out += "  dot4(c0, c0);\n}\n";
  return out;
}

const std::string& script() {
  static const std::string text = makeScript(kSize);
  return text;
}

const std::string& document() {
  static const std::string text = makeMacroDocument(kSize);
  return text;
}

void BM_ParseScript(benchmark::State& state) {
  OFuncLibrary::instance();  // built once, outside the timing
  for (auto _ : state) {
    OParserFunc<OFuncLibrary> parser;
    bool ok = parser.parse(script());
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("the script does not parse");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script().size()));
}

void BM_ReadJson(benchmark::State& state) {
  for (auto _ : state) {
    OVariant value;
    bool ok = value.assign(document().c_str(), OVariant::SourceJson);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}

BENCHMARK(BM_ParseScript)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("script: %.2f MB, JSON document: %.2f MB\n", double(script().size()) / (1 << 20),
              double(document().size()) / (1 << 20));
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.withPair("BM_ParseScript", "BM_ReadJson", [](const auto& parse, const auto& json) {
    double parseSpeed = double(script().size()) / (1 << 20) / (parse.time / 1000.0);
    double jsonSpeed = double(document().size()) / (1 << 20) / (json.time / 1000.0);
    std::printf("parse script %.1f MB/s, read JSON %.1f MB/s, speed ratio script/JSON = %.2f\n", parseSpeed, jsonSpeed,
                parseSpeed / jsonSpeed);
  });
  benchmark::Shutdown();
}
