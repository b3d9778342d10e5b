#pragma once
// A chunk's standard streams: `print`, `io.write` and `io.stdout` write
// through a stream of this program's own, which hands what it takes to the
// console's output (OConsoleOutput::writeOutText). So a chunk's lines come
// out in their place among the echoes of the run, which go the same way,
// rather than straight to the descriptor ahead of echoes still queued; and
// a chunk writing to a reader that does not read waits as an echo does, not
// in a write that nothing ends.
//
// The stream is line-buffered and flushed when a chunk returns, so a line
// that a chunk left unfinished comes out before the run says anything
// else. One stream serves every state; its lock keeps the writes of two
// threads apart. `io.stderr` goes the same way to the console's standard
// error (OConsoleOutput::writeErrorText), unbuffered, among the log lines.

struct lua_State;

namespace OLuaOutput {

// After the standard libraries are open.
void install(lua_State* state);

// Hands on what the stream holds. Any thread.
void flush();

}  // namespace OLuaOutput
