#include "support/gtk_session.h"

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
