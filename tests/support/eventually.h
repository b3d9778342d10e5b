#pragma once
// Waits on what a test observes: polls until `condition` holds, and says
// whether it did within `patience` (a last look decides at the end). The
// default patience is a busy machine's, not a quiet one's: a test that
// passes waits only as long as the condition takes.

#include <chrono>
#include <thread>

template <class Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration patience = std::chrono::seconds(60),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return condition();
    }
    std::this_thread::sleep_for(every);
  }
  return true;
}
