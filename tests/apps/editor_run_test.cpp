// Runs started from the editor with the real program behind it, on the
// private display: the page keeps up with a run that floods it with
// messages (Stop, Escape and the log's scrolling answer meanwhile), its log
// keeps the newest lines and says how many it dropped, and a run the person
// stopped ends as stopped, after its last report.

#include "editor_driver.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// GLib and GTK are built without frame pointers: only the slow unwinder
// follows a leak's stack out of them to the library that made it, which
// the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// JavaScriptCore releases its objects through our instrumented standard
// library (see the file).
extern "C" const char* __ubsan_default_options() { return "suppressions=" QN_SOURCE_DIR "/scripts/ubsan.supp"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

class EditorRun : public EditorPage {
 protected:
  // The editor starts with `document` open.
  void open(const std::string& document) {
    writeFile(m_document, document);
    OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  }
};

// The texts of the log's lines the page shows, from the last `count` on,
// joined by "|".
std::string lastLines(int count) {
  return "$('.log-rows').children().slice(-" + std::to_string(count) +
         ").map(function () { return $(this).hasClass('log-entry') ? $(this).find('.log-text').text() : "
         "$(this).text(); }).get().join('|')";
}

// No line of the log, shown or not, is a failure.
const char kNoFailure[] = "Log.lines.slice(0, Log.LIMIT).every(function (l) { return l.level !== 'Fail'; })";

Step wheelOverLog(std::string name, int notches, std::string until) {
  return {std::move(name), ".log-list", 0,
          [notches](int x, int y) {
            OInput::sendInput(MessageMouseMove, x, y);
            OInput::sendInput(MessageWheel, 120 * notches, 0);
          },
          std::move(until)};
}

TEST_F(EditorRun, ScrollingAndEscapeAnswerDuringAFlood) {
  // Messages without end, as fast as the engine makes them.
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "repeat", "id": 2, "props": {"count": [1000000000, true]}, "children": [
      {"type": "echo", "id": 3, "props": {"message": ["flood", true]}}]}]})");
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 2"},
      clickOn("select the echo", block("echo"), "Editor.selectedId === 3"),
      keys("run", {KeyF5}, "g_algManager.run.running && Log.lines.size() >= 2000"),
      // Up from the end: the log stays on the lines the person reads while
      // the flood goes on.
      wheelOverLog("scroll the log up", 5, "!Log.following"),
      Step{"lines so far", "", 0, nullptr,
           "(window.testLines = Log.lines.size() + Log.dropped) > 0 && "
           "(window.testFirst = $('.log-rows').css('top')) !== ''"},
      Step{"the flood goes on, the log stays", "", 0, nullptr,
           "Log.lines.size() + Log.dropped > window.testLines + 2000 && !Log.following"},
      clickOn("focus the tree", block("echo"), "$(document.activeElement).closest('#tree').length === 1"),
      keys("stop", {KeyEscape},
           "!g_algManager.run.running && Log.lines.slice(Log.lines.size() - 1, Log.lines.size())[0].text === "
           "'Run stopped' && " + std::string(kNoFailure)),
  });
}

// A run you can watch: the tree marks the block the run is at, live (a
// long wait, then the echo after it in a loop), and nothing once it ended.
TEST_F(EditorRun, TheTreeMarksTheBlockTheRunIsAt) {
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "wait", "id": 2, "props": {"duration": [60, true]}},
    {"type": "echo", "id": 3, "props": {"message": ["after", true]}}]})");
  const std::string marked = "$('.block.running').map(function () { return $(this).attr('data-id'); }).get().join()";
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 2"},
      keys("run", {KeyF5}, marked + " === '2'"),
      // A redrawn tree keeps the mark.
      Step{"redraw", "", 0, nullptr, "(Tree.render(), " + marked + " === '2')"},
      keys("stop", {KeyEscape}, "!g_algManager.run.running && " + marked + " === ''"),
  });
}

TEST_F(EditorRun, TheToolbarsStopAnswersDuringAFlood) {
  // Messages without end, as fast as the engine makes them.
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "repeat", "id": 2, "props": {"count": [1000000000, true]}, "children": [
      {"type": "echo", "id": 3, "props": {"message": ["flood", true]}}]}]})");
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 2"},
      clickOn("run", ".tb-run", "g_algManager.run.running && Log.lines.size() >= 2000"),
      clickOn("stop", ".tb-stop", "!g_algManager.run.running && " + lastLines(1) + " === 'Run stopped'"),
  });
}

TEST_F(EditorRun, TheLogKeepsTheNewestLinesAndSaysHowManyItDropped) {
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "repeat", "id": 2, "props": {"count": [12000, true]}, "children": [
      {"type": "echo", "id": 3, "props": {"message": ["line", true]}}]},
    {"type": "echo", "id": 4, "props": {"message": ["last", true]}}]})");
  // Lines: "Opened", "Run started", 12001 messages, "Run ended".
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 3"},
      clickOn("select the last echo", block("echo") + ":last", "Editor.selectedId === 4"),
      keys("run", {KeyF5},
           "!g_algManager.run.running && " + lastLines(3) + " === 'line|last|Run ended'"),
      Step{"the newest lines", "", 0, nullptr,
           "Log.lines.size() === 10000 && $('.log-dropped').is(':visible') && "
           "$('.log-dropped').text() === '2004 earlier lines were dropped; the log keeps the newest 10000.'"},
      clickOn("clear", ".log-clear", "Log.lines.size() === 0 && $('.log-rows').children().length === 0 && "
                                     "!$('.log-dropped').is(':visible')"),
  });
}

TEST_F(EditorRun, AStoppedRunEndsAsStoppedAfterItsLastReport) {
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["before", true]}},
    {"type": "wait", "id": 3, "props": {"duration": [30, true]}}]})");
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 2"},
      clickOn("select the wait", block("wait"), "Editor.selectedId === 3"),
      keys("run", {KeyF5}, "g_algManager.run.running && " + lastLines(1) + " === 'before'"),
      // The cancelled wait reports "Process cancelled", which is the stop's
      // doing, not a failure; the run's end comes after it.
      keys("stop", {KeyEscape},
           "!g_algManager.run.running && " + lastLines(3) + " === 'before|Process cancelled|Run stopped'"),
      Step{"shown as stopped", "", 0, nullptr,
           std::string(kNoFailure) + " && $('.log-entry').last().hasClass('level-Stopped') && "
           "$('.log-entry').last().find('.log-level').text() === 'Stopped'"},
  });
}

// Another window holds the keyboard focus (a macro that clicks elsewhere
// takes it), so only the program sees the person's Escape: the run ends as
// stopped all the same, not as a failure.
TEST_F(EditorRun, AnEscapeWhileAnotherWindowHasTheFocusEndsTheRunAsStopped) {
  std::unique_ptr<XTestWindow> other;
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["before", true]}},
    {"type": "wait", "id": 3, "props": {"duration": [30, true]}}]})");
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 2"},
      clickOn("run", ".tb-run", "g_algManager.run.running && " + lastLines(1) + " === 'before'"),
      Step{"another window takes the focus", "", 0,
           [&other](int, int) { other = XTestWindow::open(kTargetRect); }, "true"},
      Step{"the person's Escape", "", 0,
           [](int, int) {
             // Past the time in which the test's own clicks count as the
             // program's injection, from a client of its own.
             std::this_thread::sleep_for(std::chrono::milliseconds(OInput::kOwnInputGraceMs + 100));
             OX11DisplayPtr person = OX11::openDisplay();
             ASSERT_NE(person, nullptr);
             KeyCode code = XKeysymToKeycode(person.get(), XK_Escape);
             XTestFakeKeyEvent(person.get(), code, True, CurrentTime);
             XTestFakeKeyEvent(person.get(), code, False, CurrentTime);
             XSync(person.get(), False);
           },
           "!g_algManager.run.running && " + lastLines(3) + " === 'before|Process cancelled|Run stopped' && " +
               std::string(kNoFailure)},
  });
  ASSERT_TRUE(other);
}

// The macro's own Escape, tapped while the editor has the keyboard, is no
// person's stop: the run waits on after it and ends by itself.
TEST_F(EditorRun, AMacroThatTapsEscapeWithTheEditorFocusedRunsToItsEnd) {
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["before", true]}},
    {"type": "press", "id": 3, "props": {"key": ["Escape", true]}},
    {"type": "wait", "id": 4, "props": {"duration": [2, true]}},
    {"type": "echo", "id": 5, "props": {"message": ["after", true]}}]})");
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 4"},
      clickOn("select the wait", block("wait"), "Editor.selectedId === 4"),
      keys("run", {KeyF5},
           "!g_algManager.run.running && " + lastLines(3) + " === 'before|after|Run ended' && " +
               std::string(kNoFailure)),
  });
}

// Another client's Escape through XTEST: a remote desktop, a keyboard shared
// from another machine, a test tool. Returns when the server has it.
void anotherClientTapsEscape() {
  OX11DisplayPtr person = OX11::openDisplay();
  ASSERT_NE(person, nullptr);
  KeyCode code = XKeysymToKeycode(person.get(), XK_Escape);
  XTestFakeKeyEvent(person.get(), code, True, CurrentTime);
  XTestFakeKeyEvent(person.get(), code, False, CurrentTime);
  XSync(person.get(), False);
}

// Watches the pointer on a connection of its own and notes when it last
// moved.
class PointerWatch {
 public:
  using Clock = std::chrono::steady_clock;

  PointerWatch() : m_thread([this] { _run(); }) {}
  ~PointerWatch() {
    m_stop = true;
    m_thread.join();
  }

  OPointBase<int> position() const {
    std::lock_guard lock(m_mutex);
    return m_position;
  }
  Clock::time_point lastMove() const {
    std::lock_guard lock(m_mutex);
    return m_lastMove;
  }

 private:
  void _run() {
    OX11DisplayPtr display = OX11::openDisplay();
    while (display && !m_stop) {
      Window root = 0, child = 0;
      int x = 0, y = 0, winX = 0, winY = 0;
      unsigned mask = 0;
      XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &x, &y, &winX, &winY, &mask);
      {
        std::lock_guard lock(m_mutex);
        if (x != m_position.x || y != m_position.y) {
          m_position = {x, y};
          m_lastMove = Clock::now();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  mutable std::mutex m_mutex;
  OPointBase<int> m_position{-1, -1};  // guarded by m_mutex
  Clock::time_point m_lastMove;        // guarded by m_mutex
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// While the run moves the pointer, the program injects all the time, but
// no key: another client's Escape stops the run at once, the pointer well
// short of where it went. The macro's own Escape, just before, did not.
TEST_F(EditorRun, AnotherClientsEscapeStopsATimedMove) {
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "move", "id": 2, "props": {"position": [[100, 100], true], "duration": [0, true]}},
    {"type": "press", "id": 3, "props": {"key": ["Escape", true]}},
    {"type": "move", "id": 4, "props": {"position": [[900, 600], true], "duration": [4, true]}},
    {"type": "echo", "id": 5, "props": {"message": ["moved", true]}}]})");
  PointerWatch pointer;
  PointerWatch::Clock::time_point sent;
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 4"},
      clickOn("select the move", block("move") + ":last", "Editor.selectedId === 4"),
      keys("run", {KeyF5}, "g_algManager.run.running"),
      // Past the macro's own Escape.
      Step{"the pointer on its way", "", 0, nullptr, "true", [&pointer] { return pointer.position().x >= 180; }},
      Step{"another client's Escape", "", 0,
           [&sent](int, int) {
             sent = PointerWatch::Clock::now();
             anotherClientTapsEscape();
           },
           "!g_algManager.run.running && " + lastLines(2) + " === 'Process cancelled|Run stopped' && " +
               std::string(kNoFailure)},
  });
  OPointBase<int> stopped = pointer.position();
  auto late = std::chrono::duration<double, std::milli>(pointer.lastMove() - sent).count();
  std::printf("the pointer stopped at (%d, %d), its last move %.0f ms after the Escape\n", stopped.x, stopped.y, late);
  // A quarter of the way took a second: the pointer stops within a small
  // part of that on a machine that is not loaded, and short of the end on
  // any.
  EXPECT_LT(stopped.x, 700);
  EXPECT_LT(stopped.y, 475);
}

// While the run types, its own key events go out all the time: another
// client's Escape is none of them, and stops the typing at once.
TEST_F(EditorRun, AnotherClientsEscapeStopsATypedText) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::unique_ptr<XTestWindow> other;
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "press", "id": 2, "props": {"key": ["Escape", true]}},
    {"type": "wait", "id": 3, "props": {"duration": [1, true]}},
    {"type": "type", "id": 4, "props": {"text": [")" + text + R"(", true]}}]})");
  std::size_t typedBefore = 0;
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 3"},
      clickOn("run", ".tb-run", "g_algManager.run.running"),
      Step{"another window takes the focus", "", 0,
           [&other](int, int) { other = XTestWindow::open(kTargetRect); }, "true"},
      Step{"the typing under way", "", 0, nullptr, "true", [&other] { return other && other->text().size() >= 3; }},
      Step{"another client's Escape", "", 0,
           [&other, &typedBefore](int, int) {
             std::string typed = other->text();
             typedBefore = typed.size() - std::count(typed.begin(), typed.end(), '\x1b');
             anotherClientTapsEscape();
           },
           "!g_algManager.run.running && " + lastLines(2) + " === 'Process cancelled|Run stopped' && " +
               std::string(kNoFailure)},
  });
  ASSERT_TRUE(other);
  // The window takes the person's Escape too.
  std::string typed = other->text();
  std::erase(typed, '\x1b');
  std::printf("%zu of %zu characters typed, %zu after the Escape (one every 150 ms)\n", typed.size(), text.size(),
              typed.size() - typedBefore);
  EXPECT_EQ(typed, text.substr(0, typed.size()));
  EXPECT_LT(typed.size(), text.size() / 2);
}

// A command line that cannot start says why in the editor's log, as a
// warning of its block; the block's false goes on to the next one.
TEST_F(EditorRun, ACommandLineThatCannotStartIsAWarningInTheLog) {
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "script", "id": 2, "props": {"script": [{"type": "cmd", "content": "no_such_program_xyz"}, true],
                                           "input": [null, true]}},
    {"type": "echo", "id": 3, "props": {"message": [2, false]}}]})");
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 2"},
      clickOn("select the echo", block("echo"), "Editor.selectedId === 3"),
      keys("run", {KeyF5},
           "!g_algManager.run.running && " + lastLines(3) +
               " === 'The script block 2 cannot start \"no_such_program_xyz\": No such file or directory|false|"
               "Run ended' && $('.log-entry.level-Warning').length === 1"),
  });
}

// While a recording runs nothing starts a run, neither F5 nor the toolbar,
// whose Run is disabled as Record is during a run; Stop recording stays
// usable and ends the recording. The pointer rests on Record until its
// tooltip shows, as on a busy machine, where the tooltip stands over the
// echo until the page has seen the pointer leave Record.
TEST_F(EditorRun, WhileRecordingNothingStartsARunAndStopRecordingStaysUsable) {
  open(R"({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["ran", true]}}]})");
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 1"},
      clickOn("record", ".tb-record",
              "g_algManager.recording && $('.tb-run').prop('disabled') && !$('.tb-record').prop('disabled')"),
      Step{"the pointer rests on Record until its tooltip shows", ".tb-record", 0,
           [](int x, int y) { OInput::sendInput(MessageMouseMove, x + 1, y); }, "true", tooltipShows},
      clickOn("select the echo", block("echo"), "Editor.selectedId === 2"),
      // The page handles the keys and the click in order: by the time the
      // recording has ended, F5 has had its answer.
      keys("F5 while recording", {KeyF5}, "g_algManager.recording"),
      clickOn("stop recording", ".tb-record",
              "!g_algManager.recording && !$('.tb-run').prop('disabled') && !g_algManager.run.running && "
              "g_algManager.launched === null && "
              "Log.lines.slice(0, Log.LIMIT).every(function (l) { return l.text !== 'ran'; })"),
  });
}

// A chunk that Lua's hook cannot stop, one library call that backtracks for
// ages: the stop ends the run all the same, with a line naming the block
// left to end on its own, and the window answers right after.
TEST_F(EditorRun, AStopDuringAChunkThatDoesNotAnswerLeavesTheWindowAnswering) {
  // The chunk leaves a file behind as it starts the call.
  const std::string started = m_dir / "started";
  open(R"x({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["before", true]}},
    {"type": "script", "id": 3, "props": {"script": [{"type": "lua",
      "content": "io.open(')x" + started + R"x(', 'w'):close() return (string.rep('a',40)):find(string.rep('a*',40)..'b')"}, true], "input": [null, true]}}]})x");
  drive({
      Step{"document open", "", 0, nullptr, "Editor.count() === 2"},
      clickOn("run", ".tb-run", "g_algManager.run.running && " + lastLines(1) + " === 'before'"),
      Step{"the chunk is under way", "", 0, nullptr, "true",
           [started] { return std::filesystem::exists(started); }},
      clickOn("stop", ".tb-stop",
              "!g_algManager.run.running && " + lastLines(2) +
                  " === 'The Lua chunk did not stop when asked: it is left to end on its own|Run stopped'"),
      clickOn("the window answers", block("echo"), "Editor.selectedId === 2"),
  });
}

// Runs stopped one after another while their chunk does not answer: each
// leaves its Lua state behind, until a few are left; the next run's Lua
// block then fails at once and says why, and the window answers
// throughout.
TEST_F(EditorRun, StopsDuringChunksThatDoNotAnswerLeaveOnlyAFewBehind) {
  open(R"x({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 2, "props": {"message": ["before", true]}},
    {"type": "script", "id": 3, "props": {"script": [{"type": "lua",
      "content": "return (string.rep('a',40)):find(string.rep('a*',40)..'b')"}, true], "input": [null, true]}}]})x");
  std::vector<Step> steps = {Step{"document open", "", 0, nullptr, "Editor.count() === 2"}};
  const std::string leftBehind = "'The Lua chunk did not stop when asked: it is left to end on its own|Run stopped'";
  for (int run = 1; run <= 3; ++run) {
    std::string name = " " + std::to_string(run);
    steps.push_back(clickOn("run" + name, ".tb-run", "g_algManager.run.running && " + lastLines(1) + " === 'before'"));
    steps.push_back(Step{"the chunk is under way" + name, "", 0,
                         [](int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, "true"});
    steps.push_back(
        clickOn("stop" + name, ".tb-stop", "!g_algManager.run.running && " + lastLines(2) + " === " + leftBehind));
  }
  steps.push_back(clickOn("a run past the bound", ".tb-run",
                          "!g_algManager.run.running && Log.lines.slice(0, Log.LIMIT).some(function (l) { "
                          "return l.level === 'Fail' && l.text === 'No Lua state can start: 3 chunks that did not "
                          "stop when asked still run, and no more may be left behind'; })"));
  steps.push_back(clickOn("the window answers", block("echo"), "Editor.selectedId === 2"));
  drive(steps);
}

}  // namespace
