#include "qn_program_end/program_end.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/console_output.h"
#include "common/log.h"
#include "common/posix_utils.h"
#include "common/program_ending.h"
#include "common/program_start.h"
#include "process/command_groups.h"
#include "process/terminal_foreground.h"
#include "qn_appdata/echo.h"
#include "scripts/script_lua/lua_thread.h"
#include "window/input.h"
#include "window/held_input.h"

namespace {

// ---------------------------------------------------------------------------
// Ending at once

// How long letting go of the held keys and buttons, and then the line that
// says so, may hold an end at once: an X server that does not answer keeps
// a new connection waiting for ever, and so does a standard error that
// nobody reads once its pipe is full.
constexpr auto kLetGoLimit = std::chrono::milliseconds(500);
constexpr auto kSayLimit = std::chrono::milliseconds(200);

// How long the end of a stopped run waits for the lines still to be
// written, and how often an unstopped one looks for a signal meanwhile.
constexpr auto kOutputAfterSignal = std::chrono::milliseconds(200);
constexpr int kSignalLookMs = 20;

// How long the first signal leaves the run to end the ordinary way. A run
// still there by then waits for something that may never come, most often
// an X server that does not answer (stopped, or behind a stalled ssh link:
// letting go of a key, or closing a connection, waits for its reply), and
// a service manager sends one signal only: the program then ends at once,
// as for a second signal. With what letting go and the last line may take
// then, the program is gone within 2 s of the signal.
constexpr auto kOrdinaryEndLimit = std::chrono::milliseconds(1000);

// Runs `work` on a thread of its own and waits for it up to `limit`;
// whether it finished. Work that has not is left running: the program
// ends under it.
bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> work) {
  struct Finish {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;  // guarded by mutex
  };
  auto finish = std::make_shared<Finish>();
  try {
    std::thread([finish, work = std::move(work)] {
      work();
      {
        std::lock_guard lock(finish->mutex);
        finish->done = true;
      }
      finish->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(finish->mutex);
  return finish->changed.wait_for(lock, limit, [&] { return finish->done; });
}

// What letting go came to when the display did not answer in time.
constexpr int kNotAnswered = -2;

// Who ends the program: nobody yet, the main thread the ordinary way once
// the run has ended, or a thread that ends it at once. The first to claim
// it does; the other keeps out of its way.
enum class EndOwner { Nobody, Ordinary, AtOnce };
std::atomic<EndOwner> g_endOwner{EndOwner::Nobody};
static_assert(std::atomic<EndOwner>::is_always_lock_free);

// Why an end at once comes, and so what it does when another end is under
// way: a signal's end gives way to any end already under way (the ordinary
// end, which is bounded once a signal came); an exit's end gives way only
// to another end at once, as the exit itself would otherwise run the exit
// handlers under the ordinary end.
enum class EndAtOnceFor { Signal, Exit };

// Whether this thread is to end the program at once.
bool claimEndAtOnce(EndAtOnceFor why) {
  EndOwner owner = EndOwner::Nobody;
  if (g_endOwner.compare_exchange_strong(owner, EndOwner::AtOnce)) {
    return true;
  }
  if (why == EndAtOnceFor::Exit && owner == EndOwner::Ordinary) {
    return g_endOwner.compare_exchange_strong(owner, EndOwner::AtOnce);
  }
  return false;
}

// Ends the program with `status` from a thread that nothing else holds: the
// runs stop acting first, the commands' groups go next (a kill waits for
// nobody), then what the runs hold is let go of, and `say` writes the line
// about it with the number released (-1: no display; kNotAnswered: it did
// not answer in time). The guardian lets go of it again once the program
// is gone, also what this could not. Only the end's owner gets past the
// start (claimEndAtOnce).
[[noreturn]] void endAtOnce(int status, std::function<void(int released)> say) {
  OProgramEnding::begin();
  OCommandGroups::endAll();
  auto released = std::make_shared<std::atomic<int>>(kNotAnswered);
  finishesWithin(kLetGoLimit, [released] {
    released->store(OInput::letGoOfEverything());
    OInput::putBackTemporaryKeys();
  });
  finishesWithin(kSayLimit, [released, say = std::move(say)] {
    say(released->load());
    // The line, and the lines before it, go out through the output's
    // writers, which may not have written them yet.
    OConsoleOutput::waitWritten(OConsoleOutput::Clock::now() + kSayLimit);
  });
  _exit(status);
}

// ---------------------------------------------------------------------------
// A console run's signals

// The signal that asked a console run to stop, 0 while none has. Any thread
// may take the signal, so the flag is a lock-free atomic, which a handler may
// write.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The write end of the pipe through which the handler tells the watcher
// thread of every signal; -1 while no console run watches. It does not
// block: a handler must never wait, and a byte for a watcher that already
// ends the program tells nothing.
std::atomic<int> g_signalPipe{-1};

void onStopSignal(int signal) {
  int saved = errno;
  int expected = 0;
  g_stopSignal.compare_exchange_strong(expected, signal);
  unsigned char byte = static_cast<unsigned char>(signal);
  if (int fd = g_signalPipe.load(); fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// SIGTSTP only asks the watcher for the stop, which lets go of the keys
// first; it ends nothing.
void onTerminalStop(int) {
  int saved = errno;
  unsigned char byte = SIGTSTP;
  if (int fd = g_signalPipe.load(); fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// The stop waits for the X server, which may not answer: the watcher must
// stay free for the signals that end the run.
void stopTheRunForAWhile() {
  try {
    std::thread(OTerminalForeground::stopAsAJob,
                OTerminalForeground::StopHandlers{&OInput::letGoForAWhile, &OInput::pressAgain})
        .detach();
  } catch (const std::system_error& failure) {
    OLOG_ERROR("Cannot stop the run: %s", failure.what());
  }
}

// Why the keys and buttons held could not be let go of, or null when they
// could (or none were held).
const char* whyNotLetGo(int released) {
  if (released == kNotAnswered) {
    return OHeldInput::guardianProcessId() != 0
               ? "the X display did not answer: the keys and buttons held are let go of once it answers again"
               : "the X display did not answer, so the keys and buttons held are not let go of";
  }
  if (released < 0) {
    return "the X display cannot be reached, so the keys and buttons held are not let go of";
  }
  return nullptr;
}

void sayAfterSecondSignal(int released) {
  if (const char* why = whyNotLetGo(released)) {
    OLOG_NOTICE("A second signal: the program ends at once; %s", why);
  } else if (released > 0) {
    OLOG_NOTICE("A second signal: the program ends at once, letting go of %d held keys and buttons", released);
  } else {
    OLOG_NOTICE("A second signal: the program ends at once");
  }
}

void sayAfterUnendedRun(int released) {
  auto limit = static_cast<long long>(kOrdinaryEndLimit.count());
  if (const char* why = whyNotLetGo(released)) {
    OLOG_NOTICE("The run did not end within %lld ms of the signal: the program ends at once; %s", limit, why);
  } else {
    OLOG_NOTICE("The run did not end within %lld ms of the signal: the program ends at once, letting go of %d "
                "held keys and buttons",
                limit, std::max(released, 0));
  }
}

// ---------------------------------------------------------------------------
// Exits

// A Lua thread that was left behind runs at the lowest priority
// (SCHED_IDLE, nice 19), which an unprivileged process may not raise again
// (RLIMIT_NICE), and the threads that end the program at once would inherit
// it: letting go of the held keys could then miss its limit on a busy
// machine. So the end runs on a thread of its own, made with the program's
// own priority before any chunk ran; the state's thread only hands the end
// over, through this pipe's write end (-1 while there is no such thread).
std::atomic<int> g_exitEndPipe{-1};

// Ends the program for an exit from the chunk of `block`, or from a thread
// of a library when no chunk runs (0). An end at once that is under way
// already ends it.
[[noreturn]] void endForExitFromChunk(int64_t block) {
  if (!claimEndAtOnce(EndAtOnceFor::Exit)) {
    OProgramEnding::stopHereIfUnderWay();
    for (;;) {
      ::pause();
    }
  }
  endAtOnce(OProgramEnd::kExitFromChunk, [block](int released) {
    const char* why = whyNotLetGo(released);
    std::string held = why ? why : std::to_string(std::max(released, 0)) + " held keys and buttons let go";
    if (block == 0) {
      OLOG_ERROR("A thread of a library ended the program with exit(); %s", held.c_str());
      return;
    }
    OLOG_ERROR("%s", OQNAppData::echoLine({block, OQNAppData::EchoFail,
                                           "A C function of the Lua chunk ended the program; " + held})
                         .c_str());
  });
}

// Whether exits are watched (watchExits).
std::atomic<bool> g_exitsWatched{false};

// The end thread: waits for the block of an exit, then ends the program.
void serveExitEnd(int readEnd) {
  int64_t block = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&block);
  std::size_t got = 0;
  while (got < sizeof block) {
    ssize_t n = ::read(readEnd, bytes + got, sizeof block - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    got += static_cast<std::size_t>(n);
  }
  endForExitFromChunk(block);
}

void startExitEnd() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    OLOG_ERROR("Cannot make the pipe of the program's end: %s", OPosixUtils::errorText(errno).c_str());
    return;
  }
  try {
    std::thread(serveExitEnd, ends[0]).detach();
  } catch (const std::system_error& failure) {
    OLOG_ERROR("Cannot start the thread of the program's end: %s", failure.what());
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  g_exitEndPipe.store(ends[1]);
}

// Without the end thread, the state's thread ends the program itself, as
// well as it can: with privilege it takes back normal scheduling first.
[[noreturn]] void endOnThisThread(int64_t block) {
  sched_param param{};
  sched_setscheduler(0, SCHED_OTHER, &param);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
  endForExitFromChunk(block);
}

// On the thread that called exit(), before any static object is destroyed.
// The runs stop at once, here; the end thread _exits the program, and this
// thread waits for it.
void handOverExitFromChunk(int64_t block) {
  OProgramEnding::begin();
  int fd = g_exitEndPipe.load();
  if (fd < 0 || ::write(fd, &block, sizeof block) != static_cast<ssize_t>(sizeof block)) {
    endOnThisThread(block);
  }
  for (;;) {
    ::pause();
  }
}

// An exit on any other thread, whose handler may run after static objects
// are gone: only Xlib and lock-free bits. An exit on a thread that is not
// the main one normally never gets here (the program's own exit() ends the
// program first); one that reached the C library's exit() directly ends
// the program as an exit on the state's thread does, naming the block of
// the chunk that runs.
void letGoAtExit() {
  if (gettid() != getpid()) {
    if (int64_t block = OLuaThread::lastCaller(); block != 0) {
      handOverExitFromChunk(block);
    }
  }
  int released = OInput::letGoOfEverything();
  if (released != 0) {
    OLOG_NOTICE("The program ends holding keys or buttons: %d released", released);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// ConsoleWatch

OProgramEnd::ConsoleWatch::ConsoleWatch(OX11DisplayPtr display) : m_display(std::move(display)) {
  OConsoleOutput::start();
  if (m_display && pipe2(m_displayWake, O_CLOEXEC) == 0) {
    m_displayWatcher = std::thread(&ConsoleWatch::_watchDisplay, m_display.get(), m_displayWake[0]);
  }
  g_stopSignal = 0;
  g_endOwner = EndOwner::Nobody;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    m_signalReadEnd = ends[0];
    g_signalPipe = ends[1];
    m_signalWatcher = std::thread(&ConsoleWatch::_watchSignals, m_signalReadEnd);
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // The macro's thread may take the signal in the middle of a call.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  struct sigaction stopForAWhile {};
  stopForAWhile.sa_handler = onTerminalStop;
  stopForAWhile.sa_flags = SA_RESTART;
  sigemptyset(&stopForAWhile.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (Disposition& disposition : m_dispositions) {
    // What the parent left ignored (nohup, a shell's background job) must
    // not stop the run.
    if (OProgramStart::leftIgnored(disposition.signal)) {
      continue;
    }
    const struct sigaction& wanted = disposition.handling == Handling::StopsTheRun      ? action
                                     : disposition.handling == Handling::StopsForAWhile ? stopForAWhile
                                                                                        : ignore;
    disposition.changed = sigaction(disposition.signal, &wanted, &disposition.old) == 0;
  }
  // A command that a Ctrl+Z stopped stops the run too, its keys let go of
  // while it is stopped.
  OTerminalForeground::lendToCommands(true, {&OInput::letGoForAWhile, &OInput::pressAgain});
}

OProgramEnd::ConsoleWatch::~ConsoleWatch() {
  OTerminalForeground::lendToCommands(false);
  for (const Disposition& disposition : m_dispositions) {
    if (disposition.changed) {
      sigaction(disposition.signal, &disposition.old, nullptr);
    }
  }
  int writeEnd = g_signalPipe.exchange(-1);
  if (writeEnd >= 0) {
    // The watcher reads every byte, so the pipe has room for this one.
    unsigned char done = 0;
    [[maybe_unused]] ssize_t written = ::write(writeEnd, &done, 1);
    m_signalWatcher.join();
    ::close(writeEnd);
    ::close(m_signalReadEnd);
  }
  if (m_displayWatcher.joinable()) {
    unsigned char done = 0;
    [[maybe_unused]] ssize_t written = ::write(m_displayWake[1], &done, 1);
    m_displayWatcher.join();
  }
  for (int end : m_displayWake) {
    if (end >= 0) {
      ::close(end);
    }
  }
}

int OProgramEnd::ConsoleWatch::stopSignal() const { return g_stopSignal; }

void OProgramEnd::ConsoleWatch::finishOutput() {
  // The run has ended: from now on the end is the ordinary one, unless an
  // end at once came first, which then ends the program.
  EndOwner owner = EndOwner::Nobody;
  if (!g_endOwner.compare_exchange_strong(owner, EndOwner::Ordinary) && owner == EndOwner::AtOnce) {
    for (;;) {
      ::pause();
    }
  }
  using OConsoleOutput::Clock;
  auto signalled = [] { return g_stopSignal.load() != 0; };
  while (!signalled()) {
    if (OConsoleOutput::waitWritten(Clock::now() + std::chrono::milliseconds(kSignalLookMs))) {
      return;
    }
  }
  if (OConsoleOutput::waitWritten(Clock::now() + kOutputAfterSignal)) {
    return;
  }
  OConsoleOutput::dropUnwritten(Clock::now() + kSayLimit);
}

void OProgramEnd::ConsoleWatch::endAtOnceIfTheEndCouldWait(int status) {
  if (g_stopSignal.load() == 0 && OLuaThread::leftBehind().states == 0) {
    return;
  }
  // What the C library still buffers (a chunk's print), if its streams
  // take it in a moment; a stream whose lock a chunk holds is left.
  finishesWithin(kSayLimit, [] {
    for (FILE* stream : {stdout, stderr}) {
      if (ftrylockfile(stream) == 0) {
        fflush_unlocked(stream);
        funlockfile(stream);
      }
    }
  });
  finishesWithin(kLetGoLimit, [] { OInput::putBackTemporaryKeys(); });
#if defined(__SANITIZE_ADDRESS__)
  // The leak check that the ordinary end would have made.
  __lsan_do_leak_check();
#endif
  _exit(status);
}

// Reads the signals as they come; a byte 0 ends the watch. From the first
// signal on, the run has kOrdinaryEndLimit to end.
void OProgramEnd::ConsoleWatch::_watchSignals(int readEnd) {
  using Clock = std::chrono::steady_clock;
  int count = 0;
  // None while no signal asks the run to end.
  constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
  Clock::time_point deadline = kNoDeadline;
  unsigned char byte = 0;
  for (;;) {
    int timeout = -1;
    if (deadline != kNoDeadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    pollfd entry{readEnd, POLLIN, 0};
    int ready = ::poll(&entry, 1, timeout);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0) {
      if (claimEndAtOnce(EndAtOnceFor::Signal)) {
        endAtOnce(kExitSignal + g_stopSignal.load(), sayAfterUnendedRun);
      }
      // The run has ended meanwhile: its ordinary end, bounded after a
      // signal, goes on.
      deadline = kNoDeadline;
      continue;
    }
    ssize_t got = ready > 0 ? ::read(readEnd, &byte, 1) : -1;
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got != 1 || byte == 0) {
      return;
    }
    if (byte == SIGTSTP) {
      stopTheRunForAWhile();
      continue;
    }
    // The macro's thread, or the end, may wait for room for a line that
    // nobody reads: the stop must not wait behind it.
    OConsoleOutput::stopWaiting();
    if (++count >= 2 && claimEndAtOnce(EndAtOnceFor::Signal)) {
      endAtOnce(kExitSignal + g_stopSignal.load(), sayAfterSecondSignal);
    }
    if (deadline == kNoDeadline && count == 1) {
      deadline = Clock::now() + kOrdinaryEndLimit;
    }
  }
}

// Wakes when the server sends anything, its hang-up included, which ends
// the program (OX11::noticeLoss); a byte on `wakeEnd` ends the watch. The
// watch is the connection's only user while it runs.
void OProgramEnd::ConsoleWatch::_watchDisplay(Display* display, int wakeEnd) {
  pollfd entries[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeEnd, POLLIN, 0}};
  for (;;) {
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (entries[1].revents != 0 || (entries[0].revents & POLLNVAL) != 0) {
      return;
    }
    if (entries[0].revents != 0) {
      OX11::noticeLoss(display);
    }
  }
}

// ---------------------------------------------------------------------------
// Exits

void OProgramEnd::watchExits() {
  static std::once_flag once;
  std::call_once(once, [] {
    startExitEnd();
    OLuaThread::setExitHandler(handOverExitFromChunk);
    std::atexit(letGoAtExit);
    g_exitsWatched.store(true);
  });
}

// The C library's exit(), found once as the program starts, while it has
// one thread: looking it up at the first exit could deadlock in a child
// that a library forked from a thread, and fail where nothing can be said.
using Exit = void (*)(int);
Exit g_nextExit = nullptr;
__attribute__((constructor)) void findNextExit() { g_nextExit = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "exit")); }

// Set once the main thread is inside exit(): its exit handlers and the
// destruction of static objects are under way.
std::atomic<bool> g_mainThreadExits{false};

// Every exit() comes here first, the libraries' too (the program exports
// the name, engine/qn_main/CMakeLists.txt), before any exit handler runs:
// the handlers run on the calling thread while the others go on, and the
// first of them (those registered last) destroy what a run still uses and
// end the commands a chunk waits for, so that the chunk, and the blocks
// after it, would go on for a while. An exit() on any thread but the main
// one (whose exit is the ordinary end) therefore ends the program at once,
// naming the block whose chunk runs, if one does; but once the main
// thread exits, the end is under way and the static objects an end at once
// would use are going: the thread then waits for that end.
extern "C" void exit(int status) noexcept {
  bool mainThread = gettid() == getpid();
  if (g_exitsWatched.load() && !mainThread) {
    if (g_mainThreadExits.load()) {
      for (;;) {
        ::pause();
      }
    }
    handOverExitFromChunk(OLuaThread::lastCaller());
  }
  if (mainThread) {
    g_mainThreadExits.store(true);
  }
  if (g_nextExit) {
    g_nextExit(status);
  }
  // No exit handler can run without the C library's exit: the streams at
  // least are written.
  fflush(nullptr);
  _Exit(status);
}
