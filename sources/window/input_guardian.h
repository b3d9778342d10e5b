#pragma once
// The input guardian: a small process of the program's own (the executable
// quennel-guardian beside the program) that lets go of the keys and buttons
// a run left held, and puts back the spare keycodes it bound, however the
// program ends: also an abort, a crash, quick_exit, _exit or a kill -9,
// which run none of the program's own let-go. It is tied to the program by
// a socket whose end the program alone holds (close-on-exec, so no command
// the program starts keeps it open); when that closes, the program is
// gone, and the guardian does its work on an X connection of its own and
// ends (guardian/guardian_main.cpp).
//
// The program tells it each press before the press goes out and each
// release once the server has taken it, each binding of a spare keycode
// before it is made, and each put-back once it is made: whenever the
// program ends, the guardian knows at least what may be held. Letting go of
// what is no longer held does nothing, so the program's own let-go at its
// ordinary ends stays first and the guardian then finds nothing to do.
//
// One guardian a process, started with the first run (start) or, at the
// latest, before the first press, and never waited for: it outlives the
// program. One that died is started anew with what is held then, and the
// dead one is reaped (OChildReaper).
//
// Threads: any thread, also an exit handler; never a signal handler.

#include <cstdint>

class OInputGuardian {
 public:
  // Starts the guardian unless it runs; false, with a logged error, when it
  // cannot be started (no executable found: a run then goes on unguarded).
  static bool start();

  static void keyDown(int keycode);
  static void keyUp(int keycode);
  static void buttonDown(int button);
  static void buttonUp(int button);
  // Before keycode `keycode` is bound to `keysym`; `replaced` holds its
  // `levels` keysyms as they are now.
  static void bound(int keycode, unsigned long keysym, const unsigned long* replaced, int levels);
  // Once the keycode has its levels of before again, or is somebody else's.
  static void putBack(int keycode);

  // The guardian's process id, 0 while none runs.
  static int processId();
};
