#pragma once
// The input guardian: a small process of the program's own (the executable
// quennel-guardian beside the program) that lets go of the keys and buttons
// a run left held, puts back the spare keycodes it bound and ends the
// process groups of its chunks' commands, however the program ends: also an
// abort, a crash, quick_exit, _exit or a kill -9 of the program or of its
// whole process group, which run none of the program's own let-go. It is
// tied to the program by a socket whose end the program alone holds
// (close-on-exec, so no command the program starts keeps it open); when
// that closes, the program is gone, and the guardian does its work and ends
// (guardian/guardian_main.cpp). It runs in a session of its own, so that no
// signal to the program's group or session (a shell's kill -9 %1, timeout,
// Ctrl+Z) reaches it.
//
// This is the program's end of it: the process, its socket, and a thread
// that watches both: a guardian that dies is started anew at once, and one
// that took nothing for a while (it was stopped) is told everything as soon
// as it takes records again. What it is told comes from OHeldInput, the one
// owner of what is held, which calls in here under its own lock, so that
// records go out in the order of the changes.
//
// The guardian is looked for beside the program's executable only: another
// build's guardian elsewhere would not speak its records.
//
// What no process survives: a SIGKILL to the whole cgroup (a service
// manager's kill, a container's stop timeout) and the end of a PID
// namespace's first process take the guardian with the program.

#include <cstdint>
#include <string>

#include "window/input_guardian_wire.h"

class OInputGuardian {
 public:
  enum class Sent { Yes, NoRoom, Gone };

  // Where the program looks for the guardian.
  static std::string expectedPath();

  // All below under OHeldInput's lock.

  // Whether a guardian runs. A guardian started by ensureRunning knows
  // nothing yet: the caller tells it everything.
  static bool running();
  // Starts one unless one runs; false, with the reason in `whyNot`, when
  // none can start.
  static bool ensureRunning(std::string* whyNot);
  // Sends without waiting.
  static Sent send(const OInputGuardianWire::Record& record);
  // A record could not go: the link calls OHeldInput::guardianHasRoom once
  // the guardian takes records again.
  static void askForRoom();
  // The guardian is gone: its end is closed, and it is reaped once it has
  // ended.
  static void forget();
  // Which start made the running guardian.
  static uint64_t generation();

  // The guardian's process id, 0 while none runs. Any thread, lock-free.
  static int processId();
};
