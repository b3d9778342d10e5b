#pragma once
// The process groups of the commands that a macro's chunk runs and waits
// for (Lua's os.execute and io.popen): each leads a group of its own, which
// must not outlive the program. An abort ends a group through its waiter;
// when the program has to end at once instead (its X display is gone),
// endAll ends every group still listed.
//
// A group is listed from its start until just before its leader is
// collected: while listed, its id cannot have gone to another process.

#include <sys/types.h>

namespace OCommandGroups {

void add(pid_t group);
void remove(pid_t group);
// SIGKILL to every listed group. Safe from any thread that is not inside
// add or remove.
void endAll();

}  // namespace OCommandGroups
