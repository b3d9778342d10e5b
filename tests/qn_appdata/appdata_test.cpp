// The settings and state files: their folder, defaults, stored values,
// rectangles and the rules of saving.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appdata_support.h"
#include "file/file.h"
#include "qn_appdata/appstate_manager.h"
#include "qn_appdata/language_info.h"
#include "qn_appdata/settings_manager.h"
#include "support/log_capture.h"
#include "support/scratch_mount.h"
#include "support/program_folders.h"

namespace {

// The environment is set up once, before any test, so every test runs in the private home with the
// French LC_ALL; this is why "fr" is the default language expected below.
[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new SettingsHome);

using OQNAppData::AppdataManager;
using OQNAppData::AppstateManager;
using OQNAppData::SettingsManager;

// The defaults of the "induction" setting. Tests pass it through normalJson before comparing, so
// its spacing need not match the manager's output.
constexpr const char* kInductionDefault = "{\"value\": 1, \"min\": 0, \"max\": 5, \"pitch\": 1}";

// Each kind of file in the XDG base folder of its kind.
TEST_F(AppDataTest, TheFoldersFollowTheXdgBaseFolders) {
  // Every folder ends in "quennel" under the XDG home of its kind, and recovery copies go inside
  // the state folder.
  EXPECT_EQ(OQNAppData::getAppDataFolder(), PrivateHome::dataHome() + "/quennel");
  EXPECT_EQ(pathOf("settings.json"), PrivateHome::configHome() + "/quennel/settings.json");
  EXPECT_EQ(pathOf("state.json"), PrivateHome::stateHome() + "/quennel/state.json");
  EXPECT_EQ(OQNAppData::getRecoveryFolder(), PrivateHome::stateHome() + "/quennel/recovery");
}

// AppDataTest removed all three folders, so this shows that reading only fills in defaults: no
// folder is created and nothing is logged.
TEST_F(AppDataTest, AFreshAccountReadsDefaultsAndCreatesNothing) {
  LogCapture log;
  SettingsManager settings;
  AppstateManager state;
  EXPECT_EQ(settings.data().toJson(),
            normalJson((std::string("{\"language\": \"fr\", \"induction\": ") + kInductionDefault + "}").c_str()));
  EXPECT_EQ(state.data().toJson(), normalJson("{\"show_intro\": true}"));
  for (auto kind : {OQNAppData::ProgramFolder::Settings, OQNAppData::ProgramFolder::Data,
                    OQNAppData::ProgramFolder::State}) {
    EXPECT_FALSE(OFile::exists(OQNAppData::getAppFolder(kind).c_str()));
  }
  // The message after << is built only when the check fails, so front() is called only when there
  // is at least one line.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// Case two keeps a partial "induction" object and the unknown "extra" key exactly as stored. Case
// three, an empty file, gets every default.
TEST_F(AppDataTest, StoredValuesAreKeptAndOnlyMissingDefaultsAdded) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"{\"language\": \"de\"}", "{\"language\": \"de\", \"induction\": {\"value\": 1, \"min\": 0, \"max\": 5, \"pitch\": 1}}"},
      // A stored object is never compared with its default.
      {"{\"induction\": {\"max\": 9}, \"extra\": [1, 2]}",
       "{\"language\": \"fr\", \"induction\": {\"max\": 9}, \"extra\": [1, 2]}"},
      {"", "{\"language\": \"fr\", \"induction\": {\"value\": 1, \"min\": 0, \"max\": 5, \"pitch\": 1}}"},
  };
  // Each case writes the file and then builds a new manager, so no case sees data held from the
  // one before.
  for (const Case& c : cases) {
    writeFile(pathOf("settings.json"), c.file);
    SettingsManager settings;
    EXPECT_EQ(settings.data().toJson(), normalJson(c.expected)) << c.file;
  }
  // The stored false replaces the default true of show_intro. current_file has no default, so it
  // appears only because it was stored.
  writeFile(pathOf("state.json"), "{\"show_intro\": false, \"current_file\": \"/home/u/a.qnsc\"}");
  AppstateManager state;
  EXPECT_EQ(state.data().toJson(), normalJson("{\"show_intro\": false, \"current_file\": \"/home/u/a.qnsc\"}"));
}

TEST_F(AppDataTest, AFileThatIsNotAJsonObjectReadsAsEmptyAndIsLogged) {
  // The texts cover tops that are not objects (word, number, string, arrays), a complete object
  // followed by more text, and texts cut off inside a value. Each reads as empty, so only the
  // default show_intro remains.
  for (const char* text : {"garbage", "42", "\"text\"", "{\"language\": \"de\"}} trailing", "[1, 2]",
                           "[{\"show_intro\": false}]", "{\"show_intro\": fal", "{\"current_file\": \"/a\","}) {
    writeFile(pathOf("state.json"), text);
    LogCapture log;
    AppstateManager state;
    EXPECT_EQ(state.data().toJson(), normalJson("{\"show_intro\": true}")) << text;
    EXPECT_TRUE(log.contains("does not hold a JSON object")) << text;
  }
}

// A FIFO in the file's place would block the reader for good.
TEST_F(AppDataTest, AFileThatIsNotARegularFileReadsAsEmptyAndIsLogged) {
  // create_directories returns true only when it made the folder, so this also confirms that SetUp
  // left none behind.
  ASSERT_TRUE(std::filesystem::create_directories(OQNAppData::getAppFolder(OQNAppData::ProgramFolder::Settings)));
  ASSERT_EQ(::mkfifo(pathOf("settings.json").c_str(), 0600), 0);
  LogCapture log;
  SettingsManager settings;
  // Defaults plus the log line show that the FIFO was treated as an unreadable file and did not
  // leave the test waiting.
  EXPECT_EQ(settings.data().toJson(),
            normalJson((std::string("{\"language\": \"fr\", \"induction\": ") + kInductionDefault + "}").c_str()));
  EXPECT_TRUE(log.contains("is not a regular file"));
}

TEST_F(AppDataTest, EditingTheSettingsLeavesTheDefaultsTableAlone) {
  SettingsManager settings;
  // The copy returned by get is edited. Neither the defaults table (entry 1 follows "language")
  // nor a second manager sees value 4, so the defaults are not shared with the data a manager
  // edits.
  OVariant induction = settings.data().get("induction");
  induction.set("value", 4);
  EXPECT_EQ(SettingsManager::getSettingsInfo()[1].defaultValue.toJson(), normalJson(kInductionDefault));
  SettingsManager other;
  EXPECT_EQ(other.data().get("induction").toJson(), normalJson(kInductionDefault));
}

TEST_F(AppDataTest, RectanglesAreReadFromAndWrittenAsFourIntegers) {
  // full_view_pos has only three elements, of mixed types, and "odd" is a number rather than an
  // array.
  writeFile(pathOf("state.json"),
            "{\"quick_view_pos\": [10, 20, 810, 620], \"full_view_pos\": [\"5\", 6.9, true], \"odd\": 3}");
  AppstateManager state;
  struct Case {
    const char* key;
    int left, top, right, bottom;
  } cases[] = {
      {"quick_view_pos", 10, 20, 810, 620},
      {"full_view_pos", 5, 6, 1, 0},  // strings read as numbers, doubles truncate, true is 1
      {"missing", 0, 0, 0, 0},
      {"odd", 0, 0, 0, 0},
  };
  // A missing key or a value that is not an array gives all zeros. A short array fills the missing
  // places with 0, as full_view_pos shows with bottom 0.
  for (const Case& c : cases) {
    ORectBase<int> rect = state.getRect(c.key);
    EXPECT_EQ(rect.left, c.left) << c.key;
    EXPECT_EQ(rect.top, c.top) << c.key;
    EXPECT_EQ(rect.right, c.right) << c.key;
    EXPECT_EQ(rect.bottom, c.bottom) << c.key;
  }

  // setRect stores a four-integer array, negative coordinates included. After the save and reread,
  // quick_view_pos still has right 810, so setRect changed only its own key.
  state.setRect("full_view_pos", {-1920, 0, 0, 1080});
  EXPECT_EQ(state.data().get("full_view_pos").toJson(), "[-1920, 0, 0, 1080]");
  ASSERT_TRUE(state.save());
  AppstateManager reread;
  ORectBase<int> rect = reread.getRect("full_view_pos");
  EXPECT_EQ(rect.left, -1920);
  EXPECT_EQ(rect.bottom, 1080);
  EXPECT_EQ(reread.getRect("quick_view_pos").right, 810);
}

TEST_F(AppDataTest, SavingAGivenTextWritesItByteForByte) {
  struct Case {
    const char* text;
    const char* language;
  } cases[] = {
      {"{ \"language\":\"es\" ,\n  \"induction\" : {\"value\" : 3} }", "es"},
      // Brackets and quotes inside strings are text, not structure.
      {"\n\t{\"language\": \"x\\\"}]{[\", \"list\": [1, {\"a\": \"]\"}]}\r\n ", "x\"}]{["},
      // Empty data are read from the file again on their next use, which
      // adds the defaults.
      {"{}", "fr"},
  };
  // save(text) writes the text exactly as given, with its spaces, tabs and CR LF, and the held
  // data then come from that text. No ".tmp" file is left beside a successful save.
  for (const Case& c : cases) {
    SettingsManager settings;
    ASSERT_TRUE(settings.save(c.text)) << c.text;
    EXPECT_EQ(readFileOrMissing(pathOf("settings.json")), c.text);
    EXPECT_EQ(settings.data().get("language").getString(), c.language) << c.text;
    EXPECT_FALSE(OFile::exists((pathOf("settings.json") + ".tmp").c_str()));
  }
}

TEST_F(AppDataTest, SavingTextThatIsNotJsonChangesNothing) {
  SettingsManager settings;
  ASSERT_TRUE(settings.save("{\"language\": \"ru\"}"));
  const std::string before = readFileOrMissing(pathOf("settings.json"));
  const std::string held = settings.data().toJson();
  // The bad texts include empty and blank text, texts cut off at several points, arrays, a closing
  // brace too many and mismatched brackets.
  for (const char* bad : {"not json", "42", "{\"language\": \"zh\"}} and more", "", "  \n", "{\"language\": \"d",
                          "{\"language\": \"zh\",", "{\"language\": \"zh\"", "[\"zh\"]", "[]", "{\"a\": [1, 2}",
                          "{\"language\": \"zh}\""}) {
    LogCapture log;
    EXPECT_FALSE(settings.save(bad)) << bad;
    // The log carries the failed condition itself, so a text that cannot be parsed is refused
    // before anything is written: the file and the held data stay as they were.
    EXPECT_TRUE(log.contains("OASSERT failed on !_json || m_data.assignJson(_json)!")) << bad;
    EXPECT_EQ(readFileOrMissing(pathOf("settings.json")), before) << bad;
    EXPECT_EQ(settings.data().toJson(), held) << bad;
  }
}

// A save the disk refuses says in one line which file and why, and leaves
// the file as it was; the caller gets false.
TEST_F(AppDataTest, ASaveTheDiskRefusesNamesTheFileAndTheReason) {
  // Each of the two folders gets its own scratch mount for each case. When mounting is not
  // possible, the test skips instead of failing.
  const std::string state = OQNAppData::getAppFolder(OQNAppData::ProgramFolder::State);
  const std::string settings = OQNAppData::getAppFolder(OQNAppData::ProgramFolder::Settings);
  struct Saver {
    std::string folder;
    const char* file;
    std::function<bool()> save;
  };
  // The third writer calls OFile::saveText directly, so the single log line and the untouched file
  // are required of the lower-level writer as well as of the managers.
  const Saver savers[] = {
      {state, "state.json", [] { return AppstateManager().save(); }},
      {settings, "settings.json", [] { return SettingsManager().save("{\"language\": \"de\"}"); }},
      {state, "doc.qnsc", [&] { return OFile::saveText(state + "/doc.qnsc", "{\"type\": \"group\"}"); }},
  };
  struct Case {
    const char* name;
    std::function<bool(ScratchMount&)> refuse;
    const char* reason;
  };
  const Case cases[] = {
      {"read-only folder", [](ScratchMount& disk) { return disk.makeReadOnly(); }, "Read-only file system"},
      {"full disk",
       [](ScratchMount& disk) {
         disk.fill();
         return true;
       },
       "No space left on device"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ScratchMount>> disks;
    for (const std::string& folder : {state, settings}) {
      disks.push_back(std::make_unique<ScratchMount>(folder, 64));
      if (!disks.back()->available()) {
        GTEST_SKIP() << disks.back()->reason();
      }
    }
    for (const Saver& saver : savers) {
      // Every file holds "{}" before the disk refuses writes, so the final check can show that the
      // failed save left the old content.
      writeFile(saver.folder + "/" + saver.file, "{}");
    }
    for (auto& disk : disks) {
      ASSERT_TRUE(c.refuse(*disk)) << c.name;
    }
    for (const Saver& saver : savers) {
      SCOPED_TRACE(std::string(c.name) + ": " + saver.file);
      LogCapture log;
      EXPECT_FALSE(saver.save());
      ASSERT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.lines());
      // For example: "Cannot save <state folder>/state.json: No space left on device", that is,
      // the full path followed by the system's error text.
      EXPECT_EQ(log.messages()[0], "Cannot save " + saver.folder + "/" + saver.file + ": " + c.reason);
      EXPECT_EQ(readFileOrMissing(saver.folder + "/" + saver.file), "{}");
    }
  }
}

// The folders of the user's data are the user's alone: the save that
// makes them makes them private.
TEST_F(AppDataTest, MissingDataFoldersAreMadePrivate) {
  // Removing ~/.local makes the save create every missing folder on the way. The mode is masked
  // with 0777 so that only the permission bits are compared.
  const std::string local = PrivateHome::home() + "/.local";
  std::filesystem::remove_all(local);
  AppstateManager settings;
  ASSERT_TRUE(settings.save());
  for (const std::string& folder : {local, PrivateHome::stateHome(), PrivateHome::stateHome() + "/quennel"}) {
    struct stat info;
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(OFile::exists(pathOf("state.json").c_str()));
}

TEST_F(AppDataTest, SavingWithoutTextWritesTheDataAsJson) {
  AppstateManager state;
  state.data().set("current_file", "/home/u/macro.qnsc");
  state.data().set("quick_view_enabled", true);
  // Texts spelled like the JSON literals stay texts.
  OVariant panels;
  // The strings "null" and "true" must be written as quoted strings, so item 0 of the reread data
  // is still the string "null".
  panels.set(0, "null");
  panels.set(1, "true");
  state.data().set("active_side_panels", panels);
  ASSERT_TRUE(state.save());
  AppstateManager reread;
  EXPECT_EQ(reread.data().toJson(), state.data().toJson());
  EXPECT_EQ(reread.data().get("active_side_panels").get(0).getString(), "null");

  // A manager whose data are empty writes an empty object, not "null" nor
  // the empty array that an emptied map would give.
  AppdataManager plain("plain");
  // A manager built with a name writes "<name>.json". pathOf places any name other than
  // settings.json in the state folder.
  ASSERT_TRUE(plain.save());
  EXPECT_EQ(readFileOrMissing(pathOf("plain.json")), "{}");
  AppdataManager emptied("emptied");
  emptied.data().set("key", 1);
  // Setting the only key to an empty OVariant leaves a map with no entries, and that map must
  // still be written as "{}".
  emptied.data().set("key", OVariant());
  ASSERT_TRUE(emptied.save());
  EXPECT_EQ(readFileOrMissing(pathOf("emptied.json")), "{}");
}

// The cases show the order of lookup: the first variable that is set and not empty wins, so an
// empty LC_ALL falls through to LC_MESSAGES and gives "zh". The letters before "_", "@" or "." are
// lowercased, as "FIL_PH" gives "fil". "C", "POSIX", "C.UTF-8", a code containing a digit, and no
// variable at all each give an empty result.
TEST(SystemLanguage, TakesTheLanguageOfTheFirstLocaleVariableSet) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* expected;
  } cases[] = {
      {"de_DE.UTF-8", "en_US.UTF-8", "ru_RU", "de"},
      {"", "zh_CN.GB18030", "en_US", "zh"},
      {nullptr, nullptr, "ar_EG", "ar"},
      {nullptr, nullptr, "sr@latin", "sr"},
      {nullptr, nullptr, "FIL_PH", "fil"},
      {nullptr, nullptr, "C", ""},
      {nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, "C.UTF-8", ""},
      {nullptr, nullptr, "e1_XX", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  bool had[3];
  // The three variables are saved here and restored after the loop, so later tests keep the French
  // LC_ALL. Only EXPECT is used in the loop, which means the restore always runs.
  for (int i = 0; i < 3; ++i) {
    const char* value = std::getenv(names[i]);
    had[i] = value != nullptr;
    saved[i] = value != nullptr ? value : "";
  }
  for (const Case& c : cases) {
    const char* values[] = {c.all, c.messages, c.lang};
    for (int i = 0; i < 3; ++i) {
      values[i] != nullptr ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
    }
    EXPECT_EQ(OQNAppData::getSystemLanguage(), c.expected) << (c.lang ? c.lang : "none");
  }
  for (int i = 0; i < 3; ++i) {
    had[i] ? ::setenv(names[i], saved[i].c_str(), 1) : ::unsetenv(names[i]);
  }
}

TEST(LanguageTable, SevenLanguagesInPageOrder) {
  const struct {
    const char* code;
    const char* nativeName;
    const char* englishName;
  } rows[] = {
      {"en", "English", "English"}, {"fr", "Français", "French"},  {"es", "Español", "Spanish"},
      {"zh", "中文", "Chinese"},    {"ru", "Русский", "Russian"}, {"de", "Deutsch", "German"},
      {"ar", "العربية", "Arabic"},
  };
  ASSERT_EQ(OQNAppData::kLanguageTable.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const OQNAppData::LanguageInfo& row = OQNAppData::kLanguageTable[i];
    // Comparing three bytes takes in the terminator of a two-letter code: "en" compares as 'e',
    // 'n', '\0'. Byte 3 must also be NUL, so a code of three letters still ends with a terminator.
    EXPECT_EQ(std::memcmp(row.code, rows[i].code, 3), 0) << i;
    EXPECT_EQ(row.code[3], '\0');
    EXPECT_STREQ(row.nativeName, rows[i].nativeName) << i;
    EXPECT_STREQ(row.englishName, rows[i].englishName) << i;
  }
}

}  // namespace

// An older build kept everything in <data home>/Ombrix/VelquorAssistant (and
// copies it could not keep there in the state home): the first start moves
// each file to the folder of its kind, once, and never over a newer one.
TEST_F(AppDataTest, FilesOfTheOldFolderAreMovedOnce) {
  // The old files sit in two places: the folder under the data home, and a second one under the
  // state home that holds one recovery copy.
  const std::string old = PrivateHome::dataHome() + "/Ombrix/VelquorAssistant";
  const std::string oldState = PrivateHome::stateHome() + "/Ombrix/VelquorAssistant";
  std::filesystem::remove_all(PrivateHome::dataHome() + "/Ombrix");
  writeFile(old + "/settings.json", R"({"language": "de"})");
  writeFile(old + "/state.json", R"({"current_file": "/home/u/a.qnsc"})");
  writeFile(old + "/recovery/0123.qnrecovery", "copy");
  writeFile(oldState + "/recovery/4567.qnrecovery", "fallback copy");
  writeFile(old + "/WebKit/data/store", "page store");

  // Five files are moved: settings and state to their own folders, the recovery copies from both
  // old places into the single recovery folder, and the WebKit store under the data folder by its
  // relative path.
  EXPECT_EQ(OQNAppData::moveOldFiles(), 5);
  struct Moved {
    std::string to;
    const char* text;
  } moved[] = {
      {pathOf("settings.json"), R"({"language": "de"})"},
      {pathOf("state.json"), R"({"current_file": "/home/u/a.qnsc"})"},
      {OQNAppData::getRecoveryFolder() + "/0123.qnrecovery", "copy"},
      {OQNAppData::getRecoveryFolder() + "/4567.qnrecovery", "fallback copy"},
      {OQNAppData::getAppDataPath("WebKit/data/store"), "page store"},
  };
  for (const Moved& m : moved) {
    EXPECT_EQ(readFileOrMissing(m.to), m.text) << m.to;
  }
  // The old folders are removed together with their parent, which is left empty, in both homes.
  EXPECT_FALSE(std::filesystem::exists(PrivateHome::dataHome() + "/Ombrix"));
  EXPECT_FALSE(std::filesystem::exists(PrivateHome::stateHome() + "/Ombrix"));
  EXPECT_EQ(SettingsManager().data().get("language").getString(), "de");

  // Once: nothing is left to move, and an old file that comes back later
  // never replaces the person's newer one.
  EXPECT_EQ(OQNAppData::moveOldFiles(), 0);
  // An old file that reappears is not counted and not moved. It stays where it is, and the newer
  // settings keep "de".
  writeFile(old + "/settings.json", R"({"language": "ru"})");
  EXPECT_EQ(OQNAppData::moveOldFiles(), 0);
  EXPECT_EQ(readFileOrMissing(pathOf("settings.json")), R"({"language": "de"})");
  EXPECT_EQ(readFileOrMissing(old + "/settings.json"), R"({"language": "ru"})");
}
