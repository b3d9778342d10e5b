// Child processes: start, pipes, waits, exit codes, termination, and that
// every child is reaped and none can hurt the program by closing a pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "process/child_reaper.h"
#include "process/child_waiter.h"
#include "process/process_posix.h"
#include "support/log_capture.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

OProcessBase::StartOptions piped() {
  OProcessBase::StartOptions options;
  options.redirectIo = true;
  return options;
}

std::string outputOf(const char* commandLine, const OProcessBase::StartOptions& options = piped()) {
  OProcessPosix process;
  std::string out;
  EXPECT_TRUE(process.start(commandLine, &options)) << commandLine;
  EXPECT_TRUE(process.readOutput(out));
  return out;
}

TEST(Process, StartsThatFail) {
  OProcessPosix process;
  EXPECT_FALSE(process.start(nullptr, nullptr));
  EXPECT_FALSE(process.start("", nullptr));
  EXPECT_FALSE(process.start("   ", nullptr));
  // The reason is the caller's to tell, with what the program was for.
  LogCapture log;
  EXPECT_FALSE(process.start("/nonexistent/program --flag", nullptr));
  EXPECT_EQ(process.startFailure().program, "/nonexistent/program");
  EXPECT_EQ(process.startFailure().reason, "No such file or directory");
  EXPECT_FALSE(process.start("prog 'unfinished", nullptr));
  EXPECT_EQ(process.startFailure().program, "prog 'unfinished");
  EXPECT_EQ(process.startFailure().reason, "Command line has an unfinished single quote");
  EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
  EXPECT_EQ(process.wait(0), OProcessBase::WaitNoProcess);
  EXPECT_FALSE(process.isRunning());
}

TEST(Process, WaitsAndExitCodes) {
  OProcessPosix process;
  ASSERT_TRUE(process.start("sleep 30", nullptr));
  unsigned first = process.getProcessId();
  EXPECT_TRUE(process.isRunning());
  EXPECT_EQ(process.getExitCode(), OProcessBase::kStillActive);
  EXPECT_EQ(process.wait(0), OProcessBase::WaitTimedOut);
  EXPECT_EQ(process.wait(20), OProcessBase::WaitTimedOut);
  // A second start while the child runs changes nothing.
  EXPECT_FALSE(process.start("true", nullptr));
  EXPECT_EQ(process.getProcessId(), first);
  EXPECT_TRUE(process.terminate());
  EXPECT_EQ(process.wait(OProcessBase::kInfinite), OProcessBase::WaitEnded);
  EXPECT_EQ(process.getExitCode(), 128u + SIGKILL);
  EXPECT_FALSE(process.isRunning());
  // An ended child makes room for the next start, and is reaped by it.
  ASSERT_TRUE(process.start("sh -c 'exit 3'", nullptr));
  EXPECT_EQ(processState(static_cast<pid_t>(first)), 0);
  EXPECT_EQ(process.wait(OProcessBase::kInfinite), OProcessBase::WaitEnded);
  EXPECT_EQ(process.getExitCode(), 3u);
  EXPECT_EQ(process.wait(0), OProcessBase::WaitEnded);
}

TEST(Process, OutputThroughThePipe) {
  EXPECT_EQ(outputOf("printf abc"), "abc");
  // Standard error shares the output pipe.
  EXPECT_EQ(outputOf("sh -c 'printf out; printf err >&2'"), "outerr");
  // Cut at a NUL within its chunk.
  EXPECT_EQ(outputOf(R"(printf 'ab\000cd')"), "ab");
  // A child that prints nothing ends the read at once.
  EXPECT_EQ(outputOf("true"), "");
  TempDir dir;
  OProcessBase::StartOptions inFolder = piped();
  inFolder.workDir = dir.path().c_str();
  EXPECT_EQ(outputOf("pwd", inFolder), dir.path() + "\n");
  OProcessPosix process;
  std::string out;
  EXPECT_FALSE(process.readOutput(out));  // no process, no pipe
  ASSERT_TRUE(process.start("true", nullptr));
  EXPECT_FALSE(process.readOutput(out));  // started without pipes
}

TEST(Process, InputIsWrittenWithItsNul) {
  OProcessPosix process;
  OProcessBase::StartOptions options = piped();
  ASSERT_TRUE(process.start("sh -c 'head -c 2 | od -An -tx1'", &options));
  EXPECT_FALSE(process.writeInput(""));
  EXPECT_FALSE(process.writeInput(nullptr));
  EXPECT_TRUE(process.writeInput("x"));
  std::string out;
  EXPECT_TRUE(process.readOutput(out));
  EXPECT_EQ(out, " 78 00\n");
  process.wait(OProcessBase::kInfinite);
  EXPECT_FALSE(process.writeInput("x"));  // no longer running
}

// A child that closed its input makes the write fail; SIGPIPE must not end
// the test program.
TEST(Process, WritingToAClosedInputFailsWithoutKillingTheProgram) {
  OProcessPosix process;
  OProcessBase::StartOptions options = piped();
  ASSERT_TRUE(process.start("sh -c 'exec 0<&-; sleep 30'", &options));
  // More than a pipe holds: written before the child closes its input, the
  // write blocks until it does, then fails.
  std::string big(1 << 17, 'y');
  EXPECT_FALSE(process.writeInput(big.c_str()));
  EXPECT_TRUE(process.isRunning());
  process.terminate();
}

TEST(Process, TheReaderThreadStopsOnCloseWhileTheChildIsSilent) {
  struct Collected {
    std::mutex mutex;
    std::string text;
  } collected;
  OProcessPosix process;
  OProcessBase::StartOptions options = piped();
  ASSERT_TRUE(process.start("sh -c 'printf hello; exec sleep 30'", &options));
  pid_t pid = static_cast<pid_t>(process.getProcessId());
  ASSERT_TRUE(process.readOutputAsync(
      [](uint8_t* data, unsigned size, void* user) {
        auto* c = static_cast<Collected*>(user);
        std::lock_guard lock(c->mutex);
        c->text.append(reinterpret_cast<char*>(data), size);
        return true;
      },
      &collected));
  EXPECT_FALSE(process.readOutputAsync([](uint8_t*, unsigned, void*) { return true; }, nullptr));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(collected.mutex);
      if (collected.text == "hello" || std::chrono::steady_clock::now() > deadline) {
        break;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(collected.text, "hello");
  process.close();
  EXPECT_FALSE(process.isRunning());
  // Let go, the child still runs; killed, it is reaped without a waiter.
  char state = processState(pid);
  EXPECT_TRUE(state != 0 && state != 'Z') << state;
  kill(pid, SIGKILL);
  EXPECT_TRUE(goneWithin(pid, 10s)) << "state " << processState(pid);
}

// A child that was let go while it ran leaves no zombie when it ends.
TEST(Process, ChildrenLetGoAreReapedWhenTheyEnd) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 5; ++i) {
    OProcessPosix process;
    ASSERT_TRUE(process.start("sleep 0.2", nullptr));
    pids.push_back(static_cast<pid_t>(process.getProcessId()));
    process.close();
  }
  for (pid_t pid : pids) {
    EXPECT_TRUE(goneWithin(pid, 10s)) << "state " << processState(pid);
  }
  EXPECT_EQ(OChildReaper::instance().pending(), 0u);
}

// Children start with every signal at its default (this program ignores
// SIGPIPE), nothing blocked, and none of this program's descriptors but the
// standard three.
TEST(Process, ChildrenStartClean) {
  int leaked = open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 3);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  std::string status = outputOf("grep -E '^Sig(Ign|Blk)' /proc/self/status");
  std::string fds = outputOf("ls /proc/self/fd");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(leaked);
  // The two signals that the C library keeps for itself (32 and 33) cannot
  // be set by anyone; every other is at its default.
  ASSERT_EQ(status.substr(0, 25), "SigBlk:\t0000000000000000\n");
  ASSERT_EQ(status.substr(25, 8), "SigIgn:\t");
  uint64_t ignored = std::stoull(status.substr(33), nullptr, 16);
  EXPECT_EQ(ignored & ~(3ull << 31), 0u) << status;
  struct sigaction pipe {};
  sigaction(SIGPIPE, nullptr, &pipe);
  EXPECT_EQ(pipe.sa_handler, SIG_IGN);  // in this program, since the first start
  // ls's own folder descriptor is 3.
  EXPECT_EQ(fds, "0\n1\n2\n3\n");
}

TEST(Process, AttachWatchesAProcessItDidNotStart) {
  OProcessPosix starter;
  ASSERT_TRUE(starter.start("sleep 30", nullptr));
  OProcessPosix watcher;
  ASSERT_TRUE(watcher.attach(static_cast<int>(starter.getProcessId())));
  EXPECT_TRUE(watcher.isRunning());
  EXPECT_EQ(watcher.wait(10), OProcessBase::WaitTimedOut);
  EXPECT_TRUE(watcher.terminate());
  EXPECT_EQ(starter.wait(OProcessBase::kInfinite), OProcessBase::WaitEnded);
  EXPECT_EQ(watcher.wait(OProcessBase::kInfinite), OProcessBase::WaitEnded);
  EXPECT_FALSE(watcher.attach(-5));
}

}  // namespace

namespace {

// The waiter sees a child's end without collecting it: the owner still gets
// the status, and until then may still signal the ended child's group.
TEST(ChildWaiter, SeesTheEndWithoutCollecting) {
  OProcessPosix process;
  OProcessBase::StartOptions options = piped();
  ASSERT_TRUE(process.start("sh -c 'read line; exit 7'", &options));
  OChildWaiter waiter(static_cast<pid_t>(process.getProcessId()));
  EXPECT_FALSE(waiter.hasEnded());
  EXPECT_FALSE(waiter.waitFor(20ms));
  ASSERT_TRUE(process.writeInput("go\n"));
  EXPECT_TRUE(waiter.waitFor(10s));
  EXPECT_TRUE(waiter.hasEnded());
  EXPECT_EQ(processState(waiter.pid()), 'Z');  // ended, not yet collected
  EXPECT_EQ(process.wait(0), OProcessBase::WaitEnded);
  EXPECT_EQ(process.getExitCode(), 7u);
  // Collected by its owner: no longer this waiter's to see, and so ended.
  EXPECT_TRUE(waiter.hasEnded());
}

}  // namespace
