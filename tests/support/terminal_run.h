#pragma once
// A program on a terminal of its own, as a person starts it from a shell,
// and a shell's job control driven as a person types.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_run.h"

extern char** environ;

// The program on a terminal of its own, a pseudo-terminal whose other side
// the test holds, as a person starts it from a shell: it leads a session
// with that controlling terminal, in the terminal's foreground.
class TerminalRun {
 public:
  using Clock = std::chrono::steady_clock;

  // `program` may be a shell, which then runs the program as a person types.
  TerminalRun(const std::vector<std::string>& args, const std::string& program) {
    m_terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_terminal < 0 || grantpt(m_terminal) != 0 || unlockpt(m_terminal) != 0) {
      return;
    }
    std::string side = ptsname(m_terminal);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened after the new session starts, it becomes the controlling one.
    posix_spawn_file_actions_addopen(&actions, 0, side.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    m_started = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TerminalRun() {
    if (m_started && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_terminal >= 0) {
      ::close(m_terminal);
    }
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return m_started; }
  pid_t pid() const { return m_pid; }
  void type(const std::string& keys) { EXPECT_EQ(::write(m_terminal, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Waits until some group other than the program's has the terminal's
  // foreground.
  bool waitForAnotherForeground() {
    auto deadline = Clock::now() + ProgramRun::kPatience;
    while (tcgetpgrp(m_terminal) == m_pid) {
      if (Clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The process group in the terminal's foreground.
  pid_t foreground() const { return tcgetpgrp(m_terminal); }
  // Reads what the terminal shows within a moment, so that a writer to it
  // never waits for room.
  void readAMoment() { readSome(); }
  // Reads what the terminal shows until it has shown `text`; false when
  // the patience ran out first.
  bool waitForShown(const std::string& text) {
    auto deadline = Clock::now() + ProgramRun::kPatience;
    while (m_shown.find(text) == std::string::npos) {
      if (Clock::now() > deadline || !readSome()) {
        return false;
      }
    }
    return true;
  }
  // What the terminal showed until every process that had it open has gone
  // (or the patience ran out): the program, the commands and what they
  // started.
  std::string readToEnd() {
    auto deadline = Clock::now() + ProgramRun::kPatience;
    while (Clock::now() < deadline && readSome()) {
    }
    return m_shown;
  }
  bool allGone() const { return m_allGone; }

  std::optional<int> waitForExit() {
    auto deadline = Clock::now() + ProgramRun::kPatience;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
      if (Clock::now() > deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_status = status;
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  }

 private:
  // Reads what the terminal shows within 50 ms into m_shown; false once
  // nobody has it open any more.
  bool readSome() {
    pollfd entry{m_terminal, POLLIN, 0};
    if (poll(&entry, 1, 50) <= 0) {
      return true;
    }
    char buffer[512];
    ssize_t count = ::read(m_terminal, buffer, sizeof buffer);
    if (count <= 0) {
      m_allGone = true;  // EIO: nobody has the terminal open any more
      return false;
    }
    m_shown.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  int m_terminal = -1;
  std::string m_shown;
  pid_t m_pid = 0;
  bool m_started = false;
  bool m_allGone = false;
  std::optional<int> m_status;
};

// Waits, reading what the terminal shows meanwhile, until `done` holds;
// false when the patience ran out first.
template <class Condition>
bool waitWhileShowing(TerminalRun& terminal, Condition done) {
  auto deadline = TerminalRun::Clock::now() + ProgramRun::kPatience;
  while (!done()) {
    if (TerminalRun::Clock::now() > deadline) {
      return false;
    }
    terminal.readAMoment();
  }
  return true;
}
