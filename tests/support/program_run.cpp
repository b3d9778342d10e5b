/*
 * Spawns a program with a merged environment and sends stdout and stderr where Output asks: files
 * under m_dir, a pipe nobody reads, a pipe whose read end is closed, or an error pipe filled
 * before the start. running() reaps the child with wait4 at most once and keeps its status and
 * peak memory, which waitForExit and endingSignal then read. The destructor kills and reaps a
 * child not yet reaped and closes any read end it kept.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// "NAME" of "NAME=value", or the whole of a bare name.
std::string_view nameOf(std::string_view variable) { return variable.substr(0, variable.find('=')); }

}  // namespace

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, Output output)
    : m_output(m_dir / "output.txt"), m_errors(m_dir / "errors.txt") {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(all);

  // Each change replaces the inherited variable of the same name, and a bare name without '=' only
  // removes it: {"HOME=/tmp", "DISPLAY"} drops both inherited variables and adds HOME=/tmp.
  std::vector<std::string> changes = env;
  std::vector<char*> environment;
  for (char** variable = environ; *variable; ++variable) {
    bool changed = std::any_of(changes.begin(), changes.end(),
                               [&](const std::string& change) { return nameOf(change) == nameOf(*variable); });
    if (!changed) {
      environment.push_back(*variable);
    }
  }
  for (std::string& change : changes) {
    if (change.find('=') != std::string::npos) {
      environment.push_back(change.data());
    }
  }
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (output == Output::FullErrorPipe && ::pipe2(pipeEnds, O_CLOEXEC) == 0) {
    // The flag belongs to the pipe's end, which the program shares.
    ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    const char line[] = "filler\n";
    // Writes until the non-blocking write fails, so the program finds stderr already full.
    while (::write(pipeEnds[1], line, sizeof line - 1) > 0) {
    }
    // The read end stays open, so the program's writes see a full pipe rather than a broken one.
    m_unreadEnd = pipeEnds[0];
    posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  } else if (output != Output::File && ::pipe2(pipeEnds, O_CLOEXEC) == 0) {
    // With no reader left, the program's writes to stdout meet a broken pipe.
    if (output == Output::ClosedPipe) {
      ::close(pipeEnds[0]);
    } else {
      m_unreadEnd = pipeEnds[0];
    }
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // UnreadPipes shares the stdout pipe for stderr. FullErrorPipe already routed stderr, and if its
  // pipe failed, stderr goes to the errors file like the other modes.
  if (output == Output::UnreadPipes && pipeEnds[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  } else if (output != Output::FullErrorPipe || pipeEnds[1] < 0) {
    posix_spawn_file_actions_addopen(&actions, 2, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // posix_spawn, not posix_spawnp: the program path is used as given, with no PATH search.
  m_started = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environment.data()) == 0;
  // Only the child keeps the write end, so the pipe's state depends on the child alone.
  if (pipeEnds[1] >= 0) {
    ::close(pipeEnds[1]);
  }
  posix_spawn_file_actions_destroy(&actions);
}

ProgramRun::~ProgramRun() {
  // A stored status means the child was already reaped.
  if (m_started && !m_status) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_unreadEnd >= 0) {
    ::close(m_unreadEnd);
  }
}

bool ProgramRun::running() {
  int status = 0;
  rusage usage{};
  // After the status is stored, wait4 is not called again; any wait4 result other than the pid
  // counts as still running.
  if (m_status || ::wait4(m_pid, &status, WNOHANG, &usage) != m_pid) {
    return !m_status;
  }
  m_status = status;
  // ru_maxrss is in KiB on Linux.
  m_peakKiB = usage.ru_maxrss;
  return false;
}

std::optional<int> ProgramRun::waitForExit(std::chrono::seconds patience) {
  auto deadline = Clock::now() + patience;
  while (running() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // nullopt while the child still runs after `patience`, or when a signal ended it.
  if (!m_status || !WIFEXITED(*m_status)) {
    return std::nullopt;
  }
  return WEXITSTATUS(*m_status);
}

std::optional<int> ProgramRun::endingSignal() const {
  if (!m_status || !WIFSIGNALED(*m_status)) {
    return std::nullopt;
  }
  return WTERMSIG(*m_status);
}

void ProgramRun::signal(int number) { ::kill(m_pid, number); }

bool ProgramRun::waitForFullPipe() {
  if (m_unreadEnd < 0) {
    return false;
  }
  // F_GETPIPE_SZ is Linux's query for the pipe's capacity.
  int capacity = ::fcntl(m_unreadEnd, F_GETPIPE_SZ);
  // A write of up to a page goes in whole or not at all, so a pipe with
  // less room than that is full to it.
  constexpr int kAtomicWrite = 4096;
  return waitUntil([&] {
    int held = 0;
    // With a 65536-byte pipe, it counts as full once more than 61440 bytes are held.
    return ::ioctl(m_unreadEnd, FIONREAD, &held) == 0 && held > capacity - kAtomicWrite;
  });
}

// Polls the output every 5 ms until the text appears or kPatience runs out.
bool ProgramRun::waitForOutput(const std::string& text) const {
  auto deadline = Clock::now() + kPatience;
  while (output().find(text) == std::string::npos) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
