// The path rules every module shares: pure text, no file system.

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "file/filesystem_posix.h"

namespace {

// Inputs and expected result for the two-argument path functions; either input may be null.
struct TwoPaths {
  const char* first;
  const char* second;
  const char* expected;
};

OFilesystemPosix& filesystem() { return OSingleton<OFilesystemPosix>::val(); }

TEST(PathRules, JoinPath) {
  const TwoPaths cases[] = {
      {"a/", "/b", "a/b"},     {"", "b", "b"},           {"a", "", "a"},       {nullptr, nullptr, ""},
      {nullptr, "b", "b"},     {"a", nullptr, "a"},      {"a", "b", "a/b"},    {"a\\", "\\b", "a/b"},
      {"/", "etc", "/etc"},    {"/", "/etc", "/etc"},    {"/home/u", "Ombrix", "/home/u/Ombrix"},
  };
  for (const TwoPaths& c : cases) {
    EXPECT_EQ(OFilesystemBase::joinPath(c.first, c.second), c.expected)
        << (c.first ? c.first : "null") << " + " << (c.second ? c.second : "null");
  }
}

// Offsets count from the start of the path: in x.tar.gz the last dot is at 5, leaving .gz. A dot
// only inside a folder name, or before a backslash separator as in a\b.c\d, gives null, while a
// leading dot (/x/.bashrc at 3) and a trailing one (name. at 4) both count.
TEST(PathRules, GetExtensionPointsAtTheLastDotOfTheLastComponent) {
  struct Case {
    const char* path;
    int offset;  // -1: null
  } cases[] = {
      {"docs.old/file", -1}, {"x.tar.gz", 5}, {"name.", 4},       {"a\\b.c\\d", -1},
      {"/x/.bashrc", 3},     {"plain", -1},   {"/a.b/c.d", 6},
  };
  for (const Case& c : cases) {
    const char* extension = OFilesystemBase::getExtension(c.path);
    if (c.offset < 0) {
      EXPECT_EQ(extension, nullptr) << c.path;
    } else {
      EXPECT_EQ(extension, c.path + c.offset) << c.path;
    }
  }
  EXPECT_EQ(OFilesystemBase::getExtension(nullptr), nullptr);
}

// The name is what follows the last / or \, except that a path with no separator gives an empty
// string, a trailing separator keeps the last folder with it (dir/), and / stays /.
TEST(PathRules, GetFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:/a/b.txt", "b.txt"}, {"b.txt", ""},  {"D:/a/dir/", "dir/"}, {"/usr/lib", "lib"},
      {"a\\b", "b"},           {"dir/", "dir/"}, {"/", "/"},          {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(OFilesystemBase::getFileName(path), expected) << path;
  }
}

// Worked case: ../apps/... from /opt/app/bin drops bin for the .., giving /opt/app, then appends
// the rest with /.
TEST(PathRules, GetAbsolutePathAgainstABase) {
  const TwoPaths cases[] = {
      // The base keeps its own separators; what is appended uses "/".
      {"../apps/quennel/index_dummy.htm", "D:\\app\\bin", "D:\\app/apps/quennel/index_dummy.htm"},
      {"../apps/quennel/index_dummy.htm", "/opt/app/bin", "/opt/app/apps/quennel/index_dummy.htm"},
      {"a/b", "/opt/", "/opt/a/b"},
      {"a\\b", "/opt", "/opt/a/b"},
      {"./a//b/.", "/base", "/base/a/b"},
      {"", "/base/", "/base"},
      // The root stays the root.
      {"..", "/opt", "/"},
      {"../../..", "/opt", "/"},
      {"../x", "/", "/x"},
      {"x", "/", "/x"},
      // An absolute path is resolved from the root, not appended.
      {"/etc/./hosts", "/opt", "/etc/hosts"},
      {"/../etc", "/opt", "/etc"},
      // Climbing out of a relative base leaves nothing.
      {"../x", "Ombrix", ""},
      {"../../x", "a/b", ""},
  };
  for (const TwoPaths& c : cases) {
    EXPECT_EQ(filesystem().getAbsolutePath(c.first, c.second), c.expected) << c.first << " from " << c.second;
  }
}

// An empty or null base falls back to the current folder, so the result equals that folder joined
// with the path.
TEST(PathRules, GetAbsolutePathWithoutABaseUsesTheCurrentFolder) {
  std::string current = filesystem().getCurrentDirectory();
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(filesystem().getAbsolutePath("x/y", ""), OFilesystemBase::joinPath(current.c_str(), "x/y"));
  EXPECT_EQ(filesystem().getAbsolutePath("x", nullptr), OFilesystemBase::joinPath(current.c_str(), "x"));
}

// Matching is by whole components: qu/x against a base whose first component merely starts with qu
// shares nothing and climbs one level. /opt/app/a/b from /opt/app/c/d shares /opt/app and climbs
// twice, giving ../../a/b. When only one side is absolute, or the base is empty or null, the path
// comes back unchanged.
TEST(PathRules, GetRelativePath) {
  const TwoPaths cases[] = {
      {"quennel/js/main.js", "quennel", "js/main.js"},
      {"common/ui.js", "quennel", "../common/ui.js"},
      {"quennel\\styles.css", "quennel", "styles.css"},
      {"quennel/a", "quennel/", "a"},
      {"qu/x", "quennel", "../qu/x"},
      {"/opt/app/a/b", "/opt/app/c/d", "../../a/b"},
      {"/opt/app", "/opt/app", ""},
      // One side absolute, the other relative: no relative form exists.
      {"/opt/x", "quennel", "/opt/x"},
      {"\\opt\\x", "quennel", "\\opt\\x"},
      {"quennel/x", "/opt", "quennel/x"},
      {"a/b", "", "a/b"},
      {"a/b", nullptr, "a/b"},
      {"", "quennel", ""},
      {nullptr, "quennel", ""},
  };
  for (const TwoPaths& c : cases) {
    EXPECT_EQ(OFilesystemBase::getRelativePath(c.first, c.second), c.expected)
        << (c.first ? c.first : "null") << " from " << (c.second ? c.second : "null");
  }
}

TEST(PathRules, IsAbsolutePath) {
  EXPECT_TRUE(filesystem().isAbsolutePath("/x"));
  EXPECT_TRUE(filesystem().isAbsolutePath("/"));
  EXPECT_TRUE(filesystem().isAbsolutePath("\\x"));
  EXPECT_FALSE(filesystem().isAbsolutePath("x/y"));
  EXPECT_FALSE(filesystem().isAbsolutePath("D:/x"));
  EXPECT_FALSE(filesystem().isAbsolutePath(""));
  EXPECT_FALSE(filesystem().isAbsolutePath(nullptr));
}

}  // namespace
