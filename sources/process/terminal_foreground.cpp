#include "process/terminal_foreground.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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

// The other processes of this program's group (a pipeline's other
// members), from the process table.
std::vector<pid_t> othersInGroup() {
  std::vector<pid_t> others;
  pid_t group = getpgrp();
  DIR* proc = opendir("/proc");
  if (!proc) {
    return others;
  }
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == getpid()) {
      continue;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    char text[512];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    text[got > 0 ? got : 0] = '\0';
    // After the name in parentheses: state, parent, group.
    const char* afterName = std::strrchr(text, ')');
    char state = 0;
    int parent = 0, itsGroup = 0;
    if (afterName && std::sscanf(afterName + 1, " %c %d %d", &state, &parent, &itsGroup) == 3 && itsGroup == group) {
      others.push_back(pid);
    }
  }
  closedir(proc);
  return others;
}

// Stops this program: SIGTSTP at its default for the moment of the stop,
// whatever handles it otherwise, sent to this very thread, which takes it
// before the call returns: the program goes on from here only once it is
// continued. A signal sent to the whole process could be taken by another
// thread after the handler is back, and stop nothing. `wholeGroup` stops
// the other processes of its job first. An orphaned group is not stopped
// by the kernel: this returns at once.
void stopHere(bool wholeGroup) {
  static std::mutex oneAtATime;
  std::lock_guard lock(oneAtATime);
  if (wholeGroup) {
    for (pid_t other : othersInGroup()) {
      ::kill(other, SIGTSTP);
    }
  }
  struct sigaction byDefault {};
  struct sigaction old {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGTSTP, &byDefault, &old);
  sigset_t tstp;
  sigset_t oldMask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &oldMask);
  ::pthread_kill(pthread_self(), SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGTSTP, &old, nullptr);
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
  stopHere(true);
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

void OTerminalForeground::stopAsAJob(StopHandlers handlers) {
  static std::mutex oneAtATime;
  std::unique_lock lock(oneAtATime, std::try_to_lock);
  if (!lock.owns_lock()) {
    return;  // a stop under way already
  }
  if (handlers.beforeStop) {
    handlers.beforeStop();
  }
  stopHere(false);
  if (handlers.afterContinue) {
    handlers.afterContinue();
  }
}

bool OTerminalForeground::passOnInterrupt(bool heldIt, int waitStatus) {
  if (!heldIt || !WIFSIGNALED(waitStatus) || WTERMSIG(waitStatus) != SIGINT) {
    return false;
  }
  ::kill(getpid(), SIGINT);
  return true;
}
