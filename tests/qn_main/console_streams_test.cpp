// The console run as other programs start it: with a standard stream
// closed, under nohup or as a background job, with an output descriptor
// that does not block and a reader that pauses, or into a pipe where a
// chunk's prints and the run's echoes meet.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/macro_blocks.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "window/input.h"

extern char** environ;

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Clock = std::chrono::steady_clock;

constexpr auto kPatience = ProgramRun::kPatience;

// An echo of the result of block `source`.
std::string echoOf(int id, int source) {
  return R"({"type": "echo", "id": )" + std::to_string(id) + R"(, "props": {"message": [)" + std::to_string(source) +
         ", false]}}";
}

std::string repeat(int id, int count, const std::string& children) {
  return R"({"type": "repeat", "id": )" + std::to_string(id) + R"(, "props": {"count": [)" + std::to_string(count) +
         R"(, true]}, "children": [)" + children + "]}";
}

std::string group(const std::string& children) { return R"({"type": "group", "id": 1, "children": [)" + children + "]}"; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The program with its standard output, its standard error or both
// (`2>&1`) on a pipe that the test reads; a stream that is not on the pipe
// goes to a file.
class PipedRun {
 public:
  enum class Blocking { Yes, No };
  enum class Piped { Output, Errors, Both };

  PipedRun(const std::vector<std::string>& args, Blocking blocking, Piped piped = Piped::Output)
      : m_errors(m_dir / "errors.txt") {
    std::vector<std::string> words{QN_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(words);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return;
    }
    m_readEnd = ends[0];
    // On the open file that the program shares, as an event loop that
    // hands its pipe over leaves it.
    if (blocking == Blocking::No) {
      ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int onFile = piped == Piped::Errors ? STDOUT_FILENO : STDERR_FILENO;
    if (piped != Piped::Errors) {
      posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    }
    if (piped != Piped::Output) {
      posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    }
    if (piped != Piped::Both) {
      posix_spawn_file_actions_addopen(&actions, onFile, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    m_started = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
  }

  ~PipedRun() {
    if (m_started && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_readEnd >= 0) {
      ::close(m_readEnd);
    }
  }

  bool started() const { return m_started; }

  // Reads the output to its end; after the first `before` bytes, pauses
  // for `pause` first, as a reader busy with something else does. False
  // when the patience runs out first.
  bool readToEnd(std::string& output, std::size_t before = 0, std::chrono::milliseconds pause = {}) {
    auto deadline = Clock::now() + kPatience;
    bool paused = pause.count() == 0;
    char buffer[4096];
    for (;;) {
      if (!paused && output.size() >= before) {
        std::this_thread::sleep_for(pause);
        paused = true;
      }
      pollfd entry{m_readEnd, POLLIN, 0};
      if (::poll(&entry, 1, 100) == 0) {
        if (Clock::now() > deadline) {
          return false;
        }
        continue;
      }
      ssize_t got = ::read(m_readEnd, buffer, paused ? sizeof buffer : std::min(sizeof buffer, before - output.size()));
      if (got <= 0) {
        return got == 0;
      }
      output.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::optional<int> waitForExit() {
    auto deadline = Clock::now() + kPatience;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_status = status;
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  }

  // What went to the file: standard error, or standard output when only
  // standard error is piped.
  std::string errors() const { return readFileOrMissing(m_errors); }

 private:
  TempDir m_dir;
  std::string m_errors;
  int m_readEnd = -1;
  pid_t m_pid = 0;
  bool m_started = false;
  std::optional<int> m_status;
};

// A closed standard stream must not become the X connection's descriptor
// (or any other file's): the echoes would go into the X protocol, and a
// chunk reading its input would read the server's bytes. What goes to a
// closed stream is dropped, input reads as ended, and the run ends as it
// would with every stream open, letting go of its key.
TEST(ConsoleStreams, AClosedStandardStreamIsNoOtherFile) {
  TempDir dir;
  constexpr int kLines = 20000;
  std::string path = dir / "doc.qnsc";
  writeFile(path, group(R"({"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},)" +
                        luaBlock(3, "local line, failure = io.read('l') return 'read ' .. tostring(line) .. "
                                    "', ' .. tostring(failure)") +
                        "," + echoOf(4, 3) + "," + repeat(5, kLines, echoBlock(6, "line")) + "," +
                        luaBlock(7, "for i = 1, 1000 do io.stderr:write(string.rep('e', 100), '\\n') end") + "," +
                        R"({"type": "release", "id": 8, "props": {"key": ["LeftShift", true]}})"));
  std::string chunkErrors;
  for (int i = 0; i < 1000; ++i) {
    chunkErrors += std::string(100, 'e') + "\n";
  }
  struct Case {
    const char* redirection;
    bool outputSeen;  // standard output goes to the test's file
    bool errorsSeen;  // standard error goes to the test's file
  };
  const Case cases[] = {{">&-", false, true}, {"2>&-", true, false}, {"<&-", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    // A shell closes the stream as a user's command line would.
    std::string command = std::string("exec \"$0\" \"$@\" ") + c.redirection;
    ProgramRun run("/bin/sh", {"-c", command, QN_PROGRAM, path, "-console"});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitForExit(), 0) << run.both();
    EXPECT_FALSE(OInput::isKeyDown(KeyLeftShift));
    if (OInput::isKeyDown(KeyLeftShift)) {
      OInput::sendInput(MessageUp, KeyLeftShift, 0);
    }
    // Compared whole without a diff of a hundred kilobytes.
    std::string errors = run.errors();
    EXPECT_TRUE(errors == (c.errorsSeen ? chunkErrors : "")) << errors.size() << " bytes: " << errors.substr(0, 300);
    if (!c.outputSeen) {
      EXPECT_EQ(run.output(), "");
      continue;
    }
    std::vector<std::string> lines = linesOf(run.output());
    ASSERT_EQ(lines.size(), kLines + 1u) << run.errors();
    // Closed, the input reads as ended, not as a socket with nothing to
    // read yet.
    if (std::string(c.redirection) == "<&-") {
      EXPECT_EQ(lines[0], "Info (block 4): read nil, nil");
    }
    EXPECT_EQ(lines.back(), "Info (block 6): line");
  }
}

// nohup, or a shell that starts a background job, leaves a signal ignored
// so that it does not end the program: the run goes on to its end, and so
// do the commands its chunks start.
TEST(ConsoleStreams, ASignalTheParentLeftIgnoredLeavesTheRunGoing) {
  TempDir dir;
  std::string path = dir / "doc.qnsc";
  // The chunk's shell sends the signal to itself: it goes on only where the
  // signal stays ignored.
  auto document = [](const char* signal) {
    return group(echoBlock(2, "waiting") + "," + R"({"type": "wait", "id": 3, "props": {"duration": [3, true]}},)" +
                 luaBlock(4, std::string("local ok, how, code = os.execute('kill -") + signal +
                                 " $$; exit 7') return how .. ' ' .. code") +
                 "," + echoOf(5, 4));
  };
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> launcher;  // before the program's path
    int signal;
    const char* signalName;
  };
  const Case cases[] = {
      {"nohup and a hang-up", "/usr/bin/nohup", {}, SIGHUP, "HUP"},
      {"a background job and an interrupt", "/bin/sh", {"-c", "trap '' INT; exec \"$0\" \"$@\""}, SIGINT, "INT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, document(c.signalName));
    std::vector<std::string> args = c.launcher;
    args.insert(args.end(), {QN_PROGRAM, path, "-console"});
    ProgramRun run(c.program, args);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForOutput("waiting")) << run.both();
    // A second after the start, as a closed terminal's hang-up comes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.signal(c.signal);
    EXPECT_EQ(run.waitForExit(), 0) << run.both();
    EXPECT_EQ(run.output(), "Info (block 2): waiting\nInfo (block 5): exit 7\n");
  }
}

// A launcher that ignores SIGCHLD (some daemons do) must not have the kernel
// reap the run's children: a chunk's command gives its own status, and the
// commands start with SIGCHLD at its default, so that their own waits work.
// Any other signal left ignored stays so, an ending one (SIGHUP) as a stop
// (SIGTTOU) or the file size limit's (SIGXFSZ): the parent chose it.
TEST(ConsoleStreams, AChildSignalTheParentLeftIgnoredGetsItsDefault) {
  TempDir dir;
  std::string path = dir / "doc.qnsc";
  // Signal n is bit n - 1 of the mask: SIGHUP 1, SIGCHLD 17, SIGTTOU 22, SIGXFSZ 25.
  writeFile(path, group(luaBlock(2, "local ok, how, code = os.execute('exit 3') "
                                    "local mask = tonumber(io.popen([[awk '/SigIgn/{print $2}' /proc/self/status]])"
                                    ":read('l'), 16) "
                                    "return tostring(ok) .. ' ' .. tostring(how) .. ' ' .. tostring(code) .. "
                                    "' hup ' .. (mask & 1) .. ' chld ' .. (mask >> 16 & 1) .. "
                                    "' ttou ' .. (mask >> 21 & 1) .. ' xfsz ' .. (mask >> 24 & 1)") +
                        "," + echoOf(3, 2)));
  ProgramRun run("/usr/bin/env", {"--ignore-signal=CHLD", "--ignore-signal=HUP", "--ignore-signal=TTOU",
                                  "--ignore-signal=XFSZ", QN_PROGRAM, path, "-console"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 0) << run.both();
  EXPECT_EQ(run.output(), "Info (block 3): nil exit 3 hup 1 chld 0 ttou 1 xfsz 1\n") << run.errors();
}

// A standard output that another program set not to block: the pipe fills
// while its reader pauses, and every line still arrives, whole and in
// order, as with a blocking one.
TEST(ConsoleStreams, ANonBlockingOutputLosesNoLineToAPausingReader) {
  TempDir dir;
  constexpr int kLines = 2000;
  std::string path = dir / "doc.qnsc";
  writeFile(path, group(repeat(2, kLines,
                               luaBlock(3, "n = (n or 0) + 1 return string.format('%04d ', n) .. string.rep('x', 200)") +
                                   "," + echoOf(4, 3))));
  PipedRun run({path, "-console"}, PipedRun::Blocking::No);
  ASSERT_TRUE(run.started());
  std::string output;
  ASSERT_TRUE(run.readToEnd(output, 4096, std::chrono::milliseconds(1500)));
  EXPECT_EQ(run.waitForExit(), 0) << run.errors();
  std::vector<std::string> lines = linesOf(output);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines)) << run.errors();
  for (int i = 0; i < kLines; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d ", i + 1);
    ASSERT_EQ(lines[i], "Info (block 4): " + std::string(number) + std::string(200, 'x')) << "line " << i + 1;
  }
  EXPECT_EQ(run.errors(), "");
}

// A chunk's print and io.write and the run's echoes come out in the order
// the run said them.
TEST(ConsoleStreams, PrintsAndEchoesComeOutInOrder) {
  TempDir dir;
  constexpr int kRounds = 200;
  std::string path = dir / "doc.qnsc";
  writeFile(path, group(repeat(2, kRounds,
                               luaBlock(3, "n = (n or 0) + 1 print('P', n) io.write('W ', n, '\\n') return 'E ' .. n") +
                                   "," + echoOf(4, 3))));
  PipedRun run({path, "-console"}, PipedRun::Blocking::Yes);
  ASSERT_TRUE(run.started());
  std::string output;
  ASSERT_TRUE(run.readToEnd(output));
  EXPECT_EQ(run.waitForExit(), 0) << run.errors();
  std::string expected;
  for (int n = 1; n <= kRounds; ++n) {
    expected += "P\t" + std::to_string(n) + "\nW " + std::to_string(n) + "\nInfo (block 4): E " + std::to_string(n) + "\n";
  }
  EXPECT_EQ(output, expected);
}

}  // namespace

namespace {

// A chunk's io.stderr goes through the console's writer as io.stdout does:
// a standard error that does not block, read by a reader that pauses,
// gets every line whole and in order, a line of 10 MB too.
TEST(ConsoleStreams, AChunksStandardErrorLosesNothingToAPausingReader) {
  TempDir dir;
  constexpr int kLines = 20000;
  constexpr std::size_t kLongLine = 10 * 1000 * 1000;
  std::string path = dir / "doc.qnsc";
  writeFile(path, group(luaBlock(2, "for i = 1, " + std::to_string(kLines) +
                                        " do io.stderr:write(string.format('%05d ', i), string.rep('e', 100), '\\n') "
                                        "end io.stderr:write(string.rep('L', " + std::to_string(kLongLine) +
                                        "), '\\n')")));
  PipedRun run({path, "-console"}, PipedRun::Blocking::No, PipedRun::Piped::Errors);
  ASSERT_TRUE(run.started());
  std::string errors;
  ASSERT_TRUE(run.readToEnd(errors, 4096, std::chrono::milliseconds(1500)));
  EXPECT_EQ(run.waitForExit(), 0) << run.errors();
  std::vector<std::string> lines = linesOf(errors);
  ASSERT_EQ(lines.size(), kLines + 1u) << errors.substr(0, 300);
  for (int i = 0; i < kLines; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d ", i + 1);
    ASSERT_EQ(lines[i], std::string(number) + std::string(100, 'e')) << "line " << i + 1;
  }
  EXPECT_TRUE(lines.back() == std::string(kLongLine, 'L')) << lines.back().size() << " bytes";
  EXPECT_EQ(run.errors(), "");
}

// Standard output and standard error on one pipe (`2>&1`) whose reader
// pauses: the lines of both, the chunk's and the run's, come out in the
// order in which they were written, the quit block's log line last.
TEST(ConsoleStreams, OnOneFileBothStreamsKeepTheOrderOfTheirLines) {
  TempDir dir;
  constexpr int kRounds = 3000;
  std::string path = dir / "doc.qnsc";
  writeFile(path, group(repeat(2, kRounds,
                               luaBlock(3, "n = (n or 0) + 1 io.write('out ', n, '\\n') "
                                           "io.stderr:write('err ', n, '\\n') return 'echo ' .. n") +
                                   "," + echoOf(4, 3)) +
                        R"(, {"type": "quit", "id": 5})"));
  PipedRun run({path, "-console"}, PipedRun::Blocking::No, PipedRun::Piped::Both);
  ASSERT_TRUE(run.started());
  std::string output;
  ASSERT_TRUE(run.readToEnd(output, 4096, std::chrono::milliseconds(1500)));
  EXPECT_EQ(run.waitForExit(), 0);
  std::vector<std::string> lines = linesOf(output);
  ASSERT_EQ(lines.size(), 3u * kRounds + 1) << output.substr(0, 300);
  for (int n = 1; n <= kRounds; ++n) {
    std::string number = std::to_string(n);
    ASSERT_EQ(lines[3 * (n - 1)], "out " + number);
    ASSERT_EQ(lines[3 * (n - 1) + 1], "err " + number);
    ASSERT_EQ(lines[3 * (n - 1) + 2], "Info (block 4): echo " + number);
  }
  EXPECT_NE(lines.back().find("Fail (block 5): Quit block execution"), std::string::npos) << lines.back();
}

// A text that a chunk leaves without its line feed ends its line before
// the next whole line on the same file, an echo's or a log's; an echoed
// text is shown whole, NUL bytes and all.
TEST(ConsoleStreams, AnUnfinishedLineEndsBeforeTheNextAndANulIsShown) {
  TempDir dir;
  std::string path = dir / "doc.qnsc";
  writeFile(path, group(luaBlock(2, "io.write('abc') io.stderr:write('def') return 'x\\0y'") + "," + echoOf(3, 2) +
                        "," + luaBlock(4, "io.write('ghi')") + "," + echoBlock(5, "after") +
                        R"(, {"type": "quit", "id": 6})"));
  struct Case {
    const char* name;
    PipedRun::Piped piped;
    std::string piped_;  // what the pipe shows
    std::string file;    // what the file shows, when there is one
  };
  const std::string nul("\0", 1);
  const Case cases[] = {
      {"apart", PipedRun::Piped::Output, "abc\nInfo (block 3): x" + nul + "y\nghi\nInfo (block 5): after\n",
       "def\nFail (block 6): Quit block execution\n"},
      // Standard error is unbuffered, a chunk's standard output is not
      // until the chunk returns.
      {"on one file", PipedRun::Piped::Both,
       "defabc\nInfo (block 3): x" + nul + "y\nghi\nInfo (block 5): after\nFail (block 6): Quit block execution\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipedRun run({path, "-console"}, PipedRun::Blocking::Yes, c.piped);
    ASSERT_TRUE(run.started());
    std::string output;
    ASSERT_TRUE(run.readToEnd(output));
    EXPECT_EQ(run.waitForExit(), 0);
    // The failure is a person's line, without the program's tag or place.
    EXPECT_EQ(output, c.piped_);
    if (c.piped != PipedRun::Piped::Both) {
      EXPECT_EQ(run.errors(), c.file);
    }
  }
}

}  // namespace
