// The Lua adapter: chunks, errors, globals, and values crossing between Lua
// and OVariant in both directions.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>
#include <optional>

#include "common/event.h"
#include "scripts/script_lua/script_lua.h"
#include "support/log_capture.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace {

// The chunk's result as JSON.
std::string resultOf(OLuaScript& lua, const std::string& chunk) {
  std::string error;
  EXPECT_TRUE(lua.run(chunk, &error)) << chunk << ": " << error;
  OVariant result = OVariant("untouched");
  EXPECT_TRUE(lua.getVar(nullptr, result));
  return result.toJson();
}

struct ValueCase {
  const char* chunk;
  const char* json;
  int type;
};

TEST(LuaScript, ValuesFromLua) {
  const std::vector<ValueCase> cases = {
      {"return 1 + 2", "3", OVariant::TypeInt},
      {"return 2.5", "2.500000", OVariant::TypeDouble},
      {"return 2^53", "9007199254740992.000000", OVariant::TypeDouble},
      {"return 'x'", "\"x\"", OVariant::TypeString},
      {"return 'a\\0b'", "\"a\"", OVariant::TypeString},  // whole (TextsKeepTheirNulBytes); JSON ends at the NUL
      {"return true", "1", OVariant::TypeInt},
      {"return false", "0", OVariant::TypeInt},
      {"return nil", "null", OVariant::TypeNull},
      {"return", "null", OVariant::TypeNull},
      {"return {10, 20}", "{1: 10, 2: 20}", OVariant::TypeMap},
      {"return {}", "[]", OVariant::TypeMap},
      {"return {a = {b = {true}}, [2.5] = 'h'}", R"({2.500000: "h", "a": {"b": {1: 1}}})", OVariant::TypeMap},
      // Functions, threads and userdata have no form: members holding them
      // (as key or value) are left out.
      {"return {f = print, [print] = 1, co = coroutine.create(print), io = io.stdout, n = 1}", R"({"n": 1})",
       OVariant::TypeMap},
      // Only the last of several results is kept.
      {"return 1, 2, 'last'", "\"last\"", OVariant::TypeString},
  };
  OLuaScript lua;
  for (const ValueCase& c : cases) {
    std::string error;
    ASSERT_TRUE(lua.run(c.chunk, &error)) << c.chunk << ": " << error;
    OVariant result = OVariant("untouched");
    lua.getVar(nullptr, result);
    EXPECT_EQ(result.getType(), c.type) << c.chunk;
    EXPECT_EQ(result.toJson(), c.json) << c.chunk;
  }
  // A function leaves the target as it was.
  ASSERT_TRUE(lua.run("return print", nullptr));
  OVariant untouched = OVariant("untouched");
  lua.getVar(nullptr, untouched);
  EXPECT_EQ(untouched.getString(), "untouched");
}

TEST(LuaScript, ValuesIntoLua) {
  OLuaScript lua;
  OVariant array;
  array.assign("[7, 8]", OVariant::SourceJson);
  lua.setVar("INPUT", array);
  EXPECT_EQ(resultOf(lua, "return INPUT[0] * 10 + INPUT[1] + (INPUT[2] == nil and 0 or 1000)"), "78");
  OVariant nested;
  nested.assign(R"({"name": "x", "deep": {"list": [true, 1.5, "s"]}})", OVariant::SourceJson);
  lua.setVar("INPUT", nested);
  EXPECT_EQ(resultOf(lua, "local l = INPUT.deep.list; return INPUT.name .. tostring(l[0]) .. l[1] .. l[2] .. "
                          "math.type(l[1])"),
            "\"xtrue1.5sfloat\"");
  const std::vector<std::pair<OVariant, std::string>> scalars = {
      {OVariant(), "nil"},
      {OVariant(true), "boolean"},
      {OVariant(int64_t{5}), "integer"},
      {OVariant(5.0), "float"},
      {OVariant(std::string("a\0b", 3)), "string a"},  // whole (TextsKeepTheirNulBytes); JSON ends at the NUL
  };
  for (const auto& [value, expected] : scalars) {
    lua.setVar("INPUT", value);
    EXPECT_EQ(resultOf(lua, "local t = type(INPUT)\n"
                            "if t == 'number' then return math.type(INPUT) end\n"
                            "if t == 'string' then return t .. ' ' .. INPUT end\n"
                            "return t"),
              "\"" + expected + "\"")
        << value.toJson();
  }
  // A member under the null key (what set leaves of a scalar it turned into
  // a map) is left out.
  OVariant withNullKey(int64_t{3});
  withNullKey.set("k", "v");
  lua.setVar("INPUT", withNullKey);
  EXPECT_EQ(resultOf(lua, "local n = 0; for _ in pairs(INPUT) do n = n + 1 end; return n .. INPUT.k"), "\"1v\"");
}

// A text keeps its NUL bytes both ways: a result, or an input, cut at its
// first NUL would be some other value than the one given.
TEST(LuaScript, TextsKeepTheirNulBytes) {
  OLuaScript lua;
  ASSERT_TRUE(lua.run("return 'a\\0b\\0'", nullptr));
  OVariant result;
  lua.getVar(nullptr, result);
  EXPECT_EQ(result.getString(), std::string("a\0b\0", 4));
  lua.setVar("INPUT", OVariant(std::string("x\0y", 3)));
  ASSERT_TRUE(lua.run("return #INPUT .. (INPUT == 'x\\0y' and ' same' or ' other')", nullptr));
  lua.getVar(nullptr, result);
  EXPECT_EQ(result.getString(), "3 same");
}

TEST(LuaScript, GlobalsLastFromRunToRun) {
  OLuaScript lua;
  ASSERT_TRUE(lua.run("counter = (counter or 0) + 1", nullptr));
  ASSERT_TRUE(lua.run("counter = counter + 1", nullptr));
  OVariant counter;
  lua.getVar("counter", counter);
  EXPECT_EQ(counter.toInt(), 2);
  OVariant missing = OVariant("untouched");
  lua.getVar("missing", missing);
  EXPECT_EQ(missing.getType(), OVariant::TypeNull);
}

// Each run starts on an empty stack: a run that returns nothing does not
// read as the previous run's result, and results do not pile up.
TEST(LuaScript, TheStackIsClearedForEachRun) {
  OLuaScript lua;
  EXPECT_EQ(resultOf(lua, "return 'first'"), "\"first\"");
  EXPECT_EQ(resultOf(lua, "x = 1"), "null");
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(lua.run("return 1, 2, 3", nullptr));
  }
  EXPECT_EQ(resultOf(lua, "return #{...}"), "0");
  ASSERT_FALSE(lua.run("error('x')", nullptr));
  EXPECT_EQ(resultOf(lua, "local a"), "null");
}

struct ErrorCase {
  const char* chunk;
  const char* expectedEnd;  // the end of the error text
};

TEST(LuaScript, ErrorsAreReportedAndLogged) {
  const std::vector<ErrorCase> cases = {
      {"error('boom')", "boom"},
      {"error({})", "Unknown"},
      {"error('', 0)", "Unknown"},
      {"error(42)", "42"},
      {"error()", "Unknown"},
      {"return 1 +", "unexpected symbol near <eof>"},
      {"local t = nil; return t.x", "attempt to index a nil value (local 't')"},
  };
  OLuaScript lua;
  for (const ErrorCase& c : cases) {
    LogCapture log;
    std::string error;
    EXPECT_FALSE(lua.run(c.chunk, &error)) << c.chunk;
    EXPECT_TRUE(error.ends_with(c.expectedEnd)) << c.chunk << " gave " << error;
    ASSERT_EQ(log.messages().size(), 1u) << c.chunk;
    EXPECT_EQ(log.messages()[0], "Lua error: " + error) << c.chunk;
    EXPECT_TRUE(log.lines()[0].starts_with("========")) << c.chunk;
    EXPECT_FALSE(lua.run(c.chunk, nullptr));
  }
  // A syntax error names the chunk by the start of its code.
  std::string error;
  EXPECT_FALSE(lua.run("return 1 +", &error));
  EXPECT_TRUE(error.starts_with("[string \"return 1 +\"]:1:")) << error;
}

// A table inside itself is left out where it meets itself; a table met
// twice in other places is the same whole value both times.
TEST(LuaScript, CyclicAndSharedTables) {
  OLuaScript lua;
  EXPECT_EQ(resultOf(lua, "local t = {n = 1}; t.self = t; t.list = {t, 2}; return t"),
            R"({"list": {2: 2}, "n": 1})");
  EXPECT_EQ(resultOf(lua, "local s = {1}; return {a = s, b = s, c = {s}}"),
            R"({"a": {1: 1}, "b": {1: 1}, "c": {1: {1: 1}}})");
  // Shared ten times over: one map per table, whose copies share it.
  ASSERT_TRUE(lua.run("local t = {1}; for i = 1, 10 do t = {t, t} end; return t", nullptr));
  OVariant shared;
  ASSERT_TRUE(lua.getVar(nullptr, shared));
  const OVariant* at = &shared;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(at->getType(), OVariant::TypeMap);
    EXPECT_EQ(&at->get(OVariant(int64_t{1})).getMap(), &at->get(OVariant(int64_t{2})).getMap()) << "level " << i;
    at = &at->get(OVariant(int64_t{2}));
  }
  EXPECT_EQ(at->toJson(), "{1: 1}");
  // Tables as keys become map keys.
  EXPECT_EQ(resultOf(lua, "return {[{1}] = 'k'}"), R"({{1: 1}: "k"})");
}

// What a chunk gives is bounded as the value reads, a shared table counted
// wherever it is met: a larger one is refused whole, quickly and without
// taking the memory, and the state goes on.
TEST(LuaScript, AResultLargerThanItsBoundIsRefused) {
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  const std::string refusal = "The value the chunk gave would take more than " +
                              std::to_string(OLuaScript::resultLimit(kLimit) >> 20) +
                              " MiB in the macro: it is refused";
  const std::string longest = std::to_string(OLuaScript::longestText(kLimit));
  struct Case {
    const char* name;
    std::string chunk;
    bool fits;
  };
  const Case cases[] = {
      {"a text one byte too long", "return string.rep('x', " + longest + " + 1)", false},
      {"the longest text", "return string.rep('x', " + longest + ")", true},
      {"a long list", "local t = {} for i = 1, 2e6 do t[i] = i end return t", false},
      {"long texts", "local t = {} for i = 1, 100 do t[i] = string.rep('x', 1e5) .. i end return t", false},
      {"sub-tables shared six times a level",
       "local s = {} for i = 1, 11 do s[i] = {} end "
       "for i = 1, 10 do for j = 1, 6 do s[i][j] = s[i + 1] end end return s[1]",
       false},
      {"a table shared thirty times over", "local t = {1} for i = 1, 30 do t = {t, t} end return t", false},
      {"keys whose keys are shared",
       "local k = {} for i = 1, 16 do local n = {} for j = 1, 6 do n[{[k] = j}] = j end k = n end return k", false},
      {"a cycle", "local t = {} t[1] = t t[2] = {t} return t", true},
      {"a list that fits", "local t = {} for i = 1, 1e4 do t[i] = i end return t", true},
  };
  OLuaScript lua(kLimit);
  for (const Case& c : cases) {
    ASSERT_TRUE(lua.run(c.chunk, nullptr)) << c.name;
    LogCapture log;
    OVariant result("untouched");
    std::string error;
    EXPECT_EQ(lua.getVar(nullptr, result, &error), c.fits) << c.name;
    if (c.fits) {
      EXPECT_NE(result.getType(), OVariant::TypeNull) << c.name;
      continue;
    }
    EXPECT_EQ(result.getType(), OVariant::TypeNull) << c.name;
    EXPECT_EQ(error, refusal) << c.name;
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Lua error: " + refusal}) << c.name;
  }
  // A global is read with the same bound.
  ASSERT_TRUE(lua.run("G = {} for i = 1, 2e6 do G[i] = i end", nullptr));
  OVariant global;
  LogCapture log;
  EXPECT_FALSE(lua.getVar("G", global, nullptr));
  EXPECT_EQ(resultOf(lua, "return #G"), "2000000");
  ASSERT_TRUE(lua.run("G = string.rep('x', " + longest + " + 1)", nullptr));
  EXPECT_FALSE(lua.getVar("G", global, nullptr));
}

TEST(LuaScript, DeepNestingConvertsBothWays) {
  constexpr int kDepth = 100'000;
  OLuaScript lua;
  ASSERT_TRUE(lua.run("local t = {} for i = 1, " + std::to_string(kDepth) +
                          " do t = {t} end return t",
                      nullptr));
  OVariant deep;
  lua.getVar(nullptr, deep);
  lua.setVar("INPUT", deep);
  EXPECT_EQ(resultOf(lua, "local n = 0; local t = INPUT; while t[1] do n = n + 1; t = t[1] end; return n"),
            std::to_string(kDepth));
}

// A chunk that never returns ends once its cancel event is set, also when it
// catches errors itself.
TEST(LuaScript, ACancelStopsARunningChunk) {
  for (const char* chunk : {"while true do end", "while true do pcall(function() while true do end end) end",
                            "local co = coroutine.wrap(function() while true do end end); co()"}) {
    OLuaScript lua;
    OEvent cancel;
    lua.setCancelEvent(&cancel);
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cancel.set();
    });
    std::string error;
    LogCapture log;
    EXPECT_FALSE(lua.run(chunk, &error)) << chunk;
    canceller.join();
    EXPECT_TRUE(error.ends_with("Process cancelled")) << chunk << " gave " << error;
    // The state stays usable.
    cancel.reset();
    EXPECT_EQ(resultOf(lua, "return 5"), "5") << chunk;
  }
}

// A macro must not end the program: os.exit is an error like any other,
// which the chunk may even catch, and the state goes on.
TEST(LuaScript, ExitIsAnError) {
  OLuaScript lua;
  for (const char* chunk : {"os.exit(3)", "os.exit(true, true)"}) {
    LogCapture log;
    std::string error;
    EXPECT_FALSE(lua.run(chunk, &error));
    EXPECT_EQ(error, "[string \"" + std::string(chunk) + "\"]:1: os.exit is not available in a macro");
  }
  EXPECT_EQ(resultOf(lua, "local ok, e = pcall(os.exit); return tostring(ok) .. ': ' .. e"),
            "\"false: os.exit is not available in a macro\"");
}

// The commands give Lua's usual results.
TEST(LuaScript, CommandsGiveTheirUsualResults) {
  TempDir dir;
  struct Case {
    std::string chunk;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"return os.execute()", "1"},  // there is a shell
      {"local a, b, c = os.execute('true'); return tostring(a) .. b .. c", "\"trueexit0\""},
      {"local a, b, c = os.execute('exit 3'); return tostring(a) .. b .. c", "\"nilexit3\""},
      {"local a, b, c = os.execute('kill -TERM $$'); return tostring(a) .. b .. c", "\"nilsignal15\""},
      {"local f = io.popen('echo hi; echo there'); local t = io.type(f); local s = f:read('a');"
       "local a, b, c = f:close(); return t .. ':' .. s .. tostring(a) .. b .. c",
       "\"file:hi\\nthere\\ntrueexit0\""},
      {"local n = 0; for l in io.popen('seq 1 500'):lines() do n = n + tonumber(l) end; return n", "125250"},
      {"local f = io.popen('exit 4'); f:read('a'); local a, b, c = f:close(); return tostring(a) .. b .. c",
       "\"nilexit4\""},
      {"local f = io.popen('cat > " + dir / "written" + "', 'w'); f:write('to the command'); f:close();"
       "return io.open('" + dir / "written" + "'):read('a')",
       "\"to the command\""},
      // More than the pipe holds: all of it reaches the command.
      {"local f = io.popen('wc -c > " + dir / "counted" + "', 'w'); local t = io.type(f:write(string.rep('x', 1 << 20)));"
       "f:close(); return t .. io.open('" + dir / "counted" + "'):read('a')",
       "\"file1048576\\n\""},
      {"local ok, e = pcall(io.popen, 'true', 'rw'); return e", "\"bad argument #2 to 'io.popen' (invalid mode)\""},
  };
  OLuaScript lua;
  for (const Case& c : cases) {
    EXPECT_EQ(resultOf(lua, c.chunk), c.json) << c.chunk;
  }
}

// A command that does not end on its own ends with the run: the chunk stops
// waiting for it, reading from it or writing to it as soon as the cancel
// event is set, and the command's whole process group goes, also what it
// started in the background.
TEST(LuaScript, ACancelEndsTheCommandsAndWhatTheyStarted) {
  TempDir dir;
  std::string pidFile = dir / "pid";
  // The command notes the process id of a sleep it leaves behind.
  std::string background = "sleep 1000 & echo $! > " + pidFile + "; ";
  const std::vector<std::string> chunks = {
      "os.execute('" + background + "sleep 1000')",
      "io.popen('" + background + "sleep 1000'):read('a')",
      "local f = io.popen('" + background + "sleep 1000', 'w'); while true do f:write(string.rep('x', 4096)) end",
      // More than the pipe holds in one write, which must not wait unwatched.
      "local f = io.popen('" + background + "sleep 1000', 'w'); f:write(string.rep('x', 1 << 20))",
      "local f = io.popen('" + background + "sleep 1000'); f:close()",
  };
  for (const std::string& chunk : chunks) {
    std::remove(pidFile.c_str());
    OLuaScript lua;
    OEvent cancel;
    lua.setCancelEvent(&cancel);
    std::thread canceller([&] {
      // Once the background sleep runs, so that there is a group to end.
      for (int i = 0; i < 2000 && readFileOrMissing(pidFile).find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      cancel.set();
    });
    std::string error;
    LogCapture log;
    EXPECT_FALSE(lua.run(chunk, &error)) << chunk;
    canceller.join();
    EXPECT_TRUE(error.ends_with("Process cancelled")) << chunk << " gave " << error;
    pid_t sleeper = std::atoi(readFileOrMissing(pidFile).c_str());
    ASSERT_GT(sleeper, 0) << chunk;
    // It was killed; whoever adopted it may leave it a zombie.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (processState(sleeper) != 0 && processState(sleeper) != 'Z' && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(processState(sleeper) == 0 || processState(sleeper) == 'Z') << chunk;
    cancel.reset();
    EXPECT_EQ(resultOf(lua, "local a, b, c = os.execute('exit 2'); return b .. c"), "\"exit2\"") << chunk;
  }
}

// A command whose file a chunk left open goes with the state, which does
// not wait for it: its owner may have no cancel event, or one that is gone.
TEST(LuaScript, ClosingTheStateEndsTheCommandsLeftOpen) {
  TempDir dir;
  std::string pidFile = dir / "pid";
  std::string marker = dir / "marker";
  // The marker would show that the command was waited for to its end.
  std::string command = "echo $$ > " + pidFile + "; sleep 3; echo done > " + marker;
  for (const char* mode : {"r", "w"}) {
    std::remove(pidFile.c_str());
    {
      OLuaScript lua;
      EXPECT_EQ(resultOf(lua, "F = io.popen('" + command + "', '" + mode + "'); return 1"), "1") << mode;
      for (int i = 0; i < 2000 && readFileOrMissing(pidFile).find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    EXPECT_EQ(readFileOrMissing(marker), "<missing>") << mode;
    pid_t shell = std::atoi(readFileOrMissing(pidFile).c_str());
    ASSERT_GT(shell, 0) << mode;
    EXPECT_EQ(processState(shell), 0) << mode;
  }
}

// Past its limit a chunk fails as Lua fails without memory; what it held is
// collected, and the state goes on.
TEST(LuaScript, AChunkCannotTakeMoreMemoryThanItsLimit) {
  OLuaScript lua(std::size_t{16} << 20);
  for (const char* chunk : {"return #string.rep('x', 32 << 20)",
                            "local t = {} while true do t[#t + 1] = string.rep('y', 1024) .. #t end"}) {
    LogCapture log;
    std::string error;
    EXPECT_FALSE(lua.run(chunk, &error)) << chunk;
    EXPECT_EQ(error, "not enough memory") << chunk;
  }
  // Building a string takes twice its size for a moment.
  EXPECT_EQ(resultOf(lua, "return #string.rep('x', 4 << 20)"), std::to_string(4 << 20));
  // The default: a gibibyte is refused before it is taken.
  OLuaScript byDefault(OLuaScript::kDefaultMemoryLimit);
  std::string error;
  LogCapture log;
  EXPECT_FALSE(byDefault.run("return #string.rep('x', 1100 << 20)", &error));
  EXPECT_EQ(error, "not enough memory");
}

TEST(LuaScript, TheMemoryLimitComesFromTheEnvironmentInMebibytes) {
  struct Case {
    std::optional<std::string> value;  // nothing: unset
    std::size_t limit;
    bool logged;
  };
  const std::size_t fallback = OLuaScript::kDefaultMemoryLimit;
  const std::vector<Case> cases = {
      {std::nullopt, fallback, false}, {"", fallback, false},   {"64", std::size_t{64} << 20, false},
      {"4096", std::size_t{4096} << 20, false},                 {"0", fallback, true},
      {"-5", fallback, true},          {"64M", fallback, true}, {"99999999999999999999", fallback, true},
      {" 64", fallback, true},
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv(OLuaScript::kMemoryLimitVariable, c.value->c_str(), 1);
    } else {
      unsetenv(OLuaScript::kMemoryLimitVariable);
    }
    LogCapture log;
    EXPECT_EQ(OLuaScript::memoryLimitFromEnvironment(), c.limit) << c.value.value_or("unset");
    EXPECT_EQ(log.messages().size(), c.logged ? 1u : 0u) << c.value.value_or("unset");
  }
  unsetenv(OLuaScript::kMemoryLimitVariable);
}

}  // namespace
