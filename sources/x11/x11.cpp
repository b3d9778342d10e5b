#include "x11/x11.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/console_output.h"
#include "common/log.h"
#include "process/command_groups.h"

// For XESetCloseDisplay; it defines min and max as macros, so it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// The connections that tell whether the server has hung up on us.
struct Connections {
  std::mutex mutex;
  // Guarded by mutex: our own connections,
  std::unordered_set<Display*> open;
  // and another library's (the toolkit's), each until it closes.
  std::unordered_set<Display*> watched;
};

// Never destroyed: the error handlers consult it on any thread, also while
// the program ends (OProgramEnd) and static objects are destroyed.
Connections& connections() {
  static Connections& instance = *new Connections;
  return instance;
}

bool isOurs(Display* display) {
  auto& all = connections();
  std::lock_guard lock(all.mutex);
  return all.open.count(display) != 0;
}

thread_local OX11ErrorTrap* t_innermostTrap = nullptr;

// Read by whichever thread an error reaches while another reinstalls them.
std::atomic<XErrorHandler> g_foreignErrorHandler = nullptr;

// A connection that breaks means the X server is gone (or threw us out):
// nothing the program shows or injects can work any more, so it says so
// once and ends with status 1. Whichever connection notices first says it;
// a thread whose connection breaks at the same time waits for the end
// rather than saying it again. _exit, not exit: other threads are still
// inside Xlib and the toolkit, which static destruction would pull away
// from under them; what the program printed is flushed first. The commands
// a macro waits for go too: nobody would wait for them any more.
constexpr auto kOutputLimit = std::chrono::milliseconds(200);

[[noreturn]] void endForLostDisplay(const char* name) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    OLOG_ERROR("The connection to the X display \"%s\" was lost", name ? name : "");
    OCommandGroups::endAll();
    // A console run's lines go out through writers of their own; a reader
    // that does not read may hold them, but not the end.
    OConsoleOutput::waitWritten(OConsoleOutput::Clock::now() + kOutputLimit);
    std::fflush(nullptr);
    _exit(1);
  }
  for (;;) {
    pause();
  }
}

[[noreturn]] void endForLostConnection(Display* display) { endForLostDisplay(DisplayString(display)); }

// The displays a connection was opened to. One that cannot be opened again
// has gone away: a thread that opens its first connection after the server
// died must not report that as a display that was never there.
struct ReachedDisplays {
  std::mutex mutex;
  std::unordered_set<std::string> names;
};

ReachedDisplays& reachedDisplays() {
  static ReachedDisplays instance;
  return instance;
}

void rememberReached(const std::string& name) {
  auto& reached = reachedDisplays();
  std::lock_guard lock(reached.mutex);
  reached.names.insert(name);
}

bool wasReached(const std::string& name) {
  auto& reached = reachedDisplays();
  std::lock_guard lock(reached.mutex);
  return reached.names.count(name) != 0;
}

// How long a connection of ours may take to show that the server hung it
// up: a server that dies closes the place where new clients connect and
// its clients' connections one after the other.
constexpr int kHangUpWaitMs = 100;

// Whether the server has hung up one of our connections or the toolkit's:
// then it has gone (or thrown us out), and not merely turned away one more
// client. Looks at the sockets alone, through duplicates, so neither Xlib
// nor a connection that its owner closes meanwhile is touched.
bool hasServerHungUpOnUs() {
  std::vector<pollfd> sockets;
  {
    auto& all = connections();
    std::lock_guard lock(all.mutex);
    for (const auto* set : {&all.open, &all.watched}) {
      for (Display* display : *set) {
        int copy = ::fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) {
          sockets.push_back({copy, POLLRDHUP, 0});
        }
      }
    }
  }
  bool hungUp = !sockets.empty() && ::poll(sockets.data(), sockets.size(), kHangUpWaitMs) > 0;
  for (const pollfd& socket : sockets) {
    ::close(socket.fd);
  }
  return hungUp;
}

#if QN_HAVE_IO_ERROR_EXIT_HANDLER
// Xlib calls the exit handler after the process-wide handler; should a
// toolkit's handler have taken that place again and returned, this one
// still ends the process with our line instead of Xlib's own.
void endAfterIoError(Display* display, void*) { endForLostConnection(display); }
#endif

void setExitHandler(Display* display) {
#if QN_HAVE_IO_ERROR_EXIT_HANDLER
  XSetIOErrorExitHandler(display, &endAfterIoError, nullptr);
#else
  (void)display;  // older Xlib: the process-wide handler is all there is
#endif
}

// Called by Xlib inside XCloseDisplay, while the socket is still open.
int stopWatching(Display* display, XExtCodes*) {
  auto& all = connections();
  std::lock_guard lock(all.mutex);
  all.watched.erase(display);
  return 0;
}

// Another library's connection joins the hang-up check until it closes;
// without a note of its closing, its socket could be another file by then.
void watchForHangUp(Display* display) {
  XExtCodes* codes = XAddExtension(display);
  if (!codes) {
    OLOG_ERROR("Cannot watch the X connection for its closing");
    return;
  }
  XESetCloseDisplay(display, codes->extension, &stopWatching);
  auto& all = connections();
  std::lock_guard lock(all.mutex);
  all.watched.insert(display);
}

// Whether each connection that announced XInput 2 through us can make its
// requests; an entry goes when its connection closes, so a new connection
// at the same address is announced afresh.
struct XInput2Announcements {
  std::mutex mutex;
  std::unordered_map<Display*, bool> usable;
};

XInput2Announcements& xinput2Announcements() {
  static XInput2Announcements instance;
  return instance;
}

int forgetXInput2Announcement(Display* display, XExtCodes*) {
  auto& all = xinput2Announcements();
  std::lock_guard lock(all.mutex);
  all.usable.erase(display);
  return 0;
}

// From XInput 2.1 on, raw events arrive also while another client grabs the
// device, as input that arrives in the background must; 2.2 is asked for.
bool announceXInput2Now(Display* display) {
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError)) {
    OLOG_ERROR("The X server has no XInput extension");
    return false;
  }
  OX11ErrorTrap trap(display);
  int major = 2, minor = 2;
  Status status = XIQueryVersion(display, &major, &minor);
  if (!trap.sync()) {
    // Refused because another library on the connection announced another
    // version first; that announcement serves all the same.
    return true;
  }
  if (status != Success || major < 2) {
    OLOG_ERROR("The X server has no XInput 2 (it offers %d.%d)", major, minor);
    return false;
  }
  return true;
}

// The main thread's connection is not closed as the program ends: closing
// waits on the server, and the end must not wait on one that does not
// answer. Other threads end while the program runs and close theirs.
Display* g_keptMainDisplay = nullptr;

struct ThreadDisplay {
  OX11DisplayPtr display;
  ~ThreadDisplay() {
    if (display && gettid() == getpid()) {
      g_keptMainDisplay = display.release();
    }
  }
};

thread_local ThreadDisplay t_display;

}  // namespace

// Reaches the traps' private fields from the C callbacks.
class OX11ErrorHandlers {
 public:
  static int onError(Display* display, XErrorEvent* error) {
    for (OX11ErrorTrap* trap = t_innermostTrap; trap; trap = trap->m_outer) {
      if (trap->m_display == display) {
        if (trap->m_errorCode == 0) {
          trap->m_errorCode = error->error_code;
        }
        return 0;
      }
    }
    XErrorHandler foreign = g_foreignErrorHandler.load();
    if (!isOurs(display) && foreign) {
      return foreign(display, error);
    }
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof(text));
    OLOG_ERROR("X error %d (%s) on request %d.%d, resource %#lx", error->error_code, text,
               error->request_code, error->minor_code, error->resourceid);
    return 0;
  }

  // Every connection's, the toolkit's included: Xlib's and the toolkit's
  // own handlers would print their message and exit on their own.
  static int onIoError(Display* display) { endForLostConnection(display); }
};

void OX11DisplayCloser::operator()(Display* display) const {
  if (!display) {
    return;
  }
  {
    auto& all = connections();
    std::lock_guard lock(all.mutex);
    all.open.erase(display);
  }
  XCloseDisplay(display);
}

void OX11::init() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    installErrorHandlers();
  });
}

void OX11::installErrorHandlers() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  XErrorHandler previous = XSetErrorHandler(&OX11ErrorHandlers::onError);
  if (previous != &OX11ErrorHandlers::onError) {
    g_foreignErrorHandler = previous;
  }
  XSetIOErrorHandler(&OX11ErrorHandlers::onIoError);
}

void OX11::endProcessWhenLost(Display* display) {
  if (!display) {
    return;
  }
  init();
  setExitHandler(display);
  // The toolkit reaches the display before any connection of ours: a
  // server that dies under its first window is gone, not never there.
  rememberReached(DisplayString(display));
  watchForHangUp(display);
}

OX11DisplayPtr OX11::openDisplay() {
  init();
  const char* variable = std::getenv("DISPLAY");
  std::string name = variable ? variable : "";
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    if (!wasReached(name)) {
      if (name.empty()) {
        OLOG_TELL("Cannot open the X display: DISPLAY is not set");
      } else {
        OLOG_TELL("Cannot open the X display \"%s\": it cannot be reached", name.c_str());
      }
      return {};
    }
    // Only the loss of a connection we have ends the program; a server that
    // merely turns one more client away fails this one operation.
    if (hasServerHungUpOnUs()) {
      endForLostDisplay(name.c_str());
    }
    OLOG_ERROR("Cannot open another connection to the X display \"%s\": the server turns it away (it may have "
               "as many clients as it takes)",
               name.c_str());
    return {};
  }
  rememberReached(name);
  setExitHandler(display);
  {
    auto& all = connections();
    std::lock_guard lock(all.mutex);
    all.open.insert(display);
  }
  return OX11DisplayPtr(display);
}

void OX11::noticeLoss(Display* display) {
  if (!display) {
    return;
  }
  pollfd entry{ConnectionNumber(display), POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0) {
    return;
  }
  // A closed connection reads as its end here, and Xlib hands that to the
  // lost-connection handler.
  while (XEventsQueued(display, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

Display* OX11::threadDisplay() {
  if (!t_display.display) {
    t_display.display = openDisplay();
  }
  return t_display.display.get();
}

bool OX11::serverTime(Display* display, uint32_t& milliseconds, int waitMs) {
  milliseconds = 0;
  if (!display) {
    return false;
  }
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  Window window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
  // A predefined atom: naming one of our own would wait for the server.
  XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(display);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool told = false;
  for (;;) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, PropertyNotify, &event)) {
      milliseconds = static_cast<uint32_t>(event.xproperty.time);
      told = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd entry{ConnectionNumber(display), POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
  }
  XDestroyWindow(display, window);
  XFlush(display);
  return told;
}

bool OX11::announceXInput2(Display* display) {
  if (!display) {
    return false;
  }
  init();
  auto& all = xinput2Announcements();
  // Held across the announcement so that two threads sharing a connection
  // announce it once.
  std::lock_guard lock(all.mutex);
  auto entry = all.usable.find(display);
  if (entry != all.usable.end()) {
    return entry->second;
  }
  XExtCodes* codes = XAddExtension(display);
  if (!codes) {
    OLOG_ERROR("Cannot watch the X connection for its closing");
    return announceXInput2Now(display);
  }
  XESetCloseDisplay(display, codes->extension, &forgetXInput2Announcement);
  bool usable = announceXInput2Now(display);
  all.usable[display] = usable;
  return usable;
}

OX11ErrorTrap::OX11ErrorTrap(Display* display) : m_display(display), m_outer(t_innermostTrap) {
  // Errors of requests sent before the trap are not ours to catch.
  XSync(display, False);
  t_innermostTrap = this;
}

OX11ErrorTrap::~OX11ErrorTrap() {
  XSync(m_display, False);
  t_innermostTrap = m_outer;
}

bool OX11ErrorTrap::sync() {
  XSync(m_display, False);
  return m_errorCode == 0;
}

bool OX11::isViewable(Display* display, Window window) {
  OX11ErrorTrap trap(display);
  XWindowAttributes attributes{};
  bool read = XGetWindowAttributes(display, window, &attributes);
  return trap.sync() && read && attributes.map_state == IsViewable;
}

std::vector<Window> OX11::windowsAt(Display* display, OPointBase<int> point) {
  std::vector<Window> windows;
  if (!display) {
    return windows;
  }
  // A window may go away while it is asked about.
  OX11ErrorTrap trap(display);
  Window root = DefaultRootWindow(display);
  Window window = root;
  for (;;) {
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, root, window, point.x, point.y, &x, &y, &child) || child == None) {
      break;
    }
    windows.push_back(child);
    window = child;
  }
  if (!trap.sync()) {
    windows.clear();
  }
  return windows;
}

pid_t OX11::processOfWindow(Display* display, Window window) {
  if (!display) {
    return 0;
  }
  OX11ErrorTrap trap(display);
  pid_t pid = 0;
  int eventBase = 0, errorBase = 0;
  if (XResQueryExtension(display, &eventBase, &errorBase)) {
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
      for (long i = 0; i < count && pid <= 0; ++i) {
        pid = XResGetClientPid(&ids[i]);
      }
      XResClientIdsDestroy(count, ids);
    }
    (void)trap.sync();
    return pid > 0 ? pid : 0;
  }
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, AnyPropertyType,
                         &type, &format, &items, &after, &data) == Success) {
    OX11Ptr<unsigned char> holder(data);
    if (data && format == 32 && items == 1) {
      pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
    }
  }
  (void)trap.sync();
  return pid > 0 ? pid : 0;
}

bool OX11::queryPointer(Display* display, OPointBase<int>& out) {
  out = {0, 0};
  if (!display) {
    return false;
  }
  Window root = None, child = None;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX,
                &windowY, &mask);
  // A failed request leaves the root unset; a pointer on another screen of
  // the display still has its place on that screen's root.
  if (root == None) {
    return false;
  }
  out = {rootX, rootY};
  return true;
}
