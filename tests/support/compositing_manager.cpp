#include "support/compositing_manager.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

extern char** environ;

namespace {

bool waitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool CompositingManager::ownsCompositing(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
}

CompositingManager::CompositingManager(Display* display) : m_display(display) {
  char program[] = "xcompmgr";
  char* argv[] = {program, nullptr};
  if (posix_spawnp(&m_pid, program, nullptr, nullptr, argv, environ) != 0) {
    m_pid = 0;
    return;
  }
  waitFor([&] { return ownsCompositing(m_display); });
}

CompositingManager::~CompositingManager() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    waitFor([&] { return !ownsCompositing(m_display); });
  }
}
