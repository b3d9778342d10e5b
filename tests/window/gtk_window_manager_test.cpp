// The page window under a real window manager, which runs from the start
// as on a desktop (a test program of its own: GTK must not have shown a
// window before the window manager came).

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "main_loop.h"
#include "support/desktop_window_manager.h"
#include "support/gtk_session.h"
#include "support/x_test_window.h"
#include "web_interface/web_interface.h"
#include "window/window.h"
#include "window/window_frame.h"
#include "x11/x11.h"

namespace {

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  OX11ErrorTrap trap(display);
  bool read = XGetWindowAttributes(display, window, &attributes);
  return trap.sync() && read && attributes.map_state == IsViewable;
}

// Where the window `xid` is on the screen once it has stayed there a while:
// a window manager places a window in steps of its own. Read from the X
// server: GDK may still hold what it saw before the window manager came.
ORect settledRect(Display* display, Window xid) {
  ORect last = screenRectOf(display, xid);
  // A bound only against a window that never settles.
  for (int unchanged = 0, turns = 0; unchanged < 5 && turns < 400; ++turns) {
    g_usleep(50000);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ORect now = screenRectOf(display, xid);
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
  }
  return last;
}

bool isFramed(Display* display, Window xid) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, xid, &root, &parent, &children, &count)) {
    return false;
  }
  OX11Ptr<Window> owned(children);
  return parent != root;
}

// A capture tool hides the page window and shows it again after, when no
// compositing manager can make it transparent. A window manager takes a
// hidden window's frame away and places a window that is shown again anew
// unless it names its place, and a page window opened without a kept
// rectangle names none: it must come back where it was, however often a
// tool runs, not lower by the frame (or centred).
TEST(GtkWindowUnderAWindowManager, APageWindowHiddenByOpacityComesBackWhereItWas) {
  DesktopWindowManager manager;
  ASSERT_TRUE(manager.running()) << "scripts/setup installs openbox; no other window manager may hold the display";
  ASSERT_TRUE(startGtkForTests()) << "these tests need the display that scripts/test starts";
  OX11DisplayPtr x = OX11::openDisplay();
  Display* display = x.get();
  ASSERT_FALSE(OWindowFrame::hasCompositor());
  // As the page host opens it without a kept rectangle.
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(widget), OWebInterfaceSettings::kDefaultWidth,
                              OWebInterfaceSettings::kDefaultHeight);
  gtk_widget_show_all(widget);
  Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
  OWindow window(static_cast<int64_t>(xid));
  ASSERT_TRUE(pumpUntil([&] { return viewable(display, xid) && isFramed(display, xid); })) << "framed by the window manager";
  ORect before = settledRect(display, xid);

  for (int tool = 0; tool < 3; ++tool) {
    SCOPED_TRACE(testing::Message() << "tool " << tool);
    ASSERT_TRUE(OWindowFrame(window).setOpacity(0));
    ASSERT_TRUE(pumpUntil([&] { return !viewable(display, xid); }));
    ASSERT_TRUE(OWindowFrame(window).setOpacity(0xFF));
    ASSERT_TRUE(pumpUntil([&] { return viewable(display, xid); }));
    ASSERT_TRUE(pumpUntil([&] { return isFramed(display, xid); }));
    EXPECT_EQ(settledRect(display, xid), before);
  }
  gtk_widget_destroy(widget);
}

}  // namespace
