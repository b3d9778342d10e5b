/*
 * Tests the log macros by capturing each written line. OLOG_ERROR and OLOG_NOTICE write a tag,
 * this source file, the line and the formatted message, cut to 1023 bytes. OASSERT, OCHECK and
 * OCHECK_CL return their condition and log only when it fails. Lines from many threads must arrive
 * whole. Once OLog::setDebugLog names a descriptor, OLOG_TELL writes the plain message, and the
 * tagged form of every report goes to that descriptor.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/posix_utils.h"
#include "support/log_capture.h"

namespace {

// Builds the exact line a macro writes from this file: tag, space, file, the line number in
// parentheses, colon, message and a line feed.
std::string lineText(int line, const std::string& tag, const std::string& message) {
  return tag + " " + __FILE__ + " (" + std::to_string(line) + "): " + message + "\n";
}

TEST(Log, LinesCarryTagFileLineAndMessage) {
  LogCapture capture;
  // The line of the first macro call; the next two calls are expected at line + 1 and line + 2.
  int line = __LINE__ + 1;
  OLOG_ERROR("value %d of %s", 7, "x");
  OLOG_NOTICE("Failed to open file %s", "/tmp/a");
  OLOG_ERROR("plain");
  ASSERT_EQ(capture.lines().size(), 3u);
  EXPECT_EQ(capture.lines()[0], lineText(line, "XXXXXXXX", "value 7 of x"));
  EXPECT_EQ(capture.lines()[1], lineText(line + 1, "========", "Failed to open file /tmp/a"));
  EXPECT_EQ(capture.lines()[2], lineText(line + 2, "XXXXXXXX", "plain"));
}

TEST(Log, LongLineIsCutTo1023BytesWithoutLineFeed) {
  LogCapture capture;
  std::string message(2000, 'm');
  OLOG_ERROR("%s", message.c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  std::string line = capture.lines()[0];
  // The message does not fit, so the line is cut at 1023 bytes and its line feed is lost with the
  // rest.
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_NE(line.back(), '\n');
  EXPECT_EQ(line.rfind("XXXXXXXX ", 0), 0u);
}

TEST(Log, LineThatJustFitsKeepsItsLineFeed) {
  LogCapture capture;
  std::string prefix = lineText(__LINE__ + 2, "XXXXXXXX", "");
  // Drops the line feed so prefix counts only the tag, the place and ": ". A message of 1022 minus
  // that size then gives 1022 bytes plus the line feed, exactly the 1023 limit.
  prefix.pop_back();
  OLOG_ERROR("%s", std::string(1022 - prefix.size(), 'a').c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].size(), 1023u);
  EXPECT_EQ(capture.lines()[0].back(), '\n');
}

TEST(Log, AssertAndCheckYieldTruthAndLogOnlyFailures) {
  LogCapture capture;
  int evaluations = 0;
  // The increment shows the condition is evaluated exactly once and its truth returned, with
  // nothing logged on success.
  EXPECT_TRUE(OASSERT(++evaluations == 1));
  EXPECT_EQ(evaluations, 1);
  EXPECT_TRUE(capture.lines().empty());

  int line = __LINE__ + 1;
  EXPECT_FALSE(OASSERT(1 == 2));
  EXPECT_FALSE(OASSERT(!"Unknown string source type"));
  // OCHECK logs only the expression text, while OASSERT wraps it in "OASSERT failed on …!".
  EXPECT_FALSE(OCHECK(evaluations > 5));
  EXPECT_FALSE(OASSERT(100 % 7 == 0));  // a "%" in the expression is not a format
  ASSERT_EQ(capture.lines().size(), 4u);
  EXPECT_EQ(capture.lines()[0], lineText(line, "XXXXXXXX", "OASSERT failed on 1 == 2!"));
  EXPECT_EQ(capture.messages()[1], "OASSERT failed on !\"Unknown string source type\"!");
  EXPECT_EQ(capture.messages()[2], "evaluations > 5");
  EXPECT_EQ(capture.messages()[3], "OASSERT failed on 100 % 7 == 0!");
}

TEST(Log, OpenClCheckReportsTheCallAndCode) {
  LogCapture capture;
  auto call = [](int code) { return code; };
  // A zero code counts as success. A nonzero code logs the call's text and the returned code under
  // the error tag.
  EXPECT_TRUE(OCHECK_CL(call(0)));
  EXPECT_FALSE(OCHECK_CL(call(-5)));
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0], "call(-5) = -5");
  EXPECT_EQ(capture.lines()[0].rfind("XXXXXXXX ", 0), 0u);
}

TEST(Log, PlatformErrorNoticeNamesCodeAndText) {
  LogCapture capture;
  errno = ENOENT;
  // ENOENT is 2, so the notice shows the code as 0x2, followed by the system's text for it.
  OPosixUtils::logLastError();
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].rfind("======== ", 0), 0u);
  EXPECT_EQ(capture.messages()[0], "POSIX platform error: 0x2: No such file or directory");
}

TEST(Log, LinesOfManyThreadsNeverMix) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) {
        OLOG_ERROR("%s", body.c_str());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  auto messages = capture.messages();
  // 8 threads times 200 lines each. Every message must be 200 copies of one letter, so any mixing
  // within a line fails the check.
  ASSERT_EQ(messages.size(), 1600u);
  for (const std::string& message : messages) {
    ASSERT_EQ(message, std::string(200, message[0]));
  }
}

}  // namespace

namespace {

// A message for a person reads without the developer's tag and place; the
// debug log keeps the whole tagged line, of every report. Without a debug
// log the tagged line is all there is.
TEST(Log, ATellIsThePersonsLineAndTheDebugLogKeepsTheTaggedOne) {
  int fds[2];
  // The write end receives the debug log, and the read end shows what was written there.
  ASSERT_EQ(::pipe(fds), 0);
  {
    LogCapture capture;
    int line = __LINE__ + 1;
    // With no debug log set, a tell is written as the full tagged line.
    OLOG_TELL("Cannot read the document %s: %s", "/d/a (1).qnsc", "No such file or directory");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0],
              lineText(line, "XXXXXXXX", "Cannot read the document /d/a (1).qnsc: No such file or directory"));

    OLog::setDebugLog(fds[1]);
    line = __LINE__ + 1;
    OLOG_TELL("Cannot read the document %s: %s", "/d/a (1).qnsc", "No such file or directory");
    OLOG_ERROR("developer detail");
    // -1 removes the debug log before the capture ends.
    OLog::setDebugLog(-1);
    ASSERT_EQ(capture.lines().size(), 3u);
    // Once a debug log is set, the person's line has no tag or place, while the error line stays
    // tagged.
    EXPECT_EQ(capture.lines()[1], "Cannot read the document /d/a (1).qnsc: No such file or directory\n");
    EXPECT_EQ(capture.lines()[2], lineText(line + 1, "XXXXXXXX", "developer detail"));
    std::string expected =
        lineText(line, "XXXXXXXX", "Cannot read the document /d/a (1).qnsc: No such file or directory") +
        lineText(line + 1, "XXXXXXXX", "developer detail");
    std::string logged(expected.size(), '\0');
    // The tagged forms of both the tell and the error must both have reached the pipe, in order.
    ASSERT_EQ(::read(fds[0], logged.data(), logged.size()), static_cast<ssize_t>(logged.size()));
    EXPECT_EQ(logged, expected);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
