#include "scripts/script_lua/lua_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "common/log.h"

namespace {

// How often a wait for a chunk looks at the owner's cancel event.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);

std::atomic<void (*)()> g_exitHandler{nullptr};

// Marks a thread that serves a state. Its destructor runs as the thread
// ends, and first thing when exit() is called on the thread: only then is
// the thread still serving.
struct StateThreadMark {
  bool serving = false;
  ~StateThreadMark() {
    if (auto handler = g_exitHandler.load(); serving && handler) {
      handler();
    }
  }
};

thread_local StateThreadMark t_stateThread;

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
  // Guarded by mutex: the job, its outcome, and the state of the thread.
  bool hasJob = false;
  std::string code;
  OVariant input;
  bool done = false;
  bool ran = false;
  OVariant result;
  std::string error;
  // The thread is to close the state once it is free; set also when its
  // owner has left it.
  bool closing = false;
  bool closed = false;
};

OLuaThread::OLuaThread(std::size_t memoryLimit) : m_core(std::make_shared<Core>()) {
  m_core->memoryLimit = memoryLimit;
  m_thread = std::thread(&OLuaThread::_serve, m_core);
}

bool OLuaThread::isStateThread() { return t_stateThread.serving; }

void OLuaThread::setExitHandler(void (*handler)()) { g_exitHandler.store(handler); }

void OLuaThread::_serve(std::shared_ptr<Core> core) {
  t_stateThread.serving = true;
  {
    OLuaScript script(core->memoryLimit);
    script.setCancelEvent(&core->stop);
    for (;;) {
      std::string code;
      OVariant input;
      {
        std::unique_lock lock(core->mutex);
        core->changed.wait(lock, [&] { return core->hasJob || core->closing; });
        if (!core->hasJob) {
          break;
        }
        core->hasJob = false;
        code = std::move(core->code);
        input = std::move(core->input);
      }
      script.setVar("INPUT", input);
      input = OVariant();
      std::string error;
      bool ran = script.run(code, &error);
      OVariant result;
      script.getVar(nullptr, result);
      {
        std::lock_guard lock(core->mutex);
        core->ran = ran;
        core->error = std::move(error);
        core->result = std::move(result);
        core->done = true;
      }
      core->changed.notify_all();
    }
  }  // the state closes here
  {
    std::lock_guard lock(core->mutex);
    core->closed = true;
  }
  core->changed.notify_all();
  t_stateThread.serving = false;
}

OLuaThread::Outcome OLuaThread::run(const std::string& code, const OVariant& input, const OEvent& cancel,
                                    OVariant& result, std::string& error) {
  if (!m_thread.joinable()) {
    error = "The Lua state was left with a chunk that did not stop";
    return Outcome::Failed;
  }
  m_core->stop.reset();
  std::unique_lock lock(m_core->mutex);
  m_core->code = code;
  m_core->input = input;
  m_core->done = false;
  m_core->hasJob = true;
  m_core->changed.notify_all();
  std::optional<std::chrono::steady_clock::time_point> stopAsked;
  while (!m_core->done) {
    m_core->changed.wait_for(lock, kCancelPoll);
    if (m_core->done) {
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (!stopAsked && cancel.m_flag.load()) {
      m_core->stop.set();
      stopAsked = now;
    }
    if (stopAsked && now - *stopAsked >= kStopGrace) {
      m_core->closing = true;
      lock.unlock();
      m_thread.detach();
      return Outcome::Unresponsive;
    }
  }
  result = std::move(m_core->result);
  m_core->result = OVariant();
  error = std::move(m_core->error);
  return m_core->ran ? Outcome::Ran : Outcome::Failed;
}

OLuaThread::~OLuaThread() {
  if (!m_thread.joinable()) {
    return;
  }
  bool closed = false;
  {
    std::unique_lock lock(m_core->mutex);
    m_core->closing = true;
    m_core->changed.notify_all();
    closed = m_core->changed.wait_for(lock, kCloseBudget, [&] { return m_core->closed; });
  }
  if (closed) {
    m_thread.join();
    return;
  }
  OLOG_ERROR("The Lua state's finalizers did not end within %lld ms of its close: they are left running",
             static_cast<long long>(kCloseBudget.count()));
  m_thread.detach();
}
