// The input guardian outside the program: a process that holds keys and is
// killed leaves nothing held, also when its first guardian was killed
// before it and another one took over.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "window/input.h"
#include "window/key_codes.h"
#include "window/message_kind.h"

extern char** environ;

namespace {

bool anythingHeld() { return OInput::isKeyDown(KeyLeftShift) || OInput::isKeyDown(KeyA); }

TEST(InputGuardian, AGuardianStartedAnewLetsGoOfWhatWasHeldBeforeIt) {
  char path[] = QN_GUARDIAN_RESTART_HELPER;
  char* argv[] = {path, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, path, nullptr, nullptr, argv, environ), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (anythingHeld() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift));
  EXPECT_FALSE(OInput::isKeyDown(KeyA));
  for (OKeyCode key : {KeyLeftShift, KeyA}) {
    if (OInput::isKeyDown(key)) {
      OInput::sendInput(MessageUp, key, 0);
    }
  }
}

}  // namespace
