/*
 * Tells whether one process has ended, and waits for that, preferring a pidfd from the kernel. For
 * a child, waitid with WNOWAIT sees the end without collecting it. For another process the code
 * polls the pidfd or, without one, probes it with signal 0. waitFor repeats hasEnded until the
 * deadline, sleeping on the pidfd or for kLookAgain between looks.
 */
#include "process/child_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

// Invalid where the kernel cannot give one.
OPosixFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Any failure falls through to the invalid descriptor, and callers then look again every
  // kLookAgain.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return OPosixFd(fd);
  }
#else
  (void)pid;
#endif
  return OPosixFd();
}

bool readable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  // A time-out of 0 makes this a check that never waits; a poll error counts as not readable.
  return poll(&entry, 1, timeoutMs) > 0;
}

}  // namespace

OChildWaiter::OChildWaiter(pid_t pid, Relation relation)
    : m_pid(pid), m_relation(relation), m_pidFd(pid > 0 ? openPidFd(pid) : OPosixFd()) {}

bool OChildWaiter::hasEnded() const {
  if (m_pid <= 0) {
    return true;
  }
  if (m_relation == Relation::Child) {
    siginfo_t info{};
    // WNOWAIT leaves the child uncollected, so its owner's waitpid still gets the status.
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      // ECHILD means the child is no longer this process's to collect, so it counts as ended; any
      // other error counts as still running.
      return errno == ECHILD;
    }
    return info.si_pid == m_pid;
  }
  if (m_pidFd.isValid()) {
    return readable(m_pidFd.get(), 0);
  }
  // EPERM also means the process exists, so only ESRCH counts as ended.
  return ::kill(m_pid, 0) != 0 && errno == ESRCH;
}

bool OChildWaiter::waitFor(std::chrono::milliseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (hasEnded()) {
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    if (m_pidFd.isValid()) {
      // Capped at 2^30 ms so that the int time-out of poll cannot overflow; the result is ignored
      // because the loop asks hasEnded again.
      readable(m_pidFd.get(), static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    } else {
      // With 25 ms left, it sleeps 10, 10, then 5 ms.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kLookAgain)));
    }
  }
}
