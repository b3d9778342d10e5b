#pragma once
// GNOME's compositor for tests: mutter headless on a virtual monitor of
// 1280 x 1024, with a session bus, PipeWire and WirePlumber of its own.
// Mutter, like the desktop, runs as an ordinary user: a test run as root
// adds the user "qn-mutter-test" once and starts everything as it; the
// private bus also lets the test's own user in, so that the test process
// talks to GNOME directly.
//
// Everything started runs in one process group, ended with the holder.

#include <sys/types.h>

#include <string>

class HeadlessMutter {
 public:
  // WirePlumber links a screen cast's stream to its reader; a desktop
  // without it casts to nobody.
  enum class SessionManager { Run, Leave };

  explicit HeadlessMutter(SessionManager sessionManager = SessionManager::Run);
  ~HeadlessMutter();
  HeadlessMutter(const HeadlessMutter&) = delete;
  HeadlessMutter& operator=(const HeadlessMutter&) = delete;

  // Empty when mutter serves its remote desktop and screen cast; else why not.
  const std::string& error() const { return m_error; }
  const std::string& busAddress() const { return m_busAddress; }
  // The compositor's socket, a full path as WAYLAND_DISPLAY takes it.
  std::string waylandDisplay() const { return m_runtimeDir + "/wayland-0"; }
  const std::string& runtimeDir() const { return m_runtimeDir; }
  // What mutter and its company wrote so far, for a failure's message.
  std::string log() const;

 private:
  bool _start(SessionManager sessionManager);

  std::string m_runtimeDir;
  std::string m_busAddress;
  std::string m_error;
  pid_t m_group = -1;
};
