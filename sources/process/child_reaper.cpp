/*
 * Collects handed-over children on one background thread, so none stays a zombie. adopt records a
 * waiter for each pid and starts the thread on its first call; later calls nudge the thread
 * through a non-blocking pipe. Each pass of the thread reaps every ended child under the mutex. It
 * then polls the wake-up pipe and each child's descriptor, with a kLookAgain time-out when some
 * child has no descriptor or the pipe could not be made. The destructor sets m_stop under the lock
 * and wakes the thread before joining it.
 */
#include "process/child_reaper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/log.h"

OChildReaper& OChildReaper::instance() {
  // A function-local static, made on the first call; its destructor runs at program exit and stops
  // and joins the thread.
  static OChildReaper reaper;
  return reaper;
}

OChildReaper::~OChildReaper() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  // Ends a poll that has no time-out; without it, the join below could wait for as long as no
  // child ends.
  _wake();
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void OChildReaper::adopt(pid_t pid) {
  // Zero and negative ids mean a group or any child to waitpid, so they are refused.
  if (pid <= 0) {
    return;
  }
  std::lock_guard lock(m_mutex);
  m_children.emplace_back(pid);
  if (!m_thread.joinable()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      OLOG_ERROR("Cannot make the wake-up pipe of the child reaper");
    } else {
      m_wakeRead.reset(fds[0]);
      m_wakeWrite.reset(fds[1]);
    }
    // The new thread first blocks on m_mutex until this call returns, then reaps at once, so a
    // child that has already ended is collected without waiting.
    m_thread = std::thread(&OChildReaper::_threadProc, this);
    return;
  }
  // A running thread may sit in poll without this child's descriptor; the byte makes it rebuild
  // its set.
  _wake();
}

std::size_t OChildReaper::pending() {
  std::lock_guard lock(m_mutex);
  return m_children.size();
}

void OChildReaper::_wake() {
  if (!m_wakeWrite.isValid()) {
    return;
  }
  char byte = 1;
  // The pipe is non-blocking: when it is full the write fails with EAGAIN and is dropped, which is
  // enough because the unread bytes already keep the read end readable.
  while (write(m_wakeWrite.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

bool OChildReaper::_reapEnded() {
  std::lock_guard lock(m_mutex);
  bool needsLooking = false;
  for (auto it = m_children.begin(); it != m_children.end();) {
    if (it->hasEnded()) {
      // ECHILD: somebody else collected it; it is gone either way.
      int status = 0;
      while (waitpid(it->pid(), &status, WNOHANG) < 0 && errno == EINTR) {
      }
      it = m_children.erase(it);
      continue;
    }
    // A child without a pidfd can only be found ended by looking again after the time-out.
    needsLooking = needsLooking || it->descriptor() < 0;
    ++it;
  }
  return needsLooking;
}

void OChildReaper::_threadProc() {
  std::vector<pollfd> fds;
  for (;;) {
    bool lookAgain = _reapEnded();
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) {
        return;
      }
      fds.clear();
      if (m_wakeRead.isValid()) {
        fds.push_back({m_wakeRead.get(), POLLIN, 0});
      } else {
        lookAgain = true;
      }
      for (const OChildWaiter& child : m_children) {
        if (child.descriptor() >= 0) {
          fds.push_back({child.descriptor(), POLLIN, 0});
        }
      }
    }
    // The descriptors stay open while polled: only this thread closes a
    // child's, and the wake-up pipe lives as long as the reaper.
    poll(fds.data(), fds.size(), lookAgain ? static_cast<int>(OChildWaiter::kLookAgain.count()) : -1);
    // Drains every queued byte; the non-blocking read stops at EAGAIN, so several adopts cost one
    // pass. fds[0] is the pipe only when it was valid.
    if (!fds.empty() && fds[0].fd == m_wakeRead.get() && (fds[0].revents & POLLIN)) {
      char buffer[64];
      while (read(m_wakeRead.get(), buffer, sizeof buffer) > 0) {
      }
    }
  }
}
