// The application object over a real page window on the private display:
// the view modes move the window and remember where it was, and the close
// request of the window goes to the page until the page agrees.

#include "app_support.h"

#include <filesystem>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qn_appdata/appdata_folder.h"
#include "support/gtk_session.h"
#include "support/temp_dir.h"
#include "support/program_folders.h"
#include "window/window.h"
#include "x11/x11.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// Runs GLib's main context until `done` holds; the deadline only keeps a
// broken test from hanging.
template <class Condition>
bool pumpUntil(Condition done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class AppWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_gtk = startGtkForTests();
  }

  void SetUp() override {
    ASSERT_TRUE(s_gtk) << "these tests need the display that scripts/test starts";
    removeProgramFolders();
    m_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(m_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer destroyed) {
                       *static_cast<bool*>(destroyed) = true;
                     }),
                     &m_destroyed);
    gtk_window_move(GTK_WINDOW(m_widget), 100, 100);
    gtk_window_set_default_size(GTK_WINDOW(m_widget), 400, 300);
    gtk_widget_show_all(m_widget);
    m_handle = static_cast<int64_t>(gdk_x11_window_get_xid(gtk_widget_get_window(m_widget)));
    m_page = std::make_unique<ClosingPage>(m_handle);
    m_app = std::make_unique<OAppQuennel>(m_page.get());
    ASSERT_TRUE(pumpUntil([&] { return window().getRect() == ORect{100, 100, 500, 400}; }));
  }

  void TearDown() override {
    m_app.reset();
    if (!m_destroyed && m_widget) {
      gtk_widget_destroy(m_widget);
    }
  }

  OWindow window() const { return OWindow(m_handle); }
  void send(const std::vector<std::string>& args) { OAppQuennelTestAccess::send(*m_app, args); }
  OVariant& state() { return OAppQuennelTestAccess::state(*m_app); }
  std::string stored(const char* key) { return state().get(key).toJson(); }

  static inline bool s_gtk = false;
  GtkWidget* m_widget = nullptr;
  bool m_destroyed = false;
  int64_t m_handle = 0;
  std::unique_ptr<ClosingPage> m_page;
  std::unique_ptr<OAppQuennel> m_app;
};

// The desktop of the private display is 1280 x 1024.
TEST_F(AppWindow, ViewModesMoveTheWindowAndRememberWhereItWas) {
  send({"qn_quick_mode", "1"});
  EXPECT_TRUE(pumpUntil([&] { return window().getRect() == ORect{980, 0, 1280, 400}; })) << window().getRect().left;
  EXPECT_EQ(stored("full_view_pos"), "[100, 100, 500, 400]");

  // Back to the full view where it was; the quick view is remembered.
  send({"qn_quick_mode", "0"});
  EXPECT_TRUE(pumpUntil([&] { return window().getRect() == ORect{100, 100, 500, 400}; }));
  EXPECT_EQ(stored("quick_view_pos"), "[980, 0, 1280, 400]");

  // And to the quick view where it was left.
  send({"qn_quick_mode", "1"});
  EXPECT_TRUE(pumpUntil([&] { return window().getRect() == ORect{980, 0, 1280, 400}; }));
  EXPECT_EQ(m_page->statements(), std::vector<std::string>(3, "correctBlockPositions();"));
}

TEST_F(AppWindow, AFullViewStoredOffTheDesktopGivesHalfTheDesktop) {
  state().set("quick_view_enabled", true);
  OVariant offDesktop;
  offDesktop.assign("[5000, 5000, 5400, 5400]", OVariant::SourceJson);
  state().set("full_view_pos", offDesktop);
  send({"qn_quick_mode", "0"});
  EXPECT_TRUE(pumpUntil([&] { return window().getRect() == ORect{320, 256, 960, 768}; }));
  EXPECT_EQ(stored("quick_view_pos"), "[100, 100, 500, 400]");
  EXPECT_EQ(m_page->statements(), std::vector<std::string>{"correctBlockPositions();"});
}

TEST_F(AppWindow, TheCloseBoxAsksThePageAndItsAnswerClosesTheWindow) {
  ASSERT_TRUE(window().setListener(m_app.get()));
  send({"qn_app_ready"});
  gtk_window_close(GTK_WINDOW(m_widget));
  ASSERT_TRUE(pumpUntil([&] { return !m_page->statements().empty() &&
                                     m_page->statements().back() == "g_appCommands.onClose();"; }));
  EXPECT_FALSE(m_destroyed);

  window().setRect({40, 50, 640, 550});
  ASSERT_TRUE(pumpUntil([&] { return window().getRect() == ORect{40, 50, 640, 550}; }));
  send({"qn_close_win"});
  EXPECT_EQ(m_page->closeAllCalls(), 1);
  EXPECT_EQ(readFileOrMissing(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json")),
            R"({"full_view_pos": [40, 50, 640, 550], "show_intro": true})");
  // What the host does on closeAll; the window then lets its close through.
  gtk_window_close(GTK_WINDOW(m_widget));
  EXPECT_TRUE(pumpUntil([&] { return m_destroyed; }));
  window().setListener(nullptr);
}

}  // namespace
