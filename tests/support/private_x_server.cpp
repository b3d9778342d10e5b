/*
 * Spawns Xvfb with -displayfd set to a pipe's write end. The server writes the display number it
 * picked, ended by a line feed, and the constructor reads it. m_pid is what kill, pause and resume
 * act on, and 0 means there is no process.
 */
#include "support/private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PrivateXServer::PrivateXServer(const std::vector<std::string>& options) {
  int numberPipe[2] = {-1, -1};
  // Close-on-exec keeps both ends out of the child except the one duplicated below.
  if (::pipe2(numberPipe, O_CLOEXEC) != 0) {
    return;
  }
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(numberPipe[1]), "-nolisten", "tcp"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end stays open in the server (dup2 onto itself clears
  // close-on-exec); its output is not ours to read.
  posix_spawn_file_actions_adddup2(&actions, numberPipe[1], numberPipe[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  bool started = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(numberPipe[1]);
  std::string number;
  pollfd reader{numberPipe[0], POLLIN, 0};
  char c = 0;
  // Each byte waits up to 10 s; the loop stops at a line feed, end of file, an error or a timeout,
  // so "42\n" gives ":42".
  while (started && ::poll(&reader, 1, 10'000) == 1 && ::read(numberPipe[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  ::close(numberPipe[0]);
  // A failed spawn leaves pid 0, so kill, pause and resume do nothing.
  if (!started) {
    m_pid = 0;
    return;
  }
  // A server that started but sent no number keeps its pid, so the destructor still kills it,
  // while display() stays empty.
  if (!number.empty()) {
    m_display = ":" + number;
  }
}

void PrivateXServer::kill() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // waitpid reaps the child, and zeroing the pid stops a second kill from reaching a reused pid.
    m_pid = 0;
  }
}

void PrivateXServer::pause() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGSTOP);
  }
}

void PrivateXServer::resume() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGCONT);
  }
}
