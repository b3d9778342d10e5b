#pragma once
// A Lua state on a thread of its own, so that its owner is never held by a
// chunk that does not answer. The hook stops an ordinary chunk within
// microseconds of its cancel, but Lua looks at no hook inside one call of a
// library function (a pattern match that backtracks for ages) nor in a
// finalizer (hooks are off there); nothing may jump out of such a call
// either. So a chunk that has not stopped kStopGrace after its cancel is
// left on the thread with the state and everything it uses, to end on its
// own, while the owner goes on; and a close whose finalizers have not ended
// within kCloseBudget is left the same way.
//
// What is left behind is bounded: at most kMaxLeftBehind states at once,
// whose threads run at the lowest CPU priority (SCHED_IDLE) and which grow
// only while together they hold less than one state's limit (past it their
// allocations fail, which ends most chunks sooner). While that many run, no
// new state starts (mayStart).
//
// The hand-over costs a short chunk no sleep: each side looks for the
// other for up to kSpin before it sleeps, so that a macro of many small
// chunks runs near the pace of Lua itself, while a long chunk and an idle
// state cost a sleeping thread. The stop bounds are those of the sleep.
//
// Threads: one owner thread calls run and destroys the object; the state
// lives on the object's own thread, which shares with the owner only the
// hand-over (Core) and ends with the state.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/event.h"
#include "scripts/script_lua/script_lua.h"
#include "variant/variant.h"

class OLuaThread {
 public:
  // How long a cancelled chunk has to stop before it is left behind.
  static constexpr std::chrono::milliseconds kStopGrace{500};
  // How long the finalizers get when the state closes.
  static constexpr std::chrono::milliseconds kCloseBudget{1000};
  // How many states may be left behind at once.
  static constexpr int kMaxLeftBehind = 3;
  // How long each side of the hand-over looks for the other before it
  // sleeps: longer than a small chunk and a few steps of a macro take.
  static constexpr std::chrono::microseconds kSpin{100};

  enum class Outcome {
    Ran,           // the chunk returned; `result` holds its last value
    Failed,        // a Lua error; `error` holds its text
    Unresponsive,  // cancelled and still running: the state is left with it
  };

  explicit OLuaThread(std::size_t memoryLimit = OLuaScript::memoryLimitFromEnvironment());
  // Closes the state, waiting for its finalizers up to kCloseBudget.
  ~OLuaThread();
  OLuaThread(const OLuaThread&) = delete;
  OLuaThread& operator=(const OLuaThread&) = delete;

  // Sets the global INPUT to `input`, runs `code` (OScript::run) and takes
  // its last result. While `cancel` is set the chunk is stopped. After
  // Unresponsive the object has no state any more: every later run fails.
  // `caller` is what the exit handler is told of an exit from this chunk,
  // also once the chunk is left behind (the engine's script block).
  Outcome run(const std::string& code, const OVariant& input, const OEvent& cancel, OVariant& result,
              std::string& error, int64_t caller = 0);

  // What runs when a C function of a chunk calls exit() on a state's
  // thread, given the `caller` of the chunk that the thread ran last: exit
  // destroys the calling thread's own objects before any static one, so
  // `handler` runs while everything of the program is still whole and its
  // other threads go on. It runs on the state's thread, whose priority is
  // the lowest once it is left behind. Set once, before the first state's
  // thread starts; a handler that returns lets the exit go on.
  static void setExitHandler(void (*handler)(int64_t caller));
  // The caller of the chunk that a state's thread took last, process-wide,
  // while that chunk runs; 0 before any and once it has returned. A chunk's
  // library may call exit() on a thread of its own, which tells nothing of
  // the chunk: this names it. Any thread, also in an exit handler.
  static int64_t lastCaller();

  // Whether a new state may start: false, with the reason in `why`, while
  // kMaxLeftBehind states left behind still run. Any thread.
  static bool mayStart(std::string& why);
  // The states left behind that still run, and what those of them that
  // allocated since hold. Any thread.
  struct LeftBehind {
    int states;
    std::size_t bytes;
  };
  static LeftBehind leftBehind();

 private:
  struct Core;
  static void _serve(std::shared_ptr<Core> core);
  // After the spin: sleeps until the chunk is done (true), or leaves it
  // behind when it does not stop within kStopGrace of `cancel` (false).
  bool _awaitDone(const OEvent& cancel);
  // Lets the thread go on without its owner. Owner's thread, under the
  // core's mutex.
  void _leaveBehind();

  std::shared_ptr<Core> m_core;
  std::thread m_thread;
};
