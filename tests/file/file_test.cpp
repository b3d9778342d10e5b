// OFile's readers and the two savers that replace a file atomically.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/str_utils.h"
#include "file/file.h"
#include "file/safe_file_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Saver = std::function<bool(const std::string& path, const std::string& content)>;

// Pairs a label for SCOPED_TRACE with a saver, so each case below runs once through OFile::save
// and once through OFile::saveText.
struct NamedSaver {
  const char* name;
  Saver save;
};

// The first saver passes raw bytes and a size, the second passes the string itself.
const NamedSaver kSavers[] = {
    {"save",
     [](const std::string& path, const std::string& content) {
       return OFile::save(path.c_str(), content.data(), content.size());
     }},
    {"saveText", [](const std::string& path, const std::string& content) { return OFile::saveText(path, content); }},
};

// A case prepares the scratch folder, saves "new" to target, and then checks the return value and
// what the target holds.
struct SaveCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  const char* target;  // inside the scratch folder
  bool expected;
  const char* afterwards;  // the target's content, "<missing>" or "<folder>"
};

const SaveCase kSaveCases[] = {
    {"new file", [](const TempDir&) {}, "doc.json", true, "new"},
    {"replace", [](const TempDir& t) { writeFile(t / "doc.json", "old, and longer"); }, "doc.json", true, "new"},
    {"missing folders", [](const TempDir&) {}, "one/two/doc.json", true, "new"},
    // A folder squatting on the temporary name: the temporary file cannot be
    // made, and the target must not change.
    {"temporary file blocked",
     [](const TempDir& t) {
       // doc.json.tmp becomes a folder because keep is written inside it; the save must fail and
       // leave "old" in place.
       writeFile(t / "doc.json", "old");
       writeFile(t / "doc.json.tmp/keep", "x");
     },
     "doc.json", false, "old"},
    {"target is a folder", [](const TempDir& t) { writeFile(t / "doc.json/keep", "x"); }, "doc.json", false,
     "<folder>"},
};

// stat follows links, so a link to a folder also reads as "<folder>"; anything else goes to
// readFileOrMissing.
std::string contentOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return "<folder>";
  }
  return readFileOrMissing(path);
}

TEST(SafeSave, BothSaversOnEveryCase) {
  for (const NamedSaver& saver : kSavers) {
    for (const SaveCase& c : kSaveCases) {
      SCOPED_TRACE(std::string(saver.name) + ": " + c.name);
      // A fresh scratch folder per saver and case keeps one case's leftovers out of the next.
      TempDir temp;
      c.prepare(temp);
      std::string target = temp / c.target;
      EXPECT_EQ(saver.save(target, "new"), c.expected);
      EXPECT_EQ(contentOf(target), c.afterwards);
      // The blocked case is excluded because its .tmp is the folder the case made on purpose.
      if (std::string(c.name) != "temporary file blocked") {
        EXPECT_FALSE(OFile::exists((target + ".tmp").c_str())) << "a temporary file was left behind";
      }
    }
  }
}

// Each file a case leaves must hold what it says, "<missing>" or "<link>".
struct SaveLinkCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  bool expected;
  std::vector<std::pair<const char*, const char*>> afterwards;
};

// lstat looks at the entry itself, so a link reads as "<link>" even when its target exists; only
// non-links fall through to contentOf.
std::string entryOf(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return "<link>";
  }
  return contentOf(path);
}

// A relative target is resolved from the link's own folder; ASSERT_EQ in a void helper ends only
// the helper, so the test goes on.
void link(const TempDir& temp, const char* target, const char* name) {
  ASSERT_EQ(::symlink(target, (temp / name).c_str()), 0) << name;
}

// Every case saves "new" to "doc".
const SaveLinkCase kSaveLinkCases[] = {
    // A link planted where the temporary file goes is replaced, never
    // written through.
    {"planted temporary link",
     [](const TempDir& t) {
       // doc.tmp links to victim; a save that opened doc.tmp for writing would change victim, so
       // victim must still hold "secret" and doc.tmp must be gone.
       writeFile(t / "victim", "secret");
       link(t, "victim", "doc.tmp");
     },
     true, {{"doc", "new"}, {"victim", "secret"}, {"doc.tmp", "<missing>"}}},
    {"stale temporary file", [](const TempDir& t) { writeFile(t / "doc.tmp", "stale, and longer"); }, true,
     {{"doc", "new"}, {"doc.tmp", "<missing>"}}},
    // Saving to a link saves to the file it points to; the link stays.
    {"target is a link",
     [](const TempDir& t) {
       // writeFile makes the real folder; doc links to real/doc by a relative path, and neither
       // folder may keep a .tmp afterwards.
       writeFile(t / "real/doc", "old");
       link(t, "real/doc", "doc");
     },
     true, {{"doc", "<link>"}, {"real/doc", "new"}, {"doc.tmp", "<missing>"}, {"real/doc.tmp", "<missing>"}}},
    {"chain of links",
     [](const TempDir& t) {
       writeFile(t / "real/doc", "old");
       // middle gets an absolute target and doc points to middle, so the save has to follow two
       // links to reach real/doc.
       link(t, (t / "real/doc").c_str(), "middle");
       link(t, "middle", "doc");
     },
     true, {{"doc", "<link>"}, {"middle", "<link>"}, {"real/doc", "new"}}},
    {"link to a file not made yet",
     [](const TempDir& t) {
       // The link dangles until the save, which must create real/doc instead of failing.
       ASSERT_EQ(::mkdir((t / "real").c_str(), 0700), 0);
       link(t, "real/doc", "doc");
     },
     true, {{"doc", "<link>"}, {"real/doc", "new"}}},
    {"loop of links",
     [](const TempDir& t) {
       // doc and other point at each other; the save must fail and leave both links and no
       // doc.tmp.
       link(t, "other", "doc");
       link(t, "doc", "other");
     },
     false, {{"doc", "<link>"}, {"other", "<link>"}, {"doc.tmp", "<missing>"}}},
};

TEST(SafeSave, TemporaryFilesAndLinks) {
  for (const NamedSaver& saver : kSavers) {
    for (const SaveLinkCase& c : kSaveLinkCases) {
      SCOPED_TRACE(std::string(saver.name) + ": " + c.name);
      TempDir temp;
      c.prepare(temp);
      EXPECT_EQ(saver.save(temp / "doc", "new"), c.expected);
      for (const auto& [file, expected] : c.afterwards) {
        EXPECT_EQ(entryOf(temp / file), expected) << file;
      }
    }
  }
}

// A replaced file keeps who may read it; a new one gets the usual bits.
TEST(SafeSave, PermissionBitsOfTheReplacedFileAreKept) {
  // umask can only be read by setting it, so it is set to 0 and put straight back; a new file
  // expects 0666 without the masked bits, e.g. 0644 under a mask of 022.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    int before;  // -1: no file yet
    mode_t after;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0755, 0755}, {0444, 0444}, {-1, 0666 & ~mask}};
  for (const NamedSaver& saver : kSavers) {
    for (const Case& c : cases) {
      // Labels a case by its octal mode, e.g. "640".
      SCOPED_TRACE(std::string(saver.name) + ": " + (c.before < 0 ? "new file" : OStrUtils::format("%o", c.before)));
      TempDir temp;
      const std::string target = temp / "doc";
      if (c.before >= 0) {
        writeFile(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.before)), 0);
      }
      EXPECT_TRUE(saver.save(target, "new"));
      struct stat info;
      ASSERT_EQ(::stat(target.c_str(), &info), 0);
      // 07777 keeps the setuid, setgid and sticky bits as well as the nine permission bits.
      EXPECT_EQ(info.st_mode & 07777, c.after);
      EXPECT_EQ(readFileOrMissing(target), "new");
    }
  }
}

// Whatever step fails, one line names the file and the system's reason.
TEST(SafeSave, AFailedSaveNamesTheFileAndTheReasonInOneLine) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    const char* reason;
  };
  // Each case blocks one step: doc is a folder so the final rename fails, doc.tmp is a folder so
  // the temporary file cannot be made, and file is a regular file so no folder can be made under
  // it.
  const Case cases[] = {
      {"the rename", [](const TempDir& t) { writeFile(t / "doc/keep", "x"); }, "Is a directory"},
      {"the temporary file", [](const TempDir& t) { writeFile(t / "doc.tmp/keep", "x"); }, "File exists"},
      {"the folder", [](const TempDir& t) { writeFile(t / "file", "x"); }, "Not a directory"},
  };
  for (const NamedSaver& saver : kSavers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(saver.name) + ": " + c.name);
      TempDir temp;
      c.prepare(temp);
      // Only the folder case saves below file, whose would-be folder is a regular file.
      std::string target = std::string(c.name) == "the folder" ? temp / "file/doc" : temp / "doc";
      LogCapture log;
      EXPECT_FALSE(saver.save(target, "new"));
      // Exactly one message for the whole failed save; the captured lines are printed if the count
      // is wrong.
      ASSERT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.lines());
      EXPECT_EQ(log.messages()[0], "Cannot save " + target + ": " + c.reason);
      if (std::string(c.name) == "the rename") {
        // A failed rename must still remove the temporary file written before it.
        EXPECT_FALSE(OFile::exists((temp / "doc.tmp").c_str())) << "a temporary file was left behind";
      }
    }
  }
}

TEST(SafeSave, BytesAreKeptExactly) {
  TempDir temp;
  // The explicit length keeps the NUL bytes at which the char pointer constructor would stop.
  const std::string bytes("\0\x01\xff{\"a\": 1}\r\n\0", 13);
  for (const NamedSaver& saver : kSavers) {
    EXPECT_TRUE(saver.save(temp / "bytes", bytes)) << saver.name;
    EXPECT_EQ(readFileOrMissing(temp / "bytes"), bytes) << saver.name;
    // An empty save must leave an empty file, not the previous bytes.
    EXPECT_TRUE(saver.save(temp / "bytes", "")) << saver.name;
    EXPECT_EQ(readFileOrMissing(temp / "bytes"), "") << saver.name;
  }
}

TEST(SafeFileWriter, CommitsWhenItGoesAndCancelLeavesTheTarget) {
  TempDir temp;
  std::string target = temp / "doc";
  {
    // The writer commits when it is destroyed, so the target is read before and after the block
    // ends.
    OSafeFileWriter writer(target);
    ASSERT_TRUE(writer.isOpen());
    EXPECT_TRUE(writer.write("abc", 3));
    EXPECT_EQ(readFileOrMissing(target), "<missing>") << "nothing reaches the target before the commit";
  }
  EXPECT_EQ(readFileOrMissing(target), "abc");
  {
    OSafeFileWriter writer(target);
    writer.write("xyz", 3);
    // After cancel the writer refuses writes, and the target keeps "abc" with no .tmp beside it.
    writer.cancel();
    EXPECT_FALSE(writer.write("more", 4));
  }
  EXPECT_EQ(readFileOrMissing(target), "abc");
  EXPECT_FALSE(OFile::exists((target + ".tmp").c_str()));
  // A writer that wrote nothing may still commit, and committing twice reports true both times.
  OSafeFileWriter closed(target);
  EXPECT_TRUE(closed.commit());
  EXPECT_TRUE(closed.commit()) << "a second commit has nothing to do";
}

TEST(FileRead, ReadTextStopsAChunkAtNulButReadAllTextKeepsEveryByte) {
  TempDir temp;
  const std::string bytes("ab\0cd", 5);
  writeFile(temp / "nul", bytes);
  OFile file;
  ASSERT_TRUE(file.open((temp / "nul").c_str(), "r"));
  std::string text = "x";
  // readText appends to what text already holds and stops the chunk at the NUL, giving "x" plus
  // "ab"; readAllText and readAll keep all five bytes.
  file.readText(text);
  EXPECT_EQ(text, "xab");

  std::string all;
  EXPECT_TRUE(OFile::readAllText((temp / "nul").c_str(), all));
  EXPECT_EQ(all, bytes);
  std::vector<uint8_t> raw;
  EXPECT_TRUE(OFile::readAll((temp / "nul").c_str(), raw));
  EXPECT_EQ(raw, (std::vector<uint8_t>{'a', 'b', 0, 'c', 'd'}));
}

TEST(FileRead, ReadsFilesLongerThanOneChunk) {
  TempDir temp;
  std::string big;
  // 5000 letters cycling a to z, so each reader must join several reads in the right order.
  for (int i = 0; i < 5000; ++i) {
    big += static_cast<char>('a' + i % 26);
  }
  writeFile(temp / "big", big);
  OFile file;
  ASSERT_TRUE(file.open((temp / "big").c_str(), "r"));
  std::string text;
  file.readText(text);
  EXPECT_EQ(text, big);
  std::string all;
  EXPECT_TRUE(OFile::readAllText((temp / "big").c_str(), all));
  EXPECT_EQ(all, big);
}

// A FIFO nobody writes to would block a reader forever; a folder is no
// document either.
TEST(FileRead, OnlyRegularFilesAreRead) {
  TempDir temp;
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((temp / "folder").c_str(), 0700), 0);
  // Each reader refuses both kinds in both modes, and the log names the path both as not regular
  // and as failed to open.
  for (const char* name : {"fifo", "folder"}) {
    SCOPED_TRACE(name);
    const std::string path = temp / name;
    LogCapture log;
    OFile file;
    EXPECT_FALSE(file.open(path.c_str(), "r"));
    EXPECT_FALSE(file.open(path.c_str(), "rb+"));
    std::string text;
    EXPECT_FALSE(OFile::readAllText(path.c_str(), text));
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(OFile::readAll(path.c_str(), bytes));
    EXPECT_TRUE(log.contains(path + " is not a regular file"));
    EXPECT_TRUE(log.contains("Failed to open file " + path));
  }
  // A regular file reads and writes as usual, without the non-blocking flag
  // it was checked with.
  writeFile(temp / "plain", "text");
  std::string text;
  EXPECT_TRUE(OFile::readAllText((temp / "plain").c_str(), text));
  EXPECT_EQ(text, "text");
  OFile file;
  ASSERT_TRUE(file.open((temp / "plain").c_str(), "r+"));
  // The descriptor's flags must not keep O_NONBLOCK once the file has been found regular.
  EXPECT_EQ(::fcntl(::fileno(file.get()), F_GETFL) & O_NONBLOCK, 0);
  // "r+" neither truncates nor appends, so "T" overwrites the first byte: "text" becomes "Text".
  EXPECT_GE(std::fputs("T", file.get()), 0);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(readFileOrMissing(temp / "plain"), "Text");
}

TEST(FileOpen, ReadingAMissingFileIsReportedWritingCreatesItsFolder) {
  TempDir temp;
  LogCapture log;
  OFile file;
  EXPECT_FALSE(file.open((temp / "missing").c_str(), "r"));
  EXPECT_TRUE(log.contains("Failed to open file " + (temp / "missing")));
  std::string all = "kept";
  // A failed read leaves the output string untouched.
  EXPECT_FALSE(OFile::readAllText((temp / "missing").c_str(), all));
  EXPECT_EQ(all, "kept");

  log.clear();
  // Opening for writing creates the missing folders a and b first.
  EXPECT_TRUE(file.open((temp / "a/b/new").c_str(), "wb"));
  EXPECT_TRUE(file.isOpen());
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(OFile::exists((temp / "a/b/new").c_str()));
  // The folder exists, so the failure is the file's own: no second try.
  EXPECT_FALSE(file.open(temp.path().c_str(), "w"));
  EXPECT_TRUE(log.lines().empty());

  // A null path or a null mode fails, and file stays closed afterwards.
  EXPECT_FALSE(file.open(nullptr, "r"));
  EXPECT_FALSE(file.open((temp / "a/b/new").c_str(), nullptr));
  EXPECT_FALSE(file.isOpen());
}

TEST(FileOperations, RemoveAndRenameReturnTrueOnFailure) {
  TempDir temp;
  writeFile(temp / "a", "x");
  // Both return false on success and true on failure: renaming a succeeds, renaming it again fails
  // because a is gone, and removing b twice gives false, then true.
  EXPECT_FALSE(OFile::rename((temp / "a").c_str(), (temp / "b").c_str()));
  EXPECT_TRUE(OFile::exists((temp / "b").c_str()));
  EXPECT_FALSE(OFile::exists((temp / "a").c_str()));
  EXPECT_TRUE(OFile::rename((temp / "a").c_str(), (temp / "c").c_str()));
  EXPECT_FALSE(OFile::remove((temp / "b").c_str()));
  EXPECT_TRUE(OFile::remove((temp / "b").c_str()));
  EXPECT_FALSE(OFile::exists(nullptr));
}

TEST(FileOperations, BackslashesSeparateToo) {
  TempDir temp;
  // The path joins a forward-slash base with backslashes; the save must treat each backslash as a
  // separator and create sub.
  std::string windowsStyle = temp.path() + "\\sub\\doc.txt";
  EXPECT_TRUE(OFile::saveText(windowsStyle, "text"));
  EXPECT_EQ(readFileOrMissing(temp / "sub/doc.txt"), "text");
  EXPECT_TRUE(OFile::exists(windowsStyle.c_str()));
}

}  // namespace
