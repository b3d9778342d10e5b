#pragma once

// Starts GTK on the display that scripts/test provides, the way the program
// does (Xlib threads first, our X error handlers after GTK's); true when GTK
// runs. Safe to call from every test suite's set-up.
bool startGtkForTests();
