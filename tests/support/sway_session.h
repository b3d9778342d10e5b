#pragma once
// A headless sway for the Wayland tests, started by the test itself: sway
// refuses to run as root, so it runs as a system user that the session adds
// when it is missing ("quennel-wayland"), with a runtime folder of that
// user's own. Its screen is one output of 1280 x 1024 pixels, without bar,
// borders or XWayland. Clients reach it through clientEnvironment(); the
// compositor is killed when the session goes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"

class SwaySession {
 public:
  // Why the session cannot run here (not root, so no user can be added),
  // or nothing.
  static std::optional<std::string> whyNot();

  SwaySession();
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Whether the compositor answers on its socket.
  bool started() const { return m_started; }
  std::string log() const { return m_sway ? m_sway->both() : std::string(); }

  // What a client of the session needs, as ProgramRun's changes: the
  // runtime folder, the socket's name, and no X display.
  std::vector<std::string> clientEnvironment() const;
  // A folder the session's user may read, for the files a test hands to it.
  const std::string& folder() const { return m_runtime; }

 private:
  std::string m_runtime;
  std::string m_socket;
  std::unique_ptr<ProgramRun> m_sway;
  bool m_started = false;
};
