#pragma once
// An Xvfb of a test's own on a free display number, killed when the holder
// goes. Nothing of the test process stays connected to it, so killing it
// never takes the test's own connections along.

#include <sys/types.h>

#include <string>
#include <vector>

class PrivateXServer {
 public:
  // `options` come after the display number and "-nolisten tcp": the
  // screen, extensions, what to do when the last client goes.
  explicit PrivateXServer(const std::vector<std::string>& options);
  ~PrivateXServer() { kill(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":<number>", empty when the server did not start.
  const std::string& display() const { return m_display; }

  // Dies as a crashed server does, without a word to its clients.
  void kill();
  // Stops answering, as a server stopped with SIGSTOP: its clients' requests
  // and new connections wait. kill still ends it.
  void pause();
  // Answers again after pause.
  void resume();

 private:
  pid_t m_pid = 0;
  std::string m_display;
};
