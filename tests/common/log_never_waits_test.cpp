// The editor's log on a standard error that takes nothing: a pipe that does
// not block, full, whose reader has stalled. Logging goes on at once, lines
// with no room are dropped and counted, and once the reader reads again
// every line is there or counted.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/console_output.h"
#include "common/log.h"

namespace {

constexpr int kLines = 30000;
constexpr const char* kDroppedSaid = " lines of the log were dropped: standard error was not read\n";

// Reads what `fd` gives within `patience`; "" once it gives nothing more.
std::string readSome(int fd, std::chrono::seconds patience) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0) {
    return "";
  }
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
}

// A child whose standard error is `errorEnd`: it logs kLines lines of 100
// bytes and more (3 MB, three times what the writer holds), says so on
// `doneEnd`, and waits to be killed.
[[noreturn]] void logIntoAStalledPipe(int errorEnd, int doneEnd) {
  ::dup2(errorEnd, STDERR_FILENO);
  OConsoleOutput::startLog();
  const std::string padding(60, 'p');
  for (int i = 0; i < kLines; ++i) {
    OLOG_NOTICE("line %d %s", i, padding.c_str());
  }
  char done = 'd';
  (void)::write(doneEnd, &done, 1);
  for (;;) {
    ::pause();
  }
}

TEST(LogNeverWaits, OnAStalledStandardErrorLinesAreDroppedAndCountedNeverWaitedFor) {
  int error[2];
  int done[2];
  ASSERT_EQ(::pipe2(error, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  // Full before the child writes a byte, and a write to it never blocks.
  ASSERT_EQ(::fcntl(error[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler = "filler\n";
  std::size_t filled = 0;
  while (::write(error[1], filler.data(), filler.size()) == static_cast<ssize_t>(filler.size())) {
    filled += 1;
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    logIntoAStalledPipe(error[1], done[1]);
  }
  ::close(error[1]);
  ::close(done[1]);
  // Only a wait for room would keep it: a busy machine takes seconds.
  EXPECT_EQ(readSome(done[0], std::chrono::seconds(120)), "d") << "the log waited for a reader that reads nothing";

  // The reader reads again: the lines queued come, then the count.
  std::string read;
  std::size_t said = std::string::npos;
  for (std::string more; said == std::string::npos && !(more = readSome(error[0], std::chrono::seconds(60))).empty();) {
    read += more;
    said = read.find(kDroppedSaid);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(error[0]);
  ::close(done[0]);
  ASSERT_NE(said, std::string::npos) << "no line counts the dropped ones";
  std::size_t lineStart = read.rfind('\n', said) + 1;
  std::size_t countStart = read.rfind(": ", said) + 2;
  ASSERT_GT(countStart, lineStart);
  const long dropped = std::stol(read.substr(countStart, said - countStart));
  long written = 0;
  for (std::size_t at = 0; (at = read.find("): line ", at)) != std::string::npos && at < lineStart; ++at) {
    ++written;
  }
  EXPECT_GT(dropped, 0);
  EXPECT_GT(written, 0);
  EXPECT_EQ(written + dropped, kLines) << "every line written or counted";
  EXPECT_EQ(read.substr(0, filled * filler.size()).find("line"), std::string::npos);
}

}  // namespace
