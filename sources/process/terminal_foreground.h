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
// script does. A Ctrl+Z stops the command's group only: the program then
// stops itself as a shell's job would have stopped whole (stopWithCommand),
// and a shell's `fg` or `bg` continues both.

#include <sys/types.h>

#include <spawn.h>

namespace OTerminalForeground {

// What the program does around its own stop: `beforeStop` lets go of what
// it must not hold while stopped (the run's keys), `afterContinue` takes it
// up again. Either may be null.
struct StopHandlers {
  void (*beforeStop)() = nullptr;
  void (*afterContinue)() = nullptr;
};

// On for a console run; off (the default) elsewhere. Turning it on without
// a controlling terminal leaves it off.
void lendToCommands(bool on, StopHandlers handlers = {});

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

// The thread that waits for the command leading `group`, which prepareStart
// lent the terminal, once that command has stopped (a Ctrl+Z at the
// terminal, a read of it from the background): the terminal comes back to
// this program's group, which stops as the terminal would have stopped it
// (SIGTSTP), with the handlers around the stop. Once the program goes on
// (a shell's `fg`), the command gets the terminal again when the program
// has it, and goes on too. An orphaned group is not stopped by the kernel:
// both then go on at once. Nothing happens while lending is off.
void stopWithCommand(pid_t group);

// The program's own Ctrl+Z (SIGTSTP while its group has the terminal, or
// sent to it): it stops as a shell's job, with `handlers` around the stop,
// and goes on when continued (a shell's `fg` or `bg`). One stop at a time;
// a thread of its own, never a signal handler.
void stopAsAJob(StopHandlers handlers);

// When a command that held the terminal (takeBack) ended by the interrupt
// key (Ctrl+C), which was meant for the whole run, this program gets the
// SIGINT too. Whether it did.
bool passOnInterrupt(bool heldIt, int waitStatus);

}  // namespace OTerminalForeground
