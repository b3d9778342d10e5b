// One end of the program at a time: a console run that has ended by itself
// ends the ordinary way, also when that takes longer than the second the
// first signal gives a run to end; the signal watcher must not end the
// program under it, with a line that says that the run did not end.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "qn_program_end/program_end.h"

namespace {

TEST(ProgramEndDeathTest, TheOrdinaryEndOfAnEndedRunIsNotCutShortAfterASignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OProgramEnd::ConsoleWatch watch(nullptr);
        ::raise(SIGINT);
        while (watch.stopSignal() == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The run has ended just then; its ordinary end takes its time.
        watch.finishOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
