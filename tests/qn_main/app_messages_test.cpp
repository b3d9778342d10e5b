// The page protocol without a page: each message goes to the application
// object as the page host would deliver it, and the statements it answers
// with are recorded.

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app_support.h"
#include "window/key_codes.h"
#include "window/message_kind.h"
#include "qn_appdata/appdata_folder.h"
#include "support/fake_message.h"
#include "support/log_capture.h"
#include "support/recording_web_interface.h"
#include "support/temp_dir.h"
#include "support/program_folders.h"
#include "support/scratch_mount.h"
#include "common/data_utils.h"

namespace {

// A picture of one pixel, as BMP.
const std::string kTinyBmp("\x42\x4d\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x04\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x20\x40\x80\x00", 58);

// Registering the environment during static initialization makes the test framework set it up
// before the first test of this program and take ownership of it; the variable exists only to make
// that call.
[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Args = std::vector<std::string>;
using Statements = std::vector<std::string>;

// Prefix shared by both end reports, "onLaunchEnd(true);" from a run and "onLaunchEnd(true,
// flag);" from an abort, so waitFor can wait for either.
const std::string kLaunchEnd = "g_algManager.onLaunchEnd(";

// Each test gets a fresh folder, recording page and application; members are built in declaration
// order, so m_page exists before m_app takes its address, and m_app is destroyed first.
class AppMessages : public testing::Test {
 protected:
  // Runs before each test, so checks that no program folder exists, and reads of the settings
  // file, start from nothing.
  void SetUp() override { removeProgramFolders(); }

  // The statements that answer `args`.
  Statements send(const Args& args) {
    // Clearing first leaves only this message's answers; statements a launched run adds after the
    // return are not in the result, which is why run tests call waitFor afterwards.
    m_page.clear();
    OAppQuennelTestAccess::send(m_app, args);
    return m_page.statements();
  }
  // A reference into the application's own state, so values set through it, such as current_file
  // or show_intro, are what the next message sees.
  OVariant& state() { return OAppQuennelTestAccess::state(m_app); }
  std::string currentFile() { return state().get("current_file").getString(); }

  TempDir m_dir;
  RecordingWebInterface m_page;
  OAppQuennel m_app{&m_page};
};

// ---------------------------------------------------------------------------
// Dispatch

TEST_F(AppMessages, MessagesThatCannotBeHandledAreOnlyLogged) {
  struct Case {
    Args args;
    std::string logged;
  };
  // The expected counts include the message name: "qn_file_load" alone is 1 of the 2 entries it
  // needs. Names match case-sensitively, so "QN_FILE_LOAD" is unknown even with enough arguments.
  const Case cases[] = {
      {{"qn_unknown"}, "Message qn_unknown cannot be processed!"},
      {{"QN_FILE_LOAD", "a"}, "Message QN_FILE_LOAD cannot be processed!"},
      {{}, "A page message without a name cannot be processed!"},
      {{"qn_file_load"}, "Too few args (1 of 2)!"},
      {{"qn_file_save", "a"}, "Too few args (2 of 3)!"},
      {{"qn_save_image", "a"}, "Too few args (2 of 3)!"},
      {{"qn_load_image", "a"}, "Too few args (2 of 3)!"},
      {{"qn_launch"}, "Too few args (1 of 2)!"},
      {{"qn_save_options"}, "Too few args (1 of 2)!"},
      {{"qn_quick_mode"}, "Too few args (1 of 2)!"},
      {{"qn_fake_href"}, "Too few args (1 of 2)!"},
      {{"qn_get_time_now", "cb"}, "Too few args (2 of 3)!"},
  };
  // A capture per case keeps each case's log apart; every case must send nothing to the page and
  // log exactly its one line.
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(send(c.args), Statements{}) << c.logged;
    EXPECT_EQ(log.messages(), Statements{c.logged});
  }
  // Nothing was changed on the way.
  EXPECT_EQ(OAppQuennelTestAccess::performer(m_app), nullptr);
  // Only the default entry is left, so none of the refused messages touched current_file or other
  // state.
  EXPECT_EQ(state().toJson(), R"({"show_intro": true})");
  // None of the refused messages created a program folder on disk.
  for (OQNAppData::ProgramFolder kind : kProgramFolders) {
    EXPECT_FALSE(std::filesystem::exists(OQNAppData::getAppFolder(kind)));
  }
}

// Unlike an unknown name, this notice is neither answered nor logged.
TEST_F(AppMessages, TheHostsCloseNoticeDoesNothing) {
  LogCapture log;
  EXPECT_EQ(send({"_close_"}), Statements{});
  EXPECT_EQ(log.messages(), Statements{});
}

// Quote, separator, quote go only between texts, never around the whole, so the caller writes the
// outer quotes: {"a","b","c"} with "'" and "<br />" gives a'<br />'b'<br />'c, one text stays as
// it is, and none gives "".
TEST(AppJoinQuoted, PutsQuotesAndSeparatorBetweenTexts) {
  EXPECT_EQ(OAppQuennel::_joinQuoted({}, "'", ", "), "");
  EXPECT_EQ(OAppQuennel::_joinQuoted({"a"}, "'", ", "), "a");
  EXPECT_EQ(OAppQuennel::_joinQuoted({"a", "b", "c"}, "'", "<br />"), "a'<br />'b'<br />'c");
}

// ---------------------------------------------------------------------------
// Documents

TEST_F(AppMessages, LoadAnswersTheEscapedTextAndPath) {
  // A name and a text that would end the statement's strings early.
  std::string path = m_dir / "we\"ird 'name\n.qnsc";
  // The text holds a double quote, single quotes, a newline and a backslash, each of which must be
  // escaped inside the page's string.
  writeFile(path, "{\"a\": 'b'\n\\}");
  // In the answer the double quote becomes \", the single quote \' and the newline \n.
  std::string escapedPath = m_dir.path() + "/we\\\"ird \\'name\\n.qnsc";
  // One statement carries both the variable and the call and ends with a newline, while
  // current_file keeps the raw, unescaped path.
  EXPECT_EQ(send({"qn_file_load", path}),
            Statements{"var jsonContent = \"{\\\"a\\\": \\'b\\'\\n\\\\}\";\ng_docManager.onFileLoaded(\"" +
                       escapedPath + "\", jsonContent);\n"});
  EXPECT_EQ(currentFile(), path);
}

// Editors on other systems begin a file with a byte order mark, which the
// page's JSON reader refuses; only a mark at the very start is dropped.
TEST_F(AppMessages, LoadDropsALeadingByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string path = m_dir / "bom.qnsc";
  // One mark at the start of the file and one inside a string value; only the first is dropped,
  // and this path has nothing to escape.
  writeFile(path, bom + "{\"a\": \"" + bom + "\"}");
  EXPECT_EQ(send({"qn_file_load", path}),
            Statements{"var jsonContent = \"{\\\"a\\\": \\\"" + bom + "\\\"}\";\ng_docManager.onFileLoaded(\"" + path +
                       "\", jsonContent);\n"});
}

TEST_F(AppMessages, AnEmptyDocumentAndAnUnreadableOneAreAnsweredApart) {
  std::string empty = m_dir / "empty.qnsc";
  writeFile(empty, "");
  // An empty file is still a document: it is answered with an empty text and becomes the current
  // file.
  EXPECT_EQ(send({"qn_file_load", empty}),
            Statements{"var jsonContent = \"\";\ng_docManager.onFileLoaded(\"" + empty + "\", jsonContent);\n"});
  EXPECT_EQ(currentFile(), empty);

  std::string missing = m_dir / "missing.qnsc";
  // A failed read is answered with null for the text, then the system's message and the errno
  // name.
  EXPECT_EQ(send({"qn_file_load", missing}),
            Statements{"g_docManager.onFileLoaded(\"" + missing + "\", null, \"No such file or directory\", \"ENOENT\");"});
  // A folder is no document either, and never blocks the reader.
  EXPECT_EQ(send({"qn_file_load", m_dir.path()}),
            Statements{"g_docManager.onFileLoaded(\"" + m_dir.path() + "\", null, \"Is a directory\", \"EISDIR\");"});
  // The document the editor still shows.
  EXPECT_EQ(currentFile(), empty);
}

// The "sub" folder does not exist beforehand, so saving creates missing parent folders.
TEST_F(AppMessages, SaveWritesTheTextAndAnswersWithThePath) {
  std::string path = m_dir / "sub/it's.qnsc";
  EXPECT_EQ(send({"qn_file_save", path, "{\"type\": \"group\"}"}),
            Statements{"g_docManager.onFileSaved(\"" + m_dir.path() + "/sub/it\\'s.qnsc\");"});
  EXPECT_EQ(readFileOrMissing(path), "{\"type\": \"group\"}");
  EXPECT_EQ(currentFile(), path);
}

TEST_F(AppMessages, AFailedSaveIsAnsweredWithTheErrorAndKeepsTheCurrentFile) {
  // Makes current_file an empty string, so the later check shows the failed save did not set it.
  send({"qn_file_new"});
  std::string blocker = m_dir / "file";
  // A plain file where a folder is needed makes the write below it fail with ENOTDIR.
  writeFile(blocker, "x");
  std::string path = blocker + "/doc.qnsc";
  // The answer holds the path, a translatable message, the system's text and the errno name, in
  // that order.
  EXPECT_EQ(send({"qn_file_save", path, "{}"}),
            Statements{"g_docManager.onFileSaved(\"" + path +
                       "\", \"_OT('The file cannot be saved.')\", \"Not a directory\", \"ENOTDIR\");"});
  EXPECT_EQ(currentFile(), "");
  // The file that stood in the way is left untouched.
  EXPECT_EQ(readFileOrMissing(blocker), "x");
}

// A disk mounted read-only says so, in the system's words, and the file
// stays as it was.
TEST_F(AppMessages, ASaveToAReadOnlyDiskSaysSo) {
  std::string folder = m_dir / "disk";
  ScratchMount disk(folder, 64);
  // Where no scratch disk can be mounted here, the test is skipped with the reason rather than
  // failed.
  if (!disk.available()) {
    GTEST_SKIP() << disk.reason();
  }
  std::string path = folder + "/doc.qnsc";
  // The document is written while the disk is still writable, then the disk is made read-only.
  writeFile(path, "{}");
  ASSERT_TRUE(disk.makeReadOnly());
  EXPECT_EQ(send({"qn_file_save", path, "{\"type\": \"group\"}"}),
            Statements{"g_docManager.onFileSaved(\"" + path +
                       "\", \"_OT('The file cannot be saved.')\", \"Read-only file system\", \"EROFS\");"});
  EXPECT_EQ(readFileOrMissing(path), "{}");
}

TEST_F(AppMessages, NewClearsTheCurrentFile) {
  std::string path = m_dir / "a.qnsc";
  send({"qn_file_save", path, "{}"});
  ASSERT_EQ(currentFile(), path);
  EXPECT_EQ(send({"qn_file_new"}), Statements{});
  // current_file is kept as an empty string rather than removed.
  EXPECT_EQ(state().get("current_file").getType(), OVariant::TypeString);
  EXPECT_EQ(currentFile(), "");
}

// ---------------------------------------------------------------------------
// Images

TEST_F(AppMessages, SaveImageDecodesAndWrites) {
  struct Case {
    const char* name;
    std::string path;
    std::string base64;
    std::string answer;
    std::string file;
  };
  std::string blocker = m_dir / "blocker";
  writeFile(blocker, "x");
  // The failed cases expect "<missing>", so neither a text that does not decode nor an unwritable
  // path leaves a file behind; the good case writes exactly the four listed bytes.
  const Case cases[] = {
      {"good", m_dir / "a.png", "AAEC/w==", "g_propsIO.capture._onImageSaved();", std::string("\0\1\2\xff", 4)},
      {"not base64", m_dir / "b.png", "####", "g_propsIO.capture._onImageSaved(\"_OT('Failed to decode image')\");",
       "<missing>"},
      {"cannot write", blocker + "/c.png", "AAEC/w==",
       "g_propsIO.capture._onImageSaved(\"_OT('Failed to save image to file')\");", "<missing>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send({"qn_save_image", c.path, c.base64}), Statements{c.answer}) << c.name;
    EXPECT_EQ(readFileOrMissing(c.path), c.file) << c.name;
  }
}

TEST_F(AppMessages, LoadImageAnswersBase64ForTheTargetControl) {
  std::string path = m_dir / "a.bmp";
  writeFile(path, kTinyBmp);
  std::string base64;
  // The expected text is made with the program's own encoder, so the test checks the answer's
  // shape, not a hand-written encoding.
  ODataUtils::encodeBase64(reinterpret_cast<const uint8_t*>(kTinyBmp.data()), static_cast<unsigned>(kTinyBmp.size()),
                           base64);
  // The target control's name is escaped like any other text in a single-quoted string.
  EXPECT_EQ(send({"qn_load_image", path, "focus'image"}),
            Statements{"g_propsIO.capture._onImageLoaded('focus\\'image', '" + base64 + "');"});
}

// "Load image" refuses what a find could never search for, at once, with
// the file and why: a file that cannot be read, bytes that are no picture
// of the kind the name says, a name of no picture kind at all.
TEST_F(AppMessages, LoadImageRefusesWhatIsNoPictureNamingTheFileAndWhy) {
  std::string text = m_dir / "notes.png";
  writeFile(text, "these are notes, not a picture");
  std::string plain = m_dir / "notes";
  writeFile(plain, "these are notes, not a picture");
  const std::string missing = m_dir / "missing.png";
  struct Case {
    std::string path;
    std::string answer;
  } cases[] = {
      {missing, "g_propsIO.capture._onImageLoaded('focus', '', '" + missing +
                    "', \"No such file or directory\", \"ENOENT\");"},
      {m_dir.path(), "g_propsIO.capture._onImageLoaded('focus', '', '" + m_dir.path() +
                         "', \"Is a directory\", \"EISDIR\");"},
      {text, "g_propsIO.capture._onImageLoaded('focus', '', '" + text + "', \"\", \"\", 'png');"},
      {plain, "g_propsIO.capture._onImageLoaded('focus', '', '" + plain + "', \"\", \"\", '');"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send({"qn_load_image", c.path, "focus"}), Statements{c.answer}) << c.path;
  }
}

// ---------------------------------------------------------------------------
// Options

TEST_F(AppMessages, OptionsAreSavedAsTheyCameAndSentBack) {
  // Two spaces after the first colon and this key order make it visible whether the file keeps the
  // text or a rewritten form.
  std::string text = "{\"language\":  \"de\", \"induction\": {\"value\": 2}}";
  EXPECT_EQ(send({"qn_save_options", text}), Statements{"g_algManager.onOptionsSaveEnded(true);"});
  // The file holds the text byte for byte as it was sent.
  EXPECT_EQ(readFileOrMissing(OQNAppData::getAppPath(OQNAppData::ProgramFolder::Settings, "settings.json")), text);
  // The answer is the parsed options written anew, with other key order and spacing, not the
  // file's text.
  EXPECT_EQ(send({"qn_request_options"}),
            Statements{R"(g_algManager._setOptionsInfo({"induction": {"value": 2}, "language": "de"});)"});

  // Text that is not JSON is answered with false and leaves the earlier file unchanged.
  EXPECT_EQ(send({"qn_save_options", "not json"}), Statements{"g_algManager.onOptionsSaveEnded(false);"});
  EXPECT_EQ(readFileOrMissing(OQNAppData::getAppPath(OQNAppData::ProgramFolder::Settings, "settings.json")), text);
}

TEST_F(AppMessages, RequestedOptionsHoldTheDefaults) {
  Statements answer = send({"qn_request_options"});
  ASSERT_EQ(answer.size(), 1u);
  // The default induction entry is fixed in full and in key order, while the language is only
  // required to be present.
  EXPECT_TRUE(answer[0].starts_with(R"(g_algManager._setOptionsInfo({"induction": {"max": 5, "min": 0, "pitch": 1, "value": 1}, )")) << answer[0];
  EXPECT_NE(answer[0].find("\"language\":"), std::string::npos) << answer[0];
}

// ---------------------------------------------------------------------------
// Runs

// Says "ready", then waits for ten minutes.
const std::string kLongWait = R"({"type": "group", "id": 1, "children": [
    {"type": "echo", "id": 3, "props": {"message": ["ready", true]}},
    {"type": "wait", "id": 2, "props": {"duration": [600, true]}}]})";
// The echoed message reaches the page with JSON double quotes, escaped inside a single-quoted
// string.
const std::string kReady = "g_algManager.echoMessage('\\\"ready\\\"',3,'Info');";
// Whether the abort caught the wait itself or the moment before it.
const std::string kCancelled = "g_algManager.echoMessage('Process cancelled',2,'Fail');";

// The message is put into the JSON as it is, so it must not hold quotes or backslashes.
std::string echoDocument(const std::string& message) {
  return R"({"type": "echo", "id": 7, "props": {"message": [")" + message + R"(", true]}})";
}

// Removes every cancel report, so the expected lists hold whichever moment the abort caught.
Statements withoutCancel(Statements statements) {
  std::erase(statements, kCancelled);
  return statements;
}

TEST_F(AppMessages, LaunchRunsTheDocumentAgainstThePage) {
  send({"qn_launch", echoDocument("hi")});
  // The launch returns before the run ends, so the end report has to be waited for.
  ASSERT_TRUE(m_page.waitFor(kLaunchEnd));
  EXPECT_EQ(m_page.statements(),
            (Statements{"g_algManager.echoMessage('\\\"hi\\\"',7,'Info');", "g_algManager.onLaunchEnd(true);"}));
}

TEST_F(AppMessages, ANewLaunchStopsThePreviousMacroBeforeItStarts) {
  send({"qn_launch", kLongWait});
  ASSERT_TRUE(m_page.waitFor(kReady));
  // Sent directly rather than through send(), so the old run's statements are not cleared and the
  // order of both runs can be checked.
  OAppQuennelTestAccess::send(m_app, {"qn_launch", echoDocument("second")});
  // Waits until two end reports have come, one per run.
  ASSERT_TRUE(m_page.waitFor(kLaunchEnd, 2));
  // The old run's reports all come before anything of the new one.
  EXPECT_EQ(withoutCancel(m_page.statements()),
            (Statements{kReady, "g_algManager.onLaunchEnd(true);",
                        "g_algManager.echoMessage('\\\"second\\\"',7,'Info');", "g_algManager.onLaunchEnd(true);"}));
}

TEST_F(AppMessages, AbortStopsTheMacroAndAnswersWithTheFlag) {
  struct Case {
    Args args;
    std::string answer;
  };
  // The flag is true only for the exact lowercase "true"; a missing argument, "TRUE" and "1" all
  // give false, and abort is answered even with no macro running.
  const Case cases[] = {
      {{"qn_exec_abort"}, "g_algManager.onLaunchEnd(true, false);"},
      {{"qn_exec_abort", "true"}, "g_algManager.onLaunchEnd(true, true);"},
      {{"qn_exec_abort", "TRUE"}, "g_algManager.onLaunchEnd(true, false);"},
      {{"qn_exec_abort", "1"}, "g_algManager.onLaunchEnd(true, false);"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.args), Statements{c.answer}) << c.args.size();
  }
  // With a macro waiting: its own end report, then the answer.
  send({"qn_launch", kLongWait});
  ASSERT_TRUE(m_page.waitFor(kReady));
  // Clears after "ready", so only the abort's effects are left.
  m_page.clear();
  OAppQuennelTestAccess::send(m_app, {"qn_exec_abort", "true"});
  // Checked right after the call without waiting, so the run's own end report is already sent when
  // the abort returns, and before the abort's answer.
  EXPECT_EQ(withoutCancel(m_page.statements()),
            (Statements{"g_algManager.onLaunchEnd(true);", "g_algManager.onLaunchEnd(true, true);"}));
  EXPECT_EQ(OAppQuennelTestAccess::performer(m_app), nullptr);
}

// ---------------------------------------------------------------------------
// The editor's start

TEST_F(AppMessages, AppReadyOpensTheStartDocument) {
  struct Case {
    const char* name;
    Args programArgs;
    OVariant currentFile;
    bool showIntro;
    Statements answer;
  };
  // A stored Windows path comes back with forward slashes; a program argument beats the stored
  // file; an empty or null stored file opens a new one; the intro follows the document when
  // show_intro is true.
  const Case cases[] = {
      {"stored file", {"quennel"}, "D:\\docs\\a.qnsc", false, {"docManagerSettings.loadFileFunc('D:/docs/a.qnsc')"}},
      {"no file", {"quennel"}, "", false, {"g_docManager.newFile();"}},
      {"no file, intro", {"quennel"}, OVariant(), true, {"g_docManager.newFile();", "showIntro();"}},
      {"argument first", {"quennel", "/home/u/b.qnsc"}, "/home/u/a.qnsc", false,
       {"docManagerSettings.loadFileFunc('/home/u/b.qnsc')"}},
      {"escaped", {"quennel", "/tmp/it's\n.qnsc"}, "", true,
       {"docManagerSettings.loadFileFunc('/tmp/it\\'s\\n.qnsc')", "showIntro();"}},
  };
  // State carries over between cases, so each case sets args, current_file and show_intro itself.
  for (const Case& c : cases) {
    OAppQuennelTestAccess::setArgs(m_app, c.programArgs);
    state().set("current_file", c.currentFile);
    state().set("show_intro", c.showIntro);
    EXPECT_EQ(send({"qn_app_ready"}), c.answer) << c.name;
  }
}

TEST_F(AppMessages, TheIntroCanBeTurnedOff) {
  // With the default state the intro is shown after the new file.
  ASSERT_EQ(send({"qn_app_ready"}), (Statements{"g_docManager.newFile();", "showIntro();"}));
  // Turning it off is not answered; only the next start shows the change.
  EXPECT_EQ(send({"qn_disable_intro"}), Statements{});
  EXPECT_EQ(send({"qn_app_ready"}), Statements{"g_docManager.newFile();"});
}

TEST_F(AppMessages, SidePanelsAreKeptInTheState) {
  // The arguments after the name are kept as a JSON array.
  EXPECT_EQ(send({"qn_active_side_panels", "log", "props"}), Statements{});
  EXPECT_EQ(state().get("active_side_panels").toJson(), R"(["log", "props"])");
  // With no panel named, the entry is removed instead of stored as an empty array.
  send({"qn_active_side_panels"});
  EXPECT_FALSE(state().has("active_side_panels"));
}

// ---------------------------------------------------------------------------
// View mode

TEST(AppViewRect, AStoredRectangleOnTheDesktopIsKeptElseEachModeHasItsDefault) {
  struct Case {
    const char* name;
    bool quick;
    ORect stored;
    ORect desk;
    ORect expected;
  };
  // On this desktop the quick default is 300 wide and 400 tall at the top right, and the full
  // default is half of each side, centred: 1920/4 = 480, 1080/4 = 270.
  const ORect desk{0, 0, 1920, 1080};
  // A stored rectangle is kept if any part overlaps the desktop; merely touching an edge, as left
  // 1920 or bottom 0 do, counts as off it, and an inverted one is refused. For 1281×1025 integer
  // halves and quarters give 320, 256, 320+640 = 960, 256+512 = 768; an offset desktop puts the
  // quick view at its own right and top, 1380−300 = 1080.
  const Case cases[] = {
      {"quick, nothing stored", true, {}, desk, {1620, 0, 1920, 400}},
      {"full, nothing stored", false, {}, desk, {480, 270, 1440, 810}},
      {"quick, stored on the desktop", true, {10, 20, 310, 420}, desk, {10, 20, 310, 420}},
      {"full, partly on the desktop", false, {1900, 1000, 2900, 1900}, desk, {1900, 1000, 2900, 1900}},
      {"full, right of the desktop", false, {1920, 0, 2400, 500}, desk, {480, 270, 1440, 810}},
      {"quick, above the desktop", true, {0, -400, 300, 0}, desk, {1620, 0, 1920, 400}},
      {"quick, inverted", true, {300, 400, 0, 0}, desk, {1620, 0, 1920, 400}},
      {"full, odd desktop", false, {}, {0, 0, 1281, 1025}, {320, 256, 960, 768}},
      {"quick, offset desktop", true, {}, {100, 50, 1380, 1074}, {1080, 50, 1380, 450}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OAppQuennel::_getViewRect(c.quick, c.stored, c.desk), c.expected) << c.name;
  }
}

TEST_F(AppMessages, QuickModeSwitchesOnlyOnAChange) {
  // Already in the full view: nothing to do but the stacking.
  EXPECT_EQ(send({"qn_quick_mode", "0"}), Statements{});
  EXPECT_FALSE(state().has("quick_view_enabled"));

  EXPECT_EQ(send({"qn_quick_mode", "1"}), Statements{"correctBlockPositions();"});
  EXPECT_TRUE(state().get("quick_view_enabled").toBool());

  EXPECT_EQ(send({"qn_quick_mode", "1"}), Statements{});
  // Only "1" means quick, so "true" asks for the full view and is a change back.
  EXPECT_EQ(send({"qn_quick_mode", "true"}), Statements{"correctBlockPositions();"});
  EXPECT_FALSE(state().get("quick_view_enabled").toBool());
  // There is no page window here to measure, so no place is remembered.
  EXPECT_FALSE(state().has("quick_view_pos"));
  EXPECT_FALSE(state().has("full_view_pos"));
}

// ---------------------------------------------------------------------------
// Links and time

TEST(AppLinks, OnlyWebAndMailAddressesAreOpened) {
  struct Case {
    std::string url;
    bool openable;
  };
  // Only http, https and mailto, in any letter case, are opened; other schemes, paths, commands
  // and a bare "http" without a colon are refused.
  const Case cases[] = {
      {"http://example.com/", true},
      {"HTTPS://example.com/a?b=c", true},
      {"mailto:someone@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"xterm -e sh", false},
      {"ftp://example.com/", false},
      {"http", false},
      {"", false},
      {std::string("http://a\0b", 10), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OAppQuennel::_isOpenableLink(c.url), c.openable) << c.url;
  }
}

TEST_F(AppMessages, ALinkThatIsNotForTheWebIsRefusedAndLogged) {
  LogCapture log;
  EXPECT_EQ(send({"qn_fake_href", "/bin/sh"}), Statements{});
  // The refusal names the link in the log and sends nothing to the page.
  EXPECT_EQ(log.messages(), Statements{"Refused to open /bin/sh: only web and mail addresses are opened"});
}

TEST(AppTime, LocalTimeWithMilliseconds) {
  std::tm local{};
  local.tm_year = 2019 - 1900;
  // tm_mon counts from zero, so 10 is November, and tm_year counts from 1900.
  local.tm_mon = 10;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 3;
  local.tm_sec = 7;
  // -1 lets mktime decide whether summer time applies, so the local time reads back as set.
  local.tm_isdst = -1;
  auto time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(42);
  // Milliseconds follow a colon as three digits with leading zeros.
  EXPECT_EQ(OAppQuennel::_formatTime(time), "2019-11-05 14:03:07:042");
  // 42 + 958 ms makes a whole second, so the seconds roll to 08 and the milliseconds to 000.
  EXPECT_EQ(OAppQuennel::_formatTime(time + std::chrono::milliseconds(958)), "2019-11-05 14:03:08:000");
}

TEST_F(AppMessages, TimeGoesToTheNamedPageFunction) {
  Statements answer = send({"qn_get_time_now", "cb", "x"});
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(std::regex_match(answer[0], std::regex(R"(cb\('x', '\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}'\);)")))
      << answer[0];

  // Dotted names are accepted, and the argument is escaped inside its single quotes.
  answer = send({"qn_get_time_now", "g_props.time._set", "it's"});
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer[0].starts_with("g_props.time._set('it\\'s', '")) << answer[0];

  // Names with call syntax, a semicolon, a leading digit, an empty part, nothing, or a trailing
  // dot are refused, logged and not answered.
  for (const char* name : {"alert(1);cb", "cb;x", "1cb", "a..b", "", "cb."}) {
    LogCapture log;
    EXPECT_EQ(send({"qn_get_time_now", name, "x"}), Statements{}) << name;
    EXPECT_EQ(log.messages(), Statements{std::string("Not a page function: ") + name});
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Tools, block-store views and commands

TEST_F(AppMessages, ToolAndCommandRowsWithTooFewArgumentsAreOnlyLogged) {
  struct Case {
    Args args;
    std::string logged;
  };
  // As elsewhere, the counts include the message name: "qn_capture_area" with three arguments is 4
  // of the 5 it needs.
  const Case cases[] = {
      {{"qn_capture_area", "t", "screenshot", "hint"}, "Too few args (4 of 5)!"},
      {{"qn_click_to_position", "t"}, "Too few args (2 of 3)!"},
      {{"qn_show_position", "1"}, "Too few args (2 of 3)!"},
      {{"qn_keycode_press"}, "Too few args (1 of 2)!"},
      {{"qn_record"}, "Too few args (1 of 2)!"},
      {{"qn_pdb_view", "42"}, "Too few args (2 of 3)!"},
      {{"qn_exec_command"}, "Too few args (1 of 2)!"},
      {{"qn_cancel_command"}, "Too few args (1 of 2)!"},
      // Without a running macro the command rows only log.
      {{"qn_exec_command", "7"}, "OASSERT failed on m_performer!"},
      {{"qn_cancel_command", "7"}, "OASSERT failed on m_performer!"},
      // A mode that is not one of the four makes no tool.
      {{"qn_capture_area", "t", "snapshot", "hint", "0"}, "OASSERT failed on capture!"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(send(c.args), Statements{}) << c.logged;
    EXPECT_EQ(log.messages(), Statements{c.logged});
  }
  // None of these rows left an overlay in place.
  EXPECT_EQ(OAppQuennelTestAccess::overlay(m_app), nullptr);
}

TEST_F(AppMessages, TheBlockStoreViewIsAlwaysNull) {
  // The first argument is read as a number leniently, " -7x" as -7 and an empty one as 0; the
  // second is not looked at, and the view is always null.
  const std::pair<Args, std::string> cases[] = {
      {{"qn_pdb_view", "42", R"({"left":1,"right":1,"range":3})"}, "g_pdb._onView(42,null);"},
      {{"qn_pdb_view", " -7x", "not json"}, "g_pdb._onView(-7,null);"},
      {{"qn_pdb_view", "", ""}, "g_pdb._onView(0,null);"},
  };
  for (const auto& [args, answer] : cases) {
    EXPECT_EQ(send(args), Statements{answer}) << args[1];
  }
}

// Command 30 calls function 10, whose one step echoes "in command"; the final echo signals that
// the run is under way.
const std::string kCommandDocument = R"({"type": "group", "id": 1, "children": [
    {"type": "function", "id": 10, "children": [
      {"type": "echo", "id": 12, "props": {"message": ["in command", true]}}]},
    {"type": "command", "id": 30, "props": {"call": [[10, false]], "hotkey": [["Ctrl", "K"], true]}},
    {"type": "echo", "id": 3, "props": {"message": ["ready", true]}}]})";
const std::string kInCommand = R"(g_algManager.echoMessage('\"in command\"',12,'Info');)";

TEST_F(AppMessages, ACommandRequestRunsTheCommandOfTheRunningMacro) {
  send({"qn_launch", kCommandDocument});
  ASSERT_TRUE(m_page.waitFor(kReady));
  // Also waiting for the command block to be passed means the macro knows command 30 before it is
  // asked to run it.
  ASSERT_TRUE(m_page.waitFor("g_algManager.onPassCommandBlock(30);"));
  // Through send(), so the page is cleared and only the command's output and finish report remain.
  send({"qn_exec_command", "30"});
  ASSERT_TRUE(m_page.waitFor("g_algManager.onCommandExecFinished(30);"));
  EXPECT_EQ(m_page.statements(), (Statements{kInCommand, "g_algManager.onCommandExecFinished(30);"}));
  // Refused by the macro itself.
  send({"qn_exec_command", "0"});
  ASSERT_TRUE(m_page.waitFor("g_algManager.onCommandExecFinished("));
  // An id that is no command of the macro is refused by the macro with its own message.
  EXPECT_EQ(m_page.statements(), Statements{"g_algManager.onCommandExecFinished(0,_OT('Incorrect command'));"});
}

// A step may run for minutes holding the macro's execution lock: the page's
// requests must not wait for it on the main thread. (Were they to wait, this
// test would hang in the ten-minute wait.)
TEST_F(AppMessages, CommandRequestsNeverWaitForARunningStep) {
  const std::string document = R"({"type": "group", "id": 1, "children": [
    {"type": "function", "id": 10, "children": []},
    {"type": "command", "id": 30, "props": {"call": [[10, false]], "hotkey": [["Ctrl", "K"], true]}},
    {"type": "echo", "id": 3, "props": {"message": ["ready", true]}},
    {"type": "wait", "id": 2, "props": {"duration": [600, true]}}]})";
  send({"qn_launch", document});
  ASSERT_TRUE(m_page.waitFor(kReady));
  m_page.clear();
  OAppQuennelTestAccess::send(m_app, {"qn_exec_command", "30"});
  // Sent directly so none of these calls clears the page before the count below.
  OAppQuennelTestAccess::send(m_app, {"qn_cancel_command", "7"});
  // The command's hotkey, held and released on the desktop.
  OQNAppData::InputManager& inputs = OAppQuennelTestAccess::inputs(m_app);
  // The hotkey goes through the input manager as desktop key events, not through a page message.
  for (const FakeMessage& key : {FakeMessage(MessageDown, KeyCtrl), FakeMessage(MessageDown, KeyK),
                                 FakeMessage(MessageUp, KeyK), FakeMessage(MessageUp, KeyCtrl)}) {
    inputs.dispatch(0, key);
  }
  // Ends the ten-minute wait, so the macro finishes and the cancel is answered at the latest then.
  OAppQuennelTestAccess::send(m_app, {"qn_exec_abort"});
  // The cancel is answered once the macro has taken it, at the latest as it
  // ends.
  EXPECT_EQ(m_page.count("g_algManager.onCommandExecFinished(7,_OT('Command cancelled'));"), 1u);
}

TEST_F(AppMessages, OnlyTheLastKeyRecorderAnswersAndOnlyOnce) {
  EXPECT_EQ(send({"qn_keycode_press", "first"}), Statements{});
  // A second request replaces the first recorder, and neither request is answered at once.
  EXPECT_EQ(send({"qn_keycode_press", "second"}), Statements{});
  m_page.clear();
  OQNAppData::InputManager& inputs = OAppQuennelTestAccess::inputs(m_app);
  inputs.dispatch(0, FakeMessage(MessageDown, KeyK));
  // The second press of the key sends nothing more, so the recorder answers only once.
  inputs.dispatch(0, FakeMessage(MessageDown, KeyK));
  EXPECT_EQ(m_page.statements(), Statements{"g_propsIO.keycode._setControlData('second', 'K');"});
}

TEST_F(AppMessages, StoppingARecordingSendsItWithItsContext) {
  // With no recording going on, stopping sends nothing.
  EXPECT_EQ(send({"qn_record_stop"}), Statements{});
  EXPECT_EQ(send({"qn_record", "ctx"}), Statements{});
  // The recording is sent as escaped JSON with its context, in a statement ending with a newline.
  EXPECT_EQ(send({"qn_record_stop"}),
            Statements{"g_algManager.onRecordFinished('{\\\"children\\\": []}', 'ctx');\n"});
  // The recorder is gone: a second stop sends nothing.
  EXPECT_EQ(send({"qn_record_stop"}), Statements{});
}
