// The main window's messages: raw input for the listeners, and the close
// protocol with the page, which cannot keep the window open for ever.

#include "app_support.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qn_appdata/appdata_folder.h"
#include "qn_appdata/recovery_copies.h"
#include "support/log_capture.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "support/program_folders.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/extensions/XInput2.h>

#include "window/xi_raw_event_message.h"

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Statements = std::vector<std::string>;

// The path and text of the copy in `file`, whichever writing it is; with
// " (no stamp)" after the path when it records no file.
std::string keptText(const std::string& file) {
  std::optional<OQNAppData::RecoveryCopies::Copy> copy = OQNAppData::RecoveryCopies::parse(readFileOrMissing(file));
  if (!copy) {
    return "(no copy)";
  }
  bool noStamp = copy->stamp.kind == OQNAppData::FileStamp::Kind::Missing;
  return copy->path + (noStamp ? " (no stamp)" : "") + copy->text;
}

const std::string kQuestion = "g_appCommands.onClose();";

// What the page is told besides a kept copy that it is offered.
struct Notes {
  unsigned others = 0;
  // What became of the document's file: "saved", "gone", "unchanged", or
  // "" when that is not known.
  std::string file{};
  bool behind = false;
  bool next = false;
};

std::string notesOf(const Notes& notes) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  return "{others: " + std::to_string(notes.others) + ", file: '" + notes.file + "'" +
         ", behind: " + flag(notes.behind) +
         ", next: " + flag(notes.next) + "}";
}

// The offer of a kept copy: `content` and `path` as they stand in the
// statement, `declined` a quoted path or null.
std::string offerOf(const std::string& reason, const std::string& path, const std::string& content,
                    const std::string& declined, const Notes& notes) {
  return "var recoveryContent = \"" + content + "\";\ng_recovery.onPageRestarted('" + reason + "', \"" + path +
         "\", recoveryContent, " + declined + ", " + notesOf(notes) + ");\n";
}

// The file of the first copy of `path` in the program's own folder.
std::string copyFileOf(const std::string& path) { return OQNAppData::RecoveryCopies().fileOf(path); }

class AppClose : public testing::Test {
 protected:
  void SetUp() override {
    removeProgramFolders();
    std::filesystem::remove_all(fallbackRecoveryFolder());
  }

  bool close() { return m_app.onMessage(0, KindMessage(MessageClose)); }
  void send(const std::vector<std::string>& args) { OAppQuennelTestAccess::send(m_app, args); }
  std::string savedState() { return readFileOrMissing(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json")); }
  std::size_t questions() {
    Statements statements = m_page.statements();
    return static_cast<std::size_t>(std::count(statements.begin(), statements.end(), kQuestion));
  }

  ClosingPage m_page;
  OAppQuennel m_app{&m_page};
};

TEST_F(AppClose, BeforeThePageHasLoadedACloseGoesThrough) {
  EXPECT_TRUE(close());
  EXPECT_EQ(questions(), 0u);
  EXPECT_EQ(m_page.closeAllCalls(), 1);
  EXPECT_TRUE(OAppQuennelTestAccess::isClosing(m_app));
  EXPECT_EQ(savedState(), R"({"show_intro": true})");
  // The window's own close once the host closes it.
  EXPECT_TRUE(close());
  EXPECT_EQ(m_page.closeAllCalls(), 1);
}

TEST_F(AppClose, ALoadedPageDecidesAndItsAnswerClosesTheWindow) {
  send({"qn_app_ready"});
  EXPECT_FALSE(close());
  EXPECT_FALSE(close());
  EXPECT_EQ(questions(), 2u);
  EXPECT_EQ(m_page.closeAllCalls(), 0);
  EXPECT_FALSE(OAppQuennelTestAccess::isClosing(m_app));
  EXPECT_EQ(savedState(), "<missing>");

  send({"qn_disable_intro"});
  send({"qn_close_win"});
  EXPECT_EQ(m_page.closeAllCalls(), 1);
  EXPECT_EQ(savedState(), R"({"show_intro": false})");
  EXPECT_TRUE(close());
  EXPECT_EQ(questions(), 2u);
}

// A state that cannot be written says which file and why; the window
// closes all the same, and the state of the last run stays.
TEST_F(AppClose, AStateThatCannotBeSavedIsSaidAndTheWindowClosesAllTheSame) {
  const std::string folder = stateFolder();
  ScratchMount disk(folder, 64);
  if (!disk.available()) {
    GTEST_SKIP() << disk.reason();
  }
  writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": true})");
  ASSERT_TRUE(disk.makeReadOnly());
  send({"qn_app_ready"});
  send({"qn_disable_intro"});
  LogCapture log;
  send({"qn_close_win"});
  EXPECT_EQ(m_page.closeAllCalls(), 1);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot save " + OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json") +
                                                     ": Read-only file system"});
  EXPECT_EQ(savedState(), R"({"show_intro": true})");
}

// The page may be waiting for the person to answer its own "save
// changes?" question: however long it stays quiet, it decides.
TEST_F(AppClose, AQuietPageKeepsTheWindowOpen) {
  send({"qn_app_ready"});
  EXPECT_FALSE(close());
  // Longer than the few seconds after which a hung page's process counts as
  // unresponsive.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  EXPECT_FALSE(close());
  EXPECT_FALSE(close());
  EXPECT_EQ(questions(), 3u);
  EXPECT_EQ(m_page.closeAllCalls(), 0);
  EXPECT_FALSE(OAppQuennelTestAccess::isClosing(m_app));
}

TEST_F(AppClose, ARepeatedCloseGoesThroughWhenThePageCannotAnswer) {
  send({"qn_app_ready"});
  m_page.setResponsive(false);
  // Asked once all the same: the page may come back.
  EXPECT_FALSE(close());
  EXPECT_TRUE(close());
  EXPECT_EQ(questions(), 1u);
  EXPECT_EQ(m_page.closeAllCalls(), 1);
  EXPECT_TRUE(OAppQuennelTestAccess::isClosing(m_app));
  EXPECT_EQ(savedState(), R"({"show_intro": true})");
}

TEST_F(AppClose, APageThatSaysAnythingIsAliveAndAskedAgain) {
  send({"qn_app_ready"});
  m_page.setResponsive(false);
  EXPECT_FALSE(close());
  // The page answered after all.
  send({"qn_active_side_panels", "log"});
  EXPECT_FALSE(close());
  EXPECT_EQ(questions(), 2u);
  EXPECT_EQ(m_page.closeAllCalls(), 0);
  // The host's own messages say nothing about the page.
  send({"_close_"});
  EXPECT_TRUE(close());
}

TEST_F(AppClose, ClosingStopsTheMacro) {
  send({"qn_launch", R"({"type": "wait", "id": 2, "props": {"duration": [600, true]}})"});
  ASSERT_NE(OAppQuennelTestAccess::performer(m_app), nullptr);
  send({"qn_close_win"});
  EXPECT_EQ(OAppQuennelTestAccess::performer(m_app), nullptr);
  EXPECT_EQ(m_page.statements().back(), "g_algManager.onLaunchEnd(true);");
  EXPECT_TRUE(OAppQuennelTestAccess::isClosing(m_app));
}

// The page's web process ended: the page is loaded again at once, and
// until it says that it is ready nobody can answer a close request.
TEST_F(AppClose, APageWhoseProcessEndedIsLoadedAgainAndACloseMeanwhileGoesThrough) {
  send({"qn_app_ready"});
  send({"qn_launch", R"({"type": "wait", "id": 2, "props": {"duration": [600, true]}})"});
  std::size_t loads = m_page.loads().size();
  send({"_page_ended_", "reload", "crashed"});
  EXPECT_EQ(OAppQuennelTestAccess::performer(m_app), nullptr) << "nothing would be left to stop the run";
  ASSERT_EQ(m_page.loads().size(), loads + 1);
  EXPECT_NE(m_page.loads().back().page.find("var g_appName"), std::string::npos);
  EXPECT_TRUE(close());
  EXPECT_EQ(questions(), 0u);
  EXPECT_EQ(m_page.closeAllCalls(), 1);
}

TEST_F(AppClose, APageThatKeepsEndingIsNotLoadedAgainAndTheWindowStaysClosable) {
  send({"qn_app_ready"});
  std::size_t loads = m_page.loads().size();
  send({"_page_ended_", "stop", "crashed"});
  EXPECT_EQ(m_page.loads().size(), loads);
  EXPECT_TRUE(close());
  EXPECT_EQ(questions(), 0u);
  EXPECT_EQ(m_page.closeAllCalls(), 1);
}

// The page loaded again is told what happened, and gets back the unsaved
// document that it kept with the program; without one it opens the
// document it last had.
TEST_F(AppClose, APageLoadedAgainIsToldAndOffersItsUnsavedDocument) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> before;
    std::vector<std::string> answer;
  } cases[] = {
      {"unsaved changes",
       {{"qn_recovery_copy", "/d/it's.qnsc", R"({"type": "group", "id": 1, "note": "a\"b"})"}},
       {offerOf("memory", "/d/it\\'s.qnsc",
                "{\\\"type\\\": \\\"group\\\", \\\"id\\\": 1, \\\"note\\\": \\\"a\\\\\\\"b\\\"}", "null",
                {})}},
      {"changes saved after all",
       {{"qn_recovery_copy", "/d/a.qnsc", "{}"}, {"qn_recovery_copy", "", ""}},
       {"docManagerSettings.loadFileFunc('/d/a.qnsc')", "g_recovery.onPageRestarted('memory');"}},
      {"nothing unsaved, a new document", {{"qn_file_new"}}, {"g_docManager.newFile();", "g_recovery.onPageRestarted('memory');"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    OAppQuennel app(&m_page);
    OAppQuennelTestAccess::setArgs(app, {"quennel", "/d/started.qnsc"});
    OAppQuennelTestAccess::state(app).set("current_file", "/d/a.qnsc");
    OAppQuennelTestAccess::state(app).set("show_intro", true);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    for (const auto& message : c.before) {
      OAppQuennelTestAccess::send(app, message);
    }
    OAppQuennelTestAccess::send(app, {"_page_ended_", "reload", "memory"});
    std::size_t said = m_page.statements().size();
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    Statements statements = m_page.statements();
    EXPECT_EQ(Statements(statements.begin() + static_cast<std::ptrdiff_t>(said), statements.end()), c.answer);
  }
}

// The program itself ends before the person has decided about unsaved
// changes (a close while the page is down, a crash, a kill, a lost display,
// where nothing of the program runs any more): the next start offers them
// in place of the start document, as a page loaded again would. Only what
// the page let go of (saved, opened anew, discarded, agreed to close) is
// gone.
TEST_F(AppClose, UnsavedChangesOutliveTheProgram) {
  const std::string kText = R"({"type": "group", "id": 1})";
  const std::string kContent = "{\\\"type\\\": \\\"group\\\", \\\"id\\\": 1}";
  const std::string kOffered =
      offerOf("program", "/d/a.qnsc", kContent, "\"/d/started.qnsc\"", {});
  const std::string kStartDocument = "docManagerSettings.loadFileFunc('/d/started.qnsc')";
  enum class End { CloseWhilePageIsDown, Vanishes, PageAgreesToClose };
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> messages;
    End end;
    Statements nextStart;
  } cases[] = {
      {"closed while the page is down",
       {{"qn_recovery_copy", "/d/a.qnsc", kText}, {"_page_ended_", "reload", "crashed"}},
       End::CloseWhilePageIsDown,
       {kOffered}},
      {"closed after the third end of the page",
       {{"qn_recovery_copy", "/d/a.qnsc", kText}, {"_page_ended_", "stop", "crashed"}},
       End::CloseWhilePageIsDown,
       {kOffered}},
      {"the program vanishes", {{"qn_recovery_copy", "/d/a.qnsc", kText}}, End::Vanishes, {kOffered}},
      {"the page's process ended and the program vanishes",
       {{"qn_recovery_copy", "/d/a.qnsc", kText}, {"_page_ended_", "reload", "crashed"}},
       End::Vanishes,
       {kOffered}},
      {"the latest copy of another document",
       {{"qn_recovery_copy", "/d/b.qnsc", "{}"}, {"qn_recovery_copy", "/d/a.qnsc", kText}},
       End::Vanishes,
       {kOffered}},
      {"an untitled document",
       {{"qn_recovery_copy", "", kText}},
       End::Vanishes,
       {offerOf("program", "", kContent, "\"/d/started.qnsc\"", {})}},
      {"saved", {{"qn_recovery_copy", "/d/a.qnsc", kText}, {"qn_recovery_copy", "", ""}}, End::Vanishes,
       {kStartDocument}},
      {"discarded at the close", {{"qn_recovery_copy", "/d/a.qnsc", kText}}, End::PageAgreesToClose,
       {kStartDocument}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    {
      ClosingPage page;
      OAppQuennel app(&page);
      OAppQuennelTestAccess::send(app, {"qn_app_ready"});
      for (const auto& message : c.messages) {
        OAppQuennelTestAccess::send(app, message);
      }
      if (c.end == End::CloseWhilePageIsDown) {
        EXPECT_TRUE(app.onMessage(0, KindMessage(MessageClose))) << "closes at once";
        EXPECT_EQ(page.closeAllCalls(), 1);
      } else if (c.end == End::PageAgreesToClose) {
        OAppQuennelTestAccess::send(app, {"qn_close_win"});
      }
    }
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::setArgs(app, {"quennel", "/d/started.qnsc"});
    OAppQuennelTestAccess::state(app).set("show_intro", false);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    EXPECT_EQ(page.statements(), c.nextStart);
    // Offered once a run: a page that starts over opens the start document.
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    EXPECT_EQ(page.statements().back(), kStartDocument);
  }
}

// A keystroke names its block by an id the program reads exactly or not at
// all: one beyond 64 bits is refused, never made in the block whose id is
// the largest (two such ids would be read as that one).
TEST_F(AppClose, AKeystrokeOfABlockIdBeyond64BitsGoesIntoNoOtherBlock) {
  const std::string kText =
      R"({"type":"group","id":1,"children":[{"type":"echo","id":9223372036854775807,"props":{"message":["a",true]}}]})";
  const char* const ids[] = {"100000000000000000000", "9223372036854775808", "-9223372036854775809"};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    removeProgramFolders();
    {
      ClosingPage page;
      OAppQuennel app(&page);
      OAppQuennelTestAccess::send(app, {"qn_app_ready"});
      OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", kText});
      OAppQuennelTestAccess::send(app, {"qn_recovery_edit", "/d/a.qnsc", id, "message", R"(["typed",true])"});
      OAppQuennelTestAccess::send(app, {"qn_recovery_edit", "/d/a.qnsc", "9223372036854775807", "text",
                                        R"(["kept",true])"});
    }
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::state(app).set("show_intro", false);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    ASSERT_FALSE(page.statements().empty());
    const std::string offer = page.statements().front();
    EXPECT_NE(offer.find("kept"), std::string::npos) << "the keystroke of the block it names is made: " << offer;
    EXPECT_EQ(offer.find("typed"), std::string::npos) << "made in another block: " << offer;
  }
}

// Copies that ended runs left, of several documents: the one of the
// document the start asked for is offered first, else the newest; whichever
// it is, a Discard opens the document asked for (a new one when none was),
// and a Restore gives the copy with its own path.
TEST_F(AppClose, TheCopyOfTheDocumentAskedForIsOfferedAndADiscardOpensThatDocument) {
  auto offer = [](const std::string& path, const std::string& declined, unsigned others) {
    return offerOf("program", path, "{}", "\"" + declined + "\"", {others});
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string currentFile;
    // Left behind, the oldest first.
    std::vector<std::string> left;
    std::string offered;
  } cases[] = {
      {"the asked one, older than another", {"quennel", "/d/started.qnsc"}, "", {"/d/started.qnsc", "/d/a.qnsc"},
       offer("/d/started.qnsc", "/d/started.qnsc", 1)},
      {"only another's", {"quennel", "/d/started.qnsc"}, "", {"/d/a.qnsc"}, offer("/d/a.qnsc", "/d/started.qnsc", 0)},
      {"asked with backslashes", {"quennel", "\\d\\started.qnsc"}, "", {"/d/started.qnsc", "/d/a.qnsc"},
       offer("/d/started.qnsc", "/d/started.qnsc", 1)},
      {"none asked: the last document's", {"quennel"}, "/d/b.qnsc", {"/d/b.qnsc", "/d/a.qnsc"},
       offer("/d/b.qnsc", "/d/b.qnsc", 1)},
      {"none asked and none last: a new one", {"quennel"}, "", {"/d/a.qnsc"}, offer("/d/a.qnsc", "", 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    auto age = std::chrono::seconds(static_cast<int>(c.left.size()));
    for (const std::string& path : c.left) {
      OQNAppData::RecoveryCopies ended;
      ASSERT_TRUE(ended.keep(path, "{}"));
      std::filesystem::last_write_time(ended.fileOf(path), std::filesystem::file_time_type::clock::now() - age);
      age -= std::chrono::seconds(1);
    }
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::setArgs(app, c.args);
    OAppQuennelTestAccess::state(app).set("show_intro", false);
    OAppQuennelTestAccess::state(app).set("current_file", c.currentFile);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    EXPECT_EQ(page.statements(), Statements{c.offered});
  }
}

// A second editor started while the first holds a copy of its unsaved
// document leaves that copy alone, whether of another document or of the
// same one; when the first then ends without a word, its copy is offered.
TEST_F(AppClose, AnotherRunningEditorsCopyIsNeitherOfferedNorRemoved) {
  const std::string kText = R"({"type": "group", "id": 1})";
  const std::string kStart = "docManagerSettings.loadFileFunc('/d/started.qnsc')";
  struct Case {
    const char* name;
    // What the second editor does after its start.
    std::vector<std::vector<std::string>> second;
  } cases[] = {
      {"it only starts", {}},
      {"it edits the same document and saves it",
       {{"qn_recovery_copy", "/d/a.qnsc", "{}"}, {"qn_recovery_copy", "", ""}}},
      {"it edits the same document and agrees to close", {{"qn_recovery_copy", "/d/a.qnsc", "{}"}, {"qn_close_win"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    auto start = [](ClosingPage& page, OAppQuennel& app) {
      OAppQuennelTestAccess::setArgs(app, {"quennel", "/d/started.qnsc"});
      OAppQuennelTestAccess::state(app).set("show_intro", false);
      OAppQuennelTestAccess::send(app, {"qn_app_ready"});
      return page.statements();
    };
    {
      ClosingPage firstPage;
      OAppQuennel first(&firstPage);
      OAppQuennelTestAccess::send(first, {"qn_app_ready"});
      OAppQuennelTestAccess::send(first, {"qn_recovery_copy", "/d/a.qnsc", kText});
      ClosingPage secondPage;
      OAppQuennel second(&secondPage);
      EXPECT_EQ(start(secondPage, second), Statements{kStart}) << "the first editor's copy is not offered";
      for (const auto& message : c.second) {
        OAppQuennelTestAccess::send(second, message);
      }
    }
    ClosingPage page;
    OAppQuennel app(&page);
    EXPECT_EQ(start(page, app),
              Statements{offerOf("program", "/d/a.qnsc", "{\\\"type\\\": \\\"group\\\", \\\"id\\\": 1}",
                                 "\"/d/started.qnsc\"", {})});
  }
}

// What stands in a kept copy's place and cannot be read (no copy, a
// folder, a link) is set aside at once and said, with where it lies now, in
// the log and on the page, once: the next start says nothing of it. The
// start document opens.
TEST_F(AppClose, AKeptCopyThatCannotBeReadIsSetAsideAndSaidOnce) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  const std::string file = folder + "/0123456789abcdef.qnrecovery";
  struct Case {
    const char* name;
    std::function<void()> place;
    const char* why;
  } cases[] = {
      {"empty", [&] { writeFile(file, ""); }, "it is not a copy of an unsaved document"},
      {"cut short", [&] { writeFile(file, "12\n/d/a"); }, "it is not a copy of an unsaved document"},
      {"no header", [&] { writeFile(file, "x\n{}"); }, "it is not a copy of an unsaved document"},
      {"no document", [&] { writeFile(file, "0\n"); }, "it is not a copy of an unsaved document"},
      {"a folder", [&] { std::filesystem::create_directories(file); }, "it is a folder"},
      {"a link", [&] { std::filesystem::create_directory_symlink("/nowhere", file); }, "it is a link"},
  };
  const std::string kStart = "docManagerSettings.loadFileFunc('/d/started.qnsc')";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    std::filesystem::create_directories(folder);
    c.place();
    for (bool first : {true, false}) {
      ClosingPage page;
      OAppQuennel app(&page);
      OAppQuennelTestAccess::setArgs(app, {"quennel", "/d/started.qnsc"});
      OAppQuennelTestAccess::state(app).set("show_intro", false);
      LogCapture log;
      OAppQuennelTestAccess::send(app, {"qn_app_ready"});
      if (!first) {
        EXPECT_EQ(page.statements(), Statements{kStart}) << "said once";
        EXPECT_EQ(log.messages(), std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(page.statements(),
                (Statements{kStart, "g_recovery.onUnreadableCopies([\"" + file + ".damaged\"], []);"}));
      EXPECT_EQ(log.messages(), std::vector<std::string>{"The kept copy " + file + " cannot be read: " + c.why});
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file + ".damaged")));
    }
  }
}

// The usual folder stops taking the copy while the person types (a file
// now stands in its place): the keystroke that finds it out sends the whole
// copy, with that keystroke, to the fallback folder, and the page is told
// where it is kept and why, once, and again when it is loaded anew; no
// copy needed any more clears it.
TEST_F(AppClose, ACopyTheUsualFolderCannotTakeIsKeptInTheFallbackAndThePageToldWhere) {
  const std::string folder = usualRecoveryFolder();
  const std::string fallback = fallbackRecoveryFolder();
  const std::string kElsewhere = "g_recovery.onCopyFailed(\"" + folder + "\", \"Not a directory\", \"ENOTDIR\", \"" +
                                 fallback + "\");";
  ClosingPage page;
  OAppQuennel app(&page);
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  const std::string document = R"({"type": "group", "id": 1, "props": {"message": ["hi", true]}})";
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", document});
  std::size_t said = page.statements().size();
  std::filesystem::remove_all(folder);
  writeFile(folder, "a file where the folder would go");
  OAppQuennelTestAccess::send(app, {"qn_recovery_edit", "/d/a.qnsc", "1", "message", R"(["hi there",true])"});
  const Statements statements = page.statements();
  EXPECT_EQ(Statements(statements.begin() + static_cast<std::ptrdiff_t>(said), statements.end()),
            Statements{kElsewhere});
  OAppQuennelTestAccess::send(app, {"qn_recovery_edit", "/d/a.qnsc", "1", "message", R"(["hi there!",true])"});
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", document + " "});
  EXPECT_EQ(page.statements().size(), said + 1) << "said once while it lasts";
  OAppQuennelTestAccess::send(app, {"_page_ended_", "reload", "crashed"});
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  EXPECT_EQ(page.statements().back(), kElsewhere) << "a page loaded anew is told again";
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", ""});
  EXPECT_EQ(page.statements().back(), "g_recovery.onCopyKept();");
  EXPECT_TRUE(std::filesystem::is_empty(fallback));
}

// A copy that cannot be written is told to the page at once, with the
// folder and the reason, once while it lasts and again to a page loaded
// anew; a copy written again, or none needed any more, clears it.
TEST_F(AppClose, ACopyThatCannotBeWrittenIsToldAtOnceAndClearedOnceOneIs) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  const std::string kFailed = "g_recovery.onCopyFailed(\"" + folder + "\", \"Not a directory\", \"ENOTDIR\");";
  const std::string kKept = "g_recovery.onCopyKept();";
  enum class Mend { FolderMade, DocumentSaved };
  for (Mend mend : {Mend::FolderMade, Mend::DocumentSaved}) {
    SCOPED_TRACE(mend == Mend::FolderMade ? "the folder made" : "the document saved");
    removeProgramFolders();
    noFolderTakesCopies();
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    std::size_t said = page.statements().size();
    auto saidSince = [&] {
      Statements statements = page.statements();
      Statements since(statements.begin() + static_cast<std::ptrdiff_t>(said), statements.end());
      said = statements.size();
      return since;
    };
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{}"});
    EXPECT_EQ(saidSince(), Statements{kFailed});
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{\"id\": 1}"});
    EXPECT_EQ(saidSince(), Statements{}) << "said once while it lasts";
    OAppQuennelTestAccess::send(app, {"_page_ended_", "reload", "crashed"});
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    Statements reloaded = saidSince();
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[1], kFailed) << "a page loaded anew is told too";
    if (mend == Mend::FolderMade) {
      std::filesystem::remove(folder);
      OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{\"id\": 2}"});
      EXPECT_NE(readFileOrMissing(copyFileOf("/d/a.qnsc")), "<missing>");
    } else {
      OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "", ""});
    }
    EXPECT_EQ(saidSince(), Statements{kKept});
  }
}

// After the third end of the page, the person is told in the page's
// language whether the unsaved changes are kept and where; the copy is
// written first, and one that lives only in memory can be saved elsewhere
// before the program closes.
TEST_F(AppClose, TheStopNoticeSpeaksThePagesLanguageAndSaysWhereTheChangesAre) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  TempDir elsewhere;
  enum class Disk { Writes, WritesAgainAtTheStop, Refuses };
  struct Case {
    const char* name;
    const char* language;
    bool unsaved;
    Disk disk;
    std::string heading;
    std::string says;
    bool offersToSave;
  } cases[] = {
      {"kept, French", "fr", true, Disk::Writes, "La page de l'éditeur ne cesse de s'arrêter",
       "Vos modifications non enregistrées sont conservées dans " + copyFileOf("/d/a.qnsc"), false},
      {"nothing unsaved, German", "de", false, Disk::Writes, "Die Editorseite hält immer wieder an",
       "Sie haben keine ungespeicherten Änderungen.", false},
      {"written at the stop, English by default", "", true, Disk::WritesAgainAtTheStop,
       "The editor page keeps stopping", "Your unsaved changes are kept in " + copyFileOf("/d/a.qnsc"), false},
      {"only in memory, Russian", "ru", true, Disk::Refuses, "Страница редактора постоянно останавливается",
       "Ваши несохранённые изменения не удалось сохранить в " + folder + ": Не является каталогом.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    if (c.disk != Disk::Writes) {
      noFolderTakesCopies();
    }
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::settings(app).set("language", c.language);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    if (c.unsaved) {
      OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{\"id\": 1}"});
    }
    if (c.disk == Disk::WritesAgainAtTheStop) {
      std::filesystem::remove(folder);
    }
    OAppQuennelTestAccess::send(app, {"_page_ended_", "stop", "crashed"});
    ASSERT_EQ(page.stoppedNotices().size(), 1u);
    const OPageStoppedNotice& notice = page.stoppedNotices()[0];
    EXPECT_EQ(notice.heading, c.heading);
    EXPECT_NE(notice.text.find(c.says), std::string::npos) << notice.text;
    EXPECT_EQ(static_cast<bool>(notice.saveTo), c.offersToSave);
    if (!c.offersToSave) {
      continue;
    }
    EXPECT_EQ(notice.saveLabel, "Сохранить в другом месте\u2026");
    EXPECT_EQ(notice.saveButton, "Сохранить");
    EXPECT_EQ(notice.cancelButton, "Отмена");
    const std::string file = elsewhere.path() + "/unsaved.qnsc";
    OPageStoppedNotice::Saved saved = notice.saveTo(file);
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(saved.said, "Ваши несохранённые изменения записаны в " + file +
                              ". Закройте программу, освободите место и запустите её снова.");
    EXPECT_EQ(readFileOrMissing(file), "{\"id\": 1}");
    OPageStoppedNotice::Saved failed = notice.saveTo(file + "/a.qnsc");
    EXPECT_FALSE(failed.saved);
    EXPECT_EQ(failed.said, "Не удалось записать их в " + file + "/a.qnsc: Не является каталогом.");
  }
}

// Once the page is gone, the notice says why a copy cannot be kept in the
// words of the page's own table of reasons, in each of the page's languages.
TEST_F(AppClose, AfterTheStopTheNoticeSaysTheReasonInThePagesOwnWords) {
  std::ifstream file(QN_APPS "/quennel/failure_reasons.js");
  ASSERT_TRUE(file) << "the page's table of reasons";
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t begin = page.find('{');
  const std::size_t end = page.find("\n};", begin);
  ASSERT_NE(end, std::string::npos);
  OVariant reasons;
  ASSERT_TRUE(reasons.assign(page.substr(begin, end + 2 - begin).c_str(), OVariant::SourceJson));
  const OVariant& notADirectory = reasons.get("ENOTDIR");
  const std::string folder = OQNAppData::getRecoveryFolder();
  TempDir elsewhere;
  const char* languages[] = {"en", "fr", "es", "zh", "ru", "de", "ar"};
  for (int64_t column = 0; column < 7; ++column) {
    SCOPED_TRACE(languages[column]);
    const std::string& words = notADirectory.get(column).getString();
    ASSERT_FALSE(words.empty());
    removeProgramFolders();
    noFolderTakesCopies();
    ClosingPage closing;
    OAppQuennel app(&closing);
    OAppQuennelTestAccess::settings(app).set("language", languages[column]);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{\"id\": 1}"});
    OAppQuennelTestAccess::send(app, {"_page_ended_", "stop", "crashed"});
    ASSERT_EQ(closing.stoppedNotices().size(), 1u);
    const OPageStoppedNotice& notice = closing.stoppedNotices()[0];
    EXPECT_NE(notice.text.find(words), std::string::npos) << notice.text;
    ASSERT_TRUE(notice.saveTo);
    const std::string into = elsewhere.path() + "/a file, not a folder";
    writeFile(into, "");
    OPageStoppedNotice::Saved failed = notice.saveTo(into + "/a.qnsc");
    EXPECT_FALSE(failed.saved);
    EXPECT_NE(failed.said.find(words), std::string::npos) << failed.said;
  }
}

// After the third end of the page, with the unsaved document only in
// memory, closing the window asks first: the window stays and the notice
// comes again with a choice that closes all the same. A document saved
// elsewhere meanwhile, or a disk with room again, lets the close go through.
TEST_F(AppClose, AfterTheStopACloseWhileTheDocumentLivesOnlyInMemoryAsksFirst) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  TempDir elsewhere;
  enum class Then { CloseAnyway, SaveElsewhere, DiskHasRoom };
  for (Then then : {Then::CloseAnyway, Then::SaveElsewhere, Then::DiskHasRoom}) {
    SCOPED_TRACE(static_cast<int>(then));
    removeProgramFolders();
    noFolderTakesCopies();
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::settings(app).set("language", "de");
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{\"id\": 1}"});
    OAppQuennelTestAccess::send(app, {"_page_ended_", "stop", "crashed"});
    ASSERT_EQ(page.stoppedNotices().size(), 1u);
    EXPECT_FALSE(page.stoppedNotices()[0].closeAnyway) << "no close asked yet";
    EXPECT_FALSE(app.onMessage(0, KindMessage(MessageClose))) << "the window stays";
    EXPECT_FALSE(OAppQuennelTestAccess::isClosing(app));
    ASSERT_EQ(page.stoppedNotices().size(), 2u);
    const OPageStoppedNotice notice = page.stoppedNotices()[1];
    ASSERT_TRUE(notice.closeAnyway);
    EXPECT_EQ(notice.closeAnywayLabel, "Schließen ohne zu speichern");
    EXPECT_NE(notice.text.find("Ist kein Verzeichnis"), std::string::npos) << notice.text;
    switch (then) {
      case Then::CloseAnyway:
        notice.closeAnyway();
        EXPECT_TRUE(OAppQuennelTestAccess::isClosing(app));
        continue;
      case Then::SaveElsewhere:
        ASSERT_TRUE(notice.saveTo(elsewhere.path() + "/unsaved.qnsc").saved);
        break;
      case Then::DiskHasRoom:
        std::filesystem::remove(folder);
        break;
    }
    EXPECT_TRUE(app.onMessage(0, KindMessage(MessageClose))) << "nothing left only in memory";
    EXPECT_TRUE(OAppQuennelTestAccess::isClosing(app));
    EXPECT_EQ(page.stoppedNotices().size(), 2u);
  }
}

// An offer says what became of the document's file since the changes
// began: saved (by another editor, say, whether the page opened the file
// before the changes or the copy was restored and changed again), moved
// away, or unchanged.
TEST_F(AppClose, AnOfferSaysWhenTheFileWasSavedAfterTheChangesBegan) {
  TempDir documents;
  const std::string path = documents.path() + "/doc.qnsc";
  struct Case {
    const char* name;
    bool savedByAnother;
    // Saved by another after the page opened the file, before its changes:
    // the changes began from the file as saved.
    bool savedBeforeTheChanges;
    bool movedAway;
    const char* file;
    // Only touched after the changes: a later time, the same bytes.
    bool touched = false;
  } cases[] = {
      {"nobody saved it", false, false, false, "unchanged"},
      {"saved by another after the changes", true, false, false, "saved"},
      {"saved by another before the changes", false, true, false, "unchanged"},
      {"moved away after the changes", false, false, true, "gone"},
      {"only touched after the changes", false, false, false, "unchanged", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    writeFile(path, R"({"type": "group", "id": 1, "children": [{"type": "wait", "id": 2}]})");
    auto saveByAnother = [&] {
      writeFile(path, R"({"type": "group", "id": 1})");
      std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
    };
    {
      ClosingPage page;
      OAppQuennel app(&page);
      OAppQuennelTestAccess::send(app, {"qn_app_ready"});
      OAppQuennelTestAccess::send(app, {"qn_file_load", path});
      if (c.savedBeforeTheChanges) {
        saveByAnother();
      }
      OAppQuennelTestAccess::send(app, {"qn_recovery_copy", path, "{}"});
    }
    if (c.savedByAnother) {
      saveByAnother();
    }
    if (c.movedAway) {
      std::filesystem::rename(path, path + ".moved");
    }
    if (c.touched) {
      std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
    }
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::setArgs(app, {"quennel", path});
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    EXPECT_EQ(page.statements(), Statements{offerOf("program", path, "{}", "\"" + path + "\"", {0, c.file})});
    // Restored and changed again, it still began from the file as it was.
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", path, "{\"id\": 1}"});
    OAppQuennelTestAccess::send(app, {"_page_ended_", "reload", "crashed"});
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    EXPECT_EQ(page.statements().back(),
              offerOf("crashed", path, "{\\\"id\\\": 1}", "null", {0, c.file}));
  }
}

// Offers of other documents' copies that the page discards leave the
// document it has open as it was: its changes still began from its file
// as the page opened it.
TEST_F(AppClose, DiscardedOffersLeaveWhereTheOpenDocumentsChangesBegan) {
  TempDir documents;
  const std::string path = documents.path() + "/doc.qnsc";
  writeFile(path, R"({"type": "group", "id": 1, "children": [{"type": "wait", "id": 2}]})");
  for (const char* other : {"/d/a.qnsc", "/d/b.qnsc", "/d/c.qnsc"}) {
    OQNAppData::RecoveryCopies ended;
    ASSERT_TRUE(ended.keep(other, "{}"));
  }
  {
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::setArgs(app, {"quennel", path});
    OAppQuennelTestAccess::state(app).set("show_intro", false);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    // The first offer discarded, as the page does it: the copy dropped,
    // which brings the next offer, then the document asked for opened.
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "", ""});
    OAppQuennelTestAccess::send(app, {"qn_file_load", path});
    // The next two discarded leave that document open.
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "", ""});
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "", ""});
    // The page changes its document; then another editor saves the file.
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", path, "{}"});
    writeFile(path, R"({"type": "group", "id": 1})");
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
  }
  ClosingPage page;
  OAppQuennel app(&page);
  OAppQuennelTestAccess::setArgs(app, {"quennel", path});
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  EXPECT_EQ(page.statements(),
            Statements{offerOf("program", path, "{}", "\"" + path + "\"", {0, "saved"})});
}

// A copy the page cannot restore is set aside beside itself, named to the
// page, and never offered again; the other copies that ended runs left are
// offered in turn, each once the page has let go of the one before.
TEST_F(AppClose, ACopyThatCannotBeRestoredIsSetAsideAndTheOthersAreOfferedInTurn) {
  std::vector<std::string> left = {"/d/a.qnsc", "/d/b.qnsc", "/d/c.qnsc"};
  auto age = std::chrono::seconds(3);
  for (const std::string& path : left) {
    OQNAppData::RecoveryCopies ended;
    ASSERT_TRUE(ended.keep(path, "{}"));
    std::filesystem::last_write_time(ended.fileOf(path), std::filesystem::file_time_type::clock::now() - age);
    age -= std::chrono::seconds(1);
  }
  ClosingPage page;
  OAppQuennel app(&page);
  OAppQuennelTestAccess::setArgs(app, {"quennel", "/d/started.qnsc"});
  OAppQuennelTestAccess::state(app).set("show_intro", false);
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  // The newest first.
  EXPECT_EQ(page.statements(), Statements{offerOf("program", "/d/c.qnsc", "{}", "\"/d/started.qnsc\"",
                                                  {2})});
  OAppQuennelTestAccess::send(app, {"qn_recovery_set_aside"});
  const std::string aside = copyFileOf("/d/c.qnsc") + ".damaged";
  Statements statements = page.statements();
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[1], "g_recovery.onCopySetAside(\"" + aside + "\");");
  EXPECT_EQ(keptText(aside), "/d/c.qnsc{}");
  EXPECT_EQ(statements[2], offerOf("program", "/d/b.qnsc", "{}", "null", {1, "", false, true}));
  // Discarded: the next.
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "", ""});
  EXPECT_EQ(page.statements().back(),
            offerOf("program", "/d/a.qnsc", "{}", "null", {0, "", false, true}));
  // Restored, then saved: nothing is left to offer.
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{}"});
  std::size_t said = page.statements().size();
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "", ""});
  EXPECT_EQ(page.statements().size(), said);
  EXPECT_EQ(keptText(aside), "/d/c.qnsc{}") << "set aside, it stays";
}

// Opening the saved file instead of the kept changes sets the copy aside
// under a name of its own and tells the page where, never drops it; a copy
// that lives only in memory cannot be set aside and stays, to be restored.
TEST_F(AppClose, OpeningTheFileInsteadSetsTheCopyAsideAndSaysWhere) {
  {
    OQNAppData::RecoveryCopies ended;
    ASSERT_TRUE(ended.keep("/d/a.qnsc", "{}"));
  }
  {
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::setArgs(app, {"quennel", "/d/a.qnsc"});
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    OAppQuennelTestAccess::send(app, {"qn_recovery_set_aside", "open"});
    const std::string aside = copyFileOf("/d/a.qnsc") + ".set-aside";
    EXPECT_EQ(page.statements().back(), "g_recovery.onCopySetAside(\"" + aside + "\", 'open');");
    EXPECT_EQ(keptText(aside), "/d/a.qnsc{}");
    EXPECT_EQ(readFileOrMissing(copyFileOf("/d/a.qnsc")), "<missing>");
  }

  removeProgramFolders();
  noFolderTakesCopies();
  ClosingPage page;
  OAppQuennel app(&page);
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{}"});
  OAppQuennelTestAccess::send(app, {"_page_ended_", "reload", "crashed"});
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  const std::string offered = offerOf("crashed", "/d/a.qnsc", "{}", "null", {});
  EXPECT_EQ(page.statements().end()[-2], offered);
  OAppQuennelTestAccess::send(app, {"qn_recovery_set_aside", "open"});
  EXPECT_EQ(page.statements().back(), "g_recovery.onCopySetAside(\"\", 'open');");
  // The page restores it; it is still there for the next page.
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{}"});
  OAppQuennelTestAccess::send(app, {"_page_ended_", "reload", "crashed"});
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  EXPECT_EQ(page.statements().end()[-2], offered);
}

// A recovery folder that is not the person's alone is not used: the page
// is told so at the start, naming it and the folder the copies go to
// instead, where they are then written.
TEST_F(AppClose, ARecoveryFolderNotThePersonsIsNamedOnThePage) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  std::filesystem::create_directories(folder);
  if (::chown(folder.c_str(), ::geteuid() + 4242, -1) != 0) {
    GTEST_SKIP() << "cannot give a folder to another user here";
  }
  ClosingPage page;
  OAppQuennel app(&page);
  OAppQuennelTestAccess::state(app).set("show_intro", false);
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  OQNAppData::RecoveryCopies copies;
  (void)copies.adoptLeftBehind();
  ASSERT_NE(copies.folder(), folder);
  EXPECT_EQ(page.statements(),
            (Statements{"g_docManager.newFile();",
                        "g_recovery.onFolderRefused(\"" + folder + "\", \"" + copies.folder() + "\");"}));
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{}"});
  EXPECT_EQ(page.statements().size(), 2u) << "told once";
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_NE(readFileOrMissing(copies.fileOf("/d/a.qnsc")), "<missing>");
  OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "", ""});
}

// Only a copy offered and not yet answered can be set aside: a stray or
// repeated message would set the page's current, valid copy aside.
TEST_F(AppClose, ASetAsideWithNoOfferOpenIsLoggedAndLeavesTheCopy) {
  enum class Before { NoOffer, OfferAnswered, SetAsideTwice };
  for (Before before : {Before::NoOffer, Before::OfferAnswered, Before::SetAsideTwice}) {
    SCOPED_TRACE(static_cast<int>(before));
    removeProgramFolders();
    if (before != Before::NoOffer) {
      OQNAppData::RecoveryCopies ended;
      ASSERT_TRUE(ended.keep("/d/left.qnsc", before == Before::SetAsideTwice ? "not a document" : "{}"));
    }
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::state(app).set("show_intro", false);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    if (before == Before::SetAsideTwice) {
      OAppQuennelTestAccess::send(app, {"qn_recovery_set_aside"});
    }
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{\"id\": 1}"});
    const std::string file = copyFileOf("/d/a.qnsc");
    ASSERT_NE(readFileOrMissing(file), "<missing>");
    std::size_t said = page.statements().size();
    LogCapture log;
    OAppQuennelTestAccess::send(app, {"qn_recovery_set_aside"});
    EXPECT_EQ(page.statements().size(), said);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Ignored \"qn_recovery_set_aside\": no kept copy is offered"});
    EXPECT_EQ(keptText(file), "/d/a.qnsc (no stamp){\"id\": 1}");
    EXPECT_EQ(readFileOrMissing(file + ".damaged"), "<missing>");
  }
}

// A run that could not write its last changes left the copy before them:
// the next start offers it as older than the last changes.
TEST_F(AppClose, ACopyOlderThanTheLastChangesIsOfferedAsSuch) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  ScratchMount disk(folder, 64);
  if (!disk.available()) {
    GTEST_SKIP() << disk.reason();
  }
  // Nor can the fallback folder take them.
  writeFile(fallbackRecoveryFolder(), "a file where the folder would go");
  {
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::send(app, {"qn_app_ready"});
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", "{}"});
    OAppQuennelTestAccess::send(app, {"qn_recovery_copy", "/d/a.qnsc", std::string(256 * 1024, ' ') + "{}"});
    EXPECT_EQ(page.statements().back(),
              "g_recovery.onCopyFailed(\"" + folder + "\", \"No space left on device\", \"ENOSPC\");");
  }
  ClosingPage page;
  OAppQuennel app(&page);
  OAppQuennelTestAccess::setArgs(app, {"quennel", "/d/a.qnsc"});
  OAppQuennelTestAccess::send(app, {"qn_app_ready"});
  EXPECT_EQ(page.statements(), Statements{offerOf("program", "/d/a.qnsc", "{}", "\"/d/a.qnsc\"",
                                                  {0, "", true})});
}

class CountingListener final : public OQNAppData::InputListener {
 public:
  bool onInput(uint64_t window, const OMessage&) override {
    windows.push_back(window);
    return true;
  }
  std::vector<uint64_t> windows;
};

TEST_F(AppClose, RawInputReachesTheListenersAndNothingElseDoes) {
  CountingListener listener;
  OAppQuennelTestAccess::inputs(m_app).addListener(&listener);
  XIRawEvent event{};
  event.evtype = XI_RawMotion;
  EXPECT_TRUE(m_app.onMessage(77, OXIRawEventMessage(nullptr, event)));
  EXPECT_TRUE(m_app.onMessage(77, KindMessage(MessageMouseMove)));
  send({"qn_app_ready"});
  EXPECT_FALSE(m_app.onMessage(77, KindMessage(MessageClose)));
  EXPECT_EQ(listener.windows, std::vector<uint64_t>{77});
  OAppQuennelTestAccess::inputs(m_app).removeListener(&listener);
}

}  // namespace
