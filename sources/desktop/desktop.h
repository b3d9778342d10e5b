#pragma once
// Which desktop the program plays on, chosen once at its start: a Wayland
// session (WAYLAND_DISPLAY set) through its compositor, never through
// XWayland; otherwise the X11 display (DISPLAY, or the private Xvfb that
// scripts/run starts for a console run without either). The engine injects
// input and captures the screen through what this hands out and does not
// know which desktop it is.
//
// Threads: choose() on the main thread before any other thread starts (or
// a test's fixture, before its runs); the rest from any thread.

#include <memory>
#include <string>

#include "desktop/desktop_input.h"
#include "video/screen_capture/screen_capturer_base.h"

enum class ODesktopKind {
  X11,
  // A compositor that serves the wlroots protocols: virtual pointer,
  // virtual keyboard, screencopy (sway, Hyprland, river, labwc, Wayfire).
  Wlroots,
  // A Wayland compositor that serves none of the ways this program plays
  // on (GNOME's and KDE's are reached otherwise, not yet here).
  WaylandUnserved,
};

class ODesktop {
 public:
  // Chooses from the environment. Without a call the desktop is X11.
  static void choose();
  // For tests: plays on this desktop from now on.
  static void chooseForTest(ODesktopKind kind);

  static ODesktopKind kind();
  static bool isWayland() { return kind() != ODesktopKind::X11; }
  // One line for the person: which desktop a run plays on.
  static std::string describe();
  // Whether a run can play there; `why` says why not in a person's words
  // (the X11 display's failure is logged where it is opened).
  static bool check(std::string& why);

  // The run's input: the same object for the program's life.
  static ODesktopInput& input();
  // A new capturer of the desktop's screen; empty when none can be had.
  static std::unique_ptr<OScreenCapturerBase> makeScreenCapturer();
};
