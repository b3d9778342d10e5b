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
// Threads: one owner thread calls run and destroys the object; the state
// lives on the object's own thread, which shares with the owner only the
// hand-over (Core) and ends with the state.

#include <chrono>
#include <cstddef>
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
  Outcome run(const std::string& code, const OVariant& input, const OEvent& cancel, OVariant& result,
              std::string& error);

  // Whether the calling thread is one that runs a Lua state.
  static bool isStateThread();
  // What runs when a C function of a chunk calls exit() on a state's
  // thread: exit destroys the calling thread's own objects before any
  // static one, so `handler` runs while everything of the program is still
  // whole and its other threads go on. Set once, before the first state's
  // thread starts; a handler that returns lets the exit go on.
  static void setExitHandler(void (*handler)());

 private:
  struct Core;
  static void _serve(std::shared_ptr<Core> core);

  std::shared_ptr<Core> m_core;
  std::thread m_thread;
};
