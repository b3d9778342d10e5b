#include "scripts/script_lua/script_lua.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/program_ending.h"
#include "scripts/script_lua/lua_children.h"
#include "scripts/script_lua/lua_output.h"

namespace {

// Instructions between two looks at the cancel event: often enough to stop
// a tight loop within microseconds, rare enough to cost nothing to measure.
constexpr int kHookInstructions = 1000;
// A table used as a key is converted on its own first (a map key must be
// whole before it is stored); tables nested as keys of keys deeper than this
// are left out.
constexpr int kMaxKeyNesting = 16;
// Stack slots one conversion needs at most besides nested key conversions.
constexpr int kStackSlots = 8;

// What a converted value takes, as the allocator sees it: a map member is a
// tree node of two values; a map or a text is a block of its own, and a
// text longer than the string's own buffer one more.
constexpr std::size_t kMallocOverhead = 16;
constexpr std::size_t kMemberBytes = 32 + 2 * sizeof(OVariant) + kMallocOverhead;
constexpr std::size_t kMapBytes = 64 + kMallocOverhead;
constexpr std::size_t kTextBytes = 48 + kMallocOverhead;
constexpr std::size_t kTextInPlace = 15;

// The room left for one conversion; once spent, the conversion stops.
class ResultBudget {
 public:
  explicit ResultBudget(std::size_t bytes) : m_left(bytes) {}
  bool spend(std::size_t bytes) {
    if (m_exceeded || bytes > m_left) {
      m_exceeded = true;
      return false;
    }
    m_left -= bytes;
    m_spent += bytes;
    return true;
  }
  bool exceeded() const { return m_exceeded; }
  std::size_t spent() const { return m_spent; }

 private:
  std::size_t m_left;
  std::size_t m_spent = 0;
  bool m_exceeded = false;
};

// What the value at `index` adds when it is converted: a text its block.
std::size_t scalarBytes(lua_State* state, int index) {
  if (lua_type(state, index) != LUA_TSTRING) {
    return 0;
  }
  std::size_t length = std::strlen(lua_tostring(state, index));
  return kTextBytes + (length > kTextInPlace ? length + 1 + kMallocOverhead : 0);
}

OVariant newMap() {
  OVariant map;
  map.assign(std::map<std::string, OVariant>{});
  return map;
}

// Every kind but a table; false, with `out` untouched, for the kinds that
// have no OVariant form.
bool scalarToVariant(lua_State* state, int index, OVariant& out) {
  switch (lua_type(state, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      out = OVariant();
      return true;
    case LUA_TBOOLEAN:
      out = OVariant(static_cast<int64_t>(lua_toboolean(state, index)));
      return true;
    case LUA_TNUMBER:
      if (lua_isinteger(state, index)) {
        out = OVariant(static_cast<int64_t>(lua_tointeger(state, index)));
      } else {
        out = OVariant(static_cast<double>(lua_tonumber(state, index)));
      }
      return true;
    case LUA_TSTRING: {
      // Whole, NUL bytes and all: a text cut at its first NUL would show a
      // result other than the one the chunk gave.
      std::size_t size = 0;
      const char* text = lua_tolstring(state, index, &size);
      out = OVariant(std::string(text, size));
      return true;
    }
    default:
      return false;
  }
}

// Reads a Lua table into a map depth first, with the path of tables being
// read on the heap instead of the C stack. Tables still to read wait in a
// work table on the Lua stack (so they stay reachable and need one slot
// whatever their number); each map is stored in its parent when it is
// opened and filled afterwards through a copy that shares it. Each map,
// member and text made is paid from the budget, and a table met again is
// paid in full each time: it is made once and shared, but whatever later
// walks the value (an echo writing it out, a copy into Lua) walks it once
// per path, so the bound holds for the value as it reads. When the budget
// runs out, the reading stops, and what it made is of no use (the budget
// says so).
class TableReader {
 public:
  TableReader(lua_State* state, int keyNesting, ResultBudget& budget)
      : m_state(state), m_keyNesting(keyNesting), m_budget(budget) {}

  OVariant read(int index) {
    index = lua_absindex(m_state, index);
    if (!lua_checkstack(m_state, kStackSlots)) {
      OLOG_ERROR("Lua stack full: a table is left empty");
      return newMap();
    }
    lua_newtable(m_state);
    m_work = lua_gettop(m_state);
    OVariant root = _open(index);
    while (!m_path.empty() && !m_budget.exceeded()) {
      _step();
    }
    lua_pop(m_state, 1);
    return root;
  }

 private:
  struct Frame {
    const void* table;
    std::size_t spentAtOpen;
    OVariant value;
    // Members whose value is a table: the converted key and the table's
    // slot in the work table.
    std::vector<std::pair<OVariant, lua_Integer>> pending;
    std::size_t next = 0;
  };

  // Converts the scalar members of the table at `index` now and keeps its
  // table members for later; the table joins the path.
  OVariant _open(int index) {
    Frame frame{lua_topointer(m_state, index), m_budget.spent(), newMap(), {}, 0};
    m_budget.spend(kMapBytes);
    int top = lua_gettop(m_state);
    lua_pushnil(m_state);
    while (!m_budget.exceeded() && lua_next(m_state, index) != 0) {
      OVariant key;
      if (_readKey(lua_gettop(m_state) - 1, key)) {
        if (lua_type(m_state, -1) == LUA_TTABLE) {
          lua_pushvalue(m_state, -1);
          lua_rawseti(m_state, m_work, ++m_slots);
          frame.pending.emplace_back(key, m_slots);
        } else {
          OVariant value;
          if (scalarToVariant(m_state, -1, value) && m_budget.spend(kMemberBytes + scalarBytes(m_state, -1))) {
            frame.value.set(key, value);
          }
        }
      }
      lua_pop(m_state, 1);
    }
    // The key lua_next left, when the budget ran out.
    lua_settop(m_state, top);
    OVariant value = frame.value;
    m_onPath.insert(frame.table);
    m_path.push_back(std::move(frame));
    return value;
  }

  // Takes the next table member of the innermost table, or closes that
  // table when it has none left.
  void _step() {
    Frame& frame = m_path.back();
    if (frame.next == frame.pending.size()) {
      m_done.emplace(frame.table, Done{frame.value, m_budget.spent() - frame.spentAtOpen});
      m_onPath.erase(frame.table);
      m_path.pop_back();
      return;
    }
    // Copies: _open below may move the frames.
    auto [key, slot] = frame.pending[frame.next++];
    OVariant parent = frame.value;
    lua_rawgeti(m_state, m_work, slot);
    const void* table = lua_topointer(m_state, -1);
    // A table inside itself is left out there: a map cannot hold itself.
    if (!m_onPath.contains(table) && m_budget.spend(kMemberBytes)) {
      auto done = m_done.find(table);
      if (done == m_done.end()) {
        parent.set(key, _open(lua_gettop(m_state)));
      } else if (m_budget.spend(done->second.cost)) {
        parent.set(key, done->second.value);
      }
    }
    lua_pop(m_state, 1);
  }

  bool _readKey(int index, OVariant& key) {
    if (lua_type(m_state, index) != LUA_TTABLE) {
      return scalarToVariant(m_state, index, key) && key.getType() != OVariant::TypeNull &&
             m_budget.spend(scalarBytes(m_state, index));
    }
    if (m_keyNesting >= kMaxKeyNesting) {
      return false;
    }
    // A key is not shared with other keys or values (a map key must never
    // change), so each one is paid in full.
    key = TableReader(m_state, m_keyNesting + 1, m_budget).read(index);
    return !m_budget.exceeded();
  }

  lua_State* m_state;
  int m_keyNesting;
  ResultBudget& m_budget;
  int m_work = 0;
  lua_Integer m_slots = 0;
  std::vector<Frame> m_path;
  std::unordered_set<const void*> m_onPath;
  // Tables read whole, shared where they are met again, with what each
  // cost as it reads.
  struct Done {
    OVariant value;
    std::size_t cost;
  };
  std::unordered_map<const void*, Done> m_done;
};

bool pushScalar(lua_State* state, const OVariant& value) {
  switch (value.getType()) {
    case OVariant::TypeNull:
      lua_pushnil(state);
      return true;
    case OVariant::TypeBool:
      lua_pushboolean(state, value.toBool());
      return true;
    case OVariant::TypeInt:
      lua_pushinteger(state, static_cast<lua_Integer>(value.toInt()));
      return true;
    case OVariant::TypeDouble:
      lua_pushnumber(state, static_cast<lua_Number>(value.toDouble()));
      return true;
    case OVariant::TypeString:
      lua_pushlstring(state, value.getString().data(), value.getString().size());
      return true;
    default:
      OASSERT(false);
      return false;
  }
}

// Builds the Lua table of a map and of every map inside it without
// recursion: tables still to fill wait in a work table. A map met twice
// (copies share their maps) becomes one table.
class TableWriter {
 public:
  explicit TableWriter(lua_State* state) : m_state(state) {}

  // Leaves the new table on the stack.
  void push(const OVariant& map) {
    lua_newtable(m_state);
    m_work = lua_gettop(m_state);
    _pushTable(map.getMap());
    while (!m_pending.empty()) {
      auto [members, slot] = m_pending.back();
      m_pending.pop_back();
      lua_rawgeti(m_state, m_work, slot);
      _fill(*members, lua_gettop(m_state));
      lua_pop(m_state, 1);
    }
    lua_remove(m_state, m_work);
  }

 private:
  void _fill(const OVariant::Map& members, int table) {
    for (const auto& [key, value] : members) {
      if (!_pushMember(key, true)) {
        continue;
      }
      if (!_pushMember(value, false)) {
        lua_pop(m_state, 1);
        continue;
      }
      lua_rawset(m_state, table);
    }
  }

  // Nothing is pushed for what a table cannot hold: a null key (what
  // OVariant::set leaves of an old scalar), a NaN key, a null value.
  bool _pushMember(const OVariant& value, bool isKey) {
    switch (value.getType()) {
      case OVariant::TypeNull:
        return false;
      case OVariant::TypeDouble:
        if (isKey && std::isnan(value.toDouble())) {
          return false;
        }
        break;
      case OVariant::TypeMap:
        _pushTable(value.getMap());
        return true;
      default:
        break;
    }
    return pushScalar(m_state, value);
  }

  void _pushTable(const OVariant::Map& members) {
    auto known = m_slotOf.find(&members);
    if (known != m_slotOf.end()) {
      lua_rawgeti(m_state, m_work, known->second);
      return;
    }
    lua_newtable(m_state);
    lua_pushvalue(m_state, -1);
    lua_rawseti(m_state, m_work, ++m_slots);
    m_slotOf.emplace(&members, m_slots);
    m_pending.emplace_back(&members, m_slots);
  }

  lua_State* m_state;
  int m_work = 0;
  lua_Integer m_slots = 0;
  std::vector<std::pair<const OVariant::Map*, lua_Integer>> m_pending;
  std::unordered_map<const OVariant::Map*, lua_Integer> m_slotOf;
};

// The error object as text: a string as it is, a number as Lua writes it;
// anything else, and an empty text, is "Unknown".
std::string errorText(lua_State* state) {
  int type = lua_type(state, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    return "Unknown";
  }
  std::size_t length = 0;
  const char* text = lua_tolstring(state, -1, &length);
  if (!text || length == 0) {
    return "Unknown";
  }
  return std::string(text, length);
}

}  // namespace

std::size_t OLuaScript::memoryLimitFromEnvironment() {
  const char* text = std::getenv(kMemoryLimitVariable);
  if (!text || !*text) {
    return kDefaultMemoryLimit;
  }
  constexpr unsigned long long kLargest = std::numeric_limits<std::size_t>::max() >> 20;
  char* end = nullptr;
  errno = 0;
  unsigned long long mebibytes = std::strtoull(text, &end, 10);
  bool valid = *text >= '0' && *text <= '9' && *end == '\0' && errno == 0 && mebibytes > 0 && mebibytes <= kLargest;
  if (!valid) {
    OLOG_ERROR("%s=%s is not a whole number of MiB above 0; Lua scripts may use %zu MiB", kMemoryLimitVariable,
               text, kDefaultMemoryLimit >> 20);
    return kDefaultMemoryLimit;
  }
  return static_cast<std::size_t>(mebibytes) << 20;
}

OLuaScript::OLuaScript(std::size_t memoryLimit) : m_state(luaL_newstate()), m_memoryLimit(memoryLimit) {
  if (!m_state) {
    OLOG_ERROR("Cannot make a Lua state");
    return;
  }
  luaL_openlibs(m_state);
  // Coroutines get a copy of this, so the hook finds the script from any of
  // them.
  *static_cast<OLuaScript**>(lua_getextraspace(m_state)) = this;
  OLuaChildren::install(m_state);
  OLuaOutput::install(m_state);
  // The library's own allocator is realloc and free as well, so the blocks
  // it made so far can be freed by ours; Lua knows what they add up to.
  m_memoryUsed = static_cast<std::size_t>(lua_gc(m_state, LUA_GCCOUNT, 0)) * 1024 +
                 static_cast<std::size_t>(lua_gc(m_state, LUA_GCCOUNTB, 0));
  lua_setallocf(m_state, &OLuaScript::_allocate, this);
}

OLuaScript& OLuaScript::of(lua_State* state) { return **static_cast<OLuaScript**>(lua_getextraspace(state)); }

// Lua's allocator contract: a null block's old size is a type tag, a new
// size of 0 frees, and a failed growth gives null (Lua then collects its
// garbage, tries once more, and raises "not enough memory"). Shrinking never
// fails.
//
// Once shared (shareMemory), the state also takes its growth from the shared
// memory and gives back there what it frees.
void* OLuaScript::_allocate(void* opaque, void* block, std::size_t oldSize, std::size_t newSize) {
  auto& script = *static_cast<OLuaScript*>(opaque);
  SharedMemory* shared = script.m_shared.load(std::memory_order_relaxed);
  if (shared && !script.m_sharing) {
    shared->used.fetch_add(script.m_memoryUsed);
    script.m_sharing = true;
  }
  std::size_t held = block ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);
    script.m_memoryUsed -= held;
    if (script.m_sharing) {
      shared->used.fetch_sub(held);
    }
    return nullptr;
  }
  std::size_t grow = newSize > held ? newSize - held : 0;
  if (grow > 0 && script.m_memoryLimited) {
    if (grow > script.m_memoryLimit - std::min(script.m_memoryUsed, script.m_memoryLimit)) {
      return nullptr;
    }
    if (script.m_sharing && !script._reserveShared(grow)) {
      return nullptr;
    }
  } else if (grow > 0 && script.m_sharing) {
    // Outside the limit (a conversion), where a failure cannot be caught.
    shared->used.fetch_add(grow);
  }
  void* moved = std::realloc(block, newSize);
  if (!moved) {
    if (script.m_sharing) {
      shared->used.fetch_sub(grow);
    }
    return nullptr;
  }
  script.m_memoryUsed = script.m_memoryUsed - held + newSize;
  if (script.m_sharing && newSize < held) {
    shared->used.fetch_sub(held - newSize);
  }
  return moved;
}

bool OLuaScript::_reserveShared(std::size_t grow) {
  std::atomic<std::size_t>& used = m_shared.load(std::memory_order_relaxed)->used;
  std::size_t before = used.load();
  do {
    if (before > m_memoryLimit || grow > m_memoryLimit - before) {
      return false;
    }
  } while (!used.compare_exchange_weak(before, before + grow));
  return true;
}

// The finalizers that the close runs are the chunks' code as well: they get
// no more memory than a chunk.
void OLuaScript::close() {
  if (!m_state) {
    return;
  }
  m_closing = true;
  m_memoryLimited = true;
  lua_close(m_state);
  m_state = nullptr;
}

OLuaScript::~OLuaScript() { close(); }

// Once cancelled, the hook fires on every instruction: a pcall inside the
// chunk can catch one error, but the next instruction outside it raises the
// next.
void OLuaScript::_cancelHook(lua_State* state, lua_Debug*) {
  OProgramEnding::stopHereIfUnderWay();
  OLuaScript* script = *static_cast<OLuaScript**>(lua_getextraspace(state));
  if (script->m_cancel && script->m_cancel->m_flag.load(std::memory_order_relaxed)) {
    lua_sethook(state, &OLuaScript::_cancelHook, LUA_MASKCOUNT, 1);
    luaL_error(state, "Process cancelled");
  }
}

bool OLuaScript::run(const std::string& code, std::string* error) {
  if (!m_state) {
    if (error) {
      *error = "Unknown";
    }
    return false;
  }
  // The results of the previous run go: they would be read as this run's,
  // and the stack would grow with every run.
  lua_settop(m_state, 0);
  lua_sethook(m_state, &OLuaScript::_cancelHook, LUA_MASKCOUNT, kHookInstructions);
  m_memoryLimited = true;
  int status = luaL_loadstring(m_state, code.c_str());
  if (status == LUA_OK) {
    status = lua_pcall(m_state, 0, LUA_MULTRET, 0);
  }
  m_memoryLimited = false;
  // What the chunk wrote comes out before what the run says after it.
  OLuaOutput::flush();
  // A chunk whose command or read a cancel cut short may have returned
  // before its next instruction noticed: what it returned is no result.
  if (status == LUA_OK && isCancelled()) {
    lua_settop(m_state, 0);
    lua_pushliteral(m_state, "Process cancelled");
    status = LUA_ERRRUN;
  }
  if (status != LUA_OK) {
    std::string text = errorText(m_state);
    OLOG_NOTICE("Lua error: %s", text.c_str());
    if (error) {
      *error = text;
    }
    lua_settop(m_state, 0);
    return false;
  }
  if (lua_gettop(m_state) > 1) {
    lua_replace(m_state, 1);
    lua_settop(m_state, 1);
  }
  return true;
}

// The conversions are outside the memory limit, so no collection may run in
// them: it would run finalizers, the chunks' own code, without a limit. Only
// those that allocate (tables, and texts going into Lua) pause it: a restart
// makes the next allocation take a collection step, which would cost every
// small chunk more than its run.
class OLuaScript::CollectorPause {
 public:
  explicit CollectorPause(lua_State* state) : m_state(state), m_wasRunning(lua_gc(state, LUA_GCISRUNNING) != 0) {
    lua_gc(m_state, LUA_GCSTOP);
  }
  ~CollectorPause() {
    if (m_wasRunning) {
      lua_gc(m_state, LUA_GCRESTART);
    }
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  lua_State* m_state;
  bool m_wasRunning;
};

bool OLuaScript::getVar(const char* name, OVariant& out, std::string* error) {
  if (!m_state) {
    return true;
  }
  bool fits = true;
  if (!name) {
    if (lua_gettop(m_state) == 0) {
      out = OVariant();
    } else {
      fits = _toVariant(-1, out);
    }
  } else {
    if (!lua_checkstack(m_state, 1)) {
      return true;
    }
    lua_getglobal(m_state, name);
    fits = _toVariant(-1, out);
    lua_pop(m_state, 1);
  }
  if (fits) {
    return true;
  }
  out = OVariant();
  char text[160];
  std::snprintf(text, sizeof text, "The value the chunk gave would take more than %zu MiB in the macro: it is refused",
                resultLimit(m_memoryLimit) >> 20);
  OLOG_NOTICE("Lua error: %s", text);
  if (error) {
    *error = text;
  }
  return false;
}

std::size_t OLuaScript::longestText(std::size_t memoryLimit) {
  return resultLimit(memoryLimit) - kTextBytes - 1 - kMallocOverhead;
}

void OLuaScript::dropResults() {
  if (!m_state) {
    return;
  }
  std::size_t texts = 0;
  for (int index = 1; index <= lua_gettop(m_state); ++index) {
    if (lua_type(m_state, index) == LUA_TSTRING) {
      texts += lua_rawlen(m_state, index);
    }
  }
  lua_settop(m_state, 0);
  if (texts < kLargeResult) {
    return;
  }
  // A collection runs finalizers, the chunks' own code: under the limit, and
  // protected, as a memory error outside a protected call would end the
  // program.
  m_memoryLimited = true;
  lua_pushcfunction(m_state, [](lua_State* state) {
    lua_gc(state, LUA_GCCOLLECT);
    return 0;
  });
  if (lua_pcall(m_state, 0, 0, 0) != LUA_OK) {
    lua_settop(m_state, 0);
  }
  m_memoryLimited = false;
}

bool OLuaScript::setVar(const char* name, const OVariant& value) {
  if (!m_state || !name) {
    return true;
  }
  if (_pushVariant(value)) {
    lua_setglobal(m_state, name);
  }
  return true;
}

bool OLuaScript::_toVariant(int index, OVariant& out) {
  index = lua_absindex(m_state, index);
  if (lua_type(m_state, index) != LUA_TTABLE) {
    // Paid before it is copied, as a text inside a table is.
    if (scalarBytes(m_state, index) > resultLimit(m_memoryLimit)) {
      return false;
    }
    scalarToVariant(m_state, index, out);
    return true;
  }
  CollectorPause pause(m_state);
  ResultBudget budget(resultLimit(m_memoryLimit));
  OVariant value = TableReader(m_state, 0, budget).read(index);
  if (budget.exceeded()) {
    return false;
  }
  out = std::move(value);
  return true;
}

bool OLuaScript::_pushVariant(const OVariant& value) {
  if (!lua_checkstack(m_state, kStackSlots)) {
    OLOG_ERROR("Lua stack full: a value is not passed");
    return false;
  }
  if (value.getType() != OVariant::TypeMap && value.getType() != OVariant::TypeString) {
    return pushScalar(m_state, value);
  }
  CollectorPause pause(m_state);
  if (value.getType() == OVariant::TypeString) {
    return pushScalar(m_state, value);
  }
  TableWriter(m_state).push(value);
  return true;
}
