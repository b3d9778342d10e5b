#pragma once
// Lua 5.4 behind OScript: one lua_State with every standard library and no
// functions of this program. Values cross as OVariant:
//
//   Lua                      OVariant
//   nil, none                null
//   boolean                  int 0 or 1      (bool from OVariant -> boolean)
//   integer / float          int / double
//   string                   string, cut at its first NUL byte (both ways)
//   table                    map, every key and value converted alike; a
//                            sequence keeps its keys 1..n, and an OVariant
//                            array arrives with the keys 0..n-1
//   function, userdata,      nothing: the target is left as it was, and a
//   thread                   member with such a key or value is left out
//
// Tables are walked with an explicit stack, so nesting of any depth
// converts; a table met again inside itself is left out there, and a table
// met twice elsewhere is converted once and shared. What a value converted
// from Lua takes is bounded (resultLimit), a text as much as a table, a
// shared table counted wherever it is met, as a walk of the value meets it,
// each paid for before it is copied: a result that would take
// more is refused whole, with an error, rather than filling the program's
// memory or making later walks of it (an echo writing it out) endless.
//
// What a chunk may do is bounded so that a macro can always be stopped and
// cannot take the program down: the memory the state holds is capped
// (memoryLimitFromEnvironment), os.exit raises an error instead of ending
// the program, and os.execute and io.popen start their commands in a
// process group of their own, which is ended as soon as the run is
// cancelled (lua_children.cpp).
//
// Threads: a lua_State belongs to one thread, which creates, uses and
// destroys the object. setCancelEvent is the only thing another thread
// touches: it sets the event, which the running chunk notices within a few
// thousand of its instructions, or within a few milliseconds while it waits
// for a command. Not inside one call of a library function (a pattern
// match that backtracks without end) nor inside a finalizer, which Lua runs
// with hooks off: OLuaThread runs a state where such a chunk can be left to
// end on its own.

#include <atomic>
#include <cstddef>
#include <string>

#include "common/event.h"
#include "scripts/script_lua/script.h"

struct lua_State;
struct lua_Debug;

class OLuaScript final : public OScript {
 public:
  // What a chunk may allocate when the environment says nothing.
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t{1} << 30;
  // The environment variable that sets the limit, in MiB.
  static constexpr const char* kMemoryLimitVariable = "QUENNEL_LUA_MEMORY_LIMIT";
  // The limit that kMemoryLimitVariable names (a whole number of MiB above
  // 0); kDefaultMemoryLimit, with an error logged, for anything else.
  static std::size_t memoryLimitFromEnvironment();

  // What a value converted from Lua (getVar) may take in the program's
  // memory, counted as the maps, members and texts it makes: an eighth of
  // the state's memory limit. A map member takes some 80 bytes, five times
  // what it takes in a Lua array, so the state could hold far more than
  // the program can take as a block's value.
  static constexpr std::size_t resultLimit(std::size_t memoryLimit) { return memoryLimit / 8; }
  // The longest text a chunk may give as its value: a text pays its bytes,
  // its terminating NUL and the blocks that hold it.
  static std::size_t longestText(std::size_t memoryLimit);
  // Results whose texts hold at least this much are given back at once
  // when they are dropped (dropResults).
  static constexpr std::size_t kLargeResult = std::size_t{1} << 20;

  // Memory that several states hold together, under one cap.
  struct SharedMemory {
    std::atomic<std::size_t> used{0};
  };

  // A chunk that would make the state hold more than `memoryLimit` bytes
  // fails with Lua's "not enough memory".
  explicit OLuaScript(std::size_t memoryLimit = memoryLimitFromEnvironment());
  // Closes the state unless close did.
  ~OLuaScript();
  OLuaScript(const OLuaScript&) = delete;
  OLuaScript& operator=(const OLuaScript&) = delete;

  // The chunk's results stay for getVar(nullptr) until the next run; only
  // the last one is kept. An error is logged as the notice "Lua error: %s".
  bool run(const std::string& code, std::string* error) override;
  bool getVar(const char* name, OVariant& out) override { return getVar(name, out, nullptr); }
  // As above, but false, with `out` null and the error logged and stored in
  // *error (when not null), for a value that would take more than
  // resultLimit.
  bool getVar(const char* name, OVariant& out, std::string* error);
  bool setVar(const char* name, const OVariant& value) override;
  // Drops the chunk's results once they are read. Texts of kLargeResult
  // and more are collected at once: a text near the result bound would
  // otherwise stay in the state, beside its copy in the program, until the
  // collector comes round to it.
  void dropResults();

  // Closes the state (its finalizers run); every later call does nothing.
  // The object itself stays for shareMemory until it is destroyed.
  void close();

  // From now on what the state holds counts in `shared` too, and the state
  // grows only while everything in `shared` stays within this state's
  // limit. Any thread; `shared` must outlive the state.
  void shareMemory(SharedMemory* shared) { m_shared.store(shared); }

  // A chunk run while `cancel` is set stops with the error "Process
  // cancelled", which no pcall inside it can hold back for long. Null
  // watches nothing. The event must outlive the runs.
  void setCancelEvent(const OEvent* cancel) { m_cancel = cancel; }

  // The script that owns `state` (or a coroutine of it).
  static OLuaScript& of(lua_State* state);
  // Whether the running chunk is to stop, or the state is being closed.
  // Thread of the state.
  bool isCancelled() const { return m_closing || (m_cancel && m_cancel->m_flag.load(std::memory_order_relaxed)); }

 private:
  class CollectorPause;
  static void _cancelHook(lua_State* state, lua_Debug* debug);
  static void* _allocate(void* script, void* block, std::size_t oldSize, std::size_t newSize);
  // The value at `index` (negative counts from the top), left on the stack;
  // false, with `out` untouched, when it would take more than resultLimit.
  bool _toVariant(int index, OVariant& out);
  bool _pushVariant(const OVariant& value);

  // Takes `grow` more bytes from the shared memory, if it has them.
  bool _reserveShared(std::size_t grow);

  lua_State* m_state;
  const OEvent* m_cancel = nullptr;
  // What the state holds, and the cap that holds while a chunk runs and
  // while the state closes: the conversions outside it must not fail
  // halfway, where Lua has no protected call to catch the error.
  std::size_t m_memoryUsed = 0;
  std::size_t m_memoryLimit;
  bool m_memoryLimited = false;
  // Set while the state closes: the files of commands that a chunk left
  // open are closed then, and their commands are ended rather than waited
  // for, whether or not a cancel event (which may be gone by now) was set.
  bool m_closing = false;
  // Set by shareMemory from any thread; the state's thread adds what it
  // holds to it at its next allocation (m_sharing).
  std::atomic<SharedMemory*> m_shared{nullptr};
  bool m_sharing = false;
};
