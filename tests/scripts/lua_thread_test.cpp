// The Lua state on its own thread: a chunk that the hook cannot stop is
// left behind within a bound, and the state's close is bounded in time and
// memory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/event.h"
#include "scripts/script_lua/lua_thread.h"
#include "support/temp_dir.h"

namespace {

// Far more than a released chunk takes to end, also at the lowest priority
// on a loaded machine; only a hang runs into it.
constexpr auto kPatience = std::chrono::minutes(2);

// Gives the threads of this process that run under the idle policy the
// ordinary one (their nice value stays): on a machine that other work
// keeps busy, an idle thread may get no processor at all.
void wakeIdleThreads() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (sched_getscheduler(tid) == SCHED_IDLE) {
      sched_param param{};
      sched_setscheduler(tid, SCHED_OTHER, &param);
    }
  }
}

// Chunks that the hook cannot stop, which end once the test releases them:
// a test leaves none running for the tests after it, which could then
// start no state. The release writes "1" into `file()`, empty until then:
// a finalizer loop asks released() (it looks now and then, as each look
// leaves garbage that no collection takes while a finalizer runs); a
// library call waits in the open of `fifo()` until the release opens its
// other end.
class Release {
 public:
  Release() : m_before(OLuaThread::leftBehind().states), m_file(m_dir / "released"), m_fifo(m_dir / "fifo") {
    writeFile(m_file, "");
    mkfifo(m_fifo.c_str(), 0600);
  }
  // Releases what is still held.
  ~Release() { releaseAll(); }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

  // Defines released() for a chunk.
  std::string prelude() const {
    return "local function released() for i = 1, 1e5 do end local f = io.open('" + m_file +
           "') local r = f and f:read(1) if f then f:close() end return r == '1' end ";
  }
  const std::string& file() const { return m_file; }
  const std::string& fifo() const { return m_fifo; }

  // Releases the chunks and waits until every state left behind since the
  // object was made has ended; whether they did.
  bool releaseAll() {
    writeFile(m_file, "1");
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (OLuaThread::leftBehind().states > m_before) {
      wakeIdleThreads();
      // A chunk may wait in the open of the fifo's read end.
      int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  int m_before;
  TempDir m_dir;
  std::string m_file;
  std::string m_fifo;
};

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
  Release release;
  struct Case {
    const char* name;
    std::string chunk;
    OLuaThread::Outcome outcome;
  };
  const Case cases[] = {
      {"a loop", "while true do end", OLuaThread::Outcome::Failed},
      {"a library call that does not return", "return io.open('" + release.fifo() + "')",
       OLuaThread::Outcome::Unresponsive},
      {"a looping finalizer",
       release.prelude() + "setmetatable({}, {__gc=function() while not released() do end end}) collectgarbage()",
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
  EXPECT_TRUE(release.releaseAll());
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
  Release release;
  // A finalizer (hooks off) that waits past the grace and then takes what
  // it can, keeping it until it is released. Its look at the release takes
  // no memory, of which there may be none left: the file is open, and the
  // text it reads is one the state holds already.
  const std::string chunk =
      "local f, one = io.open('" + release.file() + "'), '1' "
      "setmetatable({}, {__gc = function() local t0 = os.time() while os.time() < t0 + 2 do end "
      "local t = {} local function fill() for i = 1, 100 do t[#t + 1] = string.rep('m', 4096) .. #t end end "
      "while true do f:seek('set') if f:read(1) == one then break end pcall(fill) end end}) "
      "collectgarbage()";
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
  // Released, they end, and states start again.
  ASSERT_TRUE(release.releaseAll());
  EXPECT_EQ(OLuaThread::leftBehind().states, before);
  EXPECT_TRUE(OLuaThread::mayStart(why)) << why;
}

// The close runs the finalizers with the chunks' memory limit, and gives
// them a bounded time: a finalizer that loops does not hold the owner.
TEST(LuaThread, TheCloseIsBoundedInTimeAndMemory) {
  TempDir dir;
  Release release;
  std::string path = dir / "finalizer";
  {
    OLuaThread lua(std::size_t{16} << 20);
    OEvent cancel;
    OVariant result;
    std::string error;
    // Lua finalizes the later object first.
    std::string chunk =
        release.prelude() + "H = setmetatable({}, {__gc = function() while not released() do end end})"
        "G = setmetatable({}, {__gc = function()"
        "  local ok, e = pcall(function() local t = {} for i = 1, 5e7 do t[i] = i end end)"
        "  local f = io.open('" + path + "', 'w') f:write(tostring(e)) f:close() end})";
    ASSERT_EQ(lua.run(chunk, OVariant(), cancel, result, error), OLuaThread::Outcome::Ran) << error;
  }
  EXPECT_NE(readFileOrMissing(path).find("not enough memory"), std::string::npos) << readFileOrMissing(path);
  EXPECT_TRUE(release.releaseAll());
}

}  // namespace
