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
// met twice elsewhere is converted once and shared.
//
// Threads: a lua_State belongs to one thread, which creates, uses and
// destroys the object. setCancelEvent is the only thing another thread
// touches: it sets the event, which the running chunk notices within a few
// thousand of its instructions.

#include <string>

#include "common/event.h"
#include "scripts/script_lua/script.h"

struct lua_State;
struct lua_Debug;

class OLuaScript final : public OScript {
 public:
  OLuaScript();
  ~OLuaScript();
  OLuaScript(const OLuaScript&) = delete;
  OLuaScript& operator=(const OLuaScript&) = delete;

  // The chunk's results stay for getVar(nullptr) until the next run; only
  // the last one is kept. An error is logged as the notice "Lua error: %s".
  bool run(const std::string& code, std::string* error) override;
  bool getVar(const char* name, OVariant& out) override;
  bool setVar(const char* name, const OVariant& value) override;

  // A chunk run while `cancel` is set stops with the error "Process
  // cancelled", which no pcall inside it can hold back for long. Null
  // watches nothing. The event must outlive the runs.
  void setCancelEvent(const OEvent* cancel) { m_cancel = cancel; }

 private:
  static void _cancelHook(lua_State* state, lua_Debug* debug);
  // The value at `index` (negative counts from the top), left on the stack.
  void _toVariant(int index, OVariant& out);
  bool _pushVariant(const OVariant& value);

  lua_State* m_state;
  const OEvent* m_cancel = nullptr;
};
