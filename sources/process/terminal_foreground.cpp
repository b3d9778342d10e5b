#include "process/terminal_foreground.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace {

// The controlling terminal while lending is on, else -1. Set before a
// console run's macro starts and cleared after it has ended.
std::atomic<int> g_terminal{-1};
// The handlers of the console run that lends the terminal; set before it
// is lent.
std::atomic<void (*)()> g_beforeStop{nullptr};
std::atomic<void (*)()> g_afterContinue{nullptr};

// Whether the start can make the child the foreground itself, before it
// runs anything that could read the terminal.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
#define QN_CHILD_TAKES_TERMINAL 1
#else
#define QN_CHILD_TAKES_TERMINAL 0
#endif

// tcsetpgrp from a background group: without SIGTTOU blocked, the kernel
// would stop this whole program for it.
void giveForeground(int terminal, pid_t group) {
  sigset_t ttou;
  sigset_t old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(terminal, group);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void OTerminalForeground::lendToCommands(bool on, StopHandlers handlers) {
  g_beforeStop = on ? handlers.beforeStop : nullptr;
  g_afterContinue = on ? handlers.afterContinue : nullptr;
  int terminal = on ? open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  int old = g_terminal.exchange(terminal);
  if (old >= 0) {
    close(old);
  }
}

bool OTerminalForeground::prepareStart(posix_spawn_file_actions_t* actions) {
  int terminal = g_terminal.load();
  if (terminal < 0 || tcgetpgrp(terminal) != getpgrp()) {
    return false;
  }
#if QN_CHILD_TAKES_TERMINAL
  return posix_spawn_file_actions_addtcsetpgrp_np(actions, terminal) == 0;
#else
  (void)actions;
  return true;
#endif
}

void OTerminalForeground::started(pid_t group) {
  int terminal = g_terminal.load();
  if (QN_CHILD_TAKES_TERMINAL || terminal < 0) {
    return;
  }
  giveForeground(terminal, group);
  // It may have read the terminal before it was given it, and been stopped.
  ::kill(-group, SIGCONT);
}

bool OTerminalForeground::takeBack(pid_t group) {
  int terminal = g_terminal.load();
  if (terminal < 0 || group <= 0 || tcgetpgrp(terminal) != group) {
    return false;
  }
  giveForeground(terminal, getpgrp());
  return true;
}

void OTerminalForeground::stopWithCommand(pid_t group) {
  int terminal = g_terminal.load();
  if (terminal < 0 || group <= 0) {
    return;
  }
  takeBack(group);
  if (auto beforeStop = g_beforeStop.load()) {
    beforeStop();
  }
  // Taken on this thread, which then stops before the kill returns: the
  // program goes on from here only once it is continued.
  sigset_t tstp;
  sigset_t old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
  ::kill(0, SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (auto afterContinue = g_afterContinue.load()) {
    afterContinue();
  }
  // After `bg` the program runs in the background: the command gets no
  // terminal, and stops again if it reads it.
  if (tcgetpgrp(terminal) == getpgrp()) {
    giveForeground(terminal, group);
  }
  ::kill(-group, SIGCONT);
}

bool OTerminalForeground::passOnInterrupt(bool heldIt, int waitStatus) {
  if (!heldIt || !WIFSIGNALED(waitStatus) || WTERMSIG(waitStatus) != SIGINT) {
    return false;
  }
  ::kill(getpid(), SIGINT);
  return true;
}
