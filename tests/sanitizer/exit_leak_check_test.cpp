// The leak checker that runs when a sanitizer build of a test program exits
// must come through whatever the program's libraries left behind. The
// sanitizer runtime guesses the size of a dynamic thread-local block from
// the 16 bytes before it when the block starts 16 bytes past a page
// boundary (a header that old C libraries wrote there); today's C library
// writes none, so the guess reads the heap allocator's own chunk header and
// the leak checker scans a made-up range and dies ("Tracer caught signal
// 11"). A library loaded at run time whose thread-local block lands there
// -- by chance, about one run in a hundred for the OpenCL platform's
// compiler -- made device test programs fail at exit. scripts/test turns
// off that guess (intercept_tls_get_addr=0); this test places such a block
// on purpose and exits.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr std::uintptr_t kPageSize = 4096;
// Exit codes of the child that tell why it did not get as far as the check.
constexpr int kNoModule = 3;
constexpr int kNotPlaced = 4;

// Kept reachable, so that the leak checker has nothing to report.
void* g_steps[kPageSize];

// Loads the module, makes the next 16-byte heap block start 16 bytes past a
// page boundary, gives that block to the module's thread-local storage and
// exits, which runs the leak checker.
[[noreturn]] void exitWithABlockAfterAPageStart() {
  void* module = dlopen(QN_TLS_MODULE, RTLD_NOW);
  auto touch = module ? reinterpret_cast<std::uintptr_t (*)()>(dlsym(module, "qn_touch_tls_block")) : nullptr;
  if (!touch) {
    std::_Exit(kNoModule);
  }
  // Blocks of one size come from the allocator's cache one after another:
  // once a block ends 16 bytes before a page boundary (it starts at 4080
  // with its 16-byte header in the chunk of 32 before it), the next one
  // starts 16 bytes after it.
  for (std::size_t i = 0; i < kPageSize; ++i) {
    g_steps[i] = std::malloc(16);
    if (reinterpret_cast<std::uintptr_t>(g_steps[i]) % kPageSize == kPageSize - 16) {
      break;
    }
  }
  if (touch() % kPageSize != 16) {
    std::_Exit(kNotPlaced);
  }
  std::exit(0);
}

TEST(SanitizerExit, ALeakCheckComesThroughADynamicThreadLocalBlockAfterAPageStart) {
  if (!kAddressSanitizer) {
    GTEST_SKIP() << "only a sanitizer build checks for leaks at exit";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithABlockAfterAPageStart(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
