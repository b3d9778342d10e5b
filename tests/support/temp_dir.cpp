/*
 * Scratch folders are created and removed here, and whole files are read and written for tests.
 * The private home is one global TempDir, which PrivateHome's SetUp creates and TearDown destroys.
 * Before SetUp and after TearDown, home() returns an empty string.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

std::unique_ptr<TempDir> g_home;

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qn_test_XXXXXX").string();
  // A failure is reported as a test failure and leaves m_path empty, and the destructor then skips
  // the removal.
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return;
  }
  m_path = made;
}

TempDir::~TempDir() {
  if (m_path.empty()) {
    return;
  }
  std::error_code error;
  // The error is captured rather than thrown, so a folder that cannot be removed is left behind
  // silently.
  std::filesystem::remove_all(m_path, error);
}

std::string readFileOrMissing(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    return "<missing>";
  }
  std::ostringstream text;
  // Streaming the whole buffer copies the file byte for byte, and binary mode keeps line ends as
  // they are.
  text << stream.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
  // On failure this fails the current test and returns from writeFile at once.
  ASSERT_TRUE(stream.good()) << path;
}

void PrivateHome::SetUp() {
  // If SetUp ran before, the earlier home folder is removed when the new one takes its place.
  g_home = std::make_unique<TempDir>();
  ::setenv("HOME", home().c_str(), 1);
  ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home() + "/.cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home() + "/.local/state").c_str(), 1);
  // Only the data and config folders are created here; the cache and state folders are left to
  // whatever writes to them.
  std::filesystem::create_directories(dataHome());
  std::filesystem::create_directories(configHome());
}

void PrivateHome::TearDown() { g_home.reset(); }

const std::string& PrivateHome::home() {
  static const std::string none;
  return g_home ? g_home->path() : none;
}
