// The program as shells and schedulers end and stop its job: a SIGKILL to
// the whole process group, timeout's kill, a Ctrl+Z in an interactive shell
// with or without a command of a chunk holding the terminal, then `fg` or
// `kill -9 %1`, and its guardian killed alone. Whatever happens, no key or
// button of the run stays down and the keyboard map comes back, and no
// command that a chunk started outlives the program. This test's own X
// connection is the second client that sees what the program left.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/data_utils.h"
#include "support/held_keys.h"
#include "support/macro_blocks.h"
#include "support/process_state.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/terminal_run.h"
#include "window/input.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Within this of a stop or an end, nothing of the run is held.
constexpr auto kLetGoLimit = std::chrono::milliseconds(2000);

// A macro that holds Shift, Numpad5 (a keysym that only a spare keycode
// carries unshifted) and the left button, says "holding", then runs
// `rest`.
std::string holding(const std::string& rest) {
  return R"({"type": "group", "id": 1, "children": [
      {"type": "hold", "id": 2, "props": {"key": ["LeftShift", true]}},
      {"type": "hold", "id": 3, "props": {"key": ["Numpad5", true]}},
      {"type": "hold", "id": 4, "props": {"key": ["LeftMouseButton", true]}},)" +
         echoBlock(5, "holding") + ", " + rest + "]}";
}

const std::string kLongWait = R"({"type": "wait", "id": 6, "props": {"duration": [600, true]}})";

// What the run holds, as the second client sees it: Shift and the button
// down, and a keycode bound anew.
bool runHolds(Display* display, const std::vector<KeySym>& mapBefore) {
  return OInput::isKeyDown(KeyLeftShift) && OInput::isKeyDown(KeyLeftMouseButton) && keyboardMap(display) != mapBefore;
}

// Watches for `span` that nothing is held and the map stays as before.
bool nothingHeldThroughout(Display* display, const std::vector<KeySym>& map, std::chrono::milliseconds span) {
  auto end = Clock::now() + span;
  while (Clock::now() < end) {
    if (anyKeyDown(display) || anyButtonDown(display) || keyboardMap(display) != map) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The process ids whose parent is `parent` and whose name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) {
    return found;
  }
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) {
      continue;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) {
      continue;
    }
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel keeps 15 characters of a name.
    if (ppid == parent && state != 'Z' && text.substr(open + 1, close - open - 1) == name.substr(0, 15)) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

pid_t guardianOf(pid_t program) {
  std::vector<pid_t> guardians = childrenNamed(program, "quennel-guardian");
  return guardians.size() == 1 ? guardians[0] : 0;
}

// Gone, or a zombie that nobody reaps: it does not run any more.
bool endedWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    char state = processState(pid);
    if (state == 0 || state == 'Z') {
      return true;
    }
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
}

class JobEnds : public testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_TRUE(m_display);
    m_mapBefore = keyboardMap(display());
    ASSERT_FALSE(m_mapBefore.empty());
    ASSERT_FALSE(anyKeyDown(display()));
  }
  void TearDown() override {
    // What a failed case left, so that the next starts clean.
    if (m_display && !nothingHeldWithin(display(), m_mapBefore, 0ms)) {
      putBackWhatIsHeld(display(), m_mapBefore);
    }
  }

  Display* display() { return m_display.get(); }
  bool cleanWithin(std::chrono::milliseconds limit) { return nothingHeldWithin(display(), m_mapBefore, limit); }
  bool holds() { return runHolds(display(), m_mapBefore); }
  bool cleanThroughout(std::chrono::milliseconds span) { return nothingHeldThroughout(display(), m_mapBefore, span); }

  std::string document(const std::string& rest) {
    std::string path = m_dir / "job.qnsc";
    writeFile(path, holding(rest));
    return path;
  }

  TempDir m_dir;
  OX11DisplayPtr m_display;
  std::vector<KeySym> m_mapBefore;
};

// A SIGKILL to the run's whole process group, as `kill -9 -PGID` sends it,
// and as timeout sends it when its time is up (to its own group, which it
// leads): the guardian, in a session of its own, lets go all the same.
TEST_F(JobEnds, ASigkillToTheWholeGroupLeavesNothingHeld) {
  struct Case {
    const char* name;
    std::string launcher;
    std::vector<std::string> before;  // the launcher's arguments before the program
    // Ends the job once it holds.
    void (*end)(ProgramRun& run);
  };
  const Case cases[] = {
      // setsid makes the program lead a group (and a session) of its own.
      {"kill -9 -PGID", "/usr/bin/setsid", {}, [](ProgramRun& run) { ::kill(-run.pid(), SIGKILL); }},
      // SIGALRM is timeout's own time running out.
      {"timeout -s KILL", "/usr/bin/timeout", {"-s", "KILL", "600"},
       [](ProgramRun& run) { ::kill(run.pid(), SIGALRM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.before;
    args.insert(args.end(), {QN_PROGRAM, document(kLongWait), "-console"});
    ProgramRun run(c.launcher, args);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForOutput("holding")) << run.both();
    ASSERT_TRUE(holds());
    c.end(run);
    EXPECT_EQ(run.waitForExit(), std::nullopt);
    EXPECT_EQ(run.endingSignal(), SIGKILL);
    EXPECT_TRUE(cleanWithin(kLetGoLimit)) << run.both();
  }
}

// A Ctrl+Z in an interactive shell while no command has the terminal (the
// run waits): the run lets go of everything and puts the map back before it
// stops, and holds nothing for as long as it is stopped; `fg` holds it all
// again, and a Ctrl+C then ends the run as usual.
TEST_F(JobEnds, CtrlZWithNoCommandLetsGoUntilFg) {
  TerminalRun shell({"--norc", "--noprofile", "-i"}, "/bin/bash");
  ASSERT_TRUE(shell.started());
  shell.type(std::string(QN_PROGRAM) + " " + document(kLongWait) + " -console\n");
  ASSERT_TRUE(shell.waitForShown("holding"));
  ASSERT_TRUE(waitWhileShowing(shell, [&] { return holds(); }));

  shell.type("\x1a");
  EXPECT_TRUE(waitWhileShowing(shell, [&] { return shell.foreground() == shell.pid(); }));
  EXPECT_TRUE(cleanWithin(kLetGoLimit));
  EXPECT_TRUE(cleanThroughout(1000ms));

  shell.type("fg; echo status:$?\n");
  EXPECT_TRUE(waitWhileShowing(shell, [&] { return holds(); }));

  shell.type("\x03");
  EXPECT_TRUE(shell.waitForShown("status:130"));
  EXPECT_TRUE(cleanWithin(kLetGoLimit));
  shell.type("exit\n");
  shell.readToEnd();
  EXPECT_EQ(shell.waitForExit(), 0);
}

// A Ctrl+Z while a chunk's command has the terminal stops the command and
// the run, which lets go and puts the spare keycode back too; a `kill -9
// %1` of the stopped job then leaves nothing held, and the command, in a
// group of its own that the shell's kill does not reach, ends with the
// program.
TEST_F(JobEnds, CtrlZWithACommandThenKillNinePercentOne) {
  std::string pids = m_dir / "pids";
  TerminalRun shell({"--norc", "--noprofile", "-i"}, "/bin/bash");
  ASSERT_TRUE(shell.started());
  shell.type(std::string(QN_PROGRAM) + " " +
             document(luaBlock(6, "os.execute('echo $$ $PPID > " + pids + "; exec sleep 377')")) +
             " -console\n");
  pid_t command = 0;
  pid_t program = 0;
  ASSERT_TRUE(waitWhileShowing(shell, [&] {
    std::istringstream(readFileOrMissing(pids)) >> command >> program;
    return command > 0 && program > 0 && shell.foreground() == command;
  }));
  ASSERT_TRUE(holds());

  shell.type("\x1a");
  EXPECT_TRUE(waitWhileShowing(shell, [&] { return processState(program) == 'T'; }));
  EXPECT_TRUE(cleanWithin(kLetGoLimit));

  shell.type("kill -9 %1\n");
  EXPECT_TRUE(waitWhileShowing(shell, [&] { return processState(program) == 0 || processState(program) == 'Z'; }));
  EXPECT_TRUE(cleanThroughout(500ms));
  EXPECT_TRUE(endedWithin(command, 3000ms));
  shell.type("exit\n");
  shell.readToEnd();
}

// The guardian killed alone is replaced at once and told all that is held,
// without waiting for the run's next press: a kill -9 of the program a
// moment later leaves nothing held.
TEST_F(JobEnds, AGuardianKilledAloneIsReplacedAtOnce) {
  ProgramRun run(QN_PROGRAM, {document(kLongWait), "-console"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitForOutput("holding")) << run.both();
  pid_t first = 0;
  ASSERT_TRUE(run.waitUntil([&] { return (first = guardianOf(run.pid())) != 0; }));
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  pid_t second = 0;
  EXPECT_TRUE(run.waitUntil([&] {
    second = guardianOf(run.pid());
    return second != 0 && second != first;
  }));
  run.signal(SIGKILL);
  EXPECT_EQ(run.waitForExit(), std::nullopt);
  EXPECT_TRUE(cleanWithin(kLetGoLimit)) << run.both();
}

// A command that a chunk started, through os.execute or io.popen, is gone
// within 3 s of a kill -9 of the program.
TEST_F(JobEnds, ACommandOfAChunkEndsWithAKilledProgram) {
  std::string pids = m_dir / "pids";
  const std::string start = "echo $$ > " + pids + "; exec sleep 377";
  const std::string chunks[] = {
      "os.execute('" + start + "')",
      "io.popen('" + start + "'):read('a')",
  };
  for (const std::string& chunk : chunks) {
    SCOPED_TRACE(chunk);
    std::filesystem::remove(pids);
    ProgramRun run(QN_PROGRAM, {document(luaBlock(6, chunk)), "-console"});
    ASSERT_TRUE(run.started());
    pid_t command = 0;
    ASSERT_TRUE(run.waitUntil([&] {
      std::istringstream(readFileOrMissing(pids)) >> command;
      return command > 0 && processState(command) == 'S';
    })) << run.both();
    run.signal(SIGKILL);
    EXPECT_EQ(run.waitForExit(), std::nullopt);
    EXPECT_TRUE(endedWithin(command, 3000ms));
    EXPECT_TRUE(cleanWithin(kLetGoLimit)) << run.both();
    if (processState(command) != 0) {
      ::kill(command, SIGKILL);
    }
  }
}

// The guardian is looked for beside the program only: a copy of the
// program without one fails its first press, saying where it looked, and
// holds nothing; a run that presses nothing needs none.
TEST_F(JobEnds, WithoutAGuardianBesideItNothingIsPressed) {
  std::string copy = m_dir / "quennel";
  std::filesystem::copy_file(QN_PROGRAM, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    std::string document;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {"a press", holding(kLongWait), 1, ""},
      {"no press", R"({"type": "group", "id": 1, "children": [)" + echoBlock(2, "said") + "]}", 0,
       "Info (block 2): said\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = m_dir / "doc.qnsc";
    writeFile(path, c.document);
    ProgramRun run(copy, {path, "-console"});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitForExit(), c.status) << run.both();
    EXPECT_EQ(run.output(), c.output) << run.both();
    if (c.status != 0) {
      EXPECT_NE(run.errors().find("no input guardian at " + std::string(m_dir / "quennel-guardian")),
                std::string::npos)
          << run.both();
    }
    EXPECT_TRUE(cleanWithin(0ms));
  }
}

// A guardian that was stopped (SIGSTOP) took nothing while the run went on
// pressing and letting go, nor the hold of A after that; it learns the
// whole state as soon as it goes on, so that a kill -9 of the program then
// leaves nothing held. Meanwhile the run's presses do not wait for it.
TEST_F(JobEnds, AStoppedGuardianLearnsEverythingWhenItGoesOn) {
  std::string count = m_dir / "count";
  std::string pressed = m_dir / "pressed";
  std::string goOn = m_dir / "go-on";
  auto whileAbsent = [](int id, const std::string& file, const std::string& also, const std::string& body) {
    return R"({"type": "while", "id": )" + std::to_string(id) + R"(, "children": [)" +
           luaBlock(id + 1, also + " return io.open('" + file + "') == nil") + ", " + body + "]}";
  };
  std::string pressB = R"({"type": "press", "id": 8, "props": {"key": ["B", true]}})";
  std::string counting = "N = (N or 0) + 1 if N % 100 == 0 then local f = io.open('" + count +
                         "', 'w') f:write(N) f:close() end";
  std::string rest = whileAbsent(6, pressed, counting, pressB) + R"(,
      {"type": "hold", "id": 9, "props": {"key": ["A", true]}},)" +
                     echoBlock(10, "holding A") + ", " +
                     whileAbsent(11, goOn, "", R"({"type": "wait", "id": 13, "props": {"duration": [0.01, true]}})") +
                     R"(,
      {"type": "press", "id": 14, "props": {"key": ["C", true]}},)" +
                     echoBlock(15, "pressed C") + R"(,
      {"type": "wait", "id": 16, "props": {"duration": [600, true]}})";
  ProgramRun run(QN_PROGRAM, {document(rest), "-console"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitForOutput("holding")) << run.both();
  pid_t guardian = 0;
  ASSERT_TRUE(run.waitUntil([&] { return (guardian = guardianOf(run.pid())) != 0; }));
  ASSERT_EQ(::kill(guardian, SIGSTOP), 0);
  auto presses = [&] { return std::atoi(readFileOrMissing(count).c_str()); };
  // Far more records than the socket holds.
  int before = presses();
  EXPECT_TRUE(run.waitUntil([&] { return presses() >= before + 2000; })) << run.both();
  writeFile(pressed, "");
  EXPECT_TRUE(run.waitForOutput("holding A")) << run.both();

  ::kill(guardian, SIGCONT);
  // It has read all that was in its socket.
  EXPECT_TRUE(run.waitUntil([&] { return processState(guardian) == 'S'; }));
  writeFile(goOn, "");
  EXPECT_TRUE(run.waitForOutput("pressed C")) << run.both();
  run.signal(SIGKILL);
  EXPECT_EQ(run.waitForExit(), std::nullopt);
  EXPECT_TRUE(cleanWithin(kLetGoLimit)) << run.both();
}

}  // namespace
