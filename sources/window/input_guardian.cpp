#include "window/input_guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/posix_utils.h"
#include "process/child_reaper.h"
#include "process/spawn_setup.h"
#include "window/held_input.h"

extern char** environ;

namespace {

using namespace OInputGuardianWire;
using Clock = std::chrono::steady_clock;

constexpr const char* kExecutableName = "quennel-guardian";

// A guardian that dies as it starts (a broken executable) is started anew
// no more often than this.
constexpr auto kRestartSpacing = std::chrono::milliseconds(200);

// The program's end of the link. Its fields are under OHeldInput's lock,
// but for the atomics, which the watch thread reads.
struct Link {
  int fd = -1;
  pid_t pid = 0;
  uint64_t generation = 0;
  Clock::time_point lastStart{};
  std::atomic<pid_t> runningPid{0};
  // What the watch thread watches: the socket of this generation, and
  // whether it waits for room in it.
  std::atomic<int> watchedFd{-1};
  std::atomic<uint64_t> watchedGeneration{0};
  std::atomic<bool> wantsRoom{false};
  std::atomic<Clock::rep> watchedStart{0};
  int wake = -1;  // an eventfd: what is watched has changed
  bool watching = false;
};

Link& link() {
  static Link& instance = *new Link;
  return instance;
}

void wakeWatch(Link& l) {
  if (l.wake >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(l.wake, &one, sizeof one);
  }
}

// The watch thread: a guardian whose socket hangs up has died (it never
// writes), and one that had no room takes records again once the socket is
// writable.
void watch() {
  Link& l = link();
  for (;;) {
    int fd = l.watchedFd.load();
    uint64_t generation = l.watchedGeneration.load();
    bool wantsRoom = l.wantsRoom.load();
    pollfd entries[2] = {{fd, static_cast<short>(POLLIN | (wantsRoom ? POLLOUT : 0)), 0}, {l.wake, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      continue;  // EINTR
    }
    if (entries[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(l.wake, &count, sizeof count);
      continue;
    }
    if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      auto started = Clock::time_point(Clock::duration(l.watchedStart.load()));
      std::this_thread::sleep_until(started + kRestartSpacing);
      OHeldInput::guardianGone(generation);
      continue;
    }
    if (entries[0].revents & POLLOUT) {
      l.wantsRoom.store(false);
      OHeldInput::guardianHasRoom();
    }
  }
}

bool startWatch(Link& l) {
  if (l.watching) {
    return true;
  }
  l.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l.wake < 0) {
    OLOG_ERROR("Cannot watch the input guardian: %s", OPosixUtils::errorText(errno).c_str());
    return false;
  }
  try {
    // Lives as long as the program, as the guardian does.
    std::thread(watch).detach();
  } catch (const std::system_error& failure) {
    OLOG_ERROR("Cannot watch the input guardian: %s", failure.what());
    return false;
  }
  l.watching = true;
  return true;
}

bool spawnGuardian(Link& l, const std::string& path, std::string* whyNot) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    *whyNot = "its socket cannot be made: " + OPosixUtils::errorText(errno);
    return false;
  }
  OSpawnSetup setup(OSpawnSetup::Group::OwnSession);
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
    *whyNot = "it cannot start: " + OPosixUtils::errorText(failed);
    ::close(ends[0]);
    return false;
  }
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  l.fd = ends[0];
  l.pid = pid;
  l.generation++;
  l.lastStart = Clock::now();
  l.runningPid.store(pid);
  l.wantsRoom.store(false);
  l.watchedStart.store(l.lastStart.time_since_epoch().count());
  l.watchedGeneration.store(l.generation);
  l.watchedFd.store(l.fd);
  wakeWatch(l);
  return true;
}

}  // namespace

std::string OInputGuardian::expectedPath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
    return kExecutableName;
  }
  std::string path(buffer, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + kExecutableName;
}

bool OInputGuardian::running() { return link().fd >= 0; }

bool OInputGuardian::ensureRunning(std::string* whyNot) {
  Link& l = link();
  if (l.fd >= 0) {
    return true;
  }
  std::string ignored;
  std::string& why = whyNot ? *whyNot : ignored;
  std::string path = expectedPath();
  if (::access(path.c_str(), X_OK) != 0) {
    why = "there is no input guardian at " + path + " (" + OPosixUtils::errorText(errno) + ")";
    return false;
  }
  if (!startWatch(l)) {
    why = "its watch cannot start";
    return false;
  }
  if (!spawnGuardian(l, path, &why)) {
    why = "the input guardian " + path + ": " + why;
    return false;
  }
  return true;
}

OInputGuardian::Sent OInputGuardian::send(const Record& record) {
  Link& l = link();
  if (l.fd < 0) {
    return Sent::Gone;
  }
  for (;;) {
    if (::send(l.fd, &record, sizeOf(record), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
      return Sent::Yes;
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? Sent::NoRoom : Sent::Gone;
  }
}

void OInputGuardian::askForRoom() {
  Link& l = link();
  l.wantsRoom.store(true);
  wakeWatch(l);
}

void OInputGuardian::forget() {
  Link& l = link();
  if (l.fd < 0) {
    return;
  }
  l.watchedFd.store(-1);
  wakeWatch(l);
  ::close(l.fd);
  OChildReaper::instance().adopt(l.pid);
  l.fd = -1;
  l.pid = 0;
  l.runningPid.store(0);
}

uint64_t OInputGuardian::generation() { return link().generation; }

int OInputGuardian::processId() { return static_cast<int>(link().runningPid.load()); }
