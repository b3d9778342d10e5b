// The desktop side of OInput on X11: the keyboard and pointer state, and
// injection through XTEST on the calling thread's own connection.

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/program_ending.h"
#include "common/str_utils.h"
#include "window/held_input.h"
#include "window/input.h"
#include "window/x11_keys.h"
#include "x11/keysyms.h"
#include "x11/x11.h"

namespace {

// Clients translate a key press with the keyboard map they fetch when they
// handle it, which may be long after the press when they are busy: a
// temporary key stays bound until it has not been used for this long, and
// only then is the map put back. Nobody waits for it: the keycode is put
// back by a thread of its own, and at the latest when the process exits.
constexpr auto kTemporaryKeyLifetime = std::chrono::seconds(2);

constexpr int kWheelDelta = 120;
// A wheel amount is sent as one button click per notch, and the server
// takes them all before anything else of ours; a huge amount would keep it
// busy for minutes that nobody can interrupt.
constexpr int64_t kMostWheelNotchesPerCall = 1000;

std::mutex g_wheelMutex;
int g_wheelRemainder = 0;

// A window manager that focuses a window by the click on it (openbox) takes
// each press through a grab of its own and hands it on; a press that comes
// the moment after the release of the same button, as a double click
// replayed at the machine's pace does, was lost about once in four. People
// click tens of milliseconds apart, so a press waits until this long after
// the last release of its button that the server took; later presses, and
// every release, go out at once.
constexpr auto kPressAfterRelease = std::chrono::milliseconds(20);
std::atomic<int64_t> g_lastButtonReleaseNs[32]{};

// A run that stops with its job (a terminal's Ctrl+Z) lets go of what it
// holds, and nothing of it may be pressed again until it goes on: every
// injection holds this shared, the stop holds it alone. An injection that
// does not come back (an X server that does not answer) must not keep the
// stop from letting go of the rest, so the stop waits for it this long.
std::shared_timed_mutex g_stopGate;
constexpr auto kStopGateWait = std::chrono::milliseconds(500);

// Typing takes the temporary keys one at a time; guards g_temporaryKeys.
std::mutex g_temporaryKeyMutex;

using OClock = std::chrono::steady_clock;

// A spare keycode that this process bound to a keysym, kept bound while a
// key holds it and for kTemporaryKeyLifetime after its last use; typing the
// same keysym again within that time takes it again, leaving the map alone.
struct OTemporaryKey {
  KeyCode keycode = 0;
  KeySym keysym = NoSymbol;
  bool held = false;
  OClock::time_point lastUse;
};
std::vector<OTemporaryKey> g_temporaryKeys;
// Wakes the thread that puts the keycodes back.
std::condition_variable g_temporaryKeysChanged;
bool g_exiting = false;

// Keys held through a temporary key, by key code; a run that ends with such
// a key held keeps the binding until the key is released, or until the
// process ends, which lets go of the key and then unbinds it. Changed only
// under g_temporaryKeyMutex as well, which a typed character holds for a
// while, so that asking for a key's state need not wait for it.
std::mutex g_spareKeysMutex;
std::map<int, KeyCode> g_spareKeysHeld;

// The spare keycode that holds the key, 0 when none does.
KeyCode spareKeycodeHolding(int code) {
  std::lock_guard lock(g_spareKeysMutex);
  auto held = g_spareKeysHeld.find(code);
  return held == g_spareKeysHeld.end() ? 0 : held->second;
}

void setSpareKeycodeHolding(int code, KeyCode keycode) {
  std::lock_guard lock(g_spareKeysMutex);
  if (keycode) {
    g_spareKeysHeld[code] = keycode;
  } else {
    g_spareKeysHeld.erase(code);
  }
}

int buttonOf(int code) {
  switch (code) {
    case KeyLeftMouseButton: return 1;
    case KeyMiddleMouseButton: return 2;
    case KeyRightMouseButton: return 3;
    case KeyXMouseButton1: return 8;
    case KeyXMouseButton2: return 9;
    default: return 0;
  }
}

Display* injectionDisplay() {
  Display* display = OX11::threadDisplay();
  if (!display) {
    return nullptr;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    OLOG_ERROR("The X server has no XTEST extension; input cannot be injected");
    return nullptr;
  }
  return display;
}

// Keeps Xlib's copy of the keyboard map current: nothing else reads the
// events of this connection, and the map changes whenever a character is
// typed.
void refreshKeyboardMap(Display* display) {
  XEvent event;
  while (XCheckTypedEvent(display, MappingNotify, &event)) {
    XRefreshKeyboardMapping(&event.xmapping);
  }
}

KeySym keysymOf(int code) { return OX11Keysyms::fromVirtualKey(OInput::keyToVk(code)); }

struct XkbKeyboardFree {
  void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};
using OXkbKeyboardPtr = std::unique_ptr<XkbDescRec, XkbKeyboardFree>;

struct XModifierKeymapFree {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using OModifierMapPtr = std::unique_ptr<XModifierKeymap, XModifierKeymapFree>;

// The server's keyboard map, read afresh: Xlib's copy may not have heard of
// a new layout yet. Null, with a logged error, when it cannot be read.
OXkbKeyboardPtr readKeyboard(Display* display) {
  OXkbKeyboardPtr keyboard(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  if (!keyboard || !keyboard->map) {
    OLOG_ERROR("Cannot read the keyboard map");
    return nullptr;
  }
  return keyboard;
}

using OKeysymMatch = std::function<bool(KeySym)>;

// Xlib's macro gives an int; the translation takes the state unsigned.
unsigned coreState(unsigned mods, int group) { return static_cast<unsigned>(XkbBuildCoreState(mods, group)); }

// The first key whose keysym matches in each of the core states (a group
// and modifiers), translated as clients translate a press: a group the key
// lacks is brought into its range. 0 when no key does.
KeyCode keycodeTyping(XkbDescPtr xkb, const OKeysymMatch& matches,
                      std::initializer_list<unsigned> states) {
  for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
    bool typesIt = true;
    for (unsigned state : states) {
      unsigned consumed = 0;
      KeySym typed = NoSymbol;
      XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), state, &consumed, &typed);
      typesIt = typesIt && matches(typed);
    }
    if (typesIt) {
      return static_cast<KeyCode>(keycode);
    }
  }
  return 0;
}

// The key that carries the keysym unshifted in some layout group: the key a
// virtual key stands for, which is pressed as it is whichever group is in
// use (a letter's key types the active layout's letter, as on any
// keyboard). The first group that has it wins. 0 when no key has it
// unshifted (the keypad's numbers sit behind Num Lock).
KeyCode physicalKeycodeOf(Display* display, KeySym keysym) {
  OXkbKeyboardPtr keyboard = readKeyboard(display);
  if (!keyboard) {
    return 0;
  }
  auto matches = [keysym](KeySym typed) { return typed == keysym; };
  for (int group = 0; group < XkbNumKbdGroups; ++group) {
    if (KeyCode keycode = keycodeTyping(keyboard.get(), matches, {coreState(0, group)})) {
      return keycode;
    }
  }
  return 0;
}

KeyCode keycodeOf(Display* display, int code) {
  KeySym keysym = keysymOf(code);
  if (keysym == NoSymbol) {
    return 0;
  }
  KeyCode keycode = physicalKeycodeOf(display, keysym);
  return keycode ? keycode : XKeysymToKeycode(display, keysym);
}

// The protocol carries a position in 16 bits; beyond them it would wrap to
// the other side of the screen instead of stopping at its edge.
int16_t toProtocolCoordinate(int value) {
  return static_cast<int16_t>(std::clamp<int>(value, std::numeric_limits<int16_t>::min(),
                                               std::numeric_limits<int16_t>::max()));
}

bool sendMove(Display* display, int x, int y) {
  OX11ErrorTrap trap(display);
  bool sent = XTestFakeMotionEvent(display, DefaultScreen(display), toProtocolCoordinate(x),
                                   toProtocolCoordinate(y), CurrentTime);
  return trap.sync() && sent;
}

// The keys that the put-back of the temporary keys let go of, as the
// process ends, for letGoOfEverything to count with its own: an exit
// handler may put them back before it runs.
std::atomic<int> g_letGoAtPutBack{0};

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What is held is noted before a press goes out and after a release is
// taken (OHeldInput), so that it says at any moment at least what may be
// held.
bool sendButton(Display* display, int button, bool down) {
  std::atomic<int64_t>* lastRelease = button >= 0 && button < 32 ? &g_lastButtonReleaseNs[button] : nullptr;
  if (down) {
    if (lastRelease) {
      std::chrono::steady_clock::time_point released{std::chrono::nanoseconds(lastRelease->load())};
      std::this_thread::sleep_until(released + kPressAfterRelease);
    }
    OHeldInput::buttonGoingDown(button);
  }
  OX11ErrorTrap trap(display);
  bool sent = XTestFakeButtonEvent(display, button, down, CurrentTime);
  bool taken = trap.sync() && sent;
  if (!down && taken && lastRelease) {
    lastRelease->store(steadyNanoseconds());
  }
  if (taken != down) {
    OHeldInput::buttonUp(button);
  }
  return taken;
}

bool sendKeycode(Display* display, KeyCode keycode, bool down) {
  if (down) {
    OHeldInput::keyGoingDown(keycode);
  }
  // Noted before it goes out: the raw event may reach the main loop before
  // this thread hears back from the server.
  OInput::noteKeyEvent(keycode, down);
  OX11ErrorTrap trap(display);
  bool sent = XTestFakeKeyEvent(display, keycode, down, CurrentTime);
  bool taken = trap.sync() && sent;
  if (!taken) {
    OInput::forgetKeyEvent(keycode, down);
  }
  if (taken != down) {
    OHeldInput::keyUp(keycode);
  }
  return taken;
}

bool sendWheel(Display* display, int amount) {
  int64_t notches = 0;
  {
    std::lock_guard lock(g_wheelMutex);
    int64_t total = static_cast<int64_t>(g_wheelRemainder) + amount;
    notches = total / kWheelDelta;
    g_wheelRemainder = static_cast<int>(total % kWheelDelta);
  }
  if (std::llabs(notches) > kMostWheelNotchesPerCall) {
    OLOG_ERROR("Wheel amount %d is %lld notches; only %lld are sent", amount,
               static_cast<long long>(notches), static_cast<long long>(kMostWheelNotchesPerCall));
    notches = notches > 0 ? kMostWheelNotchesPerCall : -kMostWheelNotchesPerCall;
  }
  int button = notches > 0 ? 4 : 5;
  // Many notches fill Xlib's buffer, which then goes out between a press
  // and its release.
  OHeldInput::buttonGoingDown(button);
  OX11ErrorTrap trap(display);
  bool sent = true;
  for (int64_t i = 0; i < std::llabs(notches); ++i) {
    sent = XTestFakeButtonEvent(display, button, True, CurrentTime) && sent;
    sent = XTestFakeButtonEvent(display, button, False, CurrentTime) && sent;
  }
  bool taken = trap.sync() && sent;
  OHeldInput::buttonUp(button);
  return taken;
}

// A keycode that no keysym is bound to, the highest one; 0 when every
// keycode is in use.
int findSpareKeycode(const KeySym* map, int minKeycode, int maxKeycode, int perKeycode) {
  for (int keycode = maxKeycode; keycode >= minKeycode; --keycode) {
    const KeySym* row = map + static_cast<std::size_t>(keycode - minKeycode) * perKeycode;
    bool unbound = true;
    for (int i = 0; i < perKeycode && unbound; ++i) {
      unbound = row[i] == NoSymbol;
    }
    if (unbound) {
      return keycode;
    }
  }
  return 0;
}

// Binds the keysym to the keycode on its first two levels, so that a held
// Shift does not change it, and waits until the server has taken the change.
// `replaced` is the keycode's row of `perKeycode` keysyms as it is now.
bool bindKeycode(Display* display, KeyCode keycode, KeySym keysym, const KeySym* replaced, int perKeycode) {
  OHeldInput::binding(keycode, keysym, replaced, perKeycode);
  std::vector<KeySym> bound(std::max(perKeycode, 1), NoSymbol);
  bound[0] = keysym;
  if (perKeycode > 1) {
    bound[1] = keysym;
  }
  OX11ErrorTrap trap(display);
  XChangeKeyboardMapping(display, keycode, static_cast<int>(bound.size()), bound.data(), 1);
  if (!trap.sync()) {
    OLOG_ERROR("Cannot bind keysym %#lx to the spare keycode %d", keysym, keycode);
    OHeldInput::putBack(keycode);
    return false;
  }
  return true;
}

// The keysym on the keycode's first level as the server has it now.
KeySym boundKeysym(Display* display, KeyCode keycode) {
  int perKeycode = 0;
  OX11ErrorTrap trap(display);
  OX11Ptr<KeySym> row(XGetKeyboardMapping(display, keycode, 1, &perKeycode));
  return trap.sync() && row && perKeycode > 0 ? row.get()[0] : NoSymbol;
}

// Unbinds a temporary key, unless somebody else has bound the keycode to
// something else meanwhile (a new layout, say): then it is theirs.
void unbindTemporaryKey(Display* display, const OTemporaryKey& key) {
  int perKeycode = 0;
  OX11ErrorTrap trap(display);
  OX11Ptr<KeySym> row(XGetKeyboardMapping(display, key.keycode, 1, &perKeycode));
  if (!row || perKeycode < 1 || row.get()[0] != key.keysym) {
    OHeldInput::putBack(key.keycode);
    return;
  }
  std::vector<KeySym> unbound(perKeycode, NoSymbol);
  XChangeKeyboardMapping(display, key.keycode, perKeycode, unbound.data(), 1);
  if (!trap.sync()) {
    OLOG_ERROR("Cannot put back the keyboard map of keycode %d", key.keycode);
    return;
  }
  OHeldInput::putBack(key.keycode);
}

// At the process's end a key may still be held through a temporary key:
// the run that held it was cut short (a second signal, an exit() from a
// chunk) and whatever let go of its keycode could not say so here. The key
// goes up before its keycode is unbound, so that no client sees a keycode
// of no keysym held. Under g_temporaryKeyMutex.
void letGoOfHeldTemporaryKeys(Display* display) {
  bool any = false;
  std::vector<KeyCode> released;
  for (OTemporaryKey& key : g_temporaryKeys) {
    if (!key.held) {
      continue;
    }
    // Down still, unless letGoOfEverything came first.
    if (OHeldInput::takeKeycode(key.keycode)) {
      XTestFakeKeyEvent(display, key.keycode, False, CurrentTime);
      g_letGoAtPutBack.fetch_add(1);
      released.push_back(key.keycode);
    }
    key.held = false;
    any = true;
  }
  if (!released.empty()) {
    XSync(display, False);
    for (KeyCode keycode : released) {
      OHeldInput::keyUp(keycode);
    }
  }
  if (any) {
    std::lock_guard lock(g_spareKeysMutex);
    g_spareKeysHeld.clear();
  }
}

// Puts back every temporary key that no key holds and that has not been
// used for kTemporaryKeyLifetime (every one, held ones let go of first,
// when the process exits); the earliest time another one is due, or none.
// Under g_temporaryKeyMutex.
std::optional<OClock::time_point> restoreDueTemporaryKeys(Display* display) {
  std::optional<OClock::time_point> next;
  OClock::time_point now = OClock::now();
  bool changed = false;
  if (g_exiting && display) {
    letGoOfHeldTemporaryKeys(display);
  }
  auto due = [&](const OTemporaryKey& key) {
    if (key.held) {
      return false;
    }
    OClock::time_point expiry = key.lastUse + kTemporaryKeyLifetime;
    if (g_exiting || expiry <= now) {
      if (display) {
        unbindTemporaryKey(display, key);
        changed = true;
      }
      return true;
    }
    next = next ? std::min(*next, expiry) : expiry;
    return false;
  };
  g_temporaryKeys.erase(std::remove_if(g_temporaryKeys.begin(), g_temporaryKeys.end(), due),
                        g_temporaryKeys.end());
  if (changed) {
    XSync(display, False);
  }
  return next;
}

void restoreTemporaryKeysAsTheyFallDue() {
  Display* display = OX11::threadDisplay();
  std::unique_lock lock(g_temporaryKeyMutex);
  for (;;) {
    std::optional<OClock::time_point> next = restoreDueTemporaryKeys(display);
    if (g_exiting) {
      return;
    }
    if (next) {
      g_temporaryKeysChanged.wait_until(lock, *next);
    } else {
      g_temporaryKeysChanged.wait(lock);
    }
  }
}

// The thread that puts the keycodes back, started with the first temporary
// key. At exit, the keys that no key holds are put back once their time is
// up, so that a client busy as the program ends still gets what was typed
// last: the exit waits for that, kTemporaryKeyLifetime at most. An end that
// skips the exit handlers puts them back at once itself
// (OInput::putBackTemporaryKeys); one that cannot (a lost X server, a kill)
// leaves them bound: keycodes that no real key sends.
std::thread* g_temporaryKeysRestorer = nullptr;

void stopTemporaryKeysRestorer() {
  {
    std::unique_lock lock(g_temporaryKeyMutex);
    std::optional<OClock::time_point> last;
    for (const OTemporaryKey& key : g_temporaryKeys) {
      if (!key.held) {
        last = std::max(last.value_or(key.lastUse), key.lastUse);
      }
    }
    if (last) {
      g_temporaryKeysChanged.wait_until(lock, *last + kTemporaryKeyLifetime, [] { return g_exiting; });
    }
  }
  OInput::putBackTemporaryKeys();
  if (g_temporaryKeysRestorer && g_temporaryKeysRestorer->joinable()) {
    g_temporaryKeysRestorer->join();
  }
}

// Under g_temporaryKeyMutex.
void startTemporaryKeysRestorer() {
  if (g_temporaryKeysRestorer) {
    return;
  }
  // Never freed: an exit on another thread may still type while the exit
  // handlers run.
  g_temporaryKeysRestorer = new std::thread(restoreTemporaryKeysAsTheyFallDue);
  std::atexit(stopTemporaryKeysRestorer);
}

// The temporary key bound to the keysym, taken for a use: bound already by
// this process (and still so on the server), or a spare keycode bound now,
// or, when no keycode is spare, the one of this process's that was used
// longest ago, bound anew. Null, with a logged error, when there is none.
// Under g_temporaryKeyMutex; the caller marks the use done with
// temporaryKeyUsed.
OTemporaryKey* takeTemporaryKey(Display* display, KeySym keysym) {
  for (auto key = g_temporaryKeys.begin(); key != g_temporaryKeys.end(); ++key) {
    if (key->keysym != keysym) {
      continue;
    }
    if (boundKeysym(display, key->keycode) == keysym) {
      key->lastUse = OClock::now();
      return &*key;
    }
    OHeldInput::putBack(key->keycode);
    g_temporaryKeys.erase(key);  // somebody else's now
    break;
  }
  if (g_exiting) {
    OLOG_ERROR("No key to type keysym %#lx on while the program exits", keysym);
    return nullptr;
  }
  refreshKeyboardMap(display);
  int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  OX11Ptr<KeySym> map(
      XGetKeyboardMapping(display, minKeycode, maxKeycode - minKeycode + 1, &perKeycode));
  if (!map || perKeycode < 1) {
    OLOG_ERROR("Cannot read the keyboard map");
    return nullptr;
  }
  OTemporaryKey* key = nullptr;
  if (int spare = findSpareKeycode(map.get(), minKeycode, maxKeycode, perKeycode)) {
    key = &g_temporaryKeys.emplace_back();
    key->keycode = static_cast<KeyCode>(spare);
  } else {
    for (OTemporaryKey& candidate : g_temporaryKeys) {
      if (!candidate.held && (!key || candidate.lastUse < key->lastUse)) {
        key = &candidate;
      }
    }
    if (!key) {
      OLOG_ERROR("No spare key to type keysym %#lx on", keysym);
      return nullptr;
    }
  }
  key->keysym = keysym;
  key->lastUse = OClock::now();
  const KeySym* replaced = map.get() + static_cast<std::size_t>(key->keycode - minKeycode) * perKeycode;
  if (!bindKeycode(display, key->keycode, keysym, replaced, perKeycode)) {
    g_temporaryKeys.erase(g_temporaryKeys.begin() + (key - g_temporaryKeys.data()));
    return nullptr;
  }
  startTemporaryKeysRestorer();
  return key;
}

// The temporary key bound to the keysym, if this process has one. Under
// g_temporaryKeyMutex.
OTemporaryKey* temporaryKeyOf(KeySym keysym) {
  for (OTemporaryKey& key : g_temporaryKeys) {
    if (key.keysym == keysym) {
      return &key;
    }
  }
  return nullptr;
}

// Starts the key's lifetime afresh, now that its last press or release has
// gone out. Under g_temporaryKeyMutex.
void temporaryKeyUsed(OTemporaryKey* key) {
  key->lastUse = OClock::now();
  g_temporaryKeysChanged.notify_all();
}

// What is changed around the press of a character's key and put back after
// its release, so that the key types the character: the Shift keys held
// that would shift it, a Shift key to press when it must be shifted, and
// the locked modifiers to unlock.
struct OModifierChange {
  std::vector<KeyCode> released;
  KeyCode pressed = 0;
  unsigned unlocked = 0;
};

// A key to type a character on, and what to change around its press.
struct OCharacterKey {
  KeyCode keycode = 0;
  OModifierChange change;
};

// Clients turn a letter into its capital while Caps Lock is on, so the lock
// is released around the press of a character that has a case; the press
// carries the state of its own moment, so the client sees no lock.
unsigned locksToLift(KeySym keysym, const XkbStateRec& state) {
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(keysym, &lower, &upper);
  return lower != upper ? state.locked_mods & LockMask : 0;
}

// The keycodes that set Shift, by the modifier map.
std::vector<KeyCode> shiftKeycodes(Display* display) {
  OModifierMapPtr map(XGetModifierMapping(display));
  std::vector<KeyCode> keycodes;
  for (int i = 0; map && i < map->max_keypermod; ++i) {
    if (KeyCode keycode = map->modifiermap[ShiftMapIndex * map->max_keypermod + i]) {
      keycodes.push_back(keycode);
    }
  }
  return keycodes;
}

// Puts Shift in force or out of it for the press, as `shifted` asks; false
// when no key sets Shift.
bool changeShift(Display* display, const XkbStateRec& state, bool shifted,
                 OModifierChange* change) {
  if (static_cast<bool>(state.mods & ShiftMask) == shifted) {
    return true;
  }
  std::vector<KeyCode> keycodes = shiftKeycodes(display);
  if (shifted) {
    change->pressed = keycodes.empty() ? 0 : keycodes.front();
    return change->pressed != 0;
  }
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (KeyCode keycode : keycodes) {
    if (keys[keycode / 8] & (1 << (keycode % 8))) {
      change->released.push_back(keycode);
    }
  }
  change->unlocked |= state.locked_mods & ShiftMask;
  return true;
}

// The key that carries the character on its first or second level in the
// active layout group and that the modifiers in force, other than Shift
// and the lifted locks, leave on it; Shift is then set as that level wants.
// The character's own keysym wins over another that stands for it (X names
// most characters of the older character sets by keysyms of their own);
// the keypad's keys are never taken for a character, as applications tell
// them from the main keys. No keycode when no key carries it: such a
// character needs a spare keycode.
OCharacterKey characterKeyOf(Display* display, char32_t codePoint, const XkbStateRec& state) {
  OXkbKeyboardPtr keyboard = readKeyboard(display);
  if (!keyboard) {
    return {};
  }
  KeySym keysym = OX11Keysyms::fromCodePoint(codePoint);
  const OKeysymMatch matches[] = {
      [keysym](KeySym typed) { return typed == keysym; },
      [codePoint](KeySym typed) {
        return !IsKeypadKey(typed) && xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(typed)) == codePoint;
      },
  };
  OCharacterKey key;
  key.change.unlocked = locksToLift(keysym, state);
  unsigned others = state.mods & ~(ShiftMask | key.change.unlocked);
  for (const OKeysymMatch& match : matches) {
    for (unsigned shift : {0u, static_cast<unsigned>(ShiftMask)}) {
      key.keycode = keycodeTyping(keyboard.get(), match,
                                  {coreState(shift, state.group), coreState(shift | others, state.group)});
      if (key.keycode) {
        return changeShift(display, state, shift, &key.change) ? key : OCharacterKey{};
      }
    }
  }
  return {};
}

// Presses and releases the keycode with the modifiers changed around it.
bool tapKeycode(Display* display, KeyCode keycode, const OModifierChange& change) {
  OX11ErrorTrap trap(display);
  bool sent = true;
  std::vector<std::pair<KeyCode, bool>> noted;
  auto fake = [&](KeyCode code, bool down) {
    OInput::noteKeyEvent(code, down);
    noted.emplace_back(code, down);
    sent = XTestFakeKeyEvent(display, code, down, CurrentTime) && sent;
  };
  if (change.unlocked) {
    XkbLockModifiers(display, XkbUseCoreKbd, change.unlocked, 0);
  }
  for (KeyCode held : change.released) {
    fake(held, false);
  }
  if (change.pressed) {
    fake(change.pressed, true);
  }
  fake(keycode, true);
  fake(keycode, false);
  if (change.pressed) {
    fake(change.pressed, false);
  }
  for (KeyCode held : change.released) {
    fake(held, true);
  }
  if (change.unlocked) {
    XkbLockModifiers(display, XkbUseCoreKbd, change.unlocked, change.unlocked);
  }
  bool taken = trap.sync() && sent;
  if (!taken) {
    for (auto [code, down] : noted) {
      OInput::forgetKeyEvent(code, down);
    }
  }
  return taken;
}

// Types the keysym on a temporary key, whatever the layout and whichever
// modifiers are held.
bool typeOnTemporaryKey(Display* display, KeySym keysym, const XkbStateRec& state) {
  OTemporaryKey* key = takeTemporaryKey(display, keysym);
  if (!key) {
    return false;
  }
  OModifierChange change;
  change.unlocked = locksToLift(keysym, state);
  bool sent = tapKeycode(display, key->keycode, change);
  temporaryKeyUsed(key);
  return sent;
}

// Types the character on the key that carries it in the layout in use, as
// a person would: clients that translate keys with a keyboard map of their
// own, read when they get to the press, see the key they know. Only a
// character that no key carries goes out on a temporary key.
bool typeCharacter(Display* display, char32_t codePoint) {
  std::lock_guard lock(g_temporaryKeyMutex);
  refreshKeyboardMap(display);
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
    OLOG_ERROR("Cannot read the keyboard state");
    return false;
  }
  KeySym keysym = OX11Keysyms::fromCodePoint(codePoint);
  // A temporary key of ours carries it too, and must be used as such, or
  // its lifetime could end under the press.
  if (temporaryKeyOf(keysym)) {
    return typeOnTemporaryKey(display, keysym, state);
  }
  OCharacterKey key = characterKeyOf(display, codePoint, state);
  if (!key.keycode) {
    return typeOnTemporaryKey(display, keysym, state);
  }
  return tapKeycode(display, key.keycode, key.change);
}

bool pressThroughTemporaryKey(Display* display, int code, KeySym keysym) {
  OTemporaryKey* key = takeTemporaryKey(display, keysym);
  if (!key) {
    return false;
  }
  if (!sendKeycode(display, key->keycode, true)) {
    temporaryKeyUsed(key);
    return false;
  }
  key->held = true;
  setSpareKeycodeHolding(code, key->keycode);
  return true;
}

bool releaseHeldTemporaryKey(Display* display, int code, KeyCode keycode) {
  setSpareKeycodeHolding(code, 0);
  bool sent = sendKeycode(display, keycode, false);
  for (OTemporaryKey& key : g_temporaryKeys) {
    if (key.keycode == keycode) {
      key.held = false;
      temporaryKeyUsed(&key);
    }
  }
  return sent;
}

bool sendKey(Display* display, int code, bool down) {
  KeySym keysym = keysymOf(code);
  if (keysym == NoSymbol) {
    return false;
  }
  std::lock_guard lock(g_temporaryKeyMutex);
  refreshKeyboardMap(display);
  if (KeyCode spare = spareKeycodeHolding(code)) {
    return down ? sendKeycode(display, spare, true) : releaseHeldTemporaryKey(display, code, spare);
  }
  if (down && temporaryKeyOf(keysym)) {
    return pressThroughTemporaryKey(display, code, keysym);
  }
  if (KeyCode keycode = physicalKeycodeOf(display, keysym)) {
    return sendKeycode(display, keycode, down);
  }
  // Only a keysym that no key carries unshifted needs a key of its own.
  KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (!keycode) {
    return false;
  }
  return down ? pressThroughTemporaryKey(display, code, keysym) : sendKeycode(display, keycode, false);
}

// A character beyond the Basic Multilingual Plane is typed whole.
bool sendChar(Display* display, int packed) {
  char32_t codePoint = OInput::unpackCharacter(packed);
  return codePoint != 0 && typeCharacter(display, codePoint);
}

bool isKeyHeld(Display* display, const char (&keys)[32], int code) {
  KeyCode keycode = spareKeycodeHolding(code);
  if (!keycode) {
    keycode = keycodeOf(display, code);
  }
  return keycode && (keys[keycode / 8] & (1 << (keycode % 8)));
}

// The core protocol knows the first five buttons.
bool isCoreButtonHeld(Display* display, int button) {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY,
                &mask);
  return mask & (Button1Mask << (button - 1));
}

// The side buttons only XInput 2 tells about.
bool isXInput2ButtonHeld(Display* display, int button) {
  if (!OX11::announceXInput2(display)) {
    return false;
  }
  OX11ErrorTrap trap(display);
  int pointer = 0;
  if (!XIGetClientPointer(display, None, &pointer)) {
    return false;
  }
  Window root = 0, child = 0;
  double rootX = 0, rootY = 0, winX = 0, winY = 0;
  XIButtonState buttons{};
  XIModifierState modifiers{};
  XIGroupState group{};
  bool queried = XIQueryPointer(display, pointer, DefaultRootWindow(display), &root, &child,
                                &rootX, &rootY, &winX, &winY, &buttons, &modifiers, &group);
  OX11Ptr<unsigned char> mask(buttons.mask);
  if (!trap.sync() || !queried || !mask) {
    return false;
  }
  return button < buttons.mask_len * 8 && (mask.get()[button / 8] & (1 << (button % 8)));
}

bool isButtonHeld(Display* display, int button) {
  return button <= 5 ? isCoreButtonHeld(display, button) : isXInput2ButtonHeld(display, button);
}

}  // namespace

bool OInput::isCapsLockOn() {
  Display* display = OX11::threadDisplay();
  if (!display) {
    return false;
  }
  XkbStateRec state{};
  return XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
}

bool OInput::getPointerPosition(OPointBase<int>& out) {
  return OX11::queryPointer(OX11::threadDisplay(), out);
}

// Read from the server's map afresh, as the keys are found: Xlib's copy may
// not have heard of a new layout yet.
std::string OInput::keyToText(int code, bool shifted) {
  Display* display = OX11::threadDisplay();
  KeySym keysym = keysymOf(code);
  if (!display || keysym == NoSymbol) {
    return {};
  }
  // The keypad's number keys type their numbers, as the codes say, whether
  // Num Lock is on or Shift is held.
  if ((keysym >= XK_KP_0 && keysym <= XK_KP_9) || keysym == XK_KP_Decimal) {
    std::string text;
    OStrUtils::appendUtf8(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)), text);
    return text;
  }
  // The key the code stands for: by its keysym, else by its place, else
  // wherever the keysym is.
  KeyCode keycode = physicalKeycodeOf(display, keysym);
  if (!keycode) {
    keycode = static_cast<KeyCode>(OX11Keys::positionOf(code));
  }
  if (!keycode) {
    keycode = XKeysymToKeycode(display, keysym);
  }
  OXkbKeyboardPtr keyboard(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  if (!keycode || !keyboard || !keyboard->map) {
    return {};
  }
  XkbDescPtr xkb = keyboard.get();
  XkbStateRec state{};
  int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  if (group >= XkbKeyNumGroups(xkb, keycode)) {
    group = 0;
  }
  if (XkbKeyNumGroups(xkb, keycode) == 0) {
    return {};
  }
  // A key of one level types the same with Shift.
  int level = std::min(shifted ? 1 : 0, XkbKeyGroupWidth(xkb, keycode, group) - 1);
  if (level < 0) {
    return {};
  }
  char32_t codePoint = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(XkbKeySymEntry(xkb, keycode, level, group)));
  std::string text;
  // Control characters (Tab, Return) are keys, not text.
  if (codePoint >= 0x20 && codePoint != 0x7f) {
    OStrUtils::appendUtf8(codePoint, text);
  }
  return text;
}

bool OInput::isKeyDown(int code) {
  if (!keyToVk(code)) {
    return false;
  }
  Display* display = OX11::threadDisplay();
  if (!display) {
    return false;
  }
  if (int button = buttonOf(code)) {
    return isButtonHeld(display, button);
  }
  refreshKeyboardMap(display);
  char keys[32] = {};
  XQueryKeymap(display, keys);
  switch (code) {
    case KeyShift:
      return isKeyHeld(display, keys, KeyLeftShift) || isKeyHeld(display, keys, KeyRightShift);
    case KeyCtrl:
      return isKeyHeld(display, keys, KeyLeftCtrl) || isKeyHeld(display, keys, KeyRightCtrl);
    case KeyAlt:
      return isKeyHeld(display, keys, KeyLeftAlt) || isKeyHeld(display, keys, KeyRightAlt);
    default:
      return isKeyHeld(display, keys, code);
  }
}

// Only Xlib itself: the program's own X helpers and tables may already be
// gone when this runs.
int OInput::letGoOfEverything() {
  int released = g_letGoAtPutBack.exchange(0);
  OHeldInput::Keys held = OHeldInput::takeKeys();
  if (!held.any()) {
    return released;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    return -1;
  }
  for (int button = 0; button < 32; ++button) {
    if (held.hasButton(button)) {
      released += XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime) ? 1 : 0;
    }
  }
  for (int keycode = 0; keycode < 256; ++keycode) {
    if (held.hasKeycode(keycode)) {
      released += XTestFakeKeyEvent(display, static_cast<unsigned>(keycode), False, CurrentTime) ? 1 : 0;
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  return released;
}

namespace {

// What letGoForAWhile let go of, for pressAgain. Guarded by g_setAsideMutex.
struct SetAside {
  bool gateHeld = false;
  OHeldInput::Keys keys;
  // Keys held on a spare keycode, by key code: the keycode is put back for
  // the stop, and the key goes down on whatever spare keycode is free then.
  std::vector<int> onSpareKeycodes;
};
std::mutex g_setAsideMutex;
SetAside g_setAside;

}  // namespace

void OInput::letGoForAWhile() {
  std::lock_guard lock(g_setAsideMutex);
  OwnInjection own;
  bool gateHeld = g_setAside.gateHeld || g_stopGate.try_lock_for(kStopGateWait);
  g_setAside = {};
  g_setAside.gateHeld = gateHeld;
  OX11DisplayPtr display = OX11::openDisplay();
  if (!display) {
    return;
  }
  std::lock_guard keysLock(g_temporaryKeyMutex);
  std::map<int, KeyCode> onSpare;
  {
    std::lock_guard spareLock(g_spareKeysMutex);
    onSpare.swap(g_spareKeysHeld);
  }
  OHeldInput::Keys held = OHeldInput::keys();
  for (auto [code, keycode] : onSpare) {
    g_setAside.onSpareKeycodes.push_back(code);
    held.keycodes[keycode / 64] &= ~(uint64_t{1} << (keycode % 64));
    sendKeycode(display.get(), keycode, false);
  }
  g_setAside.keys = held;
  for (int button = 0; button < 32; ++button) {
    if (held.hasButton(button)) {
      sendButton(display.get(), button, false);
    }
  }
  for (int keycode = 0; keycode < 256; ++keycode) {
    if (held.hasKeycode(keycode)) {
      sendKeycode(display.get(), static_cast<KeyCode>(keycode), false);
    }
  }
  // While the job is stopped the keyboard map is the person's own.
  for (const OTemporaryKey& key : g_temporaryKeys) {
    unbindTemporaryKey(display.get(), key);
  }
  g_temporaryKeys.clear();
  XSync(display.get(), False);
}

void OInput::pressAgain() {
  std::lock_guard lock(g_setAsideMutex);
  OwnInjection own;
  if (OX11DisplayPtr display = OX11::openDisplay()) {
    for (int button = 0; button < 32; ++button) {
      if (g_setAside.keys.hasButton(button)) {
        sendButton(display.get(), button, true);
      }
    }
    for (int keycode = 0; keycode < 256; ++keycode) {
      if (g_setAside.keys.hasKeycode(keycode)) {
        sendKeycode(display.get(), static_cast<KeyCode>(keycode), true);
      }
    }
    std::lock_guard keysLock(g_temporaryKeyMutex);
    refreshKeyboardMap(display.get());
    for (int code : g_setAside.onSpareKeycodes) {
      pressThroughTemporaryKey(display.get(), code, keysymOf(code));
    }
  }
  if (g_setAside.gateHeld) {
    g_stopGate.unlock();
  }
  g_setAside = {};
}

void OInput::putBackTemporaryKeys() {
  std::lock_guard lock(g_temporaryKeyMutex);
  if (g_exiting) {
    return;
  }
  g_exiting = true;
  g_temporaryKeysChanged.notify_all();
  if (g_temporaryKeys.empty()) {
    return;
  }
  // The restorer's connection is its thread's own.
  Display* display = XOpenDisplay(nullptr);
  restoreDueTemporaryKeys(display);
  if (display) {
    XCloseDisplay(display);
  }
}

bool OInput::sendInput(int kind, int a, int b) {
  OProgramEnding::stopHereIfUnderWay();
  switch (kind) {
    case MessageMouseMove:
    case MessageUp:
      break;
    case MessageDown:
    case MessageWheel:
    case MessageChar:
      // Whatever ends the program after a press, the guardian lets go.
      if (!OHeldInput::guarded()) {
        return false;
      }
      break;
    default:
      return false;
  }
  std::shared_lock gate(g_stopGate);
  OProgramEnding::stopHereIfUnderWay();
  Display* display = injectionDisplay();
  if (!display) {
    return false;
  }
  switch (kind) {
    case MessageMouseMove:
      return sendMove(display, a, b);
    case MessageWheel:
      return sendWheel(display, a);
    case MessageChar:
      return sendChar(display, a);
    default:
      break;
  }
  bool down = kind == MessageDown;
  if (int button = buttonOf(a)) {
    return sendButton(display, button, down);
  }
  return sendKey(display, a, down);
}
