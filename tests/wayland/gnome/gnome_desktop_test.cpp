// GNOME's remote desktop and screen cast against a real mutter, headless,
// with a Wayland-native GTK window on it: what is typed arrives exactly,
// from the first key on; a text with a character the layout lacks is
// refused whole; the cast shows the window where the pointer finds it; and
// a client killed while it holds a key leaves nothing held.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "support/eventually.h"
#include "wayland/gnome/gnome_remote_desktop.h"
#include "wayland/gnome/headless_mutter.h"
#include "window/glib_ptr.h"

extern char** environ;

namespace {

using State = OGnomeRemoteDesktop::KeyState;

bool pumpUntil(const std::function<bool()>& done,
               std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  OGSourcePtr wake(g_timeout_source_new(20));
  g_source_set_callback(wake.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
                        nullptr);
  g_source_attach(wake.get(), nullptr);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return done();
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// A text field over an area painted in two colours (magenta above cyan),
// which tells where the window is on a captured frame and which way up the
// frame is.
class TestWindow {
 public:
  static constexpr int kAreaWidth = 320;
  static constexpr int kAreaHeight = 200;

  struct Press {
    int button = 0;
    double x = 0;
    double y = 0;
  };

  TestWindow() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m_entry = gtk_entry_new();
    m_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(m_area, kAreaWidth, kAreaHeight);
    gtk_widget_add_events(m_area, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK);
    g_signal_connect(m_area, "draw", G_CALLBACK(+[](GtkWidget* area, cairo_t* cr, gpointer self) {
                       int height = gtk_widget_get_allocated_height(area);
                       int width = gtk_widget_get_allocated_width(area);
                       cairo_set_source_rgb(cr, 1, 0, 1);
                       cairo_rectangle(cr, 0, 0, width, height / 2);
                       cairo_fill(cr);
                       cairo_set_source_rgb(cr, 0, 1, 1);
                       cairo_rectangle(cr, 0, height / 2, width, height - height / 2);
                       cairo_fill(cr);
                       static_cast<TestWindow*>(self)->m_drawn = true;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(m_area, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) {
                       static_cast<TestWindow*>(self)->m_presses.push_back(
                           {static_cast<int>(event->button), event->x, event->y});
                       return TRUE;
                     }),
                     this);
    g_signal_connect(m_area, "scroll-event", G_CALLBACK(onScroll), this);
    g_signal_connect(m_entry, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                       static_cast<TestWindow*>(self)->m_activations++;
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(column), m_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), m_area, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), column);
    gtk_widget_show_all(m_window);
    gtk_widget_grab_focus(m_entry);
  }
  ~TestWindow() { gtk_widget_destroy(m_window); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Once mutter has the window's first frame: it shows the window and gives
  // it the focus then.
  bool waitForShown() {
    if (!pumpUntil([this] { return m_drawn; })) {
      return false;
    }
    gdk_display_sync(gtk_widget_get_display(m_window));
    return true;
  }
  // GNOME gives a new window the keyboard focus, which reaches it once the
  // seat has a keyboard: on a headless desktop, that of a remote desktop
  // session.
  bool waitForFocus() {
    return pumpUntil([this] {
      return gtk_window_is_active(GTK_WINDOW(m_window)) && gtk_widget_has_focus(m_entry);
    });
  }
  bool waitForText(const std::string& text) {
    return pumpUntil([&] { return this->text() == text; });
  }
  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(m_entry)); }

  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    auto* window = static_cast<TestWindow*>(self);
    double dx = 0;
    double dy = 0;
    if (event->direction == GDK_SCROLL_UP) {
      window->m_scrolledUp++;
    } else if (event->direction == GDK_SCROLL_DOWN) {
      window->m_scrolledDown++;
    } else if (gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy) && dy != 0) {
      (dy < 0 ? window->m_scrolledUp : window->m_scrolledDown)++;
    }
    return TRUE;
  }

  GtkWidget* m_window = nullptr;
  GtkWidget* m_entry = nullptr;
  GtkWidget* m_area = nullptr;
  std::vector<Press> m_presses;
  int m_scrolledUp = 0;
  int m_scrolledDown = 0;
  int m_activations = 0;
  bool m_drawn = false;
};

// Where a colour shows on a frame, in screen rows and columns (top-down).
std::optional<ORectBase<int>> boundsOf(const std::shared_ptr<OFrame>& frame, uint8_t red,
                                       uint8_t green, uint8_t blue) {
  std::optional<ORectBase<int>> bounds;
  frame->readData([&](const uint8_t* data, uint32_t) {
    int width = frame->getWidth();
    int height = frame->getHeight();
    for (int row = 0; row < height; ++row) {
      const uint8_t* pixel = data + static_cast<std::size_t>(row) * width * 4;
      int screenRow = height - 1 - row;
      for (int x = 0; x < width; ++x, pixel += 4) {
        if (pixel[0] != blue || pixel[1] != green || pixel[2] != red || pixel[3] != 0xFF) {
          continue;
        }
        if (!bounds) {
          bounds = ORectBase<int>{x, screenRow, x + 1, screenRow + 1};
        }
        bounds->left = std::min(bounds->left, x);
        bounds->right = std::max(bounds->right, x + 1);
        bounds->top = std::min(bounds->top, screenRow);
        bounds->bottom = std::max(bounds->bottom, screenRow + 1);
      }
    }
  });
  return bounds;
}

class GnomeDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_mutter = new HeadlessMutter();
    if (!s_mutter->error().empty()) {
      return;
    }
    // The test process is GNOME's client as the program would be: its
    // windows on the compositor, its bus and PipeWire those of the desktop.
    setenv("GDK_BACKEND", "wayland", 1);
    setenv("WAYLAND_DISPLAY", s_mutter->waylandDisplay().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", s_mutter->busAddress().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", s_mutter->runtimeDir().c_str(), 1);
    s_gtk = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete s_mutter;
    s_mutter = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_mutter->error().empty()) << s_mutter->error() << "\n" << s_mutter->log();
    ASSERT_TRUE(s_gtk) << "GTK does not start on mutter's Wayland socket";
    m_window = std::make_unique<TestWindow>();
    ASSERT_TRUE(m_window->waitForShown()) << "the window was not drawn";
  }

  enum class Focus { Wait, DoNotWait };

  std::unique_ptr<OGnomeRemoteDesktop> startDesktop(Focus focus = Focus::Wait) {
    std::string error;
    auto desktop = OGnomeRemoteDesktop::start({}, &error);
    EXPECT_TRUE(desktop) << error << "\n" << s_mutter->log();
    if (desktop && focus == Focus::Wait) {
      EXPECT_TRUE(m_window->waitForFocus()) << "the window did not get the keyboard focus";
    }
    return desktop;
  }

  // The window's painted area on the screen, once a frame shows it.
  std::optional<ORectBase<int>> findArea(OGnomeRemoteDesktop& desktop) {
    std::optional<ORectBase<int>> magenta;
    pumpUntil([&] {
      auto frame = desktop.capture(nullptr, 100);
      magenta = frame ? boundsOf(frame, 0xFF, 0, 0xFF) : std::nullopt;
      return magenta && magenta->right - magenta->left >= TestWindow::kAreaWidth;
    });
    return magenta;
  }

  static HeadlessMutter* s_mutter;
  static bool s_gtk;
  std::unique_ptr<TestWindow> m_window;
};

HeadlessMutter* GnomeDesktopTest::s_mutter = nullptr;
bool GnomeDesktopTest::s_gtk = false;

// The session starts and types at once on a thread of its own, as a run
// does, while the window's process goes on with its own work.
TEST_F(GnomeDesktopTest, TypesWhatTheLayoutCarriesExactlyFromTheFirstKeyThenReturn) {
  std::string error;
  std::unique_ptr<OGnomeRemoteDesktop> desktop;
  char32_t refused = 0;
  // On this headless desktop the seat has no keyboard until the session's
  // own: the first key right after the start is the one that was lost.
  auto typed = std::async(std::launch::async, [&] {
    desktop = OGnomeRemoteDesktop::start({}, &error);
    return desktop && desktop->typeText(U"Hello, World! 123 ~_+{}|:\"<>?\n", &refused);
  });
  ASSERT_TRUE(pumpUntil([&] { return typed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  ASSERT_TRUE(typed.get()) << error;
  EXPECT_TRUE(m_window->waitForText("Hello, World! 123 ~_+{}|:\"<>?")) << m_window->text();
  EXPECT_TRUE(pumpUntil([&] { return m_window->m_activations == 1; })) << "Return was not pressed";
}

TEST_F(GnomeDesktopTest, TextWithACharacterTheLayoutLacksIsTypedWholeOrRefusedBeforeAnyKey) {
  auto desktop = startDesktop();
  ASSERT_TRUE(desktop);
  char32_t refused = 0;
  bool typed = desktop->typeText(U"café", &refused);
  if (typed) {
    EXPECT_TRUE(m_window->waitForText("café")) << m_window->text();
    return;
  }
  EXPECT_EQ(refused, U'é');
  // Nothing of the text came: a key typed after it is the first there.
  ASSERT_TRUE(desktop->typeCharacter(U'z'));
  EXPECT_TRUE(m_window->waitForText("z")) << m_window->text();
}

TEST_F(GnomeDesktopTest, FramesShowTheWindowUprightWithRowsBottomUp) {
  auto desktop = startDesktop();
  ASSERT_TRUE(desktop);
  ORectBase<int> screen = desktop->screenRect();
  EXPECT_EQ(screen.right - screen.left, 1280);
  EXPECT_EQ(screen.bottom - screen.top, 1024);
  auto magenta = findArea(*desktop);
  ASSERT_TRUE(magenta) << "no frame showed the window";
  auto frame = desktop->capture(nullptr);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->getWidth(), 1280);
  EXPECT_EQ(frame->getHeight(), 1024);
  auto cyan = boundsOf(frame, 0, 0xFF, 0xFF);
  ASSERT_TRUE(cyan);
  // Magenta is painted above cyan: so it shows on the screen.
  EXPECT_EQ(magenta->bottom, cyan->top);
  EXPECT_EQ(magenta->bottom - magenta->top, TestWindow::kAreaHeight / 2);

  // A rectangle of the screen: its last row in memory is its top row.
  ORectBase<int> part{magenta->left, magenta->bottom - 10, magenta->left + 20, magenta->bottom + 10};
  auto piece = desktop->capture(&part);
  ASSERT_TRUE(piece);
  ASSERT_EQ(piece->getWidth(), 20);
  ASSERT_EQ(piece->getHeight(), 20);
  auto inPiece = boundsOf(piece, 0xFF, 0, 0xFF);
  ASSERT_TRUE(inPiece);
  EXPECT_EQ(inPiece->top, 0);
  EXPECT_EQ(inPiece->bottom, 10);

  ORectBase<int> offScreen{1270, 1000, 1290, 1030};
  EXPECT_FALSE(desktop->capture(&offScreen, 0));
}

TEST_F(GnomeDesktopTest, PointerClicksAndScrollsWhereTheFrameShowsTheWindow) {
  auto desktop = startDesktop();
  ASSERT_TRUE(desktop);
  auto magenta = findArea(*desktop);
  ASSERT_TRUE(magenta) << "no frame showed the window";
  int x = magenta->left + 37;
  int y = magenta->top + 21;
  ASSERT_TRUE(desktop->moveTo(x, y));
  ASSERT_TRUE(desktop->button(OGnomeRemoteDesktop::Button::Right, State::Pressed));
  ASSERT_TRUE(desktop->button(OGnomeRemoteDesktop::Button::Right, State::Released));
  ASSERT_TRUE(pumpUntil([&] { return !m_window->m_presses.empty(); })) << "no press came";
  EXPECT_EQ(m_window->m_presses[0].button, 3);
  EXPECT_NEAR(m_window->m_presses[0].x, 37, 1);
  EXPECT_NEAR(m_window->m_presses[0].y, 21, 1);

  ASSERT_TRUE(desktop->moveBy(10, 5));
  ASSERT_TRUE(desktop->button(OGnomeRemoteDesktop::Button::Left, State::Pressed));
  ASSERT_TRUE(desktop->button(OGnomeRemoteDesktop::Button::Left, State::Released));
  ASSERT_TRUE(pumpUntil([&] { return m_window->m_presses.size() == 2; }));
  EXPECT_EQ(m_window->m_presses[1].button, 1);
  EXPECT_NEAR(m_window->m_presses[1].x, 47, 1);
  EXPECT_NEAR(m_window->m_presses[1].y, 26, 1);

  // Away from the user is up.
  ASSERT_TRUE(desktop->wheel(120, OGnomeRemoteDesktop::WheelAxis::Vertical));
  EXPECT_TRUE(pumpUntil([&] { return m_window->m_scrolledUp > 0; }));
  ASSERT_TRUE(desktop->wheel(-240, OGnomeRemoteDesktop::WheelAxis::Vertical));
  EXPECT_TRUE(pumpUntil([&] { return m_window->m_scrolledDown > 0; }));
}

// GNOME ends a session whose client is gone from the bus; the keys it held
// must not stay held for the next text.
TEST_F(GnomeDesktopTest, KeysHeldByAClientKilledWithSigkillAreLetGo) {
  // A desktop has a keyboard of its own, which keeps the clients' keyboards
  // while sessions come and go; a session stands in for it here.
  auto desktopKeyboard = startDesktop();
  ASSERT_TRUE(desktopKeyboard);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {QN_HOLD_SHIFT_HELPER, nullptr};
  pid_t helper = -1;
  ASSERT_EQ(posix_spawn(&helper, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string said;
  pumpUntil([&] {
    pollfd readable{out[0], POLLIN, 0};
    char buffer[64];
    if (poll(&readable, 1, 0) == 1) {
      ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) {
        return true;
      }
      said.append(buffer, static_cast<std::size_t>(got));
    }
    return said.find('\n') != std::string::npos;
  });
  close(out[0]);
  EXPECT_EQ(said, "held\n");
  // The x typed with Shift held shows that Shift was held.
  EXPECT_TRUE(m_window->waitForText("X")) << m_window->text();
  kill(helper, SIGKILL);
  waitpid(helper, nullptr, 0);

  auto desktop = startDesktop();
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(desktop->typeCharacter(U'x'));
  EXPECT_TRUE(m_window->waitForText("Xx")) << m_window->text();
}

}  // namespace

namespace {

// Without WirePlumber the cast's stream reaches no reader and no picture
// ever comes: the start says so rather than every capture failing later
// without a word.
TEST(GnomeDesktopWithoutSessionManager, StartSaysThatNoPicturesCome) {
  HeadlessMutter mutter(HeadlessMutter::SessionManager::Leave);
  ASSERT_TRUE(mutter.error().empty()) << mutter.error() << "\n" << mutter.log();
  OGnomeRemoteDesktop::Options options;
  options.busAddress = mutter.busAddress();
  options.waylandDisplay = mutter.waylandDisplay();
  options.timeoutMs = 3000;
  setenv("XDG_RUNTIME_DIR", mutter.runtimeDir().c_str(), 1);
  std::string error;
  EXPECT_FALSE(OGnomeRemoteDesktop::start(options, &error));
  EXPECT_NE(error.find("WirePlumber"), std::string::npos) << error;
}

}  // namespace
