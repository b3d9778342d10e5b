// The script block against the Lua API it stands on, in the same run:
// - 100 000 runs of a small chunk through "lua" script blocks (a repeat of
//   one script block whose input is 20), from the performer's construction
//   to its end report;
// - the same chunk run 100 000 times straight through the Lua API: INPUT set,
//   the chunk loaded and called, its result read back.
// And the time to delete a performer whose script block runs an endless
// chunk: the cancel, the count hook ending the chunk, the end report and the
// join.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "common/event.h"
#include "qn_appdata/input_manager.h"
#include "qn_performer/qn_performer.h"
#include "support/figures_reporter.h"
#include "support/watching_page.h"
#include "web_interface/web_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 100'000;
constexpr const char* kChunk = "return INPUT * 2 + 1";

const std::string kScriptMacro = R"({"type": "repeat", "id": 1, "props": {"count": [)" + std::to_string(kRuns) +
                                 R"(, true]}, "children": [{"type": "script", "id": 2, "props": {"script": [)"
                                 R"({"type": "lua", "content": ")" +
                                 kChunk + R"("}, true], "input": [20, true]}}]})";

void BM_ScriptBlockLua(benchmark::State& state) {
  for (auto _ : state) {
    WatchingPage page("g_algManager.onLaunchEnd(");
    OQNAppData::InputManager inputs;
    OQNPerformer performer(kScriptMacro, &page, &inputs);
    page.seen.wait(OEvent::kInfinite);
  }
  state.counters["runs_per_s"] = benchmark::Counter(kRuns, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LuaApiChunk(benchmark::State& state) {
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      lua_pushinteger(lua, 20);
      lua_setglobal(lua, "INPUT");
      if (luaL_loadstring(lua, kChunk) != LUA_OK || lua_pcall(lua, 0, LUA_MULTRET, 0) != LUA_OK) {
        std::fprintf(stderr, "Lua: %s\n", lua_tostring(lua, -1));
        std::abort();
      }
      sum += lua_tointeger(lua, -1);
      lua_settop(lua, 0);
    }
  }
  benchmark::DoNotOptimize(sum);
  lua_close(lua);
  state.counters["runs_per_s"] = benchmark::Counter(kRuns, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AbortEndlessChunk(benchmark::State& state) {
  const std::string document = R"({"type": "group", "id": 1, "children": [
      {"type": "echo", "id": 2, "props": {"message": ["ready", true]}},
      {"type": "script", "id": 3, "props": {"script": [{"type": "lua", "content": "while true do end"}, true]}}]})";
  double worst = 0;
  for (auto _ : state) {
    WatchingPage page("g_algManager.echoMessage('\\\"ready\\\"'");
    OQNAppData::InputManager inputs;
    auto performer = std::make_unique<OQNPerformer>(document, &page, &inputs);
    page.seen.wait(OEvent::kInfinite);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Clock::time_point start = Clock::now();
    performer.reset();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worst = std::max(worst, seconds * 1000);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst;
}

// The macro runs on the performer's thread: only wall time means anything.
BENCHMARK(BM_ScriptBlockLua)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LuaApiChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_AbortEndlessChunk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.withPair("BM_ScriptBlockLua", "BM_LuaApiChunk", [](const auto& block, const auto& api) {
    std::printf("100 000 runs of a small Lua chunk: script blocks %.2f ms (%.0f runs/s); Lua API %.2f ms; "
                "time ratio %.2f\n",
                block.time, block.counter("runs_per_s"), api.time, block.time / api.time);
  });
  if (const FiguresReporter::Figures* abort = reporter.find("BM_AbortEndlessChunk")) {
    std::printf("abort of an endless Lua chunk: deleting the performer took %.3f ms on average, %.3f ms at worst\n",
                abort->time, abort->counter("worst_ms"));
  }
  benchmark::Shutdown();
}
