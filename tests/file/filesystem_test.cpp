// The POSIX file system: folders, walks, removal, details, file types,
// drives, links and copies, each against a scratch folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/singleton.h"
#include "file/file.h"
#include "file/filesystem_posix.h"
#include "support/temp_dir.h"

namespace {

// A private home whose desktop opens plain text with the program "true",
// known to the user as "Test viewer".
class DesktopHome : public PrivateHome {
 public:
  // Runs before the first test because the environment is registered globally below. The base
  // set-up comes first; then a desktop entry whose displayed name is "Test viewer" and a
  // mimeapps.list making it the default for text/plain are written under the home's data and
  // config folders, which is what GetFileAssociation expects to find for a .txt name.
  void SetUp() override {
    PrivateHome::SetUp();
    writeFile(dataHome() + "/applications/qn-test-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=true %f\nMimeType=text/plain;\n");
    writeFile(configHome() + "/mimeapps.list", "[Default Applications]\ntext/plain=qn-test-viewer.desktop\n");
  }
};

// AddGlobalTestEnvironment takes ownership of the new environment and is called during static
// initialisation, before the tests run; the pointer is kept only so the call has a place to
// happen, hence [[maybe_unused]].
[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new DesktopHome);

// Every test here works through the one shared OFilesystemPosix that OSingleton hands out, rather
// than building its own.
OFilesystemPosix& filesystem() { return OSingleton<OFilesystemPosix>::val(); }

// lstat describes a symbolic link itself, not its target, so a link to a folder gives false here;
// isDirectory is expected to answer the other way for the same link.
bool isFolder(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Collects every name walkDirectory reports, in the order it reports them; the callback always
// returns true, so the walk never stops early. The walk's own success goes to *result only when a
// pointer is given.
std::vector<std::string> walk(const std::string& folder, bool recursive, bool* result = nullptr) {
  std::vector<std::string> seen;
  bool ok = filesystem().walkDirectory(
      folder.c_str(),
      [&](const char* entry) {
        seen.emplace_back(entry);
        return true;
      },
      recursive);
  if (result != nullptr) {
    *result = ok;
  }
  return seen;
}

// root: f, s/g, s/t/h, u/k, a link out of the tree and a link to the root.
void makeTree(const std::string& root, const std::string& outside) {
  writeFile(root + "/f", "f");
  writeFile(root + "/s/g", "g");
  writeFile(root + "/s/t/h", "h");
  writeFile(root + "/u/k", "k");
  writeFile(outside + "/secret", "keep me");
  // The link points at a separate folder holding secret, so walk and remove tests can tell whether
  // anything outside the tree was entered or deleted.
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/link").c_str()), 0);
  // A link back to the root itself: a walker or remover that followed links would reach the same
  // tree again without end.
  ASSERT_EQ(::symlink(root.c_str(), (root + "/loop").c_str()), 0);
}

TEST(CreateDirectories, CreatesEveryMissingLevelAndFailsOnWhatExists) {
  TempDir temp;
  writeFile(temp / "file.txt", "x");
  struct Case {
    std::string path;
    bool expected;
    std::vector<std::string> folders;  // must exist afterwards
  } cases[] = {
      {temp / "a/b", true, {temp / "a", temp / "a/b"}},
      {temp / "a/b", false, {temp / "a/b"}},  // the whole path is always created last
      {temp.path() + "\\c\\d", true, {temp / "c/d"}},
      {temp / "e/f/", false, {temp / "e/f"}},  // the trailing separator makes the last step fail
      {temp / "file.txt/x", false, {}},
      {"no_such_first_component/x", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filesystem().createDirectories(c.path.c_str()), c.expected) << c.path;
    for (const std::string& folder : c.folders) {
      EXPECT_TRUE(isFolder(folder)) << folder;
    }
  }
  EXPECT_FALSE(filesystem().createDirectories(nullptr));
  // The relative case resolves against the current folder; its failure must not have left a first
  // level behind there.
  EXPECT_FALSE(isFolder("no_such_first_component"));
}

// Unlike isFolder, isDirectory is expected to follow a link, so the link to the temporary folder
// counts as a folder while a plain file, a missing name and null do not.
TEST(IsDirectory, FoldersAndLinksToThem) {
  TempDir temp;
  writeFile(temp / "file", "x");
  ASSERT_EQ(::symlink(temp.path().c_str(), (temp / "link").c_str()), 0);
  EXPECT_TRUE(filesystem().isDirectory(temp.path().c_str()));
  EXPECT_TRUE(filesystem().isDirectory((temp / "link").c_str()));
  EXPECT_FALSE(filesystem().isDirectory((temp / "file").c_str()));
  EXPECT_FALSE(filesystem().isDirectory((temp / "missing").c_str()));
  EXPECT_FALSE(filesystem().isDirectory(nullptr));
}

// Names are compared as bytes, so uppercase C (0x43) comes before every lowercase name (0x61 and
// up); the . and .. entries never reach the callback.
TEST(ListDirectory, NamesInByteOrderWithoutDots) {
  TempDir temp;
  for (const char* name : {"b", "a.txt", "C", "c.txt"}) {
    writeFile(temp / name, "x");
  }
  std::vector<std::string> names;
  // The callback captures nothing; the vector reaches it through the user pointer given as
  // listDirectory's third argument.
  auto collect = [](const char* name, void* user) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(name);
    return true;
  };
  EXPECT_TRUE(filesystem().listDirectory(temp.path().c_str(), collect, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a.txt", "b", "c.txt"}));

  // Returning false after the first name ends the listing, and listDirectory still reports true:
  // stopping early counts as success, not failure.
  auto stop = [](const char*, void* user) {
    ++*static_cast<int*>(user);
    return false;
  };
  int calls = 0;
  EXPECT_TRUE(filesystem().listDirectory(temp.path().c_str(), stop, &calls));
  EXPECT_EQ(calls, 1);

  EXPECT_FALSE(filesystem().listDirectory((temp / "missing").c_str(), collect, &names));
  EXPECT_FALSE(filesystem().listDirectory("", collect, &names));
  EXPECT_FALSE(filesystem().listDirectory(nullptr, collect, &names));
}

TEST(WalkDirectory, ListsTheFolderFoundLastNextAndNeverFollowsLinks) {
  TempDir root;
  TempDir outside;
  makeTree(root.path(), outside.path());
  bool ok = false;
  // Worked order: the top level comes sorted (f, link, loop, s, u); u, the folder found last, is
  // listed next (u/k), then s (s/g, s/t), then s/t (s/t/h). link and loop are listed as names but
  // never entered, so neither secret nor a second copy of the tree appears.
  EXPECT_EQ(walk(root.path(), true, &ok),
            (std::vector<std::string>{"f", "link", "loop", "s", "u", "u/k", "s/g", "s/t", "s/t/h"}));
  EXPECT_TRUE(ok);
  // Without recursion only the top level comes back, links included, in the same byte order.
  EXPECT_EQ(walk(root.path(), false, &ok), (std::vector<std::string>{"f", "link", "loop", "s", "u"}));
  EXPECT_TRUE(ok);
}

// A name may hold "\": it is a name like any other, never a way up.
TEST(WalkDirectory, ANameWithBackslashesStaysInTheTree) {
  TempDir outer;
  const std::string root = outer / "root";
  writeFile(outer / "outside", "x");
  writeFile(root + "/a/x", "x");
  // If the backslashes were separators, this name would climb from root/a up two levels to outer,
  // where the file outside lies; the expected list shows it as one plain name and outside never
  // appears.
  writeFile(root + "/a\\..\\..", "a file, not a path");
  writeFile(root + "/b\\c/y", "a folder with a backslash in its name");
  bool ok = false;
  // Order: the top level sorted (a, then a\..\.. which a prefixes, then b\c); b\c, the folder
  // found last, is listed next (b\c/y), and a comes after it (a/x).
  EXPECT_EQ(walk(root, true, &ok),
            (std::vector<std::string>{"a", "a\\..\\..", "b\\c", "b\\c/y", "a/x"}));
  EXPECT_TRUE(ok);
}

TEST(WalkDirectory, StoppingEndsWithTrueAndAMissingFolderWithFalse) {
  TempDir root;
  writeFile(root / "f", "f");
  writeFile(root / "s/g", "g");
  int calls = 0;
  auto stopAtOnce = [&](const char*) {
    ++calls;
    return false;
  };
  // The callback returns false on the first name, so exactly one call happens and the walk still
  // reports true.
  EXPECT_TRUE(filesystem().walkDirectory(root.path().c_str(), stopAtOnce, true));
  EXPECT_EQ(calls, 1);

  // ok starts as true so that a false afterwards can only come from walk; a missing folder yields
  // no names and false with and without recursion.
  bool ok = true;
  EXPECT_TRUE(walk(root / "missing", true, &ok).empty());
  EXPECT_FALSE(ok);
  walk(root / "missing", false, &ok);
  EXPECT_FALSE(ok);
}

TEST(Remove, DeletesATreeButNothingItsLinksPointAt) {
  TempDir root;
  TempDir outside;
  // The tree is built one level below root, so the checks after removal can confirm its parent
  // folder survives.
  makeTree(root / "tree", outside.path());
  EXPECT_TRUE(filesystem().remove((root / "tree").c_str()));
  EXPECT_FALSE(OFile::exists((root / "tree").c_str()));
  EXPECT_EQ(readFileOrMissing(outside / "secret"), "keep me");
  EXPECT_TRUE(isFolder(root.path()));
}

// Named with a trailing separator, a link to a folder is still the link: it
// goes, and nothing it points at.
TEST(Remove, ALinkNamedWithATrailingSeparatorIsRemovedAsALink) {
  // Each round gets its own folders. The suffixes are one slash, two slashes and a backslash,
  // which remove is expected to treat as a separator like the slash.
  for (const char* suffix : {"/", "//", "\\"}) {
    SCOPED_TRACE(suffix);
    TempDir root;
    TempDir outside;
    writeFile(outside / "secret", "keep me");
    writeFile(root / "tree/file", "x");
    ASSERT_EQ(::symlink(outside.path().c_str(), (root / "tree/link").c_str()), 0);
    // By ordinary POSIX path resolution a trailing slash on a link to a folder resolves through
    // the link, so this checks that remove acts on the link's own entry instead.
    EXPECT_TRUE(filesystem().remove((root / "tree/link" + suffix).c_str()));
    EXPECT_FALSE(isFolder(root / "tree/link"));
    EXPECT_EQ(readFileOrMissing(outside / "secret"), "keep me");
    // The sibling file shows that only the named entry went, not the folder holding it.
    EXPECT_EQ(readFileOrMissing(root / "tree/file"), "x");
    // A real folder named the same way goes with everything in it.
    EXPECT_TRUE(filesystem().remove((root / "tree" + suffix).c_str()));
    EXPECT_FALSE(OFile::exists((root / "tree").c_str()));
    EXPECT_EQ(readFileOrMissing(outside / "secret"), "keep me");
  }
}

// While the tree is removed, another process keeps swapping one of its
// folders for a link to an outside folder holding the same names. However
// the two interleave, nothing outside may go.
TEST(Remove, AFolderSwappedForALinkMeanwhileCannotRedirectTheRemoval) {
  // Sixty rounds of a hundred files each give the swapping thread many chances to land between two
  // steps of one removal.
  constexpr int kFiles = 100;
  for (int round = 0; round < 60; ++round) {
    TempDir root;
    TempDir outside;
    const std::string tree = root / "tree";
    for (int i = 0; i < kFiles; ++i) {
      writeFile(outside / ("d/f" + std::to_string(i)), "outside");
      writeFile(tree + "/d/f" + std::to_string(i), "inside");
    }
    const std::string folder = tree + "/d";
    const std::string parked = tree + "/parked";
    const std::string target = outside / "d";
    std::atomic<bool> stop{false};
    // Each pass moves d aside, puts a link to outside/d under its name, removes that link at once
    // and moves d back; a remover that looked names up again by path while the link stood would
    // descend into outside/d.
    std::thread swapper([&] {
      while (!stop) {
        // While d is gone, removed or parked, the rename fails and the loop just tries again until
        // told to stop.
        if (::rename(folder.c_str(), parked.c_str()) != 0) {
          continue;
        }
        if (::symlink(target.c_str(), folder.c_str()) == 0) {
          ::unlink(folder.c_str());
        }
        ::rename(parked.c_str(), folder.c_str());
      }
    });
    // The result is not checked: with folders vanishing and returning under it, success and
    // failure are both acceptable; only the outside files matter.
    filesystem().remove(tree.c_str());
    // The thread is stopped and joined before outside is read, so no rename runs during the
    // checks.
    stop = true;
    swapper.join();
    for (int i = 0; i < kFiles; ++i) {
      // ASSERT ends the test at the first lost file, naming the round it happened in.
      ASSERT_EQ(readFileOrMissing(outside / ("d/f" + std::to_string(i))), "outside") << "round " << round;
    }
  }
}

TEST(Remove, FilesLinksAndMissingPaths) {
  TempDir temp;
  writeFile(temp / "file", "x");
  writeFile(temp / "folder/inner", "x");
  // The link names a real folder, so removing the link must leave folder/inner untouched.
  ASSERT_EQ(::symlink((temp / "folder").c_str(), (temp / "link").c_str()), 0);

  EXPECT_TRUE(filesystem().remove((temp / "file").c_str()));
  EXPECT_FALSE(OFile::exists((temp / "file").c_str()));
  EXPECT_TRUE(filesystem().remove((temp / "link").c_str()));
  EXPECT_EQ(readFileOrMissing(temp / "folder/inner"), "x");
  EXPECT_FALSE(filesystem().remove((temp / "missing").c_str()));
  EXPECT_FALSE(filesystem().remove(""));
  EXPECT_FALSE(filesystem().remove(nullptr));
}

TEST(GetFileInfo, SizeTimesAndAttributes) {
  TempDir temp;
  writeFile(temp / "five", "12345");
  writeFile(temp / ".hidden", "");
  // utimensat takes the access time first and the write time second, and flags 0 follows links.
  // The two values differ, so accessTime and writeTime swapped would show.
  const timespec times[2] = {{1'100'000'000, 0}, {1'000'000'000, 0}};  // access, write
  ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "five").c_str(), times, 0), 0);

  OFilesystemBase::FileInfo info;
  ASSERT_TRUE(filesystem().getFileInfo((temp / "five").c_str(), info));
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.writeTime, 1'000'000'000);
  EXPECT_EQ(info.accessTime, 1'100'000'000);
  EXPECT_GT(info.creationTime, 0);
  EXPECT_FALSE(info.isDirectory);
  // EXPECT_EQ on the whole value, so a plain file must carry no other attribute bit, and the
  // folder below only AttributeDirectory.
  EXPECT_EQ(info.attributes, OFilesystemBase::AttributeNormal);

  ASSERT_TRUE(filesystem().getFileInfo(temp.path().c_str(), info));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(info.attributes, OFilesystemBase::AttributeDirectory);

  ASSERT_TRUE(filesystem().getFileInfo((temp / ".hidden").c_str(), info));
  // The name's leading dot gives AttributeHidden, and nothing else is set for this empty, writable
  // file.
  EXPECT_EQ(info.attributes, OFilesystemBase::AttributeHidden);

  // 0444 clears every write bit, which is expected to show as AttributeReadOnly and nothing else.
  ASSERT_EQ(::chmod((temp / "five").c_str(), 0444), 0);
  ASSERT_TRUE(filesystem().getFileInfo((temp / "five").c_str(), info));
  EXPECT_EQ(info.attributes, OFilesystemBase::AttributeReadOnly);

  EXPECT_FALSE(filesystem().getFileInfo((temp / "missing").c_str(), info));
  EXPECT_FALSE(filesystem().getFileInfo(nullptr, info));
}

TEST(GetFileAssociation, ProgramThenDescriptionThenNothing) {
  TempDir temp;
  // The association is looked up by name: notes.txt and picture.png are never created, while the
  // folder has to exist to be reported as <DIR>.
  ASSERT_EQ(::mkdir((temp / "folder").c_str(), 0777), 0);
  // The name of the desktop's program for the type comes first, not its
  // command; the file need not exist.
  EXPECT_EQ(filesystem().getFileAssociation((temp / "notes.txt").c_str()), "Test viewer");
  // A type no program is set for gives its description.
  std::string png = filesystem().getFileAssociation((temp / "picture.png").c_str());
  // The description comes from the system's MIME data, so only that it is non-empty and differs
  // from the program name is checked.
  EXPECT_FALSE(png.empty());
  EXPECT_NE(png, "Test viewer");
  EXPECT_EQ(filesystem().getFileAssociation((temp / "unheard.of-type-qnzz").c_str()), "");
  EXPECT_EQ(filesystem().getFileAssociation((temp / "folder").c_str()), "<DIR>");
  // A name with no extension that does not exist gives nothing, like an unknown type.
  EXPECT_EQ(filesystem().getFileAssociation((temp / "missing").c_str()), "");
  EXPECT_EQ(filesystem().getFileAssociation(nullptr), "");
}

TEST(GetDrives, TheRootFirstThenFoldersAUserPicks) {
  std::vector<std::string> drives;
  EXPECT_TRUE(filesystem().getDrives([&](const char* drive) {
    drives.emplace_back(drive);
    return true;
  }));
  ASSERT_FALSE(drives.empty());
  // Beyond the root coming first, the test only asks that each reported drive is a folder.
  EXPECT_EQ(drives.front(), "/");
  for (const std::string& drive : drives) {
    EXPECT_TRUE(filesystem().isDirectory(drive.c_str())) << drive;
  }
  int calls = 0;
  // The comma expression counts the call and returns false, so listing stops after the root and
  // getDrives still reports true.
  EXPECT_TRUE(filesystem().getDrives([&](const char*) { return ++calls, false; }));
  EXPECT_EQ(calls, 1);
}

TEST(ResolveLink, GivesTheAbsoluteTargetOfASymbolicLink) {
  TempDir temp;
  writeFile(temp / "target/file", "x");
  // A relative target is resolved against the link's own folder, not the current folder, giving
  // temp/target/file.
  ASSERT_EQ(::symlink("target/file", (temp / "relative").c_str()), 0);
  ASSERT_EQ(::symlink((temp / "target").c_str(), (temp / "absolute").c_str()), 0);
  // up points at a folder that does not exist; its target is still resolved, from target to
  // temp/elsewhere, without the result having to exist.
  ASSERT_EQ(::symlink("../elsewhere", (temp / "target/up").c_str()), 0);
  EXPECT_EQ(filesystem().resolveLink((temp / "relative").c_str()), temp / "target/file");
  EXPECT_EQ(filesystem().resolveLink((temp / "absolute").c_str()), temp / "target");
  EXPECT_EQ(filesystem().resolveLink((temp / "target/up").c_str()), temp / "elsewhere");
  // A regular file is not a link, so it resolves to an empty string, as do a missing name and
  // null.
  EXPECT_EQ(filesystem().resolveLink((temp / "target/file").c_str()), "");
  EXPECT_EQ(filesystem().resolveLink((temp / "missing").c_str()), "");
  EXPECT_EQ(filesystem().resolveLink(nullptr), "");
}

TEST(CopyFile, CopiesIntoTheFolderUnderItsOwnName) {
  TempDir temp;
  // The std::string(pointer, 9) constructor keeps the embedded zero byte, so the copy must be
  // byte-exact past it rather than stop at the first zero.
  writeFile(temp / "from/a.bin", std::string("new\0bytes", 9));
  writeFile(temp / "to/a.bin", "old");
  // The destination is a folder; the copy lands there under the source's name and replaces the old
  // a.bin.
  EXPECT_TRUE(filesystem().copyFile((temp / "from/a.bin").c_str(), (temp / "to").c_str()));
  EXPECT_EQ(readFileOrMissing(temp / "to/a.bin"), std::string("new\0bytes", 9));
  EXPECT_FALSE(OFile::exists((temp / "to/a.bin.tmp").c_str()));

  // The copy has the source's permission bits, whatever the file it
  // replaces had, and a link planted at its temporary name is not followed.
  ASSERT_EQ(::chmod((temp / "from/a.bin").c_str(), 0750), 0);
  writeFile(temp / "victim", "secret");
  ASSERT_EQ(::symlink((temp / "victim").c_str(), (temp / "to/a.bin.tmp").c_str()), 0);
  EXPECT_TRUE(filesystem().copyFile((temp / "from/a.bin").c_str(), (temp / "to").c_str()));
  struct stat info;
  ASSERT_EQ(::stat((temp / "to/a.bin").c_str(), &info), 0);
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type bits.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(readFileOrMissing(temp / "victim"), "secret");
  EXPECT_FALSE(OFile::exists((temp / "to/a.bin.tmp").c_str()));

  EXPECT_FALSE(filesystem().copyFile((temp / "from/missing").c_str(), (temp / "to").c_str()));
  EXPECT_FALSE(OFile::exists((temp / "to/missing").c_str()));
  EXPECT_FALSE(filesystem().copyFile(nullptr, (temp / "to").c_str()));
}

TEST(ProcessFolders, ExecutableAndCurrentFolder) {
  std::string executableFolder = filesystem().getExecutableDirectory();
  // The test program is expected to be named file_tests and to sit in the folder reported.
  EXPECT_TRUE(OFile::exists(OFilesystemBase::joinPath(executableFolder.c_str(), "file_tests").c_str()))
      << executableFolder;
  TempDir temp;
  std::string before = filesystem().getCurrentDirectory();
  ASSERT_EQ(::chdir(temp.path().c_str()), 0);
  EXPECT_EQ(filesystem().getCurrentDirectory(), temp.path());
  // The original folder is restored so later tests that use relative paths keep resolving from
  // where they started.
  ASSERT_EQ(::chdir(before.c_str()), 0);
}

}  // namespace
