#pragma once

#include <cstdint>

typedef struct _GtkWindow GtkWindow;

// Starts GTK on the display that scripts/test provides, the way the program
// does (Xlib threads first, our X error handlers after GTK's); true when GTK
// runs. Safe to call from every test suite's set-up.
bool startGtkForTests();

// The GTK window of this process behind an X window id (the page host's
// window handle, say); null when there is none.
GtkWindow* gtkWindowOf(int64_t handle);
