#pragma once
// The standard functions through which a chunk could end the program or
// start a command that outlives an abort, replaced in a Lua state:
//
//   os.execute(cmd)   runs "/bin/sh -c cmd" and gives Lua's three results
//                     (true or nil, "exit" or "signal", the code); without a
//                     command, whether there is a shell
//   io.popen(cmd, m)  runs it with its standard output ("r") or input ("w")
//                     on a pipe, as a Lua file whose close gives the same
//                     three results
//   os.exit()         raises "os.exit is not available in a macro"
//
// The commands start with posix_spawn (a fork of a program that runs other
// threads is unsafe), in a process group of their own. While the chunk
// waits for one, or reads or writes its pipe, it looks at the run's cancel
// event every few milliseconds; once it is set the whole group is ended
// (SIGTERM, then SIGKILL after a short grace) and the chunk stops with
// "Process cancelled". In a console run on a terminal the command's group
// has the terminal while it runs (OTerminalForeground), so it can read it
// as under plain Lua; a Ctrl+C that it took stops the run all the same, and
// a Ctrl+Z that stopped it stops the program too, until a shell's `fg`.

struct lua_State;

namespace OLuaChildren {

// After the standard libraries are open; the state must belong to an
// OLuaScript (OLuaScript::of).
void install(lua_State* state);

}  // namespace OLuaChildren
