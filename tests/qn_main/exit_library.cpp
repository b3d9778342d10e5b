// A library for a chunk to load with package.loadlib, whose functions end
// the program as some C libraries do: with exit(3) on the chunk's own
// thread or on a thread that the library starts, and with the other ends
// that skip the program's own (abort, a crash, quick_exit, _exit).

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

struct lua_State;

namespace {

void* exitOnThread(void*) { std::exit(3); }

// Soon after the chunk has gone on to wait for something else.
void* exitOnThreadSoon(void*) {
  ::usleep(300 * 1000);
  std::exit(3);
}

}  // namespace

extern "C" {

[[noreturn]] int exit_here(lua_State*) { std::exit(3); }

int exit_on_thread(lua_State*) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, exitOnThread, nullptr) != 0) {
    return 0;
  }
  pthread_join(thread, nullptr);
  return 0;
}

// Returns at once; the thread exits while the chunk goes on.
int exit_on_thread_soon(lua_State*) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, exitOnThreadSoon, nullptr) == 0) {
    pthread_detach(thread);
  }
  return 0;
}

[[noreturn]] int abort_here(lua_State*) { std::abort(); }

int crash_here(lua_State*) {
  // What a faulty library's stray pointer brings (a real one would be
  // caught by the sanitizers' checks first).
  ::raise(SIGSEGV);
  return 0;
}

[[noreturn]] int quick_exit_here(lua_State*) { std::quick_exit(3); }

[[noreturn]] int underscore_exit_here(lua_State*) { ::_exit(3); }

}  // extern "C"
