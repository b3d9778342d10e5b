#pragma once
// The one way this program waits for a process to end: on a descriptor
// that the kernel makes readable at the end (a pidfd) where it gives one,
// else by looking again every kLookAgain. The process object, the child
// reaper and the commands of Lua chunks all wait through it.
//
// Nothing here collects a child's status: until its owner does (waitpid),
// the child's id, and the id of a group it leads, stay its own, so it can
// still be signalled safely after it has ended.

#include <sys/types.h>

#include <chrono>

#include "file/posix_fd.h"

class OChildWaiter {
 public:
  // How often the end is looked for without a pidfd.
  static constexpr std::chrono::milliseconds kLookAgain{10};

  enum class Relation {
    Child,  // started by this process: its end shows before it is collected
    Other,  // attached to: only watched
  };

  OChildWaiter() = default;
  explicit OChildWaiter(pid_t pid, Relation relation = Relation::Child);

  pid_t pid() const { return m_pid; }
  // Whether the process has ended (a child that is no longer this process's
  // to collect counts as ended). Never waits.
  bool hasEnded() const;
  // Waits until the process has ended or `timeout` has passed; whether it
  // has ended.
  bool waitFor(std::chrono::milliseconds timeout) const;
  // To wait on beside other descriptors (poll): readable once the process
  // has ended. -1 without a pidfd: then look again every kLookAgain.
  int descriptor() const { return m_pidFd.isValid() ? m_pidFd.get() : -1; }

 private:
  pid_t m_pid = 0;
  Relation m_relation = Relation::Child;
  OPosixFd m_pidFd;
};
