#pragma once
// The process groups of the commands that a macro's chunk runs and waits
// for (Lua's os.execute and io.popen): each leads a group of its own, which
// must not outlive the program. An abort ends a group through its waiter;
// when the program has to end at once instead (its X display is gone),
// endAll ends every group still listed.
//
// A group is listed from its start until just before its leader is
// collected: while listed, its id cannot have gone to another process.
// The watcher hears of each, so that the groups are ended also where the
// program itself cannot end them (the input guardian, held_input.h).

#include <sys/types.h>

namespace OCommandGroups {

// Both are called under the list's lock, in the order of the changes; the
// groups listed already are told at once as started.
void watch(void (*started)(int group), void (*ended)(int group));

void add(pid_t group);
void remove(pid_t group);
// SIGKILL to every listed group. Safe from any thread that is not inside
// add or remove.
void endAll();

}  // namespace OCommandGroups
