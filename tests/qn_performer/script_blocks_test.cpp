// The script block: Lua chunks in the performer's own Lua state, and command
// lines started as programs that run on by themselves.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/str_utils.h"
#include "file/posix_fd.h"
#include "performer_support.h"
#include "qn_blocks/block_catalogue.h"
#include "support/log_capture.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "variant/variant.h"

namespace {

using Clock = std::chrono::steady_clock;

// A script block; `content` is put into the document as a JSON string.
std::string scriptBlock(int id, const char* type, const std::string& content, const std::string& input = "null") {
  return R"({"type": "script", "id": )" + std::to_string(id) + R"(, "props": {"script": [{"type": ")" + type +
         R"(", "content": )" + OVariant(content).toJson() + "}, true], \"input\": [" + input + ", true]}}";
}

// An echo of the result of block `source`.
std::string echoOf(int id, int source) {
  return R"({"type": "echo", "id": )" + std::to_string(id) + R"(, "props": {"message": [)" + std::to_string(source) +
         ", false]}}";
}

std::string echoed(const std::string& json, int id) {
  return "g_algManager.echoMessage('" + json + "'," + std::to_string(id) + ",'Info');";
}

TEST(ScriptBlocks, LuaChunksAndTheirResults) {
  expectRuns({
      {"the input goes in, the result comes out",
       group({scriptBlock(2, "lua", "return INPUT * 2", "21"), echoOf(3, 2)}),
       {echoed("42", 3)}},
      {"globals live from one script block to the next",
       group({scriptBlock(2, "lua", "x = 5"), scriptBlock(3, "lua", "return x + 1"), echoOf(4, 3)}),
       {echoed("6", 4)}},
      {"a map goes in as a table, whose keys stay as they were",
       group({scriptBlock(2, "lua", "return INPUT.k[1] .. INPUT.k[0]", R"({"k": [1, 2]})"), echoOf(3, 2)}),
       {echoed(R"(\"21\")", 3)}},
      {"a table comes out as a map",
       group({scriptBlock(2, "lua", "return {a = 1, list = {'x'}}"), echoOf(3, 2)}),
       {echoed(R"({\"a\": 1, \"list\": {1: \"x\"}})", 3)}},
      {"a chunk that returns nothing gives null, not an earlier result",
       group({scriptBlock(2, "lua", "return 1"), scriptBlock(3, "lua", "y = 1"), echoOf(4, 3)}),
       {echoed("null", 4)}},
      {"a script type that is not known gives null",
       group({scriptBlock(2, "python", "print(1)"), echoOf(3, 2)}),
       {echoed("null", 3)}},
  });
}

// The text a new "cmd" script starts with names a program that is there: it
// starts. Its input is kept from the test's terminal, if it has one.
TEST(ScriptBlocks, TheCommandLineANewCmdScriptStartsWithStarts) {
  OPosixFd nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(nothing.isValid());
  OPosixFd input(fcntl(0, F_DUPFD_CLOEXEC, 3));
  ASSERT_EQ(dup2(nothing.get(), 0), 0);
  std::vector<std::string> statements =
      runToEnd(group({scriptBlock(2, "cmd", OQNBlocks::supportedScripts[0].initialText), echoOf(3, 2)}));
  if (input.isValid()) {
    dup2(input.get(), 0);
  }
  EXPECT_EQ(OQNBlocks::supportedScripts[0].name, "cmd");
  EXPECT_EQ(statements, (std::vector<std::string>{echoed("true", 3), "g_algManager.onLaunchEnd(true);"}));
}

// The block's false comes with one line that says which block could not
// start which program, and why; the editor's log gets it as a warning of
// the block, and the run goes on.
TEST(ScriptBlocks, ACommandLineThatCannotStartNamesTheBlockAndTheProgram) {
  struct Case {
    std::string commandLine;
    std::string line;
  };
  const Case cases[] = {
      {"/nonexistent/program --flag",
       "The script block 2 cannot start \"/nonexistent/program\": No such file or directory"},
      // One argument longer than the system takes.
      {"echo " + std::string(200000, 'x'), "The script block 2 cannot start \"echo\": Argument list too long"},
      {"prog 'unfinished", "The script block 2 cannot start \"prog 'unfinished\": Command line has an unfinished single quote"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<std::string> statements = runToEnd(group({scriptBlock(2, "cmd", c.commandLine), echoOf(3, 2)}));
    std::string warning = "g_algManager.echoMessage('" + OStrUtils::escapeJsString(c.line.c_str()) + "',2,'Warning');";
    EXPECT_EQ(statements,
              (std::vector<std::string>{warning, echoed("false", 3), "g_algManager.onLaunchEnd(true);"}))
        << c.line;
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.line});
  }
}

// A Lua error is a Fail message, yet the run goes on; the block's value is
// what the chunk left, which is nothing.
TEST(ScriptBlocks, ALuaErrorIsEchoedAndTheRunGoesOn) {
  LogCapture log;
  std::vector<std::string> statements =
      runToEnd(group({scriptBlock(2, "lua", "return 1 +"), scriptBlock(3, "lua", "error('boom', 0)"), echoOf(4, 3)}));
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_TRUE(statements[0].starts_with(R"(g_algManager.echoMessage('[string \"return 1 +\"]:1: unexpected symbol)"))
      << statements[0];
  EXPECT_TRUE(statements[0].ends_with("',2,'Fail');")) << statements[0];
  EXPECT_EQ(statements[1], "g_algManager.echoMessage('boom',3,'Fail');");
  EXPECT_EQ(statements[2], echoed("null", 4));
  EXPECT_EQ(statements[3], "g_algManager.onLaunchEnd(true);");
  EXPECT_TRUE(log.contains("Lua error: boom"));
}

// Deleting the performer stops a chunk that never returns, also one that
// waits for a command; the block ends as a cancelled step does.
TEST(ScriptBlocks, AnEndlessChunkEndsWhenTheRunIsAborted) {
  for (const char* chunk : {"while true do end", "while true do pcall(function() while true do end end) end",
                            "os.execute('sleep 1000')", "io.popen('sleep 1000'):read('a')"}) {
    RecordingWebInterface page;
    OQNAppData::InputManager inputs;
    auto performer = std::make_unique<OQNPerformer>(
        group({R"({"type": "echo", "id": 2, "props": {"message": ["ready", true]}})", scriptBlock(3, "lua", chunk)}),
        &page, &inputs);
    ASSERT_TRUE(page.waitFor(R"(g_algManager.echoMessage('\"ready\"',2,'Info');)"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = Clock::now();
    performer.reset();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("abort of %s: the performer was deleted after %.2f ms\n", chunk, ms);
    std::vector<std::string> statements = page.statements();
    ASSERT_EQ(statements.size(), 3u) << chunk;
    EXPECT_EQ(statements[1], "g_algManager.echoMessage('Process cancelled',3,'Fail');") << chunk;
    EXPECT_EQ(statements[2], "g_algManager.onLaunchEnd(true);") << chunk;
  }
}

// A macro whose command 30 runs `chunk` in script block 11 of function 10.
std::string commandOfChunk(const std::string& chunk) {
  return R"({"type": "group", "id": 1, "children": [
      {"type": "function", "id": 10, "children": [)" + scriptBlock(11, "lua", chunk) + R"(]},
      {"type": "command", "id": 30, "props": {"call": [[10, false]], "hotkey": [["K"], true]}}]})";
}

// Cancelling a command stops the endless chunk it runs: the page's thread,
// which waits for the step, gets its answer, and the Lua state serves the
// next run of the command. The chunk marks a file before its loop, so the
// cancel comes while it runs.
TEST(ScriptBlocks, AnEndlessChunkEndsWhenItsCommandIsCancelled) {
  TempDir dir;
  std::string marker = dir / "running";
  std::string chunk = "io.open(" + OVariant(marker).toJson() + ", 'w'):close() while true do end";
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(commandOfChunk(chunk), &page, &inputs);
  ASSERT_TRUE(page.waitFor("g_algManager.onPassCommandBlock(30);"));
  for (std::size_t run = 1; run <= 2; ++run) {
    std::remove(marker.c_str());
    ASSERT_TRUE(performer.execCommand(30));
    ASSERT_TRUE(eventually([&] { return readFileOrMissing(marker) != "<missing>"; }));
    performer.cancelCommand(30);
    EXPECT_EQ(page.count("g_algManager.echoMessage('Process cancelled',11,'Fail');"), run);
    EXPECT_EQ(page.count("g_algManager.onCommandExecFinished(30"), run);
    EXPECT_EQ(page.statements().back(), "g_algManager.onCommandExecFinished(30,_OT('Command cancelled'));");
  }
}

// A command whose chunk the hook cannot stop (one match that backtracks for
// ages), cancelled again and again: each cancel leaves its state behind,
// until a few are left; from then on the command's Lua block fails at once
// and says why, rather than leave yet another thread burning.
TEST(ScriptBlocks, CancelledChunksThatDoNotStopLeaveOnlyAFewStatesBehind) {
  TempDir dir;
  std::string marker = dir / "running";
  std::string chunk = "io.open(" + OVariant(marker).toJson() +
                      ", 'w'):close() return (string.rep('a', 40)):find(string.rep('a*', 40) .. 'b')";
  const std::string leftBehind =
      "g_algManager.echoMessage('The Lua chunk did not stop when asked: it is left to end on its own',11,'Fail');";
  const std::string refused =
      "g_algManager.echoMessage('No Lua state can start: 3 chunks that did not stop when asked still run, "
      "and no more may be left behind',11,'Fail');";
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(commandOfChunk(chunk), &page, &inputs);
  ASSERT_TRUE(page.waitFor("g_algManager.onPassCommandBlock(30);"));
  for (std::size_t run = 1; run <= 6; ++run) {
    std::remove(marker.c_str());
    std::size_t refusals = page.count(refused);
    ASSERT_TRUE(performer.execCommand(30));
    ASSERT_TRUE(eventually([&] {
      return readFileOrMissing(marker) != "<missing>" || page.count(refused) > refusals;
    })) << run;
    performer.cancelCommand(30);
  }
  EXPECT_EQ(page.count(leftBehind), 3u);
  EXPECT_EQ(page.count(refused), 3u);
}

// The program, in a folder whose name has blanks, writes its id and its
// arguments and runs until the test tells it to stop: it outlives the block,
// the run and the performer, and leaves no zombie when it ends.
TEST(ScriptBlocks, ACommandLineStartsAProgramThatRunsOnAlone) {
  TempDir dir;
  std::string folder = dir / "dir with spaces";
  std::string program = folder + "/prog";
  writeFile(program,
            "#!/bin/sh\n"
            "here=$(dirname \"$0\")\n"
            "printf '%s|%s|%s' \"$$\" \"$1\" \"$2\" > \"$here/started.tmp\"\n"
            "mv \"$here/started.tmp\" \"$here/started\"\n"
            "while [ ! -e \"$here/stop\" ]; do sleep 0.02; done\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  std::string commandLine = "\"" + program + "\" \"one arg\" 'it''s'";
  std::vector<std::string> statements = runToEnd(group({scriptBlock(2, "cmd", commandLine), echoOf(3, 2)}));
  EXPECT_EQ(statements, (std::vector<std::string>{echoed("true", 3), "g_algManager.onLaunchEnd(true);"}));

  std::string started;
  ASSERT_TRUE(eventually([&] { return (started = readFileOrMissing(folder + "/started")) != "<missing>"; }));
  std::size_t bar = started.find('|');
  pid_t pid = static_cast<pid_t>(std::stoi(started.substr(0, bar)));
  EXPECT_EQ(started.substr(bar), "|one arg|its");
  char state = processState(pid);
  EXPECT_TRUE(state != 0 && state != 'Z') << "the program should still run, state " << state;
  writeFile(folder + "/stop", "");
  EXPECT_TRUE(goneWithin(pid, std::chrono::seconds(30))) << "left as state " << processState(pid);
}

}  // namespace
