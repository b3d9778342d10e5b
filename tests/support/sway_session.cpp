/*
 * A headless sway is started under setpriv as a system user, which is added with useradd when
 * missing. It runs in a fresh runtime folder that the user owns, and the constructor then waits
 * until the compositor's socket appears there. whyNot checks the two things the constructor relies
 * on, root and /usr/bin/sway. Any step that fails leaves m_started false. The destructor ends sway
 * through ProgramRun before it removes the folder.
 */
#include "support/sway_session.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr const char* kUser = "quennel-wayland";

// Only a missing user is added; the lookup is repeated afterwards to get the new user's entry.
const passwd* sessionUser() {
  if (const passwd* user = getpwnam(kUser)) {
    return user;
  }
  std::string add = std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kUser +
                    " >/dev/null 2>&1";
  // A nonzero status, from useradd or from a shell that cannot run it, gives nullptr and leaves
  // the session unstarted.
  if (std::system(add.c_str()) != 0) {
    return nullptr;
  }
  return getpwnam(kUser);
}

}  // namespace

std::optional<std::string> SwaySession::whyNot() {
  if (geteuid() != 0) {
    return "the headless compositor runs as a user that only root can add and switch to";
  }
  if (!std::filesystem::exists("/usr/bin/sway")) {
    return "sway is not installed (scripts/setup installs it)";
  }
  return std::nullopt;
}

SwaySession::SwaySession() {
  const passwd* user = sessionUser();
  if (!user) {
    return;
  }
  // mkdtemp replaces the XXXXXX in place, so folder then holds the created path.
  char folder[] = "/tmp/quennel-wayland-XXXXXX";
  if (!mkdtemp(folder)) {
    return;
  }
  // This is set before chown, so the destructor removes the folder even when a later step fails.
  m_runtime = folder;
  if (chown(folder, user->pw_uid, user->pw_gid) != 0 || chmod(folder, 0700) != 0) {
    return;
  }
  std::string config = m_runtime + "/sway.conf";
  std::ofstream(config) << "output HEADLESS-1 mode 1280x1024 position 0 0\n"
                           "default_border none\n"
                           "xwayland disable\n";
  // setpriv switches to the user's uid and gid and drops the supplementary groups before it runs
  // sway with the configuration.
  std::vector<std::string> args = {"--reuid=" + std::to_string(user->pw_uid),
                                   "--regid=" + std::to_string(user->pw_gid),
                                   "--clear-groups",
                                   "/usr/bin/sway",
                                   "-c",
                                   config};
  // The bare DISPLAY, WAYLAND_DISPLAY and SWAYSOCK are removed from the inherited environment, so
  // sway sees none of the test's own display or socket variables.
  m_sway = std::make_unique<ProgramRun>("/usr/bin/setpriv", args,
                                        std::vector<std::string>{"XDG_RUNTIME_DIR=" + m_runtime,
                                                                 "HOME=" + m_runtime,
                                                                 "WLR_BACKENDS=headless",
                                                                 "WLR_RENDERER=pixman",
                                                                 "WLR_LIBINPUT_NO_DEVICES=1",
                                                                 "DISPLAY",
                                                                 "WAYLAND_DISPLAY",
                                                                 "SWAYSOCK"});
  // Its socket is the first "wayland-N" in the runtime folder.
  m_started = m_sway->started() && m_sway->waitUntil([&] {
    for (const auto& entry : std::filesystem::directory_iterator(m_runtime)) {
      std::string name = entry.path().filename().string();
      // The folder also holds wayland-N.lock files, so only an actual socket counts.
      if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) {
        m_socket = name;
        return true;
      }
    }
    return false;
  });
}

SwaySession::~SwaySession() {
  m_sway.reset();
  if (!m_runtime.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_runtime, ignored);
  }
}

// The bare "DISPLAY" removes that variable from the client's environment.
std::vector<std::string> SwaySession::clientEnvironment() const {
  return {"XDG_RUNTIME_DIR=" + m_runtime, "WAYLAND_DISPLAY=" + m_socket, "DISPLAY", "GDK_BACKEND=wayland"};
}
