// Known folders from the XDG environment of a private home.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "sysinfo/sysinfo.h"

namespace {

// Documents and Downloads exist, Desktop is the home folder itself (the
// desktop's way of saying "none"), Videos is named but missing, Music is not
// named at all.
class UserDirsHome : public PrivateHome {
 public:
  void SetUp() override {
    // The base set-up runs first because configHome() and home() name its folders.
    PrivateHome::SetUp();
    writeFile(configHome() + "/user-dirs.dirs",
              "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
              "XDG_DOWNLOAD_DIR=\"$HOME/Down loads\"\n"
              "XDG_DESKTOP_DIR=\"$HOME/\"\n"
              "XDG_VIDEOS_DIR=\"$HOME/NoVideosHere\"\n");
    // Only these two folders are created. NoVideosHere is named in the file but stays absent.
    for (const char* folder : {"/Docs", "/Down loads"}) {
      std::filesystem::create_directories(home() + folder);
    }
  }
};

// As a global environment the home is set up once, before every test in the binary; the pointer
// exists only so that the registration runs at start-up.
[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new UserDirsHome);

TEST(KnownFolders, UserDirectoriesThatExist) {
  const std::string& home = PrivateHome::home();
  EXPECT_EQ(OSysInfo::getKnownFolderPath(OSysInfo::FolderDocuments), home + "/Docs");
  EXPECT_EQ(OSysInfo::getKnownFolderPath(OSysInfo::FolderDownloads), home + "/Down loads");
}

TEST(KnownFolders, MissingOnesAreEmptyAndLogged) {
  for (OSysInfo::KnownFolder id :
       {OSysInfo::FolderDesktop, OSysInfo::FolderLocalVideos, OSysInfo::FolderLocalMusic}) {
    // Each folder gets a fresh capture, so each can be held to exactly one logged line.
    LogCapture log;
    EXPECT_EQ(OSysInfo::getKnownFolderPath(id), "") << id;
    EXPECT_EQ(log.lines().size(), 1u) << id;
  }
}

TEST(KnownFolders, ObjectsFolderDoesNotExistHereAndIsNotReported) {
  LogCapture log;
  EXPECT_EQ(OSysInfo::getKnownFolderPath(OSysInfo::FolderObjects3D), "");
  EXPECT_TRUE(log.lines().empty());
}

TEST(KnownFolders, LocalAppDataFollowsTheEnvironment) {
  const std::string& home = PrivateHome::home();
  EXPECT_EQ(OSysInfo::getKnownFolderPath(OSysInfo::FolderLocalAppData), PrivateHome::dataHome());
  {
    ScopedVariable data("XDG_DATA_HOME", "/elsewhere/data");
    EXPECT_EQ(OSysInfo::getKnownFolderPath(OSysInfo::FolderLocalAppData), "/elsewhere/data");
  }
  {
    // This case and the unset one below both expect the default under the private home.
    ScopedVariable data("XDG_DATA_HOME", "relative/data");  // invalid, so ignored
    EXPECT_EQ(OSysInfo::getKnownFolderPath(OSysInfo::FolderLocalAppData), home + "/.local/share");
  }
  {
    ScopedVariable data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(OSysInfo::getKnownFolderPath(OSysInfo::FolderLocalAppData), home + "/.local/share");
  }
}

}  // namespace
