#include "support/desktop_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "x11/x11.h"

extern char** environ;

namespace {

// A window manager owns the selection WM_S<screen> while it manages it, and
// names its check window on the root once it has set itself up: a window
// mapped before that may stay unmanaged.
bool isManaged(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != None;
}

bool isSetUp(Display* display) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                     0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  return isManaged(display) && count == 1;
}

bool waitFor(bool managed) {
  OX11DisplayPtr display = OX11::openDisplay();
  if (!display) {
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((managed ? isSetUp(display.get()) : isManaged(display.get())) != managed) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Named and set up, a window manager that has just started may still drop
// the request to map a window, which then stays unmapped: it is ready once
// a window mapped now gets its frame. The probe asks again every half
// second until it does.
bool framesNewWindows() {
  OX11DisplayPtr display = OX11::openDisplay();
  if (!display) {
    return false;
  }
  Display* d = display.get();
  Window root = DefaultRootWindow(d);
  Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(d, probe);
  XSync(d, False);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool framed = false;
  for (int tries = 1; !framed && std::chrono::steady_clock::now() < deadline; ++tries) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, probe, &rootReturn, &parent, &children, &count)) {
      OX11Ptr<Window> owned(children);
      framed = parent != root;
    }
    if (!framed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!framed && tries % 25 == 0) {
      XMapWindow(d, probe);
      XSync(d, False);
    }
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  return framed;
}

}  // namespace

DesktopWindowManager::DesktopWindowManager() {
  OX11DisplayPtr display = OX11::openDisplay();
  if (!display || isManaged(display.get())) {
    return;
  }
  char program[] = "openbox";
  char noSession[] = "--sm-disable";
  char* argv[] = {program, noSession, nullptr};
  // Its warnings are not the test's: they would mix with the log a test reads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  bool started = posix_spawnp(&m_pid, program, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) {
    m_pid = 0;
    return;
  }
  m_running = waitFor(true) && framesNewWindows();
}

DesktopWindowManager::~DesktopWindowManager() {
  if (m_pid <= 0) {
    return;
  }
  ::kill(m_pid, SIGTERM);
  ::waitpid(m_pid, nullptr, 0);
  if (m_running) {
    waitFor(false);
  }
}
