/*
 * Runs and watches another program on POSIX with X11. start splits the command line into words,
 * sets up posix_spawn file actions (folder, a pipe for input and one pipe for both outputs) and
 * spawns through PATH. The waiter reports the end, and _hasEnded then collects a child's status
 * with waitpid just once, keeping it in m_ended and m_status. close stops the reader thread, drops
 * the pipes and hands a still running child to the reaper, so the object can start again.
 * getWindows matches the top-level X windows to the pid.
 */
#include "process/process_posix.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "common/log.h"
#include "common/posix_utils.h"
#include "process/child_reaper.h"
#include "process/command_line.h"
#include "process/spawn_setup.h"
#include "x11/x11.h"

// Passed to posix_spawnp so the child gets this process's current environment.
extern char** environ;

namespace {

constexpr std::size_t kChunkSize = 1023;

// One start of a command: its folder, its standard streams and its words.
class SpawnSetup : public OSpawnSetup {
 public:
  // `workDir`, when given, is where the command starts.
  bool prepare(const char* workDir) {
    return ready() && (!workDir || posix_spawn_file_actions_addchdir_np(actions(), workDir) == 0);
  }

  bool redirect(int input, int output) {
    // The same write end goes onto both standard output and error output, so the two arrive mixed
    // in one pipe; dup2 clears close-on-exec on the targets.
    return posix_spawn_file_actions_adddup2(actions(), input, STDIN_FILENO) == 0 &&
           posix_spawn_file_actions_adddup2(actions(), output, STDOUT_FILENO) == 0 &&
           posix_spawn_file_actions_adddup2(actions(), output, STDERR_FILENO) == 0;
  }

  int spawn(pid_t& pid, std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
      // The strings must outlive the spawn call, since argv points into them.
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The first word is both the program, looked up in PATH when it has no slash, and argv[0]. The
    // error number is returned, not set in errno.
    return posix_spawnp(&pid, argv[0], actions(), attributes(), argv.data(), environ);
  }
};

bool makePipe(OPosixFd& readEnd, OPosixFd& writeEnd) {
  int fds[2];
  // Close-on-exec keeps these ends out of every started program; the child gets its ends only
  // through the dup2 actions.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

// Appends the chunk up to its first NUL byte.
void appendChunk(std::string& out, const char* data, std::size_t size) {
  // A chunk "ab\0cd" appends just "ab".
  out.append(data, std::find(data, data + size, '\0') - data);
}

}  // namespace

OProcessPosix::~OProcessPosix() {
  // Blocks until the held process ends, then releases everything.
  wait(kInfinite);
  close();
}

bool OProcessPosix::_failStart(std::string program, std::string reason) {
  m_startFailure = {std::move(program), std::move(reason)};
  return false;
}

bool OProcessPosix::start(const char* commandLine, const StartOptions* options) {
  m_startFailure = {};
  if (!commandLine || !*commandLine) {
    return _failStart("", "the command line is empty");
  }
  if (m_pid != 0) {
    if (isRunning()) {
      return _failStart(commandLine, "the previous program still runs");
    }
    // The previous process has ended: collect it and reset the state before reuse.
    wait(kInfinite);
    close();
  }
  std::vector<std::string> words;
  std::string error;
  if (!OCommandLine::split(commandLine, words, &error)) {
    return _failStart(commandLine, error);
  }
  if (words.empty()) {
    return _failStart(commandLine, "the command line is empty");
  }
  StartOptions defaults;
  const StartOptions& chosen = options ? *options : defaults;
  OPosixUtils::ignoreBrokenPipes();

  SpawnSetup setup;
  if (!setup.prepare(chosen.workDir)) {
    return _failStart(words[0], "its start cannot be prepared");
  }
  // The child's ends live only until the start: closed here, the parent's
  // reader sees the end of the output once the child has closed its own.
  OPosixFd childInput;
  OPosixFd childOutput;
  OPosixFd parentInput;
  OPosixFd parentOutput;
  if (chosen.redirectIo) {
    // The first pipe is the child's input (read end childInput), the second the output (read end
    // parentOutput).
    if (!makePipe(childInput, parentInput) || !makePipe(parentOutput, childOutput)) {
      return _failStart(words[0], OPosixUtils::errorText(errno));
    }
    if (!setup.redirect(childInput.get(), childOutput.get())) {
      return _failStart(words[0], "its start cannot be prepared");
    }
  }
  if (!setup.closeTheRest()) {
    return _failStart(words[0], "its start cannot be prepared");
  }
  pid_t pid = 0;
  int result = setup.spawn(pid, words);
  // For example, a program that is not found gives its error here, not a failure later.
  if (result != 0) {
    return _failStart(words[0], OPosixUtils::errorText(result));
  }
  m_pid = pid;
  m_isChild = true;
  m_ended = false;
  m_status = 0;
  // Made right after the spawn, while the child cannot yet have been collected, so its pid cannot
  // belong to another process.
  m_waiter = OChildWaiter(pid);
  // Only the parent's ends are kept; the child's ends close when the locals go out of scope.
  m_inputFd = std::move(parentInput);
  m_outputFd = std::move(parentOutput);
  return true;
}

bool OProcessPosix::attach(int processId) {
  wait(kInfinite);
  close();
  // Signal 0 only probes: ESRCH means no such process, and EPERM still counts as existing.
  if (processId <= 0 || (kill(processId, 0) != 0 && errno == ESRCH)) {
    OASSERT(m_pid);
    return false;
  }
  m_pid = processId;
  m_isChild = false;
  m_ended = false;
  m_waiter = OChildWaiter(processId, OChildWaiter::Relation::Other);
  return true;
}

void OProcessPosix::_collected(int status) {
  m_ended = true;
  m_status = status;
}

bool OProcessPosix::_hasEnded() {
  // Returns the remembered m_ended when there is no process, the end is already known, or the
  // waiter does not yet see it; the waiter never waits here.
  if (m_pid == 0 || m_ended || !m_waiter.hasEnded()) {
    return m_ended;
  }
  // A process that is not a child cannot be collected; seeing its end is enough.
  if (!m_isChild) {
    m_ended = true;
    return true;
  }
  int status = 0;
  pid_t result = 0;
  do {
    result = waitpid(m_pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // A result of 0 leaves m_ended false, to be asked again next time.
  if (result == m_pid) {
    _collected(status);
  } else if (result < 0) {
    _collected(0);  // collected by somebody else: its status is lost
  }
  return m_ended;
}

int OProcessPosix::wait(unsigned timeoutMs) {
  if (m_pid == 0) {
    return WaitNoProcess;
  }
  // An endless wait on a child blocks in waitpid and collects it at once; a failure still marks it
  // ended with status 0.
  if (m_isChild && timeoutMs == kInfinite && !m_ended) {
    int status = 0;
    pid_t result = 0;
    do {
      result = waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    _collected(result == m_pid ? status : 0);
    return WaitEnded;
  }
  // An endless wait is split into passes of 2^30 ms (about 12.4 days) each, and the loop below
  // repeats them.
  auto timeout = std::chrono::milliseconds(timeoutMs == kInfinite ? 1u << 30 : timeoutMs);
  do {
    if (_hasEnded()) {
      return WaitEnded;
    }
  } while (m_waiter.waitFor(timeout) || timeoutMs == kInfinite);
  // One last look catches an end that comes right at the deadline.
  return _hasEnded() ? WaitEnded : WaitTimedOut;
}

bool OProcessPosix::terminate() {
  if (m_pid == 0) {
    return false;
  }
  // An ended child's id may already belong to another process.
  if (_hasEnded()) {
    return true;
  }
  return kill(m_pid, SIGKILL) == 0;
}

bool OProcessPosix::isRunning() { return m_pid != 0 && !_hasEnded(); }

unsigned OProcessPosix::getExitCode() {
  if (m_pid == 0) {
    return 0;
  }
  if (!_hasEnded()) {
    return kStillActive;
  }
  if (WIFEXITED(m_status)) {
    return static_cast<unsigned>(WEXITSTATUS(m_status));
  }
  if (WIFSIGNALED(m_status)) {
    // A process killed by SIGKILL (9) gives 137, as shells report it.
    return 128u + static_cast<unsigned>(WTERMSIG(m_status));
  }
  // Other statuses, and a status lost to another collector, give 0.
  return 0;
}

void OProcessPosix::_stopReader() {
  if (!m_reader.joinable()) {
    return;
  }
  char byte = 1;
  // One byte on the stop pipe makes the reader's poll return, so the join cannot hang on a silent
  // child.
  while (write(m_stopWriteFd.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  m_reader.join();
  m_stopReadFd.reset();
  m_stopWriteFd.reset();
}

void OProcessPosix::close() {
  // The reader is stopped first because it reads m_outputFd's number; closing that descriptor
  // before the join could leave the reader on a number that has been reused.
  _stopReader();
  m_inputFd.reset();
  m_outputFd.reset();
  if (m_pid != 0 && m_isChild && !_hasEnded()) {
    // The reaper collects the child when it ends, so it is not left a zombie.
    OChildReaper::instance().adopt(m_pid);
  }
  m_waiter = OChildWaiter();
  m_pid = 0;
  m_isChild = false;
  m_ended = false;
  m_status = 0;
}

bool OProcessPosix::readOutput(std::string& out) {
  if (!m_outputFd.isValid()) {
    return false;
  }
  char buffer[kChunkSize];
  for (;;) {
    // Blocks until data comes or every holder of the write end has closed it.
    ssize_t count = read(m_outputFd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // 0 is the end of the output; any other error also ends reading, still with true.
    if (count <= 0) {
      return true;
    }
    appendChunk(out, buffer, static_cast<std::size_t>(count));
  }
}

bool OProcessPosix::readOutputAsync(OutputCallback callback, void* user) {
  // Only one reader thread may run at a time.
  if (!OASSERT(!m_reader.joinable()) || !m_outputFd.isValid() || !callback) {
    return false;
  }
  if (!makePipe(m_stopReadFd, m_stopWriteFd)) {
    return false;
  }
  // The thread gets bare descriptor numbers; they stay open until _stopReader has joined it, which
  // close runs before resetting them.
  m_reader = std::thread(&OProcessPosix::_readOutputProc, m_outputFd.get(), m_stopReadFd.get(), callback, user);
  return true;
}

// Waits on the output and on the stop pipe together, so that close() can end
// the thread while the child still runs and writes nothing.
void OProcessPosix::_readOutputProc(int outputFd, int stopFd, OutputCallback callback, void* user) {
  uint8_t buffer[kChunkSize];
  for (;;) {
    pollfd fds[2] = {{outputFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // The stop pipe is checked first, so a stop wins even while output is pending.
    if (fds[1].revents) {
      return;
    }
    // A hang-up with no data left makes read return 0, which ends the thread.
    ssize_t count = read(outputFd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0 || !callback(buffer, static_cast<unsigned>(count), user)) {
      return;
    }
  }
}

bool OProcessPosix::writeInput(const char* text) {
  if (!text || !*text || !isRunning() || !m_inputFd.isValid()) {
    return false;
  }
  // The +1 also writes the terminating NUL byte.
  return OPosixUtils::writeAll(m_inputFd.get(), text, std::strlen(text) + 1);
}

namespace {

// Reads a property of 32-bit items and calls `each` with every item.
template <class Each>
void readCardinals(Display* display, Window window, Atom property, Each each) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Asks for up to 2^20 items (the length counts 32-bit units); Xlib returns format-32 items as
  // longs, hence the unsigned long cast below.
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &items,
                         &after, &data) != Success) {
    return;
  }
  OX11Ptr<unsigned char> holder(data);
  if (!data || format != 32) {
    return;
  }
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < items; ++i) {
    each(values[i]);
  }
}

}  // namespace

// The top-level windows are the children of the root window and, under a
// window manager (whose frames those children then are), the clients it
// lists.
bool OProcessPosix::getWindows(std::vector<int64_t>& out) {
  Display* display = OX11::threadDisplay();
  if (!display) {
    return false;
  }
  // A window may go away while it is asked about.
  OX11ErrorTrap trap(display);
  Window root = DefaultRootWindow(display);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
    return false;
  }
  OX11Ptr<Window> childList(children);
  // The set merges the two lists without duplicates.
  std::set<Window> candidates(children, children + count);
  readCardinals(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False),
                [&](unsigned long window) { candidates.insert(window); });
  for (Window window : candidates) {
    if (m_pid != 0 && OX11::processOfWindow(display, window) == m_pid) {
      out.push_back(static_cast<int64_t>(window));
    }
  }
  trap.sync();
  return true;
}
