#pragma once
// What the program's runs hold on the desktop, kept in one place: the keys
// and buttons pressed and not yet let go of, the spare keycodes bound with
// what they carried before, and the process groups of the commands that
// chunks started. The input layer notes each change here (a press before it
// goes out, a release once the server has taken it, a binding before it is
// made, a put-back once it is made), so that at any moment this knows at
// least what may be held; letting go of what is no longer held does
// nothing.
//
// The input guardian (input_guardian.h) learns every change from here, in
// the order of the changes, and a guardian started anew, or one that could
// not take a change when it came, learns the whole state.
//
// Threads: any thread, also an exit handler; never a signal handler. The
// keys and buttons are also readable lock-free (letting go at an end).
// Never destroyed: exit handlers and threads that go on while static
// objects are destroyed still press and let go.

#include <cstdint>
#include <string>

class OHeldInput {
 public:
  // The keys and buttons that may be held, one bit each.
  struct Keys {
    uint32_t buttons = 0;      // X buttons 0-31
    uint64_t keycodes[4]{};    // X keycodes 0-255

    bool any() const { return buttons != 0 || (keycodes[0] | keycodes[1] | keycodes[2] | keycodes[3]) != 0; }
    bool hasKeycode(int keycode) const { return keycodes[keycode / 64] & (uint64_t{1} << (keycode % 64)); }
    bool hasButton(int button) const { return button >= 0 && button < 32 && (buttons & (uint32_t{1} << button)); }
  };

  static void keyGoingDown(int keycode);
  static void keyUp(int keycode);
  static void buttonGoingDown(int button);
  static void buttonUp(int button);
  // Before keycode `keycode` is bound to `keysym`; `replaced` holds its
  // `levels` keysyms as they are now.
  static void binding(int keycode, unsigned long keysym, const unsigned long* replaced, int levels);
  // Once the keycode has its levels of before again, or is somebody else's.
  static void putBack(int keycode);
  static void commandGroupStarted(int group);
  static void commandGroupEnded(int group);

  // Lock-free. What may be held now.
  static Keys keys();
  // Lock-free. Takes every key and button out of the account, for an end
  // that lets go of them on its own; the guardian still lets go of them
  // once the program is gone.
  static Keys takeKeys();
  // Lock-free. Takes the keycode out of the account; whether it was in.
  static bool takeKeycode(int keycode);

  // Starts the guardian unless it runs, saying nothing: a run starts it
  // before its first step.
  static void startGuardian();
  // Whether a guardian runs, started now if none did: a press must not go
  // out unguarded. False when none can run, with a line that says where
  // the guardian was looked for: in `whyNot`, else logged.
  static bool guarded(std::string* whyNot = nullptr);
  // The guardian's process id, 0 while none runs. Lock-free.
  static int guardianProcessId();

  // For the guardian's link (input_guardian.cpp), on its own thread: the
  // guardian whose start made `generation` has gone, or takes records
  // again after it could not; it is started anew if need be and told
  // everything.
  static void guardianGone(uint64_t generation);
  static void guardianHasRoom();
};
