// Sixteen bytes of thread-local storage in a library loaded at run time: the
// C library allocates them from the heap on a thread's first use.

#include <cstdint>

namespace {
alignas(16) thread_local unsigned char g_block[16];
}  // namespace

extern "C" __attribute__((visibility("default"))) std::uintptr_t qn_touch_tls_block() {
  g_block[0] = 1;
  return reinterpret_cast<std::uintptr_t>(&g_block[0]);
}
