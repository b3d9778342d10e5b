// Runs two macros through the performer beside the same loops in Lua 5.4, in
// the same run, and prints the performer's steps per second and the ratio of
// its time to Lua's:
// - a repeat of 1 000 000 "nothing" blocks;
// - a function of two arguments called 100 000 times from a repeat.
// A macro's time runs from the performer's construction to its end report,
// so it includes the thread's start and the load of the (tiny) document.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "common/event.h"
#include "qn_appdata/input_manager.h"
#include "qn_performer/qn_performer.h"
#include "support/figures_reporter.h"
#include "web_interface/web_interface.h"

namespace {

constexpr int kRepeatPasses = 1'000'000;
constexpr int kCalls = 100'000;

// Steps (accepts) of each macro: the repeat is visited once per pass and
// once more to finish, the nothing block once per pass. In the calls macro,
// each pass visits the repeat once, the call twice (start, return) and the
// called function three times (two arguments, return); the root group takes
// three visits, the function reached in sequence one, the repeat one more.
constexpr double kRepeatSteps = 2.0 * kRepeatPasses + 1;
constexpr double kCallSteps = 6.0 * kCalls + 5;

const std::string kRepeatMacro = R"({"type": "repeat", "id": 1, "props": {"count": [)" +
                                 std::to_string(kRepeatPasses) +
                                 R"(, true]}, "children": [{"type": "nothing", "id": 2}]})";

const std::string kCallMacro = R"({"type": "group", "id": 1, "children": [
    {"type": "function", "id": 10, "children": [{"type": "argument", "id": 11}, {"type": "argument", "id": 12}]},
    {"type": "repeat", "id": 2, "props": {"count": [)" + std::to_string(kCalls) +
                               R"(, true]}, "children": [
      {"type": "call", "id": 3, "props": {"call": [[10, false], [5, true], [7, true]]}}]}]})";

const std::string kRepeatLua = "local function nothing() return true end\n"
                               "return function() for i = 1, " + std::to_string(kRepeatPasses) +
                               " do nothing() end end\n";

const std::string kCallLua = "local function f(a, b) return b end\n"
                             "return function() for i = 1, " + std::to_string(kCalls) +
                             " do f(5, 7) end end\n";

// A page that only watches for the end report.
class EndWatcher final : public OWebInterfaceBase {
 public:
  int run(const OWebInterfaceSettings*, const char*) override { return 0; }
  int64_t getWindowHandle() override { return 0; }
  void exec(int, const char* code, const char*) override {
    if (std::string_view(code).starts_with("g_algManager.onLaunchEnd(")) {
      ended.set();
    }
  }
  void startDownload(const char*) override {}
  void closeAll() override {}

  OEvent ended;
};

void runMacro(const std::string& document) {
  EndWatcher page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(document, &page, &inputs);
  page.ended.wait(OEvent::kInfinite);
}

void macroBenchmark(benchmark::State& state, const std::string& document, double steps) {
  for (auto _ : state) {
    runMacro(document);
  }
  state.counters["steps_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
}

// The Lua chunk returns the loop as a function, so each iteration times the
// loop alone.
void luaBenchmark(benchmark::State& state, const std::string& chunk, double steps) {
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  if (luaL_dostring(lua, chunk.c_str()) != LUA_OK) {
    std::fprintf(stderr, "Lua: %s\n", lua_tostring(lua, -1));
    std::abort();
  }
  for (auto _ : state) {
    lua_pushvalue(lua, -1);
    if (lua_pcall(lua, 0, 0, 0) != LUA_OK) {
      std::fprintf(stderr, "Lua: %s\n", lua_tostring(lua, -1));
      std::abort();
    }
  }
  lua_close(lua);
  state.counters["steps_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MacroRepeatNothing(benchmark::State& state) { macroBenchmark(state, kRepeatMacro, kRepeatSteps); }
void BM_LuaRepeatNothing(benchmark::State& state) { luaBenchmark(state, kRepeatLua, kRepeatSteps); }
void BM_MacroCallFunction(benchmark::State& state) { macroBenchmark(state, kCallMacro, kCallSteps); }
void BM_LuaCallFunction(benchmark::State& state) { luaBenchmark(state, kCallLua, kCallSteps); }

// The macros run on the performer's thread: only wall time means anything.
BENCHMARK(BM_MacroRepeatNothing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LuaRepeatNothing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_MacroCallFunction)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LuaCallFunction)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto printRatio = [&](const char* what, const char* macro, const char* lua, double steps) {
    reporter.withPair(macro, lua, [&](const auto& a, const auto& b) {
      std::printf("%s: performer %.2f ms (%.0f steps, %.1f M steps/s); Lua 5.4 %.2f ms; time ratio to Lua %.1f\n", what,
                  a.time, steps, a.counter("steps_per_s") / 1e6, b.time, a.time / b.time);
    });
  };
  printRatio("repeat of 1 000 000 nothing blocks", "BM_MacroRepeatNothing", "BM_LuaRepeatNothing", kRepeatSteps);
  printRatio("100 000 calls of a function of two arguments", "BM_MacroCallFunction", "BM_LuaCallFunction",
             kCallSteps);
  benchmark::Shutdown();
}
