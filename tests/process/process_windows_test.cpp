// The top-level windows of a child on the private X display.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "process/process_posix.h"

namespace {

// The sleeping child is the negative case: getWindows succeeds for it and reports no window, so
// the single window counted for the xmessage child is its own and not one of another process.
TEST(ProcessWindows, TheWindowsOfAChildAreItsOwnOnly) {
  OProcessPosix windowless;
  ASSERT_TRUE(windowless.start("sleep 30", nullptr));
  OProcessPosix child;
  ASSERT_TRUE(child.start("xmessage -timeout 60 window", nullptr));
  std::vector<int64_t> windows;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The xmessage window appears some time after the start, so the loop polls every 10 ms for up to
  // 30 seconds; a false return means there is no display, and the assertion ends the test at once.
  while (windows.empty() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(child.getWindows(windows)) << "these tests need the display that scripts/test starts";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(windows.size(), 1u);
  std::vector<int64_t> none;
  EXPECT_TRUE(windowless.getWindows(none));
  EXPECT_TRUE(none.empty());
  child.terminate();
  windowless.terminate();
}

}  // namespace
