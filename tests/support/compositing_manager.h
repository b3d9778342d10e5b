#pragma once
// A compositing manager (xcompmgr, which scripts/setup installs) on the test
// display while the object lives. The constructor returns once it owns the
// compositing selection, the destructor once it has let go of it; running()
// is false when the program could not be started.

#include <X11/Xlib.h>
#include <sys/types.h>

class CompositingManager {
 public:
  explicit CompositingManager(Display* display);
  ~CompositingManager();
  CompositingManager(const CompositingManager&) = delete;
  CompositingManager& operator=(const CompositingManager&) = delete;

  bool running() const { return m_pid > 0; }

  // Whether any compositing manager owns the screen's selection.
  static bool ownsCompositing(Display* display);

 private:
  Display* m_display;
  pid_t m_pid = 0;
};
