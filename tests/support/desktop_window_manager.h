#pragma once
// A real window manager of a desktop (openbox, which scripts/setup
// installs) on the test display while the object lives, for what only a
// full window manager does: frames that go and come back as a window is
// hidden and shown again, and its own placement of windows that name no
// place. Tests that only need a frame use FramingWindowManager, which is
// quicker and answers on demand.
//
// Only one window manager can hold a display: running() is false when the
// program could not be started or another one holds the display.

#include <sys/types.h>

class DesktopWindowManager {
 public:
  DesktopWindowManager();
  // Stops the window manager and waits until it has let go of the display.
  ~DesktopWindowManager();
  DesktopWindowManager(const DesktopWindowManager&) = delete;
  DesktopWindowManager& operator=(const DesktopWindowManager&) = delete;

  bool running() const { return m_running; }

 private:
  pid_t m_pid = 0;
  bool m_running = false;
};
