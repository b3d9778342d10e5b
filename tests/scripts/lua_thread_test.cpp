// The Lua state on its own thread: a chunk that the hook cannot stop is
// left behind within a bound, and the state's close is bounded in time and
// memory.

#include <gtest/gtest.h>

#include <string>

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
