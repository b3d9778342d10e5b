#pragma once
// The terminal for the commands of a console run. A command leads a process
// group of its own, so that an abort can end all that it started; but the
// kernel stops a group that reads its terminal (a prompt, a password)
// without being the terminal's foreground. So while lending is on and this
// program's group holds the foreground, a command's group gets it from its
// start (made so in the child, before the command runs) until it has ended.
//
// A Ctrl+C typed meanwhile reaches the command's group only; the command's
// end passes it on to this program (passOnInterrupt), as a shell running a
// script does.

#include <sys/types.h>

#include <spawn.h>

namespace OTerminalForeground {

// On for a console run; off (the default) elsewhere. Turning it on without
// a controlling terminal leaves it off.
void lendToCommands(bool on);

// Before a command's start: makes the start give the command's group the
// terminal's foreground when lending is on and this program's group holds
// it. Whether it will.
bool prepareStart(posix_spawn_file_actions_t* actions);
// After a start that prepareStart prepared.
void started(pid_t group);

// Once the command leading `group` has ended, before it is collected: when
// the group still holds the terminal's foreground, it comes back to this
// program's group. Whether the group held it.
bool takeBack(pid_t group);

// When a command that held the terminal (takeBack) ended by the interrupt
// key (Ctrl+C), which was meant for the whole run, this program gets the
// SIGINT too. Whether it did.
bool passOnInterrupt(bool heldIt, int waitStatus);

}  // namespace OTerminalForeground
