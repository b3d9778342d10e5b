#pragma once
// Reaps the children that nobody waits for any more, so that none is left a
// zombie: a process that was let go while it still ran (a command line
// started and forgotten) is handed over here and collected when it ends.
//
// One thread for the whole program, started on the first hand-over. It
// sleeps in poll on each child's waiter descriptor and on a wake-up pipe;
// a child without one is looked at every OChildWaiter::kLookAgain. It
// collects only the process ids handed to it, never "any child", so it
// cannot take the exit status that another part of the program waits for.

#include <sys/types.h>

#include <mutex>
#include <thread>
#include <vector>

#include "file/posix_fd.h"
#include "process/child_waiter.h"

class OChildReaper {
 public:
  // The program's one reaper.
  static OChildReaper& instance();

  OChildReaper() = default;
  ~OChildReaper();
  OChildReaper(const OChildReaper&) = delete;
  OChildReaper& operator=(const OChildReaper&) = delete;

  // Takes over `pid`, a child of this process; it is reaped as soon as it
  // ends, or at once when it has already ended.
  void adopt(pid_t pid);
  // How many handed-over children still run, for tests.
  std::size_t pending();

 private:
  void _threadProc();
  // Reaps every child that has ended; true when some are left without a
  // descriptor, which must then be looked at again after a while.
  bool _reapEnded();
  void _wake();

  std::mutex m_mutex;
  // Guarded by m_mutex.
  std::vector<OChildWaiter> m_children;
  bool m_stop = false;
  OPosixFd m_wakeRead;
  OPosixFd m_wakeWrite;
  std::thread m_thread;  // started on the first adopt, under m_mutex
};
