// OFile's readers and the two savers that replace a file atomically.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "file/file.h"
#include "file/safe_file_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Saver = std::function<bool(const std::string& path, const std::string& content)>;

struct NamedSaver {
  const char* name;
  Saver save;
};

const NamedSaver kSavers[] = {
    {"save", [](const std::string& path, const std::string& content) {
       return OFile::save(path.c_str(), content.data(), content.size());
     }},
    {"saveText", [](const std::string& path, const std::string& content) { return OFile::saveText(path, content); }},
};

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
       writeFile(t / "doc.json", "old");
       writeFile(t / "doc.json.tmp/keep", "x");
     },
     "doc.json", false, "old"},
    {"target is a folder", [](const TempDir& t) { writeFile(t / "doc.json/keep", "x"); }, "doc.json", false,
     "<folder>"},
};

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
      TempDir temp;
      c.prepare(temp);
      std::string target = temp / c.target;
      EXPECT_EQ(saver.save(target, "new"), c.expected);
      EXPECT_EQ(contentOf(target), c.afterwards);
      if (std::string(c.name) != "temporary file blocked") {
        EXPECT_FALSE(OFile::exists((target + ".tmp").c_str())) << "a temporary file was left behind";
      }
    }
  }
}

TEST(SafeSave, BytesAreKeptExactly) {
  TempDir temp;
  const std::string bytes("\0\x01\xff{\"a\": 1}\r\n\0", 13);
  for (const NamedSaver& saver : kSavers) {
    EXPECT_TRUE(saver.save(temp / "bytes", bytes)) << saver.name;
    EXPECT_EQ(readFileOrMissing(temp / "bytes"), bytes) << saver.name;
    EXPECT_TRUE(saver.save(temp / "bytes", "")) << saver.name;
    EXPECT_EQ(readFileOrMissing(temp / "bytes"), "") << saver.name;
  }
}

TEST(SafeFileWriter, CommitsWhenItGoesAndCancelLeavesTheTarget) {
  TempDir temp;
  std::string target = temp / "doc";
  {
    OSafeFileWriter writer(target);
    ASSERT_TRUE(writer.isOpen());
    EXPECT_TRUE(writer.write("abc", 3));
    EXPECT_EQ(readFileOrMissing(target), "<missing>") << "nothing reaches the target before the commit";
  }
  EXPECT_EQ(readFileOrMissing(target), "abc");
  {
    OSafeFileWriter writer(target);
    writer.write("xyz", 3);
    writer.cancel();
    EXPECT_FALSE(writer.write("more", 4));
  }
  EXPECT_EQ(readFileOrMissing(target), "abc");
  EXPECT_FALSE(OFile::exists((target + ".tmp").c_str()));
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
  EXPECT_EQ(::fcntl(::fileno(file.get()), F_GETFL) & O_NONBLOCK, 0);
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
  EXPECT_FALSE(OFile::readAllText((temp / "missing").c_str(), all));
  EXPECT_EQ(all, "kept");

  log.clear();
  EXPECT_TRUE(file.open((temp / "a/b/new").c_str(), "wb"));
  EXPECT_TRUE(file.isOpen());
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(OFile::exists((temp / "a/b/new").c_str()));
  // The folder exists, so the failure is the file's own: no second try.
  EXPECT_FALSE(file.open(temp.path().c_str(), "w"));
  EXPECT_TRUE(log.lines().empty());

  EXPECT_FALSE(file.open(nullptr, "r"));
  EXPECT_FALSE(file.open((temp / "a/b/new").c_str(), nullptr));
  EXPECT_FALSE(file.isOpen());
}

TEST(FileOperations, RemoveAndRenameReturnTrueOnFailure) {
  TempDir temp;
  writeFile(temp / "a", "x");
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
  std::string windowsStyle = temp.path() + "\\sub\\doc.txt";
  EXPECT_TRUE(OFile::saveText(windowsStyle, "text"));
  EXPECT_EQ(readFileOrMissing(temp / "sub/doc.txt"), "text");
  EXPECT_TRUE(OFile::exists(windowsStyle.c_str()));
}

}  // namespace
