/*
 * Starts xcompmgr for the object's lifetime, polling the owner of the _NET_WM_CM_S0 selection so
 * that construction returns once compositing is held and destruction once it is released.
 */
#include "support/compositing_manager.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/eventually.h"

extern char** environ;

bool CompositingManager::ownsCompositing(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
}

CompositingManager::CompositingManager(Display* display) : m_display(display) {
  char program[] = "xcompmgr";
  char* argv[] = {program, nullptr};
  // A failed spawn sets m_pid to 0, so running() is false and the destructor does nothing.
  if (posix_spawnp(&m_pid, program, nullptr, nullptr, argv, environ) != 0) {
    m_pid = 0;
    return;
  }
  eventually([&] { return ownsCompositing(m_display); });
}

CompositingManager::~CompositingManager() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    eventually([&] { return !ownsCompositing(m_display); });
  }
}
