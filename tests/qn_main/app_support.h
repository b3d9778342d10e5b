#pragma once
// Shared by the application object's tests: a look inside it, and the
// messages a page window sends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "qn_appdata/appdata_folder.h"
#include "qn_main/app_quennel.h"
#include "qn_overlays/qn_desktop_overlay.h"
#include "qn_performer/qn_performer.h"
#include "web_interface/web_interface.h"
#include "window/message.h"

// The folders for kept copies in a private home: the usual one in the
// person's state folder, and the data folder that takes them when the
// usual one cannot.
inline std::string usualRecoveryFolder() { return OQNAppData::getRecoveryFolder(); }
inline std::string fallbackRecoveryFolder() { return OQNAppData::getAppDataPath("recovery"); }

// No copy can be kept: a file stands where either folder would go.
inline void noFolderTakesCopies() {
  for (const std::string& folder : {usualRecoveryFolder(), fallbackRecoveryFolder()}) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    FILE* file = std::fopen(folder.c_str(), "w");
    ASSERT_NE(file, nullptr) << folder;
    std::fputs("a file where the folder would go", file);
    std::fclose(file);
  }
}

class OAppQuennelTestAccess {
 public:
  // As the page host would deliver it.
  static void send(OAppQuennel& app, const std::vector<std::string>& args) { OAppQuennel::_onUiMessage(args, &app); }
  // The program's arguments, the program path first, as run would keep them.
  static void setArgs(OAppQuennel& app, std::vector<std::string> args) { app.m_args = std::move(args); }
  static OVariant& state(OAppQuennel& app) { return app._state(); }
  static OVariant& settings(OAppQuennel& app) { return app._settingsData(); }
  static OQNPerformer* performer(OAppQuennel& app) { return app.m_performer.get(); }
  static OQNDesktopOverlay* overlay(OAppQuennel& app) { return app.m_overlay.get(); }
  static bool isClosing(const OAppQuennel& app) { return app.m_isClosing; }
  static OQNAppData::InputManager& inputs(OAppQuennel& app) { return app.m_inputManager; }
};

// A message of the page window of one kind, with nothing else.
class KindMessage final : public OMessage {
 public:
  explicit KindMessage(int kind) : m_kind(kind) {}
  int getType() const override { return m_kind; }
  int getKey() const override { return 162; }
  bool getPosition(OPointBase<int>&) const override { return false; }
  bool getWheel(float&) const override { return false; }

 private:
  int m_kind;
};

// A page host that records the statements and counts the closes, over a
// page window that a test may give it.
class ClosingPage final : public OWebInterfaceBase {
 public:
  explicit ClosingPage(int64_t windowHandle = 0) : m_windowHandle(windowHandle) {}
  int run(const OWebInterfaceSettings*, const char*) override { return 0; }
  int64_t getWindowHandle() override { return m_windowHandle; }
  void exec(int mode, const char* code, const char* url) override {
    std::lock_guard lock(m_mutex);
    if (mode == ExecScript) {
      m_statements.emplace_back(code);
    } else if (mode == ExecLoadPage) {
      m_loads.push_back({code, url ? url : ""});
    }
  }
  void startDownload(const char*) override {}
  void closeAll() override { ++m_closeAllCalls; }
  bool isPageResponsive() override { return m_responsive; }
  void showPageStopped(const OPageStoppedNotice& notice) override { m_stoppedNotices.push_back(notice); }

  // As the page's process would be seen by the host.
  void setResponsive(bool responsive) { m_responsive = responsive; }

  std::vector<std::string> statements() const {
    std::lock_guard lock(m_mutex);
    return m_statements;
  }
  int closeAllCalls() const { return m_closeAllCalls.load(); }
  // What the person was told each time the page stopped for good.
  const std::vector<OPageStoppedNotice>& stoppedNotices() const { return m_stoppedNotices; }
  // Each page text loaded, with the path it was loaded under.
  struct Load {
    std::string page;
    std::string path;
  };
  std::vector<Load> loads() const {
    std::lock_guard lock(m_mutex);
    return m_loads;
  }

 private:
  const int64_t m_windowHandle;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_statements;
  std::vector<Load> m_loads;
  std::atomic<int> m_closeAllCalls{0};
  bool m_responsive = true;
  std::vector<OPageStoppedNotice> m_stoppedNotices;
};
