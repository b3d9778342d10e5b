// The windows layer over a GTK window of this process, as the browser host
// makes it, and over the desktop: placement, title, icon, close requests
// the listener may refuse, and raw input while another client has the
// focus.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <thread>

#include "main_loop.h"
#include "support/gtk_session.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"
#include "web_interface/web_interface.h"
#include "window/input.h"
#include "window/window.h"
#include "window/window_frame.h"
#include "window/x11_event_message.h"
#include "window_listener.h"
#include "x11/x11.h"

namespace {

std::string readUtf8Property(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False,
                     AnyPropertyType, &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  return data && format == 8 ? std::string(reinterpret_cast<char*>(data), count) : "<none>";
}

// Only existence matters, so one unit is enough to ask for. Xlib reports type None when the
// property is absent, whatever its format or content.
bool hasProperty(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False,
                     AnyPropertyType, &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  return type != None;
}

// A top-level GTK window on the screen, as the browser host's.
class TestGtkWindow {
 public:
  // The rect is left, top, right, bottom, so the default is a 400 by 300 window at 100,100. The
  // xid is read after gtk_widget_show_all because only a realized widget has a GdkWindow to take
  // it from.
  explicit TestGtkWindow(ORect rect = {100, 100, 500, 400}, GtkWindow* parent = nullptr) {
    m_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(window(), rect.left, rect.top);
    gtk_window_set_default_size(window(), rect.getWidth(), rect.getHeight());
    if (parent) {
      gtk_window_set_transient_for(window(), parent);
    }
    // The unary plus turns the capture-less lambda into a plain function pointer for G_CALLBACK.
    // The flag lets the destructor skip destroying a widget that a close request has already
    // destroyed.
    g_signal_connect(m_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer destroyed) {
                       *static_cast<bool*>(destroyed) = true;
                     }),
                     &m_destroyed);
    gtk_widget_show_all(m_widget);
    m_xid = gdk_x11_window_get_xid(gtk_widget_get_window(m_widget));
  }
  ~TestGtkWindow() {
    if (!m_destroyed) {
      gtk_widget_destroy(m_widget);
    }
  }
  // The destroy handler holds a pointer to this object's flag, so a copy would both miss the
  // signal and destroy the widget a second time.
  TestGtkWindow(const TestGtkWindow&) = delete;
  TestGtkWindow& operator=(const TestGtkWindow&) = delete;

  GtkWindow* window() const { return GTK_WINDOW(m_widget); }
  Window xid() const { return m_xid; }
  // The xid as int64_t, the form that OWindow takes and that listeners report.
  int64_t handle() const { return static_cast<int64_t>(m_xid); }
  bool destroyed() const { return m_destroyed; }

 private:
  GtkWidget* m_widget = nullptr;
  Window m_xid = 0;
  bool m_destroyed = false;
};

class GtkWindowTest : public ::testing::Test {
 protected:
  // GTK is started once for the whole suite; each SetUp then fails its test with a message instead
  // of letting GTK calls run without a display.
  static void SetUpTestSuite() {
    s_gtk = startGtkForTests();
  }

  void SetUp() override {
    ASSERT_TRUE(s_gtk) << "these tests need the display that scripts/test starts";
    // A connection of the test's own, apart from GTK's, for reading what the server holds.
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr);
  }

  Display* display() { return m_display.get(); }

  // The window may already be destroyed, as in the close tests. The error trap turns a failed
  // request into false instead of an X error. Only a readable IsViewable state counts.
  bool viewable(Window window) {
    XWindowAttributes attributes{};
    OX11ErrorTrap trap(display());
    bool read = XGetWindowAttributes(display(), window, &attributes);
    return trap.sync() && read && attributes.map_state == IsViewable;
  }

  static inline bool s_gtk = false;
  OX11DisplayPtr m_display;
};

TEST_F(GtkWindowTest, PlacementRoundTrip) {
  TestGtkWindow page;
  // Waits until the window is mapped, so that the first rectangle read is of the placed window.
  ASSERT_TRUE(pumpUntil([&] { return viewable(page.xid()); }));
  OWindow window(page.handle());
  ASSERT_TRUE(pumpUntil([&] { return window.getRect() == ORect{100, 100, 500, 400}; }));

  const ORect rects[] = {
      {50, 60, 450, 360},
      {300, 200, 940, 680},
      {0, 0, 1280, 1024},
      {-100, -50, 300, 250},  // partly off the screen
  };
  // The last rectangle starts at -100,-50 and shows that negative origins round-trip unclamped.
  for (const auto& rect : rects) {
    SCOPED_TRACE(testing::Message() << rect.left << "," << rect.top << "," << rect.right << ","
                                    << rect.bottom);
    ASSERT_TRUE(window.setRect(rect));
    // pumpUntil only records a timeout here, so the next line reports the value actually read.
    EXPECT_TRUE(pumpUntil([&] { return window.getRect() == rect; }));
    EXPECT_EQ(window.getRect(), rect);
    // No window manager: no frame around the client area.
    EXPECT_EQ(window.getClientScreenRect(), rect);
    EXPECT_EQ(screenRectOf(display(), page.xid()), rect);
  }
}

// Without a window manager a window only becomes maximised while it is
// unmapped (GTK marks it so at once); the place it takes when shown again is
// the maximised one, and the rectangle read stays the normal one.
TEST_F(GtkWindowTest, AMaximisedWindowGivesItsNormalRectangle) {
  TestGtkWindow page;
  ASSERT_TRUE(pumpUntil([&] { return viewable(page.xid()); }));
  OWindow window(page.handle());
  // The call must succeed on a window of this process.
  ASSERT_TRUE(window.setListener(nullptr));
  const ORect normal{150, 120, 550, 420};
  ASSERT_TRUE(window.setRect(normal));
  ASSERT_TRUE(pumpUntil([&] { return window.getRect() == normal; }));

  gtk_widget_hide(GTK_WIDGET(page.window()));
  ASSERT_TRUE(pumpUntil([&] { return !viewable(page.xid()); }));
  gtk_window_maximize(page.window());
  ASSERT_TRUE(pumpUntil([&] {
    return (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(page.window()))) &
            GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }));
  // With the maximised state already set, this size is the one taken on showing: 150+1000 by
  // 120+900 gives {150,120,1150,1020}.
  gtk_window_resize(page.window(), 1000, 900);
  gtk_widget_show(GTK_WIDGET(page.window()));
  const ORect maximised{150, 120, 1150, 1020};
  ASSERT_TRUE(pumpUntil([&] { return screenRectOf(display(), page.xid()) == maximised; }));
  // Let GTK see the new size too.
  ASSERT_TRUE(pumpUntil([&] { return window.getClientScreenRect() == maximised; }));
  // Drains every pending GTK event, so getRect sees all configure events before the normal
  // rectangle is checked.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(window.getRect(), normal);

  gtk_widget_hide(GTK_WIDGET(page.window()));
  ASSERT_TRUE(pumpUntil([&] { return !viewable(page.xid()); }));
  gtk_window_unmaximize(page.window());
  ASSERT_TRUE(pumpUntil([&] {
    return (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(page.window()))) &
            GDK_WINDOW_STATE_MAXIMIZED) == 0;
  }));
  // With no window manager to restore it, the last size shown becomes the normal rectangle once
  // the window is unmaximised.
  EXPECT_EQ(window.getRect(), maximised) << "back in the normal state";
}

TEST_F(GtkWindowTest, TitleFromUtf8) {
  TestGtkWindow page;
  OWindow window(page.handle());
  // Cases in order: plain ASCII, multi-byte UTF-8 passed through unchanged, empty text and null
  // both giving an empty title, and an invalid 0xff byte replaced by U+FFFD (EF BF BD).
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Velquor Assistant", "Velquor Assistant"},
      {"Velquor \xe2\x80\x94 \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac", "Velquor \xe2\x80\x94 \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac"},
      {"", ""},
      {nullptr, ""},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    window.setText(c.text);
    EXPECT_STREQ(gtk_window_get_title(page.window()), c.shown);
    // GTK's title changes at once, but _NET_WM_NAME reaches the server asynchronously, so it is
    // polled.
    EXPECT_TRUE(pumpUntil([&] {
      return readUtf8Property(display(), page.xid(), "_NET_WM_NAME") == c.shown;
    }));
  }
}

TEST_F(GtkWindowTest, IconFromAFileOnTheWindowAndItsOwner) {
  TempDir dir;
  std::string png = dir / "icon.png";
  // A 32x32 RGBA pixbuf of one colour, saved as a real PNG. The text file tests content that is
  // not an image.
  OGObjectPtr<GdkPixbuf> pixels(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
  gdk_pixbuf_fill(pixels.get(), 0xCC3366FF);
  ASSERT_TRUE(gdk_pixbuf_save(pixels.get(), png.c_str(), "png", nullptr, nullptr));
  std::string text = dir / "icon.txt";
  writeFile(text, "not an image");

  TestGtkWindow owner;
  // page is transient for owner; setIcon is expected to set the icon on both.
  TestGtkWindow page({150, 150, 350, 300}, owner.window());
  OWindow window(page.handle());
  ASSERT_TRUE(window.setIcon(png.c_str()));
  EXPECT_NE(gtk_window_get_icon(page.window()), nullptr);
  EXPECT_NE(gtk_window_get_icon(owner.window()), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return hasProperty(display(), page.xid(), "_NET_WM_ICON"); }));

  TestGtkWindow other;
  OWindow otherWindow(other.handle());
  LogCapture log;
  // A missing file, a non-image and an empty path each fail and log a message naming that path.
  for (const std::string& path : {dir / "missing.png", text, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(otherWindow.setIcon(path.c_str()));
    EXPECT_TRUE(log.contains("Cannot load the icon " + path));
  }
  // A null path fails too, and the other window is left with no icon.
  EXPECT_FALSE(otherWindow.setIcon(nullptr));
  EXPECT_EQ(gtk_window_get_icon(other.window()), nullptr);
}

TEST_F(GtkWindowTest, CloseRequestRefusedThenAllowed) {
  enum How { WindowManager, GtkClose };
  // Both ways a close can be asked for must reach the listener and honour its answer.
  for (How how : {WindowManager, GtkClose}) {
    SCOPED_TRACE(how == WindowManager ? "window manager" : "gtk_window_close");
    TestGtkWindow page;
    ASSERT_TRUE(pumpUntil([&] { return viewable(page.xid()); }));
    bool allow = false;
    RecordingListener listener([&](int64_t, const OMessage&) { return allow; });
    OWindow window(page.handle());
    ASSERT_TRUE(window.setListener(&listener));

    auto request = [&] {
      if (how == GtkClose) {
        gtk_window_close(page.window());
        return;
      }
      // A client message sent from the test's own connection, as a window manager would send it.
      // XSync flushes it to the server before pumping starts.
      XEvent event = OX11EventMessage::makeCloseEvent(display(), page.xid());
      XSendEvent(display(), page.xid(), False, NoEventMask, &event);
      XSync(display(), False);
    };

    request();
    // The listener's first answer is false, so the widget survives the first request. Exactly one
    // message arrives, with the page's handle and no key.
    ASSERT_TRUE(pumpUntil([&] { return listener.count(MessageClose) == 1; }));
    EXPECT_FALSE(page.destroyed());
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(listener.messages[0].handle, page.handle());
    EXPECT_EQ(listener.messages[0].key, KeyUnknown);

    // The lambda reads allow by reference, so the second request is granted and destroys the
    // widget. That makes two close messages in all.
    allow = true;
    request();
    ASSERT_TRUE(pumpUntil([&] { return page.destroyed(); }));
    EXPECT_EQ(listener.count(MessageClose), 2);
  }
}

TEST_F(GtkWindowTest, WithoutAListenerCloseRequestsGoOn) {
  TestGtkWindow page;
  RecordingListener listener;  // would refuse
  OWindow window(page.handle());
  ASSERT_TRUE(window.setListener(&listener));
  // Clearing the listener detaches it, so the close proceeds although this listener would refuse,
  // and it records nothing.
  ASSERT_TRUE(window.setListener(nullptr));
  gtk_window_close(page.window());
  ASSERT_TRUE(pumpUntil([&] { return page.destroyed(); }));
  EXPECT_TRUE(listener.messages.empty());
}

TEST_F(GtkWindowTest, RawInputReachesTheListenerInTheBackground) {
  TestGtkWindow page;
  ASSERT_TRUE(pumpUntil([&] { return viewable(page.xid()); }));
  // Another client's window has the focus.
  auto focused = XTestWindow::open({700, 500, 900, 700});
  // The focus check proves the page is in the background, so what follows tests input that reaches
  // a window without the focus.
  ASSERT_NE(focused, nullptr);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display(), &focus, &revert);
  ASSERT_EQ(focus, focused->window());

  RecordingListener listener;
  OWindow window(page.handle());
  ASSERT_TRUE(window.setListener(&listener));
  // Raw input is turned on only after the listener is set.
  ASSERT_TRUE(window.acceptInputEvents());

  ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 640, 300));
  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyF7, 0));
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyF7, 0));
  // Waits for the release because it is sent last. The press and the move must have come before
  // it.
  ASSERT_TRUE(pumpUntil([&] { return listener.has(MessageUp, KeyF7); }));
  EXPECT_TRUE(listener.has(MessageDown, KeyF7));
  bool moved = false;
  for (const auto& m : listener.messages) {
    EXPECT_EQ(m.handle, page.handle());
    moved = moved || (m.type == MessageMouseMove && m.position == OPointBase<int>{640, 300});
  }
  EXPECT_TRUE(moved);
}

TEST_F(GtkWindowTest, DesktopAndFlippedPoints) {
  int width = DisplayWidth(display(), DefaultScreen(display()));
  int height = DisplayHeight(display(), DefaultScreen(display()));
  OWindow desktop;
  // A default-constructed OWindow stands for the root window. It covers the whole screen and
  // refuses a listener and placement.
  EXPECT_EQ(desktop.getHandle(), static_cast<int64_t>(DefaultRootWindow(display())));
  EXPECT_EQ(desktop.getRect(), (ORect{0, 0, width, height}));
  EXPECT_FALSE(desktop.setListener(nullptr));
  EXPECT_FALSE(desktop.setRect({0, 0, 10, 10}));

  // Flipping keeps x and maps y to height - y. For example {0,100} becomes {0,height-100}. Points
  // off the screen, such as {-20,2000}, are not clamped.
  struct Case {
    OPointBase<int> in, out;
  } cases[] = {
      {{10, 0}, {10, height}},
      {{5, height}, {5, 0}},
      {{0, 100}, {0, height - 100}},
      {{-20, 2000}, {-20, height - 2000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OWindow::getFlippedDesktopPoint(c.in), c.out) << c.in.x << "," << c.in.y;
  }
  // The capture and search threads ask too, each on its own connection.
  OPointBase<int> fromThread{};
  ORect clientFromThread;
  // The thread has no GTK and its own connection, yet gets the same flip and the whole screen as
  // the client rectangle.
  std::thread([&] {
    fromThread = OWindow::getFlippedDesktopPoint({10, 0});
    clientFromThread = OWindow().getClientScreenRect();
  }).join();
  EXPECT_EQ(fromThread, (OPointBase<int>{10, height}));
  EXPECT_EQ(clientFromThread, (ORect{0, 0, width, height}));
}

TEST_F(GtkWindowTest, NoWindowAndOtherClientsWindows) {
  // Zero, a negative value and a value beyond an X id all give an OWindow with handle 0, empty
  // rectangles and refusals. setText, which returns nothing, just has to return.
  for (int64_t value : {int64_t{0}, int64_t{-5}, int64_t{1} << 40}) {
    SCOPED_TRACE(value);
    OWindow none(value);
    RecordingListener listener;
    EXPECT_EQ(none.getHandle(), 0);
    EXPECT_EQ(none.getRect(), ORect{});
    EXPECT_EQ(none.getClientScreenRect(), ORect{});
    EXPECT_FALSE(none.setRect({0, 0, 10, 10}));
    EXPECT_FALSE(none.setListener(&listener));
    EXPECT_FALSE(none.acceptInputEvents());
    EXPECT_FALSE(none.setIcon("icon.png"));
    EXPECT_FALSE(none.bringToFront());
    none.setText("nothing to name");
  }

  // A window of another client: placement through Xlib, but no listener.
  Window foreign = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 30, 40, 120,
                                       80, 0, 0, 0);
  XSync(display(), False);
  OWindow window(static_cast<int64_t>(foreign));
  RecordingListener listener;
  EXPECT_FALSE(window.setListener(&listener));
  // Created at 30,40 with size 120x80, so its rectangle is {30,40,150,120}. Placement works for
  // another client's window, but a listener does not.
  EXPECT_EQ(window.getRect(), (ORect{30, 40, 150, 120}));
  XDestroyWindow(display(), foreign);
  XSync(display(), False);
  LogCapture log;
  // Once the window is destroyed, reading its rectangle gives an empty one and a log line.
  EXPECT_EQ(window.getRect(), ORect{}) << "a window that is gone has no rectangle";
  EXPECT_TRUE(log.contains("Cannot read the rectangle of window"));
}

// A host whose only real answer is the window handle given; the rest are no-ops. getLocalWindow,
// inherited from the base class, turns that handle into an OWindow.
class FakeHost : public OWebInterfaceBase {
 public:
  explicit FakeHost(int64_t handle) : m_handle(handle) {}
  int run(const OWebInterfaceSettings*, const char*) override { return 0; }
  int64_t getWindowHandle() override { return m_handle; }
  void exec(int, const char*, const char*) override {}
  void startDownload(const char*) override {}
  void closeAll() override {}

 private:
  int64_t m_handle;
};

TEST_F(GtkWindowTest, ThePageHostsWindowAsAWindowObject) {
  // A host with handle 0 gives a window with handle 0.
  FakeHost closed(0);
  EXPECT_EQ(closed.getLocalWindow().getHandle(), 0);

  TestGtkWindow page({120, 130, 520, 430});
  ASSERT_TRUE(pumpUntil([&] { return viewable(page.xid()); }));
  FakeHost open(page.handle());
  OWindow window = open.getLocalWindow();
  EXPECT_EQ(window.getHandle(), page.handle());
  // The page host's window reads back the rectangle the GTK window was created with.
  EXPECT_TRUE(pumpUntil([&] { return window.getRect() == ORect{120, 130, 520, 430}; }));
}

}  // namespace

namespace {

// Asks for one 32-bit CARDINAL. Xlib stores 32-bit items as longs in memory, hence the long read.
// Returns -1 when the property is absent or has another shape, so 0 means transparent.
long opacityOf(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), 0, 1,
                     False, XA_CARDINAL, &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  return data && format == 32 && count == 1 ? *reinterpret_cast<long*>(data) : -1;
}

// The page window is made fully transparent while a capture tool shows, and
// opaque again after. With no compositing manager to blend it (none runs
// here), it is hidden and shown, and GTK still counts it as shown.
TEST_F(GtkWindowTest, PageWindowOpacityWithoutACompositorHidesAndShows) {
  TestGtkWindow page;
  ASSERT_TRUE(pumpUntil([&] { return viewable(page.xid()); }));
  // The test relies on the path without a compositing manager, so it stops here if one runs.
  ASSERT_FALSE(OWindowFrame::hasCompositor());

  // Each OWindowFrame is a temporary over the same handle.
  ASSERT_TRUE(OWindowFrame(page.handle()).setOpacity(0));
  EXPECT_TRUE(pumpUntil([&] { return !viewable(page.xid()); }));
  // What a compositing manager would read.
  EXPECT_TRUE(pumpUntil([&] { return opacityOf(display(), page.xid()) == 0; }));

  // Translucent but not transparent shows it again, opaque.
  ASSERT_TRUE(OWindowFrame(page.handle()).setOpacity(0x80));
  EXPECT_TRUE(pumpUntil([&] { return viewable(page.xid()); }));
  ASSERT_TRUE(OWindowFrame(page.handle()).setOpacity(0xFF));
  // The window is already viewable from the step before, so there is nothing to wait for. GTK
  // still counts it as visible and fully opaque.
  EXPECT_TRUE(viewable(page.xid()));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(page.window())));
  EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(GTK_WIDGET(page.window())), 1.0);
}

}  // namespace
