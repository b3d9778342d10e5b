// The Lua state on its own thread: a chunk that the hook cannot stop is
// left behind within a bound, and the state's close is bounded in time and
// memory.

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/event.h"
#include "scripts/script_lua/lua_thread.h"
#include "support/temp_dir.h"

namespace {

TEST(LuaThread, RunsChunksInOneStateWithTheirInput) {
  OLuaThread lua;
  OEvent cancel;
  OVariant result;
  std::string error;
  ASSERT_EQ(lua.run("kept = INPUT * 2", OVariant(int64_t{21}), cancel, result, error), OLuaThread::Outcome::Ran)
      << error;
  ASSERT_EQ(lua.run("return kept", OVariant(), cancel, result, error), OLuaThread::Outcome::Ran) << error;
  EXPECT_EQ(result.toJson(), "42");
  EXPECT_EQ(lua.run("error('boom')", OVariant(), cancel, result, error), OLuaThread::Outcome::Failed);
  EXPECT_NE(error.find("boom"), std::string::npos) << error;
}

// A cancelled run ends either way: stopped by the hook, or left behind
// with the state when the chunk does not answer (one library call, a
// finalizer, which Lua runs with hooks off).
TEST(LuaThread, ACancelledChunkStopsOrIsLeftBehind) {
  struct Case {
    const char* name;
    const char* chunk;
    OLuaThread::Outcome outcome;
  };
  const Case cases[] = {
      {"a loop", "while true do end", OLuaThread::Outcome::Failed},
      {"a backtracking match", "return (string.rep('a',40)):find(string.rep('a*',40)..'b')",
       OLuaThread::Outcome::Unresponsive},
      {"a looping finalizer", "setmetatable({}, {__gc=function() while true do end end}) collectgarbage()",
       OLuaThread::Outcome::Unresponsive},
  };
  for (const Case& c : cases) {
    OLuaThread lua;
    OEvent cancel;
    cancel.set();
    OVariant result;
    std::string error;
    EXPECT_EQ(lua.run(c.chunk, OVariant(), cancel, result, error), c.outcome) << c.name;
    if (c.outcome == OLuaThread::Outcome::Unresponsive) {
      cancel.reset();
      EXPECT_EQ(lua.run("return 1", OVariant(), cancel, result, error), OLuaThread::Outcome::Failed) << c.name;
    } else {
      EXPECT_NE(error.find("Process cancelled"), std::string::npos) << c.name << ": " << error;
    }
  }
}

// The threads of this process that run under the idle policy.
int idleThreads() {
  int idle = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (sched_getscheduler(tid) == SCHED_IDLE) {
      ++idle;
    }
  }
  return idle;
}

// Chunks that do not stop, cancelled one after another as a performer runs
// them (a new state after each one left behind): only a few are left, at
// the lowest priority, and then no state starts, with a reason, until one
// of them ends. Their memory grows only while all of them together stay
// under one state's limit.
TEST(LuaThread, LeftBehindStatesAreBounded) {
  constexpr std::size_t kLimit = std::size_t{32} << 20;
  // A finalizer (hooks off) that waits past the grace and then takes what
  // it can, keeping it.
  const std::string chunk =
      "setmetatable({}, {__gc = function() local t0 = os.time() while os.time() < t0 + 2 do end "
      "local t = {} while true do pcall(function() t[#t + 1] = string.rep('m', 4096) .. #t end) end end}) "
      "collectgarbage()";
  // Earlier tests of this process may have left some.
  const int before = OLuaThread::leftBehind().states;
  int left = 0;
  std::string why;
  for (int run = 0; run < 6; ++run) {
    if (!OLuaThread::mayStart(why)) {
      continue;
    }
    OLuaThread lua(kLimit);
    OEvent cancel;
    cancel.set();
    OVariant result;
    std::string error;
    ASSERT_EQ(lua.run(chunk, OVariant(), cancel, result, error), OLuaThread::Outcome::Unresponsive) << run;
    ++left;
  }
  EXPECT_EQ(before + left, OLuaThread::kMaxLeftBehind);
  EXPECT_EQ(why, "No Lua state can start: 3 chunks that did not stop when asked still run, "
                 "and no more may be left behind");
  EXPECT_EQ(OLuaThread::leftBehind().states, OLuaThread::kMaxLeftBehind);
  EXPECT_EQ(idleThreads(), OLuaThread::kMaxLeftBehind);
  // Once they allocate, they share one limit, rather than take one each.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (OLuaThread::leftBehind().bytes < kLimit / 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::size_t most = 0;
  for (int look = 0; look < 50; ++look) {
    most = std::max(most, OLuaThread::leftBehind().bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(most, kLimit / 2);
  EXPECT_LE(most, kLimit);
}

// The close runs the finalizers with the chunks' memory limit, and gives
// them a bounded time: a finalizer that loops does not hold the owner.
TEST(LuaThread, TheCloseIsBoundedInTimeAndMemory) {
  TempDir dir;
  std::string path = dir / "finalizer";
  {
    OLuaThread lua(std::size_t{16} << 20);
    OEvent cancel;
    OVariant result;
    std::string error;
    // Lua finalizes the later object first.
    std::string chunk =
        "H = setmetatable({}, {__gc = function() while true do end end})"
        "G = setmetatable({}, {__gc = function()"
        "  local ok, e = pcall(function() local t = {} for i = 1, 5e7 do t[i] = i end end)"
        "  local f = io.open('" + path + "', 'w') f:write(tostring(e)) f:close() end})";
    ASSERT_EQ(lua.run(chunk, OVariant(), cancel, result, error), OLuaThread::Outcome::Ran) << error;
  }
  EXPECT_NE(readFileOrMissing(path).find("not enough memory"), std::string::npos) << readFileOrMissing(path);
}

}  // namespace
