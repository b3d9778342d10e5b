#include "scripts/script_lua/lua_children.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "common/posix_utils.h"
#include "file/posix_fd.h"
#include "process/child_waiter.h"
#include "process/command_groups.h"
#include "process/terminal_foreground.h"
#include "process/spawn_setup.h"
#include "scripts/script_lua/script_lua.h"

extern char** environ;

namespace {

constexpr const char* kShell = "/bin/sh";
// How often a wait for a command looks at the cancel event: an abort ends
// the command well within a second, while a long command costs nothing to
// watch.
constexpr int kCancelPollMs = 10;
constexpr std::chrono::milliseconds kCancelPoll{kCancelPollMs};
// How long an ended command's group may take to go after SIGTERM before it
// gets SIGKILL.
constexpr auto kTermGrace = std::chrono::milliseconds(200);
// How long a chunk whose command took the Ctrl+C waits for the abort that
// the key asks for.
constexpr auto kInterruptPatience = std::chrono::seconds(1);

// Ends the command's whole group: the shell and whatever it started that
// stayed in the group. The child itself is not collected here, so the
// group's id stays its own.
void endGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  // A stopped group takes the SIGTERM only once it goes on.
  ::kill(-pid, SIGCONT);
  OChildWaiter(pid).waitFor(kTermGrace);
  // Also when the shell went at once: what it started may ignore SIGTERM.
  ::kill(-pid, SIGKILL);
}

// Whether the child has stopped since this was last asked.
bool hasStopped(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == pid;
}

// Waits for the child and collects it; a cancel of the run ends its group
// first. A child that was lent the terminal and stops (Ctrl+Z) stops the
// program with it. The wait status.
int waitForChild(OLuaScript& script, pid_t pid, bool lentTerminal) {
  OChildWaiter waiter(pid);
  while (!waiter.waitFor(kCancelPoll)) {
    if (script.isCancelled()) {
      endGroup(pid);
      break;
    }
    if (lentTerminal && hasStopped(pid)) {
      OTerminalForeground::stopWithCommand(pid);
    }
  }
  bool heldTerminal = OTerminalForeground::takeBack(pid);
  OCommandGroups::remove(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  if (OTerminalForeground::passOnInterrupt(heldTerminal, status)) {
    // The run's abort follows; the chunk stops with it rather than going on
    // with the command's result.
    auto deadline = std::chrono::steady_clock::now() + kInterruptPatience;
    while (!script.isCancelled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kCancelPoll);
    }
  }
  return status;
}

// One shell command, in a process group of its own so that an abort can
// end everything it started.
class ShellSpawn : public OSpawnSetup {
 public:
  ShellSpawn() : OSpawnSetup(Group::Own) {}

  // `pipeEnd` becomes the child's descriptor `as` when it is not -1;
  // `lentTerminal` tells whether the command has the terminal.
  // Errno is set on failure.
  bool start(const char* command, int pipeEnd, int as, pid_t& pid, bool& lentTerminal) {
    bool ok = ready();
    if (ok && pipeEnd >= 0) {
      ok = posix_spawn_file_actions_adddup2(actions(), pipeEnd, as) == 0;
    }
    bool lendsTerminal = ok && OTerminalForeground::prepareStart(actions());
    ok = ok && closeTheRest();
    if (!ok) {
      errno = ENOMEM;
      return false;
    }
    char shell[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command), nullptr};
    int error = posix_spawn(&pid, kShell, actions(), attributes(), argv, environ);
    if (error != 0) {
      errno = error;
      return false;
    }
    OCommandGroups::add(pid);
    if (lendsTerminal) {
      OTerminalForeground::started(pid);
    }
    lentTerminal = lendsTerminal;
    return true;
  }
};

// Lua's results of a command: true or nil, "exit" or "signal", the code;
// a command that could not start gives nil, the system's text and errno.
int pushCommandResult(lua_State* state, int status, int startError) {
  if (startError != 0) {
    errno = startError;
    return luaL_fileresult(state, 0, nullptr);
  }
  if (status == -1) {
    errno = ECHILD;
    return luaL_fileresult(state, 0, nullptr);
  }
  const char* what = "exit";
  int code = status;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    code = WTERMSIG(status);
    what = "signal";
  }
  if (what[0] == 'e' && code == 0) {
    lua_pushboolean(state, 1);
  } else {
    luaL_pushfail(state);
  }
  lua_pushstring(state, what);
  lua_pushinteger(state, code);
  return 3;
}

// A command that the run's cancel ended is no result to hand back: the
// chunk stops as it would at its next instruction.
void stopWhenCancelled(lua_State* state, OLuaScript& script) {
  if (script.isCancelled()) {
    luaL_error(state, "Process cancelled");
  }
}

int executeCommand(lua_State* state) {
  const char* command = luaL_optstring(state, 1, nullptr);
  OLuaScript& script = OLuaScript::of(state);
  if (!command) {
    lua_pushboolean(state, access(kShell, X_OK) == 0);
    return 1;
  }
  stopWhenCancelled(state, script);
  pid_t pid = 0;
  bool lentTerminal = false;
  if (!ShellSpawn().start(command, -1, -1, pid, lentTerminal)) {
    int error = errno;
    return pushCommandResult(state, -1, error);
  }
  int status = waitForChild(script, pid, lentTerminal);
  stopWhenCancelled(state, script);
  return pushCommandResult(state, status, 0);
}

int refuseExit(lua_State* state) { return luaL_error(state, "os.exit is not available in a macro"); }

// ---------------------------------------------------------------------------
// io.popen

// The pipe behind a command's Lua file. Reads and writes wait on the pipe
// in short slices, so that a cancel ends the command even while the chunk
// waits for its output; a command so ended closes its end, and the file
// then reads as ended or failed.
struct PipeCookie {
  int fd;
  pid_t pid;
  OLuaScript* script;
  bool lentTerminal;
};

// Waits until the pipe is ready for `events`; false once the run is
// cancelled, with the command's group ended.
bool waitForPipe(PipeCookie& pipe, short events) {
  for (;;) {
    if (pipe.script->isCancelled()) {
      endGroup(pipe.pid);
      errno = ECANCELED;
      return false;
    }
    if (pipe.lentTerminal && hasStopped(pipe.pid)) {
      OTerminalForeground::stopWithCommand(pipe.pid);
    }
    pollfd entry{pipe.fd, events, 0};
    int ready = poll(&entry, 1, kCancelPollMs);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

// This program's end of the pipe does not block (startPiped): a pipe that
// is ready for writing may have room for less than the stdio buffer holds,
// and a blocking write would then wait for the command unwatched.
ssize_t readPipe(void* cookie, char* buffer, size_t size) {
  auto& pipe = *static_cast<PipeCookie*>(cookie);
  for (;;) {
    if (!waitForPipe(pipe, POLLIN)) {
      return -1;
    }
    ssize_t count = ::read(pipe.fd, buffer, size);
    if (count >= 0 || (errno != EINTR && errno != EAGAIN)) {
      return count;
    }
  }
}

// glibc takes a count short of `size` for an error, and must never get a
// negative one: the whole buffer goes, in as many writes as the pipe's
// room needs, unless the run is cancelled or the command stops reading.
ssize_t writePipe(void* cookie, const char* buffer, size_t size) {
  auto& pipe = *static_cast<PipeCookie*>(cookie);
  size_t written = 0;
  while (written < size) {
    if (!waitForPipe(pipe, POLLOUT)) {
      break;
    }
    ssize_t count = ::write(pipe.fd, buffer + written, size - written);
    if (count >= 0) {
      written += static_cast<size_t>(count);
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  return static_cast<ssize_t>(written);
}

int closePipe(void* cookie) {
  auto* pipe = static_cast<PipeCookie*>(cookie);
  int result = ::close(pipe->fd);
  delete pipe;
  return result;
}

// Lua's file object with the command beside it: Lua reads only the stream
// at its start.
struct CommandStream {
  luaL_Stream stream;
  pid_t pid;
  bool lentTerminal;
};

// The file's close: the pipe first, so that a command that reads its input
// to the end can end, then the command itself.
int closeCommandStream(lua_State* state) {
  auto* command = static_cast<CommandStream*>(luaL_checkudata(state, 1, LUA_FILEHANDLE));
  std::fclose(command->stream.f);
  command->stream.f = nullptr;
  OLuaScript& script = OLuaScript::of(state);
  int status = waitForChild(script, command->pid, command->lentTerminal);
  stopWhenCancelled(state, script);
  return pushCommandResult(state, status, 0);
}

// Starts the command with the pipe as its output (reading) or input; the
// file of this program's end, or null with errno set.
FILE* startPiped(OLuaScript& script, const char* command, bool reading, pid_t& pid, bool& lentTerminal) {
  // A command that stops reading must give this program EPIPE, not end it.
  OPosixUtils::ignoreBrokenPipes();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return nullptr;
  }
  OPosixFd readEnd(ends[0]);
  OPosixFd writeEnd(ends[1]);
  OPosixFd& childEnd = reading ? writeEnd : readEnd;
  OPosixFd& ownEnd = reading ? readEnd : writeEnd;
  if (!ShellSpawn().start(command, childEnd.get(), reading ? STDOUT_FILENO : STDIN_FILENO, pid, lentTerminal)) {
    return nullptr;
  }
  childEnd.reset();
  // Nobody will see what the command does: it must not run on, nor be
  // waited for. Null, with errno kept.
  auto abandon = [&]() -> FILE* {
    int error = errno;
    ownEnd.reset();
    endGroup(pid);
    waitForChild(script, pid, false);
    errno = error;
    return nullptr;
  };
  // Only this end: the command gets the blocking pipe that it expects.
  int flags = fcntl(ownEnd.get(), F_GETFL);
  if (flags < 0 || fcntl(ownEnd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return abandon();
  }
  auto cookie = std::make_unique<PipeCookie>(PipeCookie{ownEnd.get(), pid, &script, lentTerminal});
  cookie_io_functions_t functions{reading ? readPipe : nullptr, reading ? nullptr : writePipe, nullptr, closePipe};
  FILE* file = fopencookie(cookie.get(), reading ? "r" : "w", functions);
  if (!file) {
    return abandon();
  }
  cookie.release();  // closePipe's now
  ownEnd.release();
  return file;
}

// No object with a destructor may live in the Lua functions where they can
// raise an error: Lua leaves them with a long jump.
int openCommand(lua_State* state) {
  const char* command = luaL_checkstring(state, 1);
  const char* mode = luaL_optstring(state, 2, "r");
  auto* stream = static_cast<CommandStream*>(lua_newuserdatauv(state, sizeof(CommandStream), 0));
  stream->stream.f = nullptr;
  stream->stream.closef = nullptr;  // a closed file until the command runs
  stream->pid = 0;
  stream->lentTerminal = false;
  luaL_setmetatable(state, LUA_FILEHANDLE);
  bool reading = mode[0] == 'r';
  luaL_argcheck(state, (reading || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
  OLuaScript& script = OLuaScript::of(state);
  stopWhenCancelled(state, script);
  pid_t pid = 0;
  bool lentTerminal = false;
  FILE* file = startPiped(script, command, reading, pid, lentTerminal);
  if (!file) {
    return luaL_fileresult(state, 0, command);
  }
  stream->stream.f = file;
  stream->stream.closef = closeCommandStream;
  stream->pid = pid;
  stream->lentTerminal = lentTerminal;
  return 1;
}

void replace(lua_State* state, const char* library, const char* name, lua_CFunction function) {
  if (lua_getglobal(state, library) == LUA_TTABLE) {
    lua_pushcfunction(state, function);
    lua_setfield(state, -2, name);
  }
  lua_pop(state, 1);
}

}  // namespace

void OLuaChildren::install(lua_State* state) {
  replace(state, "os", "execute", executeCommand);
  replace(state, "os", "exit", refuseExit);
  replace(state, "io", "popen", openCommand);
}
