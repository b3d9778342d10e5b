/*
 * Starts mutter headless on a private session bus for the tests and reports whether it came up.
 * The constructor makes a runtime folder, gives it to a system user when run as root, and writes a
 * bus config. It then spawns one shell chain in a new process group under dbus-run-session and
 * waits for the bus address file, both remote desktop names and the Wayland socket. The destructor
 * ends that group and removes the folder, so error(), busAddress() and log() hold until then.
 */
#include "wayland/gnome/headless_mutter.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace {

// Added by testUser only when getpwnam finds no such user, so later root runs reuse it.
constexpr const char* kTestUser = "qn-mutter-test";

// Runs argv to its end; its exit status, or -1.
int runToEnd(std::vector<const char*> argv) {
  // posix_spawnp needs a null-terminated argv; argv is taken by value, so the caller's list is
  // untouched.
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A process ended by a signal gives -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const passwd* testUser(std::string* error) {
  if (const passwd* user = getpwnam(kTestUser)) {
    return user;
  }
  if (runToEnd({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                kTestUser}) != 0) {
    *error = std::string("cannot add the user ") + kTestUser;
    return nullptr;
  }
  const passwd* user = getpwnam(kTestUser);
  if (!user) {
    *error = std::string("the user ") + kTestUser + " was added but cannot be found";
  }
  return user;
}

bool nameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  // A failed or timed-out call (5000 ms) counts as not owned, so the polling at _start just tries
  // again.
  if (!reply) {
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

HeadlessMutter::HeadlessMutter(SessionManager sessionManager) {
  // Keeps error() non-empty on any failure, since callers test only its emptiness.
  if (!_start(sessionManager) && m_error.empty()) {
    m_error = "mutter did not start";
  }
}

bool HeadlessMutter::_start(SessionManager sessionManager) {
  // mkdtemp rewrites the XXXXXX in place, so folder holds the real path afterwards.
  char folder[] = "/tmp/qn-mutter-XXXXXX";
  if (!mkdtemp(folder)) {
    m_error = "cannot make a runtime folder";
    return false;
  }
  m_runtimeDir = folder;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  bool asRoot = uid == 0;
  if (asRoot) {
    const passwd* user = testUser(&m_error);
    if (!user) {
      return false;
    }
    uid = user->pw_uid;
    gid = user->pw_gid;
    if (chown(folder, uid, gid) != 0) {
      m_error = "cannot give the runtime folder to the test user";
      return false;
    }
  }
  // XDG_RUNTIME_DIR must be private to its owner.
  chmod(folder, 0700);

  // The session bus of the desktop, which lets this test's user in too.
  const passwd* self = getpwuid(geteuid());
  std::string config = m_runtimeDir + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <include>/usr/share/dbus-1/session.conf</include>\n"
           "  <policy context=\"default\"><allow user=\""
        << (self ? self->pw_name : "root")
        << "\"/></policy>\n"
           "</busconfig>\n";
  }
  chmod(config.c_str(), 0644);

  // The address goes to bus.tmp and is then renamed, so bus appears only once complete and the
  // read at _start never sees half a line; exec makes mutter replace the shell.
  std::string script =
      "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$XDG_RUNTIME_DIR/bus.tmp\" && "
      "mv \"$XDG_RUNTIME_DIR/bus.tmp\" \"$XDG_RUNTIME_DIR/bus\" && "
      "{ pipewire & "
      // WirePlumber, which links a screen cast's stream to its reader, ends
      // at once when PipeWire is not there yet.
      "while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.05; done; "
      + std::string(sessionManager == SessionManager::Run ? "wireplumber & " : "") +
      "exec mutter --headless --virtual-monitor 1280x1024 --wayland --no-x11; }";
  std::string home = "HOME=" + m_runtimeDir;
  std::string runtime = "XDG_RUNTIME_DIR=" + m_runtimeDir;
  std::vector<const char*> argv;
  // Only root needs runuser to drop to the test user.
  if (asRoot) {
    argv = {"runuser", "-u", kTestUser, "--"};
  }
  // env -i clears the environment, so only PATH, HOME and XDG_RUNTIME_DIR reach the session;
  // dbus-run-session adds DBUS_SESSION_BUS_ADDRESS.
  for (const char* word : {"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", home.c_str(),
                           runtime.c_str(), "dbus-run-session", "--config-file", config.c_str(),
                           "--", "sh", "-c", script.c_str()}) {
    argv.push_back(word);
  }
  argv.push_back(nullptr);

  std::string logPath = m_runtimeDir + "/mutter.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin from /dev/null, stdout and stderr both into mutter.log, which log() reads.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 makes the child a group leader with its own pid, which is why m_group is that
  // pid and kill(-m_group) reaches all it starts.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, const_cast<char**>(argv.data()),
                             environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    m_error = "cannot start mutter's session";
    return false;
  }
  m_group = pid;

  auto busFile = m_runtimeDir + "/bus";
  if (!eventually([&] { return std::filesystem::exists(busFile); })) {
    m_error = "mutter's session bus did not start";
    return false;
  }
  std::ifstream in(busFile);
  std::getline(in, m_busAddress);
  GError* failure = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      m_busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  if (!bus) {
    m_error = std::string("cannot reach mutter's session bus: ") + failure->message;
    g_error_free(failure);
    return false;
  }
  // Polled every 20 ms for up to 120 s; the socket alone is not enough, as the D-Bus services may
  // come later.
  bool serving = eventually([&] {
    return nameHasOwner(bus, "org.gnome.Mutter.RemoteDesktop") &&
           nameHasOwner(bus, "org.gnome.Mutter.ScreenCast") &&
           std::filesystem::exists(waylandDisplay());
  }, std::chrono::seconds(120), std::chrono::milliseconds(20));
  // The connection is only for this wait and is closed either way.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!serving) {
    m_error = "mutter did not offer its remote desktop";
    return false;
  }
  return true;
}

HeadlessMutter::~HeadlessMutter() {
  if (m_group > 0) {
    // A negative pid signals the whole group.
    kill(-m_group, SIGTERM);
    // mutter ends within moments; a hung one is killed.
    bool ended = eventually([&] { return waitpid(m_group, nullptr, WNOHANG) == m_group; },
                            std::chrono::seconds(20));
    if (!ended) {
      kill(-m_group, SIGKILL);
      waitpid(m_group, nullptr, 0);
    }
    // What is left of the group (PipeWire, the bus) goes too.
    kill(-m_group, SIGKILL);
  }
  if (!m_runtimeDir.empty()) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_runtimeDir, ignored);
  }
}

// Returns an empty string when the log cannot be opened.
std::string HeadlessMutter::log() const {
  std::ifstream in(m_runtimeDir + "/mutter.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
