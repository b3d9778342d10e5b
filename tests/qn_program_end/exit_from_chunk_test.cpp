// An exit() that a C function of a chunk calls on a Lua thread that was
// left behind (lowest priority: SCHED_IDLE, nice 19) ends the program at the
// program's own priority, naming the block of that chunk. The program runs
// as an unprivileged user, who may not raise a thread's priority again: as
// root, the thread could simply take its priority back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The thread of `pid` that waits in a write to standard error, or 0.
pid_t writerToStandardError(pid_t pid) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string call = readFileOrMissing(entry.path() / "syscall");
    // write(2, ...) or writev(2, ...): the call's number, then its first
    // argument.
    if (call.starts_with("1 0x2 ") || call.starts_with("20 0x2 ")) {
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
  }
  return 0;
}

// Reads what is there now, without waiting.
std::string readAvailable(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

struct EndSeen {
  int policy;
  int nice;
  std::string line;
  int status;
};

// One run of the helper with its standard error end in a full pipe, so that
// the line of the end waits on the thread that writes it: the helper is
// stopped once that thread is seen, and the thread's priority read. Nothing
// when the run ended before the look caught it.
std::optional<EndSeen> runToItsEnd() {
  TempDir dir;
  // The helper gives up root.
  chmod(dir.path().c_str(), 0777);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "pipe2: " << errno;
    return std::nullopt;
  }
  std::string filler(65536, '.');
  std::size_t filled = 0;
  for (ssize_t put; (put = ::write(ends[1], filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(put);
  }
  // The helper's writes must wait, not fail.
  fcntl(ends[1], F_SETFL, 0);
  std::vector<std::string> words{QN_EXIT_HELPER, dir.path()};
  std::vector<char*> argv = argvOf(words);
  std::vector<char*> environment;
  for (char** variable = environ; *variable; ++variable) {
    if (!std::string_view(*variable).starts_with("DISPLAY=")) {
      environment.push_back(*variable);
    }
  }
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return std::nullopt;
  }
  EndSeen seen{-1, -1, "", -1};
  bool caught = false;
  auto deadline = Clock::now() + ProgramRun::kPatience;
  while (Clock::now() < deadline) {
    if (pid_t writer = writerToStandardError(pid)) {
      ::kill(pid, SIGSTOP);
      seen.policy = sched_getscheduler(writer);
      errno = 0;
      seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(writer));
      caught = true;
      break;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      seen.status = status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (caught) {
    std::string text = readAvailable(ends[0]);
    ::kill(pid, SIGCONT);
    fcntl(ends[0], F_SETFL, 0);
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    seen.line = text.substr(std::min(filled, text.size()));
    ::waitpid(pid, &seen.status, 0);
  } else if (seen.status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the helper did not end";
  }
  ::close(ends[0]);
  if (!caught) {
    return std::nullopt;
  }
  return seen;
}

}  // namespace

TEST(ProgramEnd, AnExitFromAChunkLeftBehindEndsAtNormalPriorityNamingItsBlock) {
  // The look may come too late on a busy machine (the line has 200 ms).
  std::optional<EndSeen> seen;
  for (int attempt = 0; attempt < 3 && !seen && !HasFailure(); ++attempt) {
    seen = runToItsEnd();
  }
  ASSERT_TRUE(seen) << "the end's line was never seen waiting";
  std::printf("the end's line: policy %d, nice %d\n", seen->policy, seen->nice);
  // The helper's own priority is this process's.
  EXPECT_EQ(seen->policy, sched_getscheduler(0));
  EXPECT_EQ(seen->nice, getpriority(PRIO_PROCESS, 0));
  EXPECT_NE(seen->line.find("Fail (block 2): A C function of the Lua chunk ended the program"), std::string::npos)
      << seen->line;
  EXPECT_TRUE(WIFEXITED(seen->status) && WEXITSTATUS(seen->status) == 1) << seen->status;
}
