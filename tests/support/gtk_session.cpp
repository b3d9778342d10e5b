/*
 * Starts GTK once per process: a function-local static runs the set-up on the first call, and
 * every later call returns that first result. gtkWindowOf looks up the GdkWindow for an X id and
 * returns the widget stored as its user data.
 */
#include "support/gtk_session.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "x11/x11.h"

bool startGtkForTests() {
  static const bool started = [] {
    // The accessibility bridge wants a session bus, which tests do not have.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    OX11::init();
    bool gtk = gtk_init_check(nullptr, nullptr);
    OX11::installErrorHandlers();
    return gtk;
  }();
  return started;
}

GtkWindow* gtkWindowOf(int64_t handle) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* window =
      display ? gdk_x11_window_lookup_for_display(display, static_cast<Window>(handle)) : nullptr;
  if (!window) {
    return nullptr;
  }
  gpointer widget = nullptr;
  gdk_window_get_user_data(window, &widget);
  // A GdkWindow that no widget owns has null user data.
  return widget ? GTK_WINDOW(widget) : nullptr;
}
