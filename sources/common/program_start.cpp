#include "common/program_start.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

// Written once by settle() before any other thread runs.
sigset_t g_ignoredAtStart = [] {
  sigset_t none;
  sigemptyset(&none);
  return none;
}();

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A descriptor on which writes are refused and reads find the end, for a
// system without /dev/null (a bare container): an empty memory file that
// may not grow.
int openEmptyFile() {
  int fd = ::memfd_create("closed-stream", MFD_ALLOW_SEALING);
  if (fd >= 0) {
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  }
  return fd;
}

// Opens `fd`, which is closed while every lower one is open, so the lowest
// free descriptor that open gives is `fd` itself.
void openOnNothing(int fd) {
  int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
  if (opened < 0) {
    opened = openEmptyFile();
  }
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
}

// SIGCHLD left ignored gets its default: the kernel would otherwise reap
// every child of this program, its status lost to the waits of the
// program and of the commands it starts. Every other ignored signal stays
// so.
void settleIgnoredSignals() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
        current.sa_handler != SIG_IGN) {
      continue;
    }
    if (signal == SIGCHLD) {
      sigaction(signal, &byDefault, nullptr);
    } else {
      sigaddset(&g_ignoredAtStart, signal);
    }
  }
}

}  // namespace

void OProgramStart::settle() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!isOpen(fd)) {
      openOnNothing(fd);
    }
  }
  settleIgnoredSignals();
}

bool OProgramStart::leftIgnored(int signal) { return sigismember(&g_ignoredAtStart, signal) == 1; }

const sigset_t& OProgramStart::ignoredAtStart() { return g_ignoredAtStart; }
