// A library for a chunk to load with package.loadlib, whose functions end
// the program with exit(3) as some C libraries do: on the chunk's own
// thread, or on a thread that the library starts.

#include <pthread.h>

#include <cstdlib>

struct lua_State;

namespace {

void* exitOnThread(void*) { std::exit(3); }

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

}  // extern "C"
