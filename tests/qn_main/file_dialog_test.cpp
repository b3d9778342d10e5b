// The file dialog's listings as the page receives them: each answer is read
// back the way the page's script engine reads its string literals, so a name
// that arrives changed, or a statement that a name breaks, fails here.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app_support.h"
#include "common/str_utils.h"
#include "support/log_capture.h"
#include "support/recording_web_interface.h"
#include "support/temp_dir.h"
#include "sysinfo/sysinfo.h"

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Args = std::vector<std::string>;

// A reader of the answer's script: single-quoted literals with the escapes
// a script engine knows, and the punctuation between them. It refuses what
// would end a literal early or not parse at all.
class ScriptReader {
 public:
  explicit ScriptReader(const std::string& text) : m_text(text) {}

  bool expect(const std::string& word) {
    if (m_text.compare(m_pos, word.size(), word) != 0) {
      return false;
    }
    m_pos += word.size();
    return true;
  }
  bool atEnd() const { return m_pos == m_text.size(); }
  bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

  // One single-quoted literal, decoded to UTF-8.
  bool literal(std::string& out) {
    out.clear();
    if (!expect("'")) {
      return false;
    }
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos++];
      if (c == '\'') {
        return true;
      }
      if (c == '\n' || c == '\r' || m_text.compare(m_pos - 1, 3, "\u2028") == 0 ||
          m_text.compare(m_pos - 1, 3, "\u2029") == 0) {
        return false;  // a line break inside a literal is a syntax error
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_pos >= m_text.size()) {
        return false;
      }
      char e = m_text[m_pos++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (m_pos + 4 > m_text.size()) {
            return false;
          }
          char32_t code = static_cast<char32_t>(std::stoul(m_text.substr(m_pos, 4), nullptr, 16));
          m_pos += 4;
          OStrUtils::appendUtf8(code, out);
          break;
        }
        default:
          out += e;  // \\, \', \" stand for themselves
      }
    }
    return false;
  }

 private:
  const std::string& m_text;
  std::size_t m_pos = 0;
};

struct Entry {
  std::string name, type, size, date;
};

struct Listing {
  std::vector<Entry> entries;
  std::string folder;
  std::string ok;
};

// Reads "var files = [...];\ng_docManager.onDirectoryRead(files, '...', ok);".
::testing::AssertionResult readListing(const std::string& statement, Listing& listing) {
  ScriptReader reader(statement);
  if (!reader.expect("var files = [")) {
    return ::testing::AssertionFailure() << "no array in " << statement;
  }
  while (!reader.peek(']')) {
    if (!listing.entries.empty() && !reader.expect(", ")) {
      return ::testing::AssertionFailure() << "no separator after entry " << listing.entries.size();
    }
    Entry e;
    if (!(reader.expect("[") && reader.literal(e.name) && reader.expect(", ") && reader.literal(e.type) &&
          reader.expect(", ") && reader.literal(e.size) && reader.expect(", ") && reader.literal(e.date) &&
          reader.expect("]"))) {
      return ::testing::AssertionFailure() << "entry " << listing.entries.size() << " broken in " << statement;
    }
    listing.entries.push_back(e);
  }
  if (!reader.expect("];\ng_docManager.onDirectoryRead(files, ") || !reader.literal(listing.folder) ||
      !reader.expect(", ")) {
    return ::testing::AssertionFailure() << "no call in " << statement;
  }
  for (const char* ok : {"true", "false"}) {
    if (reader.expect(ok)) {
      listing.ok = ok;
    }
  }
  if (listing.ok.empty() || !reader.expect(");") || !reader.atEnd()) {
    return ::testing::AssertionFailure() << "bad end of " << statement;
  }
  return ::testing::AssertionSuccess();
}

class FileDialog : public testing::Test {
 protected:
  // The one statement that answers `args`.
  std::string answer(const Args& args) {
    m_page.clear();
    OAppQuennelTestAccess::send(m_app, args);
    std::vector<std::string> statements = m_page.statements();
    EXPECT_EQ(statements.size(), 1u);
    return statements.empty() ? "" : statements[0];
  }
  Listing list(const std::string& folder) {
    Listing listing;
    EXPECT_TRUE(readListing(answer({"qn_fill_fd", folder}), listing));
    return listing;
  }
  static void makeFile(const std::string& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }

  TempDir m_dir;
  RecordingWebInterface m_page;
  OAppQuennel m_app{&m_page};
};

// ---------------------------------------------------------------------------

TEST(FileDialogTexts, SizesTakeTheLargestUnitThatKeepsAWholeNumber) {
  struct Case {
    uint64_t size;
    bool folder;
    const char* text;
  };
  const Case cases[] = {
      {0, false, "0 B"},
      {1023, false, "1023 B"},
      {1024, false, "1 KB"},
      {1536, false, "1 KB"},
      {5'000'000, false, "4 MB"},
      {(1ull << 50) - 1, false, "1023 TB"},
      {1ull << 50, false, "???"},  // beyond the last unit
      {UINT64_MAX, false, "???"},
      {4096, true, ""},  // a folder has no size
  };
  for (const Case& c : cases) {
    OFilesystemBase::FileInfo info;
    info.size = c.size;
    info.isDirectory = c.folder;
    EXPECT_EQ(OAppQuennel::_formatFileSize(info), c.text) << c.size;
  }
}

TEST(FileDialogTexts, EscapingKeepsEveryCharacterOfAName) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"it's", "it\\'s"},
      {"a\\b", "a\\\\b"},  // a backslash is a character of the name, not a separator
      {"\"q\" <b>", "\"q\" <b>"},
      {"a\nb\rc", "a\\nb\\rc"},
      {"x\u2028y\u2029z", "x\\u2028y\\u2029z"},
      {"t\tab é", "t\tab é"},
      // A broken sequence stays as it is and cannot take the quote with it.
      {"\xE2\x80'", "\xE2\x80\\'"},
      {"\xFF\xFE", "\xFF\xFE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OAppQuennel::_escapePathForJs(c.text), c.escaped) << c.text;
  }
}

// ---------------------------------------------------------------------------

TEST_F(FileDialog, HostileNamesArriveUnchangedFoldersFirst) {
  const std::vector<std::string> files = {
      "it's.txt", "back\\slash.txt", "line\nfeed", "cr\rname", "para\u2028graph\u2029.txt",
      "\"double\" quotes", "<script>", "bad\xFF\xFE.txt", "half\xE2\x80'.txt", std::string(251, 'n') + ".txt",
  };
  const std::vector<std::string> folders = {"a.b", "sub", "dir\\with'slash", ".hidden"};
  for (const std::string& name : files) {
    makeFile(m_dir / name, 3);
  }
  for (const std::string& name : folders) {
    ASSERT_EQ(::mkdir((m_dir / name).c_str(), 0700), 0) << name;
  }
  ASSERT_EQ(files.back().size(), 255u);

  Listing listing = list(m_dir.path());
  EXPECT_EQ(listing.folder, m_dir.path());
  EXPECT_EQ(listing.ok, "true");
  ASSERT_EQ(listing.entries.size(), folders.size() + files.size());
  std::vector<std::string> seenFolders, seenFiles;
  const std::regex date(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)");
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const Entry& e = listing.entries[i];
    bool isFolder = i < folders.size();
    (isFolder ? seenFolders : seenFiles).push_back(e.name);
    EXPECT_EQ(e.size, isFolder ? "" : "3 B") << e.name;
    // Whatever its name, a folder is one.
    if (isFolder) {
      EXPECT_EQ(e.type, "<DIR>") << e.name;
    }
    EXPECT_TRUE(std::regex_match(e.date, date)) << e.date;
  }
  // Each group in the order the system lists it: by bytes.
  std::vector<std::string> sortedFolders = folders, sortedFiles = files;
  std::sort(sortedFolders.begin(), sortedFolders.end());
  std::sort(sortedFiles.begin(), sortedFiles.end());
  EXPECT_EQ(seenFolders, sortedFolders);
  EXPECT_EQ(seenFiles, sortedFiles);
}

TEST_F(FileDialog, AFolderIsEnteredByTheNameItWasListedUnder) {
  std::string folder = m_dir / "dir\\with'slash";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  makeFile(folder + "/inside.txt", 2000);
  Listing parent = list(m_dir.path());
  ASSERT_EQ(parent.entries.size(), 1u);

  // As the page goes in: the folder it was told, "/", the name.
  Listing inside = list(parent.folder + "/" + parent.entries[0].name);
  EXPECT_EQ(inside.folder, folder);
  EXPECT_EQ(inside.ok, "true");
  ASSERT_EQ(inside.entries.size(), 1u);
  EXPECT_EQ(inside.entries[0].name, "inside.txt");
  EXPECT_EQ(inside.entries[0].size, "1 KB");
}

TEST_F(FileDialog, EntriesWithoutDetailsAreListedAsUnknownFiles) {
  // A link to nothing has no size, time or kind; a link to a folder is a
  // folder.
  ASSERT_EQ(::symlink("nowhere", (m_dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((m_dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", (m_dir / "linked").c_str()), 0);
  Listing listing = list(m_dir.path());
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].name, "linked");
  EXPECT_EQ(listing.entries[0].size, "");
  EXPECT_EQ(listing.entries[1].name, "real");
  const Entry& dangling = listing.entries[2];
  EXPECT_EQ(dangling.name, "dangling");
  EXPECT_EQ(dangling.type, "???");
  EXPECT_EQ(dangling.size, "0 B");
  EXPECT_EQ(dangling.date, "???");
}

TEST_F(FileDialog, FoldersThatCannotBeReadGiveAnEmptyListingAndALoggedError) {
  std::string locked = m_dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0), 0);
  std::vector<std::string> folders = {m_dir / "missing", m_dir / "file.txt"};
  makeFile(m_dir / "file.txt", 1);
  // The superuser reads every folder.
  if (::geteuid() != 0) {
    folders.push_back(locked);
  }
  for (const std::string& folder : folders) {
    LogCapture log;
    EXPECT_EQ(answer({"qn_fill_fd", folder}),
              "var files = [];\ng_docManager.onDirectoryRead(files, '" + folder + "', false);");
    EXPECT_TRUE(log.contains("Cannot open the folder " + folder)) << folder;
  }
  ::chmod(locked.c_str(), 0700);
}

TEST_F(FileDialog, AnEmptyFolderIsAnEmptyArray) {
  EXPECT_EQ(answer({"qn_fill_fd", m_dir.path()}),
            "var files = [];\ng_docManager.onDirectoryRead(files, '" + m_dir.path() + "', true);");
}

TEST_F(FileDialog, TheDriveListLeadsToTheRoot) {
  Listing drives = list("");
  EXPECT_EQ(drives.folder, "");
  EXPECT_EQ(drives.ok, "true");
  ASSERT_FALSE(drives.entries.empty());
  for (const Entry& e : drives.entries) {
    EXPECT_EQ(e.type, "Device");
    EXPECT_EQ(e.size, "");
    EXPECT_EQ(e.date, "");
  }
  // The root comes first; it is entered by its name, like any drive, and
  // answered as "/", so that the page's paths in it are plain ones.
  ASSERT_EQ(drives.entries[0].name, "//");
  Listing root = list(drives.entries[0].name);
  EXPECT_EQ(root.folder, "/");
  EXPECT_EQ(root.ok, "true");
  bool sawTmp = false;
  for (const Entry& e : root.entries) {
    sawTmp = sawTmp || (e.name == "tmp" && e.size.empty());
  }
  EXPECT_TRUE(sawTmp);
}

TEST_F(FileDialog, TheSlashAsksForTheDocuments) {
  std::string documents = OSysInfo::getKnownFolderPath(OSysInfo::FolderDocuments);
  // Without a documents folder of its own, the desktop keeps them at home.
  std::string expected = documents.empty() ? PrivateHome::home() : documents;
  makeFile(expected + "/note.qnsc", 10);
  Listing listing = list("/");
  EXPECT_EQ(listing.folder, expected);
  EXPECT_EQ(listing.ok, "true");
  bool sawNote = false;
  for (const Entry& e : listing.entries) {
    sawNote = sawNote || e.name == "note.qnsc";
  }
  EXPECT_TRUE(sawNote);
}

TEST_F(FileDialog, TheContextListsTheKnownFoldersThatExistInOrder) {
  // The desktop's own list of user folders: two that exist (one with an
  // apostrophe in its name), one that does not, the rest unset.
  std::string home = PrivateHome::home();
  std::filesystem::create_directories(home + "/it's docs");
  std::filesystem::create_directories(home + "/Films");
  writeFile(PrivateHome::configHome() + "/user-dirs.dirs",
            "XDG_VIDEOS_DIR=\"$HOME/Films\"\nXDG_DOCUMENTS_DIR=\"$HOME/it's docs\"\n"
            "XDG_MUSIC_DIR=\"$HOME/Missing\"\nXDG_DESKTOP_DIR=\"$HOME\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n");
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(answer({"qn_context_fd"}), "g_docManager.onFileDialogContext({knownFolders:['" + home +
                                           "/it\\'s docs','" + home + "/Films'],recentFolders:[]});");

  std::filesystem::remove(PrivateHome::configHome() + "/user-dirs.dirs");
  g_reload_user_special_dirs_cache();
}

TEST_F(FileDialog, AListingWithoutAFolderIsOnlyLogged) {
  LogCapture log;
  m_page.clear();
  OAppQuennelTestAccess::send(m_app, {"qn_fill_fd"});
  EXPECT_TRUE(m_page.statements().empty());
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Too few args (1 of 2)!"});
}

}  // namespace
