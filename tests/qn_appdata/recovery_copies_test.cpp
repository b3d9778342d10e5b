// The copies of unsaved documents between programs: a copy a living program
// holds is nobody else's, however that program ends later.

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <utility>

#include "appdata_support.h"
#include "qn_appdata/recovery_copies.h"
#include "support/scratch_mount.h"
#include "support/program_folders.h"

namespace {

// What another program does in the moment between the making of a
// temporary file of a copy and its lock: run once, at the next lock of a
// file whose name ends in ".tmp", before that lock is taken.
std::function<void()> g_betweenMakingAndLock;

bool namesATemporary(int fd) {
  char link[PATH_MAX];
  ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  return size > 4 && std::string(link, static_cast<std::size_t>(size)).ends_with(".tmp");
}

}  // namespace

// Every lock the tests' copies take passes here.
extern "C" int flock(int fd, int operation) noexcept {
  static auto* const real = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
  if (g_betweenMakingAndLock && namesATemporary(fd)) {
    std::exchange(g_betweenMakingAndLock, nullptr)();
  }
  return real(fd, operation);
}

namespace {

using OQNAppData::RecoveryCopies;

// The path and text of the copy in `file`, whichever writing it is.
std::string keptText(const std::string& file) {
  std::optional<RecoveryCopies::Copy> copy = RecoveryCopies::parse(readFileOrMissing(file));
  return copy ? copy->path + copy->text : "(no copy)";
}

// A program that keeps a copy of `path` and then waits to be killed.
pid_t holdCopyInChild(const std::string& folder, const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) {
    return -1;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    RecoveryCopies copies(folder);
    char kept = copies.keep(path, "{}") ? 'y' : 'n';
    (void)::write(ready[1], &kept, 1);
    for (;;) {
      ::pause();
    }
  }
  ::close(ready[1]);
  char kept = 0;
  bool said = child > 0 && ::read(ready[0], &kept, 1) == 1 && kept == 'y';
  ::close(ready[0]);
  if (child > 0 && !said) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

TEST_F(AppDataTest, ACopyIsLeftAloneWhileItsProgramLivesAndAdoptedOnceItIsKilled) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  pid_t child = holdCopyInChild(folder, "/d/a.qnsc");
  ASSERT_GT(child, 0);
  RecoveryCopies copies(folder);
  EXPECT_FALSE(copies.adoptLeftBehind().has_value()) << "its program lives";

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  std::optional<RecoveryCopies::Copy> left = copies.adoptLeftBehind();
  ASSERT_TRUE(left.has_value()) << "the kernel let go of its lock";
  EXPECT_EQ(left->path, "/d/a.qnsc");
  EXPECT_EQ(left->text, "{}");
  // Adopted, it is this program's: another one leaves it alone.
  RecoveryCopies other(folder);
  EXPECT_FALSE(other.adoptLeftBehind().has_value());
  // Dropped, nothing of it stays, its lock neither.
  copies.drop();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace

namespace {

using OQNAppData::FileStamp;

std::filesystem::perms permsOf(const std::string& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

// The document's text is the person's own: nobody else may read a copy,
// also where the folder was made wider by an earlier version or by hand.
TEST_F(AppDataTest, CopiesAreTheirOwnersAloneAndSoIsTheirFolder) {
  using std::filesystem::perms;
  const std::string folder = OQNAppData::getRecoveryFolder();
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "a folder open to all" : "no folder");
    removeProgramFolders();
    if (existed) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, perms::all);
    }
    ::umask(022);
    RecoveryCopies copies(folder);
    ASSERT_TRUE(copies.keep("/d/a.qnsc", "{}"));
    EXPECT_EQ(permsOf(folder), perms::owner_all);
    EXPECT_EQ(permsOf(copies.heldFile()), perms::owner_read | perms::owner_write);
    // Replaced, it stays so.
    ASSERT_TRUE(copies.keep("/d/a.qnsc", "{\"id\": 1}"));
    EXPECT_EQ(permsOf(copies.heldFile()), perms::owner_read | perms::owner_write);
  }
  // A start that only looks for copies left behind tightens it too.
  std::filesystem::permissions(folder, perms::all);
  RecoveryCopies next(folder);
  (void)next.adoptLeftBehind();
  EXPECT_EQ(permsOf(folder), perms::owner_all);
}

// A copy carries what its document's file was when the changes began, and
// a later run tells from it whether the file was saved since, by its bytes:
// a file only touched has not changed. Copies of an earlier version,
// without it, know nothing of their file; those without the bytes' hash
// go by the size and time.
TEST_F(AppDataTest, ACopyKnowsWhatItsFileWasAndSoTellsAFileSavedSince) {
  TempDir documents;
  const std::string path = documents.path() + "/doc.qnsc";
  writeFile(path, "{\"type\": \"group\", \"id\": 1}");
  const FileStamp opened = FileStamp::of(path);
  ASSERT_EQ(opened.kind, FileStamp::Kind::Present);
  EXPECT_EQ(opened.size, 26u);

  struct Case {
    const char* name;
    std::function<void()> afterwards;
    bool changed;
  } cases[] = {
      {"the file as it was", [] {}, false},
      {"saved again by another editor", [&] { writeFile(path, "{\"type\": \"group\", \"id\": 1, \"x\": 2}"); }, true},
      {"saved with the same size, later",
       [&] {
         writeFile(path, "{\"type\": \"group\", \"id\": 7}");
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
       },
       true},
      {"removed", [&] { std::filesystem::remove(path); }, true},
      {"only touched, later",
       [&] { std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5)); },
       false},
      {"saved again as it was, later",
       [&] {
         writeFile(path, "{\"type\": \"group\", \"id\": 1}");
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
       },
       false},
  };
  const std::string folder = OQNAppData::getRecoveryFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    writeFile(path, "{\"type\": \"group\", \"id\": 1}");
    const FileStamp stamp = FileStamp::of(path);
    {
      RecoveryCopies ended(folder);
      ASSERT_TRUE(ended.keep(path, "{}", stamp));
    }
    c.afterwards();
    RecoveryCopies copies(folder);
    std::optional<RecoveryCopies::Copy> left = copies.adoptLeftBehind();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->stamp, stamp);
    EXPECT_EQ(left->stamp.changedSince(FileStamp::of(path)), c.changed);
  }
  // An untitled document has no file, and an old copy no stamp.
  std::optional<RecoveryCopies::Copy> untitled = RecoveryCopies::parse(RecoveryCopies::format({"", "{}", FileStamp::of(""), false}));
  ASSERT_TRUE(untitled.has_value());
  EXPECT_EQ(untitled->stamp.kind, FileStamp::Kind::Missing);
  std::optional<RecoveryCopies::Copy> old = RecoveryCopies::parse("9\n/d/a.qnsc{}");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->path, "/d/a.qnsc");
  EXPECT_EQ(old->stamp.kind, FileStamp::Kind::Unknown);
  EXPECT_FALSE(old->stamp.changedSince(FileStamp::of(path)));
  std::optional<RecoveryCopies::Copy> unhashed = RecoveryCopies::parse("9 26:1.0\n/d/a.qnsc{}");
  ASSERT_TRUE(unhashed.has_value());
  EXPECT_FALSE(unhashed->stamp.bytesHash.has_value());
  FileStamp touched = unhashed->stamp;
  touched.seconds += 5;
  EXPECT_TRUE(unhashed->stamp.changedSince(touched)) << "without the bytes, the time tells";
  for (const char* bad : {"9 \n/d/a.qnsc{}", "9 1:2\n/d/a.qnsc{}", "9 1:2.x\n/d/a.qnsc{}", "9 -x\n/d/a.qnsc{}",
                          "9 1:2.3=\n/d/a.qnsc{}", "9 1:2.3=0123456789ABCDEF\n/d/a.qnsc{}",
                          "9 1:2.3=0123456789abcde\n/d/a.qnsc{}", "9 1:2.3=0123456789abcdef0\n/d/a.qnsc{}"}) {
    EXPECT_FALSE(RecoveryCopies::parse(bad).has_value()) << bad;
  }
}

// The stamp as a document's changes begin comes from the bytes the editor
// opened while the file keeps its size and time, without reading it again
// (a large document, on the window's thread); a file changed since is read.
TEST_F(AppDataTest, AStampTakesTheOpenedBytesWhileTheFileKeepsItsTime) {
  TempDir documents;
  const std::string path = documents.path() + "/doc.qnsc";
  const std::string text = "{\"type\": \"group\", \"id\": 1}";
  writeFile(path, text);
  const FileStamp opened = FileStamp::ofRead(path, text);
  ASSERT_TRUE(opened.bytesHash.has_value());
  EXPECT_EQ(opened, FileStamp::of(path));

  // Other bytes of the same size under the same time: only a stamp that
  // did not read the file still has the opened bytes' hash.
  auto time = std::filesystem::last_write_time(path);
  writeFile(path, "{\"type\": \"group\", \"id\": 7}");
  std::filesystem::last_write_time(path, time);
  EXPECT_EQ(FileStamp::of(path, &opened), opened);
  EXPECT_NE(FileStamp::of(path), opened);

  std::filesystem::last_write_time(path, time + std::chrono::seconds(5));
  EXPECT_EQ(FileStamp::of(path, &opened), FileStamp::of(path));
  // Bytes read that are not the file's whole (it changed under the read)
  // give no hash.
  EXPECT_FALSE(FileStamp::ofRead(path, "{}").bytesHash.has_value());
}

// A file of any date has a stamp that is read back: one dated before 1970
// (unpacked from an old archive, or touched so) has negative seconds.
TEST_F(AppDataTest, StampsOfAnyDateAreReadBack) {
  TempDir documents;
  const std::string path = documents.path() + "/doc.qnsc";
  const std::string folder = OQNAppData::getRecoveryFolder();
  struct Case {
    int64_t seconds;
    int64_t nanoseconds;
  };
  for (const Case& c : {Case{-18446400, 0}, Case{-1, 999999999}, Case{0, 0}, Case{4102444800, 1}}) {
    SCOPED_TRACE(c.seconds);
    removeProgramFolders();
    writeFile(path, "{}");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const FileStamp stamp = FileStamp::of(path);
    ASSERT_EQ(stamp.seconds, c.seconds);
    {
      RecoveryCopies ended(folder);
      ASSERT_TRUE(ended.keep(path, "{}", stamp));
    }
    RecoveryCopies next(folder);
    RecoveryCopies::Survey survey;
    std::optional<RecoveryCopies::Copy> left = next.adoptLeftBehind("", &survey);
    ASSERT_TRUE(left.has_value()) << "offered, not set aside";
    EXPECT_TRUE(survey.setAside.empty());
    EXPECT_EQ(left->stamp, stamp);
    EXPECT_FALSE(left->stamp.changedSince(FileStamp::of(path)));
  }
  // A stamp no file has is no copy's.
  for (const char* bad : {"9 1:-\n/d/a.qnsc{}", "9 1:--5.0\n/d/a.qnsc{}", "9 1:5.1000000000\n/d/a.qnsc{}",
                          "9 1:-9223372036854775809.0\n/d/a.qnsc{}", "9 9223372036854775808:5.0\n/d/a.qnsc{}",
                          "9 -1:5.0\n/d/a.qnsc{}"}) {
    EXPECT_FALSE(RecoveryCopies::parse(bad).has_value()) << bad;
  }
}

// A copy names its writing and the size of what follows its header: one
// cut short, or with a token of another form, is no copy.
TEST(RecoveryCopiesFormat, ACopyNamesItsWritingAndItsSize) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string whole = RecoveryCopies::format({"/d/a.qnsc", "{}", {}, false, token});
  EXPECT_EQ(whole, "9 #" + token + "/11\n/d/a.qnsc{}");
  std::optional<RecoveryCopies::Copy> read = RecoveryCopies::parse(whole);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->token, token);
  EXPECT_EQ(read->text, "{}");
  const std::vector<std::string> bad = {
      whole.substr(0, whole.size() - 1),               // cut short
      whole + " ",                                     // longer than it says
      "9 #" + token.substr(1) + "/11\n/d/a.qnsc{}",    // a token of another length
      "9 #" + token + "/\n/d/a.qnsc{}",                // no size
      "9 #" + token + "/11 \n/d/a.qnsc{}",             // more after it
      "9 #0123456789ABCDEF0123456789ABCDEF/11\n/d/a.qnsc{}",  // capitals, which no writing has
  };
  for (const std::string& bytes : bad) {
    EXPECT_FALSE(RecoveryCopies::parse(bytes).has_value()) << bytes;
  }
}

// A disk that fills up while a person edits: the change that cannot be
// written says why, the copy before it stays and is marked as older than
// the last changes, and a copy written again takes the mark away.
TEST_F(AppDataTest, ACopyThatCannotBeReplacedSaysWhyAndTheOneBeforeIsMarkedOlder) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  ScratchMount disk(folder, 64);
  if (!disk.available()) {
    GTEST_SKIP() << disk.reason();
  }
  const std::string kOlder = "{\"id\": 1}";
  {
    RecoveryCopies copies(folder);
    ASSERT_TRUE(copies.keep("/d/a.qnsc", kOlder));
    EXPECT_EQ(copies.failure(), "");
    const std::string big(256 * 1024, 'x');
    EXPECT_FALSE(copies.keep("/d/a.qnsc", big));
    EXPECT_EQ(copies.failure(), "No space left on device");
    EXPECT_EQ(copies.failureCode(), "ENOSPC");
    copies.leave();
  }
  RecoveryCopies next(folder);
  std::optional<RecoveryCopies::Copy> left = next.adoptLeftBehind();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->text, kOlder);
  EXPECT_TRUE(left->behind);
  EXPECT_EQ(next.heldFile(), next.fileOf("/d/a.qnsc"));
  ASSERT_TRUE(next.keep("/d/a.qnsc", "{\"id\": 2}"));
  next.leave();
  RecoveryCopies last(folder);
  left = last.adoptLeftBehind();
  ASSERT_TRUE(left.has_value());
  EXPECT_FALSE(left->behind);
}

// A recovery folder that cannot be made says why.
TEST_F(AppDataTest, ARecoveryFolderThatCannotBeMadeSaysWhy) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  writeFile(folder, "a file where the folder would go");
  RecoveryCopies copies(folder);
  EXPECT_FALSE(copies.keep("/d/a.qnsc", "{}"));
  EXPECT_EQ(copies.failure(), "Not a directory");
  EXPECT_EQ(copies.failureCode(), "ENOTDIR");
  EXPECT_EQ(copies.heldFile(), "");
}

// Every name a copy of the document could take holds a copy left behind:
// the program's own reason, with a code of its own for the page.
TEST_F(AppDataTest, ACopyWhoseEveryNameIsTakenSaysSoWithItsCode) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  std::filesystem::create_directories(folder);
  RecoveryCopies copies(folder);
  // The 64 names a document's copies may take.
  for (unsigned slot = 0; slot < 64; ++slot) {
    writeFile(copies.fileOf("/d/a.qnsc", slot), "{}");
  }
  EXPECT_FALSE(copies.keep("/d/a.qnsc", "{}"));
  EXPECT_EQ(copies.failure(), "every name for it is taken");
  EXPECT_EQ(copies.failureCode(), RecoveryCopies::kNamesTakenCode);
}

// Several runs left copies: one is adopted and the others are counted (not
// that of a living program), the unreadable ones named; a copy set aside is
// neither lost nor found again.
TEST_F(AppDataTest, CopiesOfOneDocumentSetAsideInTurnAllStay) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  std::vector<std::string> asides;
  for (const char* text : {"{\"first\":1}", "{\"second\":2}", "{\"third\":3}"}) {
    {
      RecoveryCopies ended(folder);
      ASSERT_TRUE(ended.keep("/d/a.qnsc", text));
    }
    RecoveryCopies copies(folder);
    ASSERT_TRUE(copies.adoptLeftBehind().has_value());
    const std::string held = copies.heldFile();
    asides.push_back(copies.setAside());
    EXPECT_NE(asides.back(), held) << text;
  }
  ASSERT_EQ(asides.size(), 3u);
  EXPECT_NE(asides[0], asides[1]);
  EXPECT_NE(asides[1], asides[2]);
  const char* texts[] = {"first", "second", "third"};
  for (std::size_t i = 0; i < asides.size(); ++i) {
    EXPECT_NE(readFileOrMissing(asides[i]).find(texts[i]), std::string::npos) << asides[i];
  }
  RecoveryCopies later(folder);
  EXPECT_FALSE(later.adoptLeftBehind().has_value()) << "a copy set aside is not offered again";
}

TEST_F(AppDataTest, OthersAreCountedAndACopySetAsideStaysButIsNotFoundAgain) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  for (const char* path : {"/d/a.qnsc", "/d/b.qnsc", "/d/c.qnsc"}) {
    RecoveryCopies ended(folder);
    ASSERT_TRUE(ended.keep(path, "{}"));
  }
  const std::string unreadable = folder + "/0123456789abcdef.qnrecovery";
  writeFile(unreadable, "not a copy");
  pid_t living = holdCopyInChild(folder, "/d/z.qnsc");
  ASSERT_GT(living, 0);
  RecoveryCopies copies(folder);
  RecoveryCopies::Survey survey;
  std::optional<RecoveryCopies::Copy> first = copies.adoptLeftBehind("/d/b.qnsc", &survey);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->path, "/d/b.qnsc");
  EXPECT_EQ(survey.others, 2u);
  EXPECT_EQ(survey.setAside, std::vector<std::string>{unreadable + ".damaged"});
  EXPECT_EQ(survey.unreadable, std::vector<std::string>{});

  const std::string held = copies.heldFile();
  const std::string aside = copies.setAside();
  EXPECT_EQ(aside, held + ".damaged");
  EXPECT_NE(readFileOrMissing(aside), "<missing>");
  EXPECT_EQ(copies.heldFile(), "");
  std::optional<RecoveryCopies::Copy> second = copies.adoptLeftBehind("/d/b.qnsc", &survey);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->path, "/d/b.qnsc");
  EXPECT_EQ(survey.others, 1u);
  copies.drop();
  ASSERT_TRUE(copies.adoptLeftBehind("", &survey).has_value());
  EXPECT_EQ(survey.others, 0u);
  EXPECT_NE(readFileOrMissing(aside), "<missing>") << "set aside, it stays";
  ::kill(living, SIGKILL);
  ::waitpid(living, nullptr, 0);
}

// Whatever stands in a copy's place and is no copy of the person's that can
// be read is never offered nor written through: the first look sets it
// aside and says where it lies now, once; the copy written after it is a
// file of its own in the folder.
TEST_F(AppDataTest, WhatStandsInACopysPlaceIsSetAsideOnceAndNeverWrittenThrough) {
  TempDir elsewhere;
  const std::string folder = OQNAppData::getRecoveryFolder();
  const std::string outside = elsewhere.path() + "/outside.txt";
  struct Case {
    const char* name;
    std::function<bool(const std::string& file)> place;
    // What stands at the name set aside: a link, a folder or a file.
    std::filesystem::file_type kind;
  } cases[] = {
      {"a link to a missing file elsewhere",
       [&](const std::string& file) { return ::symlink(outside.c_str(), file.c_str()) == 0; },
       std::filesystem::file_type::symlink},
      {"a link to a copy elsewhere",
       [&](const std::string& file) {
         writeFile(outside, RecoveryCopies::format({"/d/a.qnsc", "{\"elsewhere\": 1}", {}, false}));
         return ::symlink(outside.c_str(), file.c_str()) == 0;
       },
       std::filesystem::file_type::symlink},
      {"a folder", [](const std::string& file) { return std::filesystem::create_directory(file); },
       std::filesystem::file_type::directory},
      {"an empty file", [](const std::string& file) { return writeFile(file, ""), true; },
       std::filesystem::file_type::regular},
      {"random bytes", [](const std::string& file) { return writeFile(file, std::string("\x8f\x01\xfe\n\x00z", 6)), true; },
       std::filesystem::file_type::regular},
      {"a pipe nobody writes to", [](const std::string& file) { return ::mkfifo(file.c_str(), 0600) == 0; },
       std::filesystem::file_type::fifo},
      {"a file that cannot be read",
       [](const std::string& file) {
         writeFile(file, RecoveryCopies::format({"/d/a.qnsc", "{}", {}, false}));
         // Root reads it all the same; the folder is the next best.
         return ::chmod(file.c_str(), 0) == 0;
       },
       std::filesystem::file_type::regular},
  };
  const std::string kText = "{\"type\": \"group\", \"id\": 1}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(folder);
    RecoveryCopies copies(folder);
    const std::string file = copies.fileOf("/d/a.qnsc");
    ASSERT_TRUE(c.place(file));
    RecoveryCopies::Survey survey;
    std::optional<RecoveryCopies::Copy> left = copies.adoptLeftBehind("", &survey);
    if (::geteuid() == 0 && std::string(c.name) == "a file that cannot be read") {
      // Root reads any file: an ordinary copy, adopted.
      ASSERT_TRUE(left.has_value());
      copies.drop();
      continue;
    }
    EXPECT_FALSE(left.has_value());
    EXPECT_EQ(survey.setAside, std::vector<std::string>{file + ".damaged"});
    EXPECT_EQ(survey.unreadable, std::vector<std::string>{});
    EXPECT_EQ(std::filesystem::symlink_status(file + ".damaged").type(), c.kind);
    // Told once: the next look finds nothing.
    RecoveryCopies::Survey again;
    RecoveryCopies later(folder);
    EXPECT_FALSE(later.adoptLeftBehind("", &again).has_value());
    EXPECT_EQ(again.setAside, std::vector<std::string>{});

    ASSERT_TRUE(copies.keep("/d/a.qnsc", kText));
    EXPECT_EQ(copies.heldFile(), file);
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular);
    EXPECT_EQ(readFileOrMissing(outside).find(kText), std::string::npos) << "nothing written through a link";
  }
}

// A link put in the place of the copy a run holds is replaced, never
// written through; the markers and locks are never followed either.
TEST_F(AppDataTest, ALinkInTheHeldCopysPlaceIsReplacedNotFollowed) {
  TempDir elsewhere;
  const std::string folder = OQNAppData::getRecoveryFolder();
  const std::string outside = elsewhere.path() + "/outside.txt";
  RecoveryCopies copies(folder);
  ASSERT_TRUE(copies.keep("/d/a.qnsc", "{}"));
  const std::string file = copies.heldFile();
  ASSERT_TRUE(std::filesystem::remove(file));
  ASSERT_EQ(::symlink(outside.c_str(), file.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (file + ".tmp").c_str()), 0);
  ASSERT_TRUE(copies.keep("/d/a.qnsc", "{\"id\": 2}"));
  EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular);
  EXPECT_EQ(keptText(file), "/d/a.qnsc{\"id\": 2}");
  EXPECT_EQ(readFileOrMissing(outside), "<missing>");
  copies.drop();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The folder must be the person's own and private: one that is another
// user's, or a link, is not used; copies go to a private folder of the
// person's instead, or, without one, are not kept and the reason says why.
// Copies that another user owns are never offered.
TEST_F(AppDataTest, ARecoveryFolderNotThePersonsAloneIsNotUsed) {
  TempDir places;
  const std::string fallback = places.path() + "/mine/recovery";
  const std::string kOther = "the folder is not yours alone";
  struct Case {
    const char* name;
    // Makes `folder` what it is; false when this system cannot.
    std::function<bool(const std::string& folder)> make;
  } cases[] = {
      {"another user's, open to all",
       [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         return ::chmod(folder.c_str(), 0777) == 0 && ::chown(folder.c_str(), ::geteuid() + 4242, -1) == 0;
       }},
      {"a link to a private folder",
       [&](const std::string& folder) {
         std::filesystem::create_directories(places.path() + "/target");
         std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
         return ::symlink((places.path() + "/target").c_str(), folder.c_str()) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    std::filesystem::remove_all(places.path() + "/mine");
    std::filesystem::remove_all(places.path() + "/target");
    const std::string folder = OQNAppData::getRecoveryFolder();
    if (!c.make(folder)) {
      GTEST_SKIP() << "cannot make " << c.name << " here: " << std::strerror(errno);
    }
    {
      RecoveryCopies alone(folder);
      EXPECT_FALSE(alone.keep("/d/a.qnsc", "{}"));
      EXPECT_EQ(alone.failure(), kOther);
      EXPECT_EQ(alone.refusedFolder(), folder);
    }
    RecoveryCopies copies(folder, fallback);
    ASSERT_TRUE(copies.keep("/d/a.qnsc", "{}"));
    EXPECT_EQ(copies.folder(), fallback);
    EXPECT_EQ(copies.refusedFolder(), folder);
    EXPECT_EQ(copies.heldFile(), copies.fileOf("/d/a.qnsc"));
    EXPECT_EQ(copies.heldFile().rfind(fallback, 0), 0u) << copies.heldFile();
    EXPECT_EQ(permsOf(fallback), std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing written in a folder not the person's";
    copies.leave();
    // A later start finds it there.
    RecoveryCopies next(folder, fallback);
    std::optional<RecoveryCopies::Copy> left = next.adoptLeftBehind();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->path, "/d/a.qnsc");
    next.drop();
  }

  // Another user's copy in the person's own folder.
  removeProgramFolders();
  const std::string folder = OQNAppData::getRecoveryFolder();
  {
    RecoveryCopies ended(folder);
    ASSERT_TRUE(ended.keep("/d/a.qnsc", "{}"));
  }
  const std::string file = RecoveryCopies(folder).fileOf("/d/a.qnsc");
  if (::chown(file.c_str(), ::geteuid() + 4242, -1) != 0) {
    GTEST_SKIP() << "cannot give a file to another user here";
  }
  RecoveryCopies copies(folder);
  RecoveryCopies::Survey survey;
  EXPECT_FALSE(copies.adoptLeftBehind("", &survey).has_value());
  EXPECT_EQ(survey.setAside, std::vector<std::string>{file + ".damaged"});
}

// A copy set aside keeps what belongs to it: its mark of being older than
// the last changes and its journal go along, and a stale one under the new name does not
// mark it; a copy the person keeps aside gets a name of its own.
TEST_F(AppDataTest, ACopySetAsideKeepsItsMarkOfBeingOlder) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  struct Case {
    const char* name;
    bool behind;
    RecoveryCopies::Aside why;
    const char* extension;
  } cases[] = {
      {"damaged, older than the last changes", true, RecoveryCopies::Aside::Damaged, ".damaged"},
      {"damaged, the latest", false, RecoveryCopies::Aside::Damaged, ".damaged"},
      {"kept aside by the person, older", true, RecoveryCopies::Aside::Chosen, ".set-aside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    std::string file;
    {
      RecoveryCopies ended(folder);
      ASSERT_TRUE(ended.keep("/d/a.qnsc", "{}"));
      file = ended.heldFile();
    }
    if (c.behind) {
      writeFile(file + ".behind", "");
    } else {
      // Left by a copy set aside before and removed by hand.
      writeFile(file + c.extension + ".behind", "");
    }
    RecoveryCopies copies(folder);
    std::optional<RecoveryCopies::Copy> left = copies.adoptLeftBehind();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->behind, c.behind);
    const std::string aside = copies.setAside(c.why);
    EXPECT_EQ(aside, file + c.extension);
    EXPECT_EQ(keptText(aside), "/d/a.qnsc{}");
    EXPECT_EQ(std::filesystem::exists(aside + ".behind"), c.behind);
    EXPECT_FALSE(std::filesystem::exists(file + ".behind"));
  }
  // One that cannot be read takes its mark along too.
  removeProgramFolders();
  std::filesystem::create_directories(folder);
  const std::string file = RecoveryCopies(folder).fileOf("/d/b.qnsc");
  writeFile(file, "");
  writeFile(file + ".behind", "");
  writeFile(file + ".journal", "keystrokes of that copy");
  RecoveryCopies copies(folder);
  RecoveryCopies::Survey survey;
  EXPECT_FALSE(copies.adoptLeftBehind("", &survey).has_value());
  EXPECT_EQ(survey.setAside, std::vector<std::string>{file + ".damaged"});
  EXPECT_TRUE(std::filesystem::exists(file + ".damaged.behind"));
  EXPECT_FALSE(std::filesystem::exists(file + ".behind"));
  EXPECT_EQ(readFileOrMissing(file + ".damaged.journal"), "keystrokes of that copy");
  EXPECT_FALSE(std::filesystem::exists(file + ".journal"));
}

}  // namespace

namespace {

using OQNAppData::PropertyEdit;

// The echo's message typed into, as a keystroke journals it.
const PropertyEdit kTyped{3, "message", "[\"hi typed\", true]"};

// Keeps `text` of `path`, then notes the keystroke as the program does: a
// note that cannot follow a copy removed meanwhile sends the whole copy,
// the keystroke made in it.
bool noteOrKeepWhole(RecoveryCopies& copies, const std::string& path, const std::string& whole) {
  return copies.note(kTyped) || (!copies.isOnDisk() && copies.keep(path, whole));
}

// Copies kept in the private folder that takes them while the usual one is
// refused are offered by every later start, also once the usual folder is
// usable again, with the usual folder's own; the next copy goes to the
// usual folder.
TEST_F(AppDataTest, CopiesInTheFallbackFolderAreOfferedOnceTheUsualOneIsUsableAgain) {
  TempDir places;
  const std::string fallback = places.path() + "/state/recovery";
  const std::string folder = OQNAppData::getRecoveryFolder();
  std::filesystem::create_directories(places.path() + "/target");
  std::filesystem::create_directories(stateFolder());
  ASSERT_EQ(::symlink((places.path() + "/target").c_str(), folder.c_str()), 0);
  {
    RecoveryCopies refused(folder, fallback);
    ASSERT_TRUE(refused.keep("/d/fallback.qnsc", "{\"in\": \"fallback\"}"));
    ASSERT_EQ(refused.folder(), fallback);
  }
  // The folder is the person's again: a link no more, and not made yet.
  ASSERT_TRUE(std::filesystem::remove(folder));
  {
    RecoveryCopies copies(folder, fallback);
    std::optional<RecoveryCopies::Copy> left = copies.adoptLeftBehind();
    ASSERT_TRUE(left.has_value()) << "the copy in the fallback folder is not offered";
    EXPECT_EQ(left->path, "/d/fallback.qnsc");
    EXPECT_EQ(copies.heldFile().rfind(fallback, 0), 0u) << copies.heldFile();
    // Restored and typed into: it stays where it lies.
    ASSERT_TRUE(copies.keep("/d/fallback.qnsc", "{\"in\": \"fallback\", \"typed\": 1}"));
    EXPECT_EQ(copies.heldFile().rfind(fallback, 0), 0u) << copies.heldFile();
    copies.leave();
  }
  {
    RecoveryCopies usual(folder, fallback);
    ASSERT_TRUE(usual.keep("/d/usual.qnsc", "{\"in\": \"usual\"}"));
    EXPECT_EQ(usual.folder(), folder);
    EXPECT_EQ(usual.heldFile().rfind(folder, 0), 0u) << usual.heldFile();
  }
  // Both offered in turn, each counted while the other is.
  RecoveryCopies next(folder, fallback);
  RecoveryCopies::Survey survey;
  std::optional<RecoveryCopies::Copy> first = next.adoptLeftBehind("/d/fallback.qnsc", &survey);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->path, "/d/fallback.qnsc");
  EXPECT_EQ(first->text, "{\"in\": \"fallback\", \"typed\": 1}");
  EXPECT_EQ(survey.others, 1u);
  next.drop();
  std::optional<RecoveryCopies::Copy> second = next.adoptLeftBehind("", &survey);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->path, "/d/usual.qnsc");
  EXPECT_EQ(survey.others, 0u);
  next.drop();
  EXPECT_TRUE(std::filesystem::is_empty(fallback));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Whatever a clean-up or a person does to the copy held, its journal or its
// folder while the program runs, the next keystroke finds it out and the
// whole copy is written again where a later start looks: nothing typed is
// lost.
TEST_F(AppDataTest, ACopyOrFolderRemovedWhileHeldIsWrittenAgainAtTheNextKeystroke) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  const std::string kSaved = "{\"type\": \"group\", \"id\": 1, \"children\": [{\"type\": \"echo\", \"id\": 3, "
                             "\"props\": {\"message\": [\"hi\", true]}}]}";
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> remove;
  } cases[] = {
      {"the folder removed", [&](const std::string&) { std::filesystem::remove_all(folder); }},
      {"the folder moved away",
       [&](const std::string&) { std::filesystem::rename(folder, folder + "-old"); }},
      {"the copy removed", [](const std::string& file) { std::filesystem::remove(file); }},
      {"its journal removed", [](const std::string& file) { std::filesystem::remove(file + ".journal"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    std::string whole;
    {
      RecoveryCopies copies(folder);
      ASSERT_TRUE(copies.keep("/d/a.qnsc", kSaved));
      // The journal is there to lose.
      ASSERT_TRUE(copies.note({3, "message", "[\"hi t\", true]"}));
      whole = OQNAppData::RecoveryJournal::apply(kSaved, {kTyped});
      c.remove(copies.heldFile());
      EXPECT_TRUE(noteOrKeepWhole(copies, "/d/a.qnsc", whole)) << copies.failure();
      EXPECT_TRUE(copies.isOnDisk());
      EXPECT_EQ(copies.heldFile().rfind(folder + "/", 0), 0u) << copies.heldFile();
      // What comes after goes to the journal again.
      ASSERT_TRUE(copies.note(kTyped));
    }
    RecoveryCopies next(folder);
    std::optional<RecoveryCopies::Copy> left = next.adoptLeftBehind();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->text, whole);
  }
}

// An editor's copy is its own as long as it runs, whatever happens beside
// it: a clean-up that removes empty files, or what a person puts in the
// place of an earlier version's lock file. Once the editor is killed, the
// copy is offered all the same.
TEST_F(AppDataTest, ALivingEditorsCopyIsNeverOfferedWhateverHappensBesideIt) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  TempDir elsewhere;
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> put;
  } cases[] = {
      {"empty files removed", [](const std::string&) {}},
      {"a folder as its lock", [](const std::string& file) { std::filesystem::create_directory(file + ".lock"); }},
      {"a link as its lock",
       [&](const std::string& file) {
         ASSERT_EQ(::symlink((elsewhere.path() + "/lock").c_str(), (file + ".lock").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    pid_t living = holdCopyInChild(folder, "/d/a.qnsc");
    ASSERT_GT(living, 0);
    // A clean-up of empty files: locks, markers.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.file_size() == 0) {
        std::filesystem::remove(entry.path());
      }
    }
    const std::string file = RecoveryCopies(folder).fileOf("/d/a.qnsc");
    c.put(file);
    {
      RecoveryCopies other(folder);
      RecoveryCopies::Survey survey;
      EXPECT_FALSE(other.adoptLeftBehind("", &survey).has_value()) << "its editor lives";
      EXPECT_EQ(survey.others, 0u);
      EXPECT_EQ(survey.setAside, std::vector<std::string>{});
      // A second editor of the document keeps its own copy beside it.
      ASSERT_TRUE(other.keep("/d/a.qnsc", "{\"other\": 1}"));
      EXPECT_NE(other.heldFile(), file);
      other.drop();
    }
    EXPECT_EQ(keptText(file), "/d/a.qnsc{}") << "the living editor's copy stays";
    ::kill(living, SIGKILL);
    ::waitpid(living, nullptr, 0);
    RecoveryCopies next(folder);
    std::optional<RecoveryCopies::Copy> left = next.adoptLeftBehind();
    ASSERT_TRUE(left.has_value()) << "nothing beside a copy hides it";
    EXPECT_EQ(next.heldFile(), file);
    next.drop();
  }
}

// A program of an earlier version locks "<copy>.lock" beside its copy: while
// it holds that lock, its copy is its own.
TEST_F(AppDataTest, ACopyAnEarlierVersionHoldsIsLeftAlone) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  std::string file;
  {
    RecoveryCopies ended(folder);
    ASSERT_TRUE(ended.keep("/d/a.qnsc", "{}"));
    file = ended.heldFile();
  }
  int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  RecoveryCopies copies(folder);
  RecoveryCopies::Survey survey;
  EXPECT_FALSE(copies.adoptLeftBehind("", &survey).has_value());
  EXPECT_EQ(survey.setAside, std::vector<std::string>{});
  ::close(lock);
  EXPECT_TRUE(copies.adoptLeftBehind().has_value()) << "its lock let go of";
}

// When every name for a copy set aside is taken, setting it aside fails
// and says so: the copy is still held where it was, the changes still
// kept, and the run does not offer it again.
TEST_F(AppDataTest, ACopyThatCannotBeSetAsideIsStillHeldAndSaidSo) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  for (RecoveryCopies::Aside why : {RecoveryCopies::Aside::Chosen, RecoveryCopies::Aside::Damaged}) {
    const char* extension = why == RecoveryCopies::Aside::Chosen ? ".set-aside" : ".damaged";
    SCOPED_TRACE(extension);
    removeProgramFolders();
    std::string file;
    {
      RecoveryCopies ended(folder);
      ASSERT_TRUE(ended.keep("/d/a.qnsc", "{}"));
      file = ended.heldFile();
    }
    writeFile(file + extension, "set aside before");
    for (unsigned n = 1; n <= 100; ++n) {
      writeFile(file + extension + "-" + std::to_string(n), "set aside before");
    }
    RecoveryCopies copies(folder);
    ASSERT_TRUE(copies.adoptLeftBehind().has_value());
    EXPECT_EQ(copies.setAside(why), "");
    EXPECT_EQ(copies.heldFile(), file);
    EXPECT_EQ(keptText(file), "/d/a.qnsc{}");
    EXPECT_FALSE(copies.adoptLeftBehind().has_value()) << "offered again in the same run";
    RecoveryCopies other(folder);
    EXPECT_TRUE(other.adoptLeftBehind().has_value()) << "a later start offers it";
  }
}

// Two editors take the same copy's name at once: the second makes its
// temporary file in the moment between the first one's making its own and
// locking it. Neither removes nor renames the other's: each keeps its own
// copy whole, under a name of its own, and nothing is left beside them.
TEST_F(AppDataTest, TwoEditorsTakingTheSameNameAtOnceEachKeepTheirOwnCopyWhole) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  const std::string mine = "{\"typed\": \"here\"}";
  const std::string theirs = "{\"typed\": \"in the other editor\"}";
  bool otherKept = false;
  g_betweenMakingAndLock = [&] {
    pid_t other = ::fork();
    if (other == 0) {
      RecoveryCopies copies(folder);
      ::_exit(copies.keep("/d/a.qnsc", theirs) ? 0 : 1);
    }
    int status = 0;
    otherKept = other > 0 && ::waitpid(other, &status, 0) == other && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  RecoveryCopies copies(folder);
  EXPECT_TRUE(copies.keep("/d/a.qnsc", mine)) << copies.failure();
  ASSERT_FALSE(g_betweenMakingAndLock) << "no temporary file was locked";
  ASSERT_TRUE(otherKept);
  EXPECT_EQ(keptText(copies.heldFile()), "/d/a.qnsc" + mine);
  const std::string first = copies.fileOf("/d/a.qnsc", 0);
  const std::string second = copies.fileOf("/d/a.qnsc", 1);
  EXPECT_EQ(keptText(copies.heldFile() == first ? second : first), "/d/a.qnsc" + theirs);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::string name = [](const std::string& file) { return file.substr(file.rfind('/') + 1); }(first);
  EXPECT_EQ(names, (std::vector<std::string>{name.substr(0, name.size() - 11) + "-1.qnrecovery", name}));
}

// The usual folder stops taking the copy while a person types (its disk
// full, read-only, or the folder gone with a file in its place): the next
// copy goes to the fallback folder, the caller learns why, the copy before
// it in the usual folder goes, keystrokes are journalled beside the new one,
// and a later start offers them.
TEST_F(AppDataTest, ACopyTheUsualFolderCannotTakeGoesToTheFallbackFolder) {
  TempDir places;
  const std::string fallback = places.path() + "/state/recovery";
  const std::string folder = OQNAppData::getRecoveryFolder();
  const std::string kTyped = "{\"typed\": 1}";
  struct Case {
    const char* name;
    // Whether the folder is a small disk of its own, and what breaks it
    // once a copy was kept there (none: broken from the start).
    bool mounted;
    std::function<void(ScratchMount*)> breakIt;
    const char* failure;
    const char* code;
  } cases[] = {
      {"its disk full", true, [](ScratchMount* disk) { disk->fill(); }, "No space left on device", "ENOSPC"},
      {"a file in its place", false,
       [&](ScratchMount*) {
         std::filesystem::remove_all(folder);
         writeFile(folder, "a file where the folder would go");
       },
       "Not a directory", "ENOTDIR"},
      {"read-only from the start", true, nullptr, "Read-only file system", "EROFS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    std::filesystem::remove_all(fallback);
    std::optional<ScratchMount> disk;
    if (c.mounted) {
      disk.emplace(folder, 64);
      if (!disk->available()) {
        GTEST_SKIP() << disk->reason();
      }
      if (!c.breakIt) {
        ASSERT_TRUE(disk->makeReadOnly());
      }
    }
    {
      RecoveryCopies copies(folder, fallback);
      std::string before;
      if (c.breakIt) {
        ASSERT_TRUE(copies.keep("/d/a.qnsc", "{}"));
        before = copies.heldFile();
        EXPECT_EQ(copies.displacedBy(), "");
        c.breakIt(disk ? &*disk : nullptr);
        EXPECT_FALSE(copies.note({1, "typed", "1"}));
      }
      ASSERT_TRUE(copies.keep("/d/a.qnsc", kTyped + std::string(c.breakIt ? 80 * 1024 : 0, ' ')));
      EXPECT_EQ(copies.folder(), fallback);
      EXPECT_EQ(copies.heldFile().rfind(fallback + "/", 0), 0u) << copies.heldFile();
      EXPECT_EQ(copies.usualFolder(), folder);
      EXPECT_EQ(copies.displacedBy(), c.failure);
      EXPECT_EQ(copies.displacedCode(), c.code);
      EXPECT_EQ(copies.failure(), "");
      if (!before.empty() && c.mounted) {
        EXPECT_FALSE(std::filesystem::exists(before)) << "the older copy stays beside the newer";
      }
      EXPECT_TRUE(copies.note({1, "more", "2"})) << copies.failure();
      copies.leave();
    }
    RecoveryCopies next(folder, fallback);
    std::optional<RecoveryCopies::Copy> left = next.adoptLeftBehind();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->text.substr(0, kTyped.size()), kTyped);
    EXPECT_EQ(next.heldFile().rfind(fallback + "/", 0), 0u) << next.heldFile();
    next.drop();
    EXPECT_FALSE(next.adoptLeftBehind().has_value()) << "nothing else is offered";
  }
}

}  // namespace
