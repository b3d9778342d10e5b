#pragma once
// The program's working folder as it is installed: "bin" beside "apps",
// the page's files (a link to the repository's apps/). The program writes
// the page itself and links the files under "../apps" from its working
// folder, which this makes "<folder>/bin" while it lives.

#include <filesystem>
#include <string>

inline const std::string kSourceDir = QN_SOURCE_DIR;

class InstalledPage {
 public:
  explicit InstalledPage(const std::filesystem::path& folder) : m_oldFolder(std::filesystem::current_path()) {
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::create_directory_symlink(kSourceDir + "/apps", folder / "apps");
    std::filesystem::current_path(folder / "bin");
  }
  ~InstalledPage() { std::filesystem::current_path(m_oldFolder); }
  InstalledPage(const InstalledPage&) = delete;
  InstalledPage& operator=(const InstalledPage&) = delete;

 private:
  std::filesystem::path m_oldFolder;
};
