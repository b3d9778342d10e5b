#include "scripts/script_lua/lua_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "common/log.h"
#include "common/posix_utils.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for a chunk looks at the owner's cancel event.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);

std::atomic<void (*)(int64_t)> g_exitHandler{nullptr};

// Marks a thread that serves a state, with the caller of the chunk it took
// last. Its destructor runs as the thread ends, and first thing when exit()
// is called on the thread: only then is the thread still serving.
struct StateThreadMark {
  bool serving = false;
  int64_t caller = 0;
  ~StateThreadMark() {
    if (auto handler = g_exitHandler.load(); serving && handler) {
      handler(caller);
    }
  }
};

thread_local StateThreadMark t_stateThread;

// The caller of the chunk that a state's thread took last, while it runs; 0
// once it has returned. Lock-free and without a destructor: an exit handler
// reads it.
std::atomic<int64_t> g_lastCaller{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);

// The states left behind, process-wide. Trivially destructible: a thread
// left behind may still count here while the program exits.
struct LeftBehindStates {
  std::atomic<int> states{0};
  OLuaScript::SharedMemory memory;
};
LeftBehindStates g_leftBehind;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Looks at `ready` for up to kSpin; whether it came true. Past the first
// quarter it yields between looks, which lets the other side run when both
// share a processor; earlier, a yield's system call would delay the pick-up
// of a flag that turns within a few microseconds, the usual case.
template <class Ready>
bool spinUntil(Ready ready) {
  const auto start = Clock::now();
  const auto yieldFrom = start + OLuaThread::kSpin / 4;
  const auto deadline = start + OLuaThread::kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) {
        return true;
      }
      cpuRelax();
    }
    auto now = Clock::now();
    if (now >= deadline) {
      return ready();
    }
    if (now >= yieldFrom) {
      sched_yield();
    }
  }
}

// A thread left behind takes only what no other thread of the system
// wants; it may run for ages.
void lowerPriority(pid_t tid) {
  sched_param param{};
  if (sched_setscheduler(tid, SCHED_IDLE, &param) != 0) {
    OLOG_ERROR("Cannot lower the priority of the Lua thread %d: %s", static_cast<int>(tid),
               OPosixUtils::errorText(errno).c_str());
  }
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
}

}  // namespace

// What the owner and the state's thread share; it lives as long as either
// of them still holds it, so a thread left behind touches nothing of its
// owner's.
struct OLuaThread::Core {
  std::size_t memoryLimit;
  // The chunk's own cancel, which its hook watches: set from the owner's
  // event, which may be gone by the time a chunk left behind looks.
  OEvent stop;

  std::mutex mutex;
  std::condition_variable changed;
  // The hand-over takes no lock while both sides spin: the side whose flag
  // turned owns the job (or the outcome), as its other side touches neither
  // until the flag turns again. A side that sleeps counts itself in
  // `sleepers` under the lock before it looks at its flag a last time; the
  // side that turns a flag looks at `sleepers` after the store (both
  // sequentially consistent), so either the sleeper sees the flag or the
  // other side sees the sleeper and wakes it under the lock. Each flag has
  // a cache line of its own, so that the spinning side is not disturbed
  // while the other side writes the job or the outcome.
  alignas(64) std::atomic<bool> hasJob{false};
  // Read in place by the thread while the job runs: its buffer serves
  // chunk after chunk without an allocation.
  std::string code;
  OVariant input;
  int64_t caller = 0;
  alignas(64) std::atomic<bool> done{false};
  bool ran = false;
  OVariant result;
  std::string error;
  alignas(64) std::atomic<int> sleepers{0};
  // Guarded by mutex: the state of the thread.
  // The thread is to close the state once it is free; set also when its
  // owner has left it.
  std::atomic<bool> closing{false};
  bool closed = false;
  // The thread's id, known once it runs; its script while there is one;
  // whether its owner left it (then it counts in g_leftBehind until it
  // ends).
  pid_t tid = 0;
  OLuaScript* script = nullptr;
  bool leftBehind = false;

  // Counts a side in `sleepers` for as long as it may sleep on `changed`.
  // Made and destroyed under the lock.
  struct Sleeping {
    explicit Sleeping(Core& core) : core(core) { core.sleepers.fetch_add(1); }
    ~Sleeping() { core.sleepers.fetch_sub(1); }
    Core& core;
  };

  // Sleeps until `ready` holds.
  template <class Ready>
  void sleepUntil(Ready ready) {
    std::unique_lock lock(mutex);
    Sleeping sleeping(*this);
    changed.wait(lock, ready);
  }

  // Turns `flag` on for the other side, waking it if it sleeps.
  void turn(std::atomic<bool>& flag) {
    flag.store(true);
    if (sleepers.load() > 0) {
      std::lock_guard lock(mutex);
      changed.notify_all();
    }
  }
};

OLuaThread::OLuaThread(std::size_t memoryLimit) : m_core(std::make_shared<Core>()) {
  m_core->memoryLimit = memoryLimit;
  m_thread = std::thread(&OLuaThread::_serve, m_core);
  // Its id, so that it can be given a lower priority once it is left.
  std::unique_lock lock(m_core->mutex);
  m_core->changed.wait(lock, [&] { return m_core->tid != 0; });
}

void OLuaThread::setExitHandler(void (*handler)(int64_t)) { g_exitHandler.store(handler); }

int64_t OLuaThread::lastCaller() { return g_lastCaller.load(); }

bool OLuaThread::mayStart(std::string& why) {
  int states = g_leftBehind.states.load();
  if (states < kMaxLeftBehind) {
    return true;
  }
  why = "No Lua state can start: " + std::to_string(states) +
        " chunks that did not stop when asked still run, and no more may be left behind";
  return false;
}

OLuaThread::LeftBehind OLuaThread::leftBehind() {
  return {g_leftBehind.states.load(), g_leftBehind.memory.used.load()};
}

void OLuaThread::_serve(std::shared_ptr<Core> core) {
  t_stateThread.serving = true;
  OLuaScript script(core->memoryLimit);
  script.setCancelEvent(&core->stop);
  {
    std::lock_guard lock(core->mutex);
    core->tid = gettid();
    core->script = &script;
  }
  core->changed.notify_all();
  for (;;) {
    OVariant input;
    // The next chunk of a macro of many usually follows within microseconds.
    auto called = [&] { return core->hasJob.load() || core->closing.load(); };
    if (!spinUntil(called)) {
      core->sleepUntil(called);
    }
    if (!core->hasJob.load()) {
      break;
    }
    core->hasJob.store(false);
    t_stateThread.caller = core->caller;
    g_lastCaller.store(core->caller);
    input = std::move(core->input);
    script.setVar("INPUT", input);
    input = OVariant();
    std::string error;
    bool ran = script.run(core->code, &error);
    OVariant result;
    if (!script.getVar(nullptr, result, &error)) {
      ran = false;
    }
    script.dropResults();
    // The chunk has returned: what a library's thread does from now on is
    // no longer this chunk's doing. Another state's chunk may have started
    // meanwhile (this one was left behind), and keeps its name.
    int64_t caller = core->caller;
    g_lastCaller.compare_exchange_strong(caller, 0);
    core->ran = ran;
    core->error = std::move(error);
    core->result = std::move(result);
    core->turn(core->done);
  }
  script.close();
  // Past the state's finalizers, nothing of a chunk runs on this thread.
  t_stateThread.serving = false;
  {
    std::lock_guard lock(core->mutex);
    core->script = nullptr;
    core->closed = true;
    if (core->leftBehind) {
      g_leftBehind.states.fetch_sub(1);
    }
  }
  core->changed.notify_all();
}

void OLuaThread::_leaveBehind() {
  m_core->closing.store(true);
  m_core->leftBehind = true;
  g_leftBehind.states.fetch_add(1);
  if (m_core->script) {
    m_core->script->shareMemory(&g_leftBehind.memory);
  }
  lowerPriority(m_core->tid);
  m_thread.detach();
}

OLuaThread::Outcome OLuaThread::run(const std::string& code, const OVariant& input, const OEvent& cancel,
                                    OVariant& result, std::string& error, int64_t caller) {
  if (!m_thread.joinable()) {
    error = "The Lua state was left with a chunk that did not stop";
    return Outcome::Failed;
  }
  // Only when set: a store would take the line that the chunk's hook reads.
  if (m_core->stop.m_flag.load(std::memory_order_relaxed)) {
    m_core->stop.reset();
  }
  m_core->code = code;
  m_core->input = input;
  m_core->caller = caller;
  m_core->done.store(false);
  m_core->turn(m_core->hasJob);
  if (!spinUntil([&] { return m_core->done.load(); }) && !_awaitDone(cancel)) {
    return Outcome::Unresponsive;
  }
  result = std::move(m_core->result);
  m_core->result = OVariant();
  error = std::move(m_core->error);
  return m_core->ran ? Outcome::Ran : Outcome::Failed;
}

bool OLuaThread::_awaitDone(const OEvent& cancel) {
  std::unique_lock lock(m_core->mutex);
  Core::Sleeping sleeping(*m_core);
  std::optional<Clock::time_point> stopAsked;
  while (!m_core->done.load()) {
    m_core->changed.wait_for(lock, kCancelPoll);
    if (m_core->done.load()) {
      break;
    }
    auto now = Clock::now();
    if (!stopAsked && cancel.m_flag.load()) {
      m_core->stop.set();
      stopAsked = now;
    }
    if (stopAsked && now - *stopAsked >= kStopGrace) {
      _leaveBehind();
      return false;
    }
  }
  return true;
}

OLuaThread::~OLuaThread() {
  if (!m_thread.joinable()) {
    return;
  }
  {
    std::unique_lock lock(m_core->mutex);
    m_core->closing.store(true);
    m_core->changed.notify_all();
    if (!m_core->changed.wait_for(lock, kCloseBudget, [&] { return m_core->closed; })) {
      OLOG_ERROR("The Lua state's finalizers did not end within %lld ms of its close: they are left running",
                 static_cast<long long>(kCloseBudget.count()));
      _leaveBehind();
      return;
    }
  }
  m_thread.join();
}
