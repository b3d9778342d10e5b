// A client of GNOME's remote desktop that holds Shift, types an x with it,
// says "held" and waits to be killed: what a run killed with SIGKILL while
// it holds a key leaves behind.

#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <string>

#include "wayland/gnome/gnome_remote_desktop.h"

int main() {
  std::string error;
  auto desktop = OGnomeRemoteDesktop::start({}, &error);
  if (!desktop) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!desktop->key(XKB_KEY_Shift_L, OGnomeRemoteDesktop::KeyState::Pressed) ||
      !desktop->typeCharacter(U'x')) {
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) {
    pause();
  }
}
