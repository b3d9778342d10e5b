// The input guardian: the program's own small process that lets go of what
// a run left held however the program ended (input_guardian.h). It learns
// from its socket (descriptor 3) each key and button the program pressed
// and let go of, each spare keycode it bound with what that keycode held
// before, and each process group of a chunk's commands; when the socket
// closes, the program is gone. Then it ends those groups, lets go of what
// is still held and puts the keyboard map back on an X connection of its
// own, and ends. A server that does not answer (stopped) is waited for as
// long as it lives; with nothing held it ends at once.
//
// It says nothing: its standard streams are the null device, so that it
// never holds the program's output open for a reader that waits for its end.
// It runs in a session of its own (the program starts it so), where no
// signal that a terminal, a shell or a scheduler sends to the program's
// group or session reaches it.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cerrno>
#include <map>
#include <set>
#include <vector>

#include "window/input_guardian_wire.h"

namespace {

using namespace OInputGuardianWire;

struct Binding {
  KeySym bound = NoSymbol;
  std::vector<KeySym> replaced;
};

// What the program holds now, as it told.
struct Held {
  std::bitset<256> keycodes;
  std::bitset<256> buttons;
  // By keycode: the first binding since the keycode was last put back, with
  // the levels of before it; a later binding of the same keycode changes
  // only what is bound.
  std::map<int, Binding> bindings;
  // The process groups of the chunks' commands, which must not outlive the
  // program.
  std::set<pid_t> groups;

  bool nothingOnTheDesktop() const { return keycodes.none() && buttons.none() && bindings.empty(); }

  void take(const Record& record) {
    switch (record.kind) {
      case Kind::KeyDown: keycodes.set(record.code); break;
      case Kind::KeyUp: keycodes.reset(record.code); break;
      case Kind::ButtonDown: buttons.set(record.code); break;
      case Kind::ButtonUp: buttons.reset(record.code); break;
      case Kind::Bound: {
        auto [binding, isNew] = bindings.try_emplace(record.code);
        binding->second.bound = record.value;
        if (isNew) {
          int levels = record.levels < kMostLevels ? record.levels : kMostLevels;
          binding->second.replaced.assign(record.replaced, record.replaced + levels);
        }
        break;
      }
      case Kind::PutBack: bindings.erase(record.code); break;
      case Kind::Forget: *this = Held{}; break;
      case Kind::GroupStarted:
        if (record.value > 1) {
          groups.insert(static_cast<pid_t>(record.value));
        }
        break;
      case Kind::GroupEnded: groups.erase(static_cast<pid_t>(record.value)); break;
    }
  }
};

// The program's own end lets go first; the guardian's work comes after the
// program is gone. Its own session keeps the signals of the program's
// group away; these stay ignored also where one is sent to it by its id.
void outliveTheGroupsSignals() {
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
    ::signal(signal, SIG_IGN);
  }
}

// Reads until the program's end closes the socket.
Held readUntilTheProgramEnds() {
  Held held;
  for (;;) {
    Record record{};
    ssize_t got = ::recv(kGuardianFd, &record, sizeof record, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return held;
    }
    if (static_cast<std::size_t>(got) >= offsetof(Record, replaced)) {
      record.levels = static_cast<uint16_t>(
          std::min<std::size_t>(record.levels, (static_cast<std::size_t>(got) - offsetof(Record, replaced)) / 4));
      held.take(record);
    }
  }
}

// A keycode of ours is put back only while it holds what we bound: one
// that somebody has bound anew meanwhile (a new layout) is theirs.
void putBack(Display* display, int keycode, const Binding& binding) {
  int perKeycode = 0;
  KeySym* row = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &perKeycode);
  bool ours = row && perKeycode > 0 && row[0] == binding.bound;
  if (row) {
    XFree(row);
  }
  if (!ours || perKeycode <= 0) {
    return;
  }
  std::vector<KeySym> levels(static_cast<std::size_t>(perKeycode), NoSymbol);
  for (std::size_t i = 0; i < levels.size() && i < binding.replaced.size(); ++i) {
    levels[i] = binding.replaced[i];
  }
  XChangeKeyboardMapping(display, keycode, perKeycode, levels.data(), 1);
}

// Errors of a request (a keycode the server no longer has) change nothing
// of the rest.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Opening waits while the server is stopped, and fails once it is gone:
// then nothing is held any more.
int letGo(const Held& held) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    return 1;
  }
  XSetErrorHandler(ignoreError);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    for (int button = 1; button < 256; ++button) {
      if (held.buttons.test(static_cast<std::size_t>(button))) {
        XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
      }
    }
    // Keys before their keycodes are unbound, so that no client sees a
    // keycode of no keysym held.
    for (int keycode = 0; keycode < 256; ++keycode) {
      if (held.keycodes.test(static_cast<std::size_t>(keycode))) {
        XTestFakeKeyEvent(display, static_cast<unsigned>(keycode), False, CurrentTime);
      }
    }
    XSync(display, False);
  }
  for (const auto& [keycode, binding] : held.bindings) {
    putBack(display, keycode, binding);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

// Needs no X server: the commands go first, at once.
void endCommandGroups(const Held& held) {
  for (pid_t group : held.groups) {
    ::kill(-group, SIGKILL);
  }
}

}  // namespace

int main() {
  outliveTheGroupsSignals();
  // Nothing of the program's but the socket stays open here.
  ::close_range(kGuardianFd + 1, ~0U, 0);
  Held held = readUntilTheProgramEnds();
  endCommandGroups(held);
  if (held.nothingOnTheDesktop()) {
    return 0;
  }
  return letGo(held);
}
