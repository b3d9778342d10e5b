// `cmake --install` into a prefix of the test's own: everything a desktop
// needs to find and start the program lies where it looks, and the
// installed program runs from there.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

bool isExecutable(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

TEST(Install, APrefixHoldsTheProgramItsGuardianDesktopEntryIconAndManualPage) {
  TempDir prefix;
  ProgramRun install(QN_CMAKE, {"--install", QN_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_TRUE(install.started());
  ASSERT_EQ(install.waitForExit(), 0) << install.both();

  const std::string root = prefix.path();
  EXPECT_TRUE(isExecutable(root + "/bin/quennel")) << install.output();
  EXPECT_TRUE(isExecutable(root + "/libexec/quennel/bin/quennel-guardian")) << install.output();
  // The guardian lies beside the program, where the program looks for it.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::canonical(root + "/bin/quennel").parent_path(),
                                          root + "/libexec/quennel/bin"));
  for (const char* file : {"/libexec/quennel/apps/page-files", "/libexec/quennel/apps/quennel/styles.css",
                           "/libexec/quennel/apps/quennel/jquery-3.2.1.min.js",
                           "/libexec/quennel/apps/common/ui.js", "/share/applications/quennel.desktop",
                           "/share/icons/hicolor/scalable/apps/quennel.svg", "/share/man/man1/quennel.1"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root + file)) << file;
  }

  ProgramRun validate(QN_DESKTOP_FILE_VALIDATE, {root + "/share/applications/quennel.desktop"});
  ASSERT_TRUE(validate.started());
  EXPECT_EQ(validate.waitForExit(), 0) << validate.both();
  EXPECT_EQ(validate.output() + validate.errors(), "");

  // Started through the link on PATH, the installed program answers.
  ProgramRun version(root + "/bin/quennel", {"--version"});
  ASSERT_TRUE(version.started());
  EXPECT_EQ(version.waitForExit(), 0) << version.both();
  EXPECT_EQ(version.output(), "quennel 1.06\n");
}

}  // namespace
