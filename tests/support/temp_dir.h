#pragma once
// Scratch folders for tests, and a private home so that no test reads or
// writes the real user's files.

#include <gtest/gtest.h>

#include <string>

// A new folder under the system's temporary folder; removed with everything
// in it when the holder goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // `relative` inside the folder.
  std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
};

// Test helpers for files: whole-file text, or "<missing>".
std::string readFileOrMissing(const std::string& path);
// Writes `text`, creating the missing folders of `path`.
void writeFile(const std::string& path, const std::string& text);

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME at a fresh
// temporary folder for the whole test program. Register it once per test
// program, before anything reads those variables:
//   static auto* const home = testing::AddGlobalTestEnvironment(new PrivateHome);
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static const std::string& home();
  static std::string dataHome() { return home() + "/.local/share"; }
  static std::string configHome() { return home() + "/.config"; }
  static std::string stateHome() { return home() + "/.local/state"; }
};
