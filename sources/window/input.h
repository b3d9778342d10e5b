#pragma once
// Key codes by name and by Windows virtual key, and the keyboard and pointer
// of the desktop. Every member is static. The virtual-key map is built at
// compile time and the name map once on first use (thread-safe), and neither
// changes afterwards, so any thread may call any member.

#include <atomic>
#include <cstdint>
#include <string>

#include "frame/geometry.h"
#include "window/key_codes.h"
#include "window/message_kind.h"

class OInput {
 public:
  // The name without "Key"; empty for a value outside 0-162.
  static std::string keyToName(int code);
  // Exact, case-sensitive; any other text gives KeyUnknown.
  static OKeyCode nameToKey(const std::string& name);

  // The virtual key of a code, 0 when it has none (KeyUnknown and any value
  // outside 0-161).
  static int keyToVk(int code);
  // The code of a virtual key, KeyUnknown when the key has none.
  static OKeyCode vkToKey(int vk);

  // The sided modifiers give their generic key; every other code is itself.
  static int toGenericKey(int code);
  // The character the key types on a US layout without modifiers, 0 when it
  // types none.
  static char keyToChar(int code);

  // Whether the key or button is held now on the desktop's keyboard and
  // pointer. The generic modifiers are held when either side is. False for
  // a code without a virtual key, and when no display can be reached.
  static bool isKeyDown(int code);
  // Whether Caps Lock is on; false when no display can be reached.
  static bool isCapsLockOn();
  // Where the pointer is on the screen, in pixels; false (and 0, 0) when no
  // display can be reached.
  static bool getPointerPosition(OPointBase<int>& out);
  // What the key types in the active layout, with or without Shift, as
  // UTF-8; empty when it types nothing or no display can be reached.
  static std::string keyToText(int code, bool shifted);

  // The program's own injected input. Raw input reaches the listeners late
  // (through the X server and the main loop), so an injected event seen
  // within kOwnInputGraceMs of the program's last injection is taken for
  // the program's own. Any thread.
  static constexpr int64_t kOwnInputGraceMs = 1000;
  class OwnInjection {
   public:
    OwnInjection();
    ~OwnInjection();
    OwnInjection(const OwnInjection&) = delete;
    OwnInjection& operator=(const OwnInjection&) = delete;
  };
  // Whether an injection of this program is under way or ended less than
  // kOwnInputGraceMs ago.
  static bool isOwnInjectionTime();

  // The very key events of the program's own injections: each key press and
  // release that sendInput sends on a thread inside an OwnInjection is kept
  // for kOwnKeyEventMs, by keycode and direction, in order. A raw key event
  // from the XTEST device is the program's own when it takes one of them
  // (takeOwnKeyEvent); anything else that an injection sends meanwhile (a
  // move, a wheel, another client's keys) is not. Any thread.
  static constexpr int64_t kOwnKeyEventMs = 3000;
  static void noteKeyEvent(unsigned keycode, bool down);
  // Withdraws the newest such note of an event that did not go out after
  // all, so that it cannot take another client's event for the program's.
  static void forgetKeyEvent(unsigned keycode, bool down);
  // Whether an injected raw key event of `keycode` is the program's own:
  // the oldest kept event of the same keycode and direction is taken, so
  // that it answers for one raw event only.
  static bool takeOwnKeyEvent(unsigned keycode, bool down);

  // Injects one input event on the calling thread's own X connection:
  //   MessageMouseMove  a, b: absolute position in screen pixels, held to
  //                     what the protocol carries (-32768 to 32767)
  //   MessageDown/Up    a: key code; the five mouse buttons press X buttons
  //                     1, 3, 2, 8 and 9, other keys their key by keysym;
  //                     a keysym that the keyboard has only on a shifted
  //                     level (the keypad's numbers) is bound to a spare
  //                     keycode from its press until 2 s after its release
  //   MessageWheel      a: amount, 120 per notch, positive away from the
  //                     user; whole notches go out as X buttons 4 and 5,
  //                     at most 1000 a call, and the remainder is kept for
  //                     the next call
  //   MessageChar       a: the UTF-8 bytes of one character, first byte
  //                     lowest; the character is pressed and released
  //                     whatever the keyboard layout; one that no key
  //                     carries goes out on a spare keycode, bound until
  //                     2 s after its last use (the map comes back then,
  //                     or when the process exits)
  // True when the server took the event; false for any other kind, for a
  // key without a keysym on the keyboard, and when no display is reached.
  static bool sendInput(int kind, int a, int b);

  // The character a MessageChar carries (its UTF-8 bytes, first byte
  // lowest); U+FFFD for ill-formed bytes, 0 for none.
  static char32_t unpackCharacter(int packed);

  // Lets go of every key and button that sendInput pressed and did not
  // release, on a connection of its own; for the end of a program whose
  // run cannot let go of them the ordinary way (a second signal, an exit
  // from inside a run). Safe from any thread and in an exit handler, but
  // not from a signal handler. How many were released; -1 when the display
  // cannot be reached.
  static int letGoOfEverything();

  // For a run that stops as a shell's job (a terminal's Ctrl+Z): lets go
  // of every key and button that sendInput holds and puts back the spare
  // keycodes, on a connection of its own, and keeps any other injection
  // waiting; pressAgain presses the same keys and buttons again (a key that
  // was held on a spare keycode on whichever is spare then) and lets the
  // injections go on. While stopped, nothing is held or bound, and an end
  // of the program has nothing to let go of. Both on one thread, but not a
  // signal handler.
  static void letGoForAWhile();
  static void pressAgain();

  // Puts back at once the spare keycodes that sendInput keeps bound for a
  // while, on a connection of its own; a key still held on one is let go of
  // first. Later characters that no key carries are refused. The exit handlers do
  // it; an end that skips them (_exit) asks for it. Any thread, but not a
  // signal handler.
  static void putBackTemporaryKeys();
};
