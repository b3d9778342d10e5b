#include "window/input_guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <string>

#include "common/log.h"
#include "common/posix_utils.h"
#include "process/child_reaper.h"
#include "process/spawn_setup.h"
#include "window/input_guardian_wire.h"

extern char** environ;

namespace {

using namespace OInputGuardianWire;

constexpr const char* kExecutableName = "quennel-guardian";

// How long a record waits for room when the guardian does not read (it was
// stopped on its own): a press must not wait for ever behind it.
constexpr int kRoomWaitMs = 1000;

struct Guardian {
  std::mutex mutex;
  // Guarded by mutex: the socket's end, -1 while no guardian runs; its
  // process; what it has been told is held, to tell a new one.
  int fd = -1;
  pid_t pid = 0;
  // The same process id, read without the mutex (processId), which a
  // record that waits for room holds for a while.
  std::atomic<pid_t> runningPid{0};
  bool notFoundSaid = false;
  std::bitset<256> keycodes;
  std::bitset<256> buttons;
  std::map<int, Record> bindings;
};

// Never destroyed: exit handlers and threads that go on while static
// objects are destroyed still press and let go.
Guardian& guardian() {
  static Guardian& instance = *new Guardian;
  return instance;
}

// Beside the program, as it is built and installed; else where this build
// made it, for the build's own test programs.
std::string executablePath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    std::string path(buffer, static_cast<std::size_t>(length));
    path = path.substr(0, path.rfind('/') + 1) + kExecutableName;
    if (::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
#ifdef QN_GUARDIAN_BUILD_PATH
  if (::access(QN_GUARDIAN_BUILD_PATH, X_OK) == 0) {
    return QN_GUARDIAN_BUILD_PATH;
  }
#endif
  return {};
}

enum class Sent { Yes, Dropped, GuardianGone };

Sent send(int fd, const Record& record) {
  for (int tries = 0; tries < 2; ++tries) {
    ssize_t sent = ::send(fd, &record, sizeOf(record), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      return Sent::Yes;
    }
    if (errno == EINTR) {
      --tries;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Sent::GuardianGone;
    }
    pollfd entry{fd, POLLOUT, 0};
    while (::poll(&entry, 1, kRoomWaitMs) < 0 && errno == EINTR) {
    }
  }
  return Sent::Dropped;
}

// Tells a guardian just started what is held now. Under the mutex.
bool tellWhatIsHeld(Guardian& g) {
  for (const auto& [keycode, record] : g.bindings) {
    if (send(g.fd, record) == Sent::GuardianGone) {
      return false;
    }
  }
  for (int code = 0; code < 256; ++code) {
    for (auto [held, kind] : {std::pair{&g.keycodes, Kind::KeyDown}, std::pair{&g.buttons, Kind::ButtonDown}}) {
      if (held->test(static_cast<std::size_t>(code)) &&
          send(g.fd, Record{kind, static_cast<uint8_t>(code), 0, 0, {}}) == Sent::GuardianGone) {
        return false;
      }
    }
  }
  return true;
}

// A guardian whose socket has closed has ended, or ends now: it is reaped
// once it has. One that runs lives as long as the program and is never
// waited for. Under the mutex.
void letGoOfGuardian(Guardian& g) {
  ::close(g.fd);
  OChildReaper::instance().adopt(g.pid);
  g.fd = -1;
  g.pid = 0;
  g.runningPid.store(0);
}

// Under the mutex.
bool startGuardian(Guardian& g) {
  std::string path = executablePath();
  if (path.empty()) {
    if (!g.notFoundSaid) {
      OLOG_ERROR("No %s beside the program: keys that a run holds when the program is killed stay down",
                 kExecutableName);
      g.notFoundSaid = true;
    }
    return false;
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    OLOG_ERROR("Cannot make the input guardian's socket: %s", OPosixUtils::errorText(errno).c_str());
    return false;
  }
  OSpawnSetup setup;
  posix_spawn_file_actions_t* actions = setup.actions();
  bool ready = setup.ready() &&
               posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(actions, ends[1], kGuardianFd) == 0;
  std::string argument0 = path;
  char* argv[] = {argument0.data(), nullptr};
  pid_t pid = 0;
  int failed = ready ? posix_spawn(&pid, path.c_str(), actions, setup.attributes(), argv, environ) : EINVAL;
  ::close(ends[1]);
  if (failed != 0) {
    OLOG_ERROR("Cannot start the input guardian %s: %s", path.c_str(), OPosixUtils::errorText(failed).c_str());
    ::close(ends[0]);
    return false;
  }
  g.fd = ends[0];
  g.pid = pid;
  g.runningPid.store(pid);
  if (!tellWhatIsHeld(g)) {
    OLOG_ERROR("The input guardian %d ended at its start", static_cast<int>(pid));
    letGoOfGuardian(g);
    return false;
  }
  return true;
}

// Notes the record in what is held, and tells the guardian; a press or a
// binding starts one when none runs.
void tell(const Record& record) {
  Guardian& g = guardian();
  std::lock_guard lock(g.mutex);
  bool startsAHold = false;
  switch (record.kind) {
    case Kind::KeyDown: g.keycodes.set(record.code); startsAHold = true; break;
    case Kind::KeyUp: g.keycodes.reset(record.code); break;
    case Kind::ButtonDown: g.buttons.set(record.code); startsAHold = true; break;
    case Kind::ButtonUp: g.buttons.reset(record.code); break;
    case Kind::Bound: g.bindings.try_emplace(record.code, record).first->second.bound = record.bound;
      startsAHold = true;
      break;
    case Kind::PutBack: g.bindings.erase(record.code); break;
  }
  if (g.fd >= 0) {
    Sent sent = send(g.fd, record);
    if (sent == Sent::Dropped) {
      OLOG_ERROR("The input guardian %d takes nothing: it does not learn of keycode %d", static_cast<int>(g.pid),
                 record.code);
    }
    if (sent != Sent::GuardianGone) {
      return;
    }
    OLOG_ERROR("The input guardian %d has gone; another one is started", static_cast<int>(g.pid));
    letGoOfGuardian(g);
  }
  // A new guardian learns this record with the rest of what is held.
  if (startsAHold) {
    startGuardian(g);
  }
}

Record recordOf(Kind kind, int code) {
  return Record{kind, static_cast<uint8_t>(code), 0, 0, {}};
}

}  // namespace

bool OInputGuardian::start() {
  Guardian& g = guardian();
  std::lock_guard lock(g.mutex);
  return g.fd >= 0 || startGuardian(g);
}

void OInputGuardian::keyDown(int keycode) { tell(recordOf(Kind::KeyDown, keycode)); }
void OInputGuardian::keyUp(int keycode) { tell(recordOf(Kind::KeyUp, keycode)); }
void OInputGuardian::buttonDown(int button) { tell(recordOf(Kind::ButtonDown, button)); }
void OInputGuardian::buttonUp(int button) { tell(recordOf(Kind::ButtonUp, button)); }

void OInputGuardian::bound(int keycode, unsigned long keysym, const unsigned long* replaced, int levels) {
  Record record = recordOf(Kind::Bound, keycode);
  record.bound = static_cast<uint32_t>(keysym);
  record.levels = static_cast<uint16_t>(levels < 0 ? 0 : levels < kMostLevels ? levels : kMostLevels);
  for (int i = 0; i < record.levels; ++i) {
    record.replaced[i] = static_cast<uint32_t>(replaced[i]);
  }
  tell(record);
}

void OInputGuardian::putBack(int keycode) { tell(recordOf(Kind::PutBack, keycode)); }

int OInputGuardian::processId() { return static_cast<int>(guardian().runningPid.load()); }
