/*
 * Opens an X window that takes the keyboard focus, records on a background thread the key text,
 * keycodes and button events that reach it, and paints images on request. open() builds the
 * connection, input method, window and input context in that order, waits for the map, sets the
 * focus and only then starts the thread running _run(). _run() drains pending events, refreshes
 * the keyboard map, lets the input method filter them and hands the rest to _handle(). _handle()
 * appends to the recorded vectors under m_mutex, bumps m_changes and notifies m_changed. Readers
 * copy those vectors under the same mutex, and waitFor() re-runs a predicate each time m_changes
 * moves, until a deadline. The destructor stops and joins the thread before it frees the input
 * context, the input method and the window.
 */
#include "support/x_test_window.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <clocale>
#include <cstring>

#include "common/log.h"

// Every failure returns an empty pointer, and the partly built object's destructor then releases
// what was already created. No thread is running yet at that point, because m_thread is set last.
std::unique_ptr<XTestWindow> XTestWindow::open(ORect rect, Kind kind) {
  std::unique_ptr<XTestWindow> self(new XTestWindow);
  self->m_display = OX11::openDisplay();
  Display* display = self->m_display.get();
  if (!display) {
    return {};
  }
  // Xlib fetches its copy of the keyboard map at the first key it
  // translates and only then asks to hear of changes, so a change made in
  // between never reaches it. A real client has translated keys long before
  // anything is typed into it; this window does so before it is handed out.
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  // The keysym returned is discarded; only the lookup matters. The lowest keycode the server
  // reports is used, so it is always in range.
  XkbKeycodeToKeysym(display, static_cast<KeyCode>(minKeycode), 0, 0);
  // Key presses are read as UTF-8 text through Xlib's own input method.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (!XSupportsLocale()) {
    OLOG_ERROR("Xlib does not support the C.UTF-8 locale");
    return {};
  }
  // "@im=none" selects Xlib's built-in input method, so no input method server has to be running.
  XSetLocaleModifiers("@im=none");
  self->m_im = XOpenIM(display, nullptr, nullptr, nullptr);
  if (!self->m_im) {
    OLOG_ERROR("Cannot open an X input method");
    return {};
  }

  int screen = DefaultScreen(display);
  // An empty rectangle becomes the whole screen: a 1920 by 1080 screen gives {0, 0, 1920, 1080}.
  if (rect.isEmpty()) {
    rect = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  }
  XSetWindowAttributes attributes{};
  // With override_redirect the window manager neither moves nor decorates an Unmanaged window.
  attributes.override_redirect = kind == Kind::Unmanaged ? True : False;
  attributes.background_pixel = WhitePixel(display, screen);
  // StructureNotifyMask is what lets the MapNotify wait below end, and _handle needs the key,
  // button and Expose events. MappingNotify reaches every client whatever its mask.
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          StructureNotifyMask | FocusChangeMask | ExposureMask;
  self->m_window = XCreateWindow(
      display, RootWindow(display, screen), rect.left, rect.top,
      static_cast<unsigned>(rect.getWidth()), static_cast<unsigned>(rect.getHeight()), 0,
      CopyFromParent, InputOutput, CopyFromParent,
      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  // With neither a preedit nor a status area, composed text comes out only through
  // Xutf8LookupString in _handle.
  self->m_ic = XCreateIC(self->m_im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                         XNClientWindow, self->m_window, XNFocusWindow, self->m_window, nullptr);
  if (!self->m_ic) {
    OLOG_ERROR("Cannot create an X input context");
    return {};
  }

  XMapRaised(display, self->m_window);
  XEvent event;
  // Other structure events, such as ConfigureNotify, are skipped until MapNotify arrives. The
  // focus is set only once the window is viewable, because XSetInputFocus on an unviewable window
  // is an X error.
  do {
    XWindowEvent(display, self->m_window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(display, self->m_window, RevertToPointerRoot, CurrentTime);
  XSetICFocus(self->m_ic);
  // The map and the focus are processed by the server before open returns, so keys typed at once
  // reach this window.
  XSync(display, False);

  // The thread holds a raw pointer; the destructor joins it before any member is destroyed.
  self->m_thread = std::thread([raw = self.get()] { raw->_run(); });
  return self;
}

XTestWindow::~XTestWindow() {
  // _run sees m_stop within one 10 ms poll. The thread must be joined first because it uses the
  // display and m_ic.
  m_stop = true;
  if (m_thread.joinable()) {
    m_thread.join();
  }
  // The input context goes before the input method it was created from.
  if (m_ic) {
    XDestroyIC(m_ic);
  }
  if (m_im) {
    XCloseIM(m_im);
  }
  if (m_window) {
    XDestroyWindow(m_display.get(), m_window);
    // The window is gone on the server before the destructor returns, so a following test does not
    // see it.
    XSync(m_display.get(), False);
  }
}

void XTestWindow::_run() {
  Display* display = m_display.get();
  // The poll waits on the X connection's socket, so a new event wakes the loop at once and m_stop
  // is checked at least every 10 ms.
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  while (!m_stop) {
    // XPending flushes output and reads what has arrived. Events already in Xlib's queue are
    // drained here, which poll alone would never report.
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      // As every real client does, the map is fetched again whenever it
      // changes. Xlib's own deferred refresh is not enough: it forgets a
      // change that arrives while it is still fetching an earlier one, and
      // the next key is then read with the old map.
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      }
      // Events the input method consumes, such as part of a compose sequence, are not recorded.
      if (XFilterEvent(&event, None)) {
        continue;
      }
      _handle(event);
    }
    poll(&connection, 1, 10);
  }
}

void XTestWindow::_handle(XEvent& event) {
  switch (event.type) {
    case KeyPress: {
      char buffer[64];
      KeySym keysym = NoSymbol;
      Status status = 0;
      // If the text does not fit in the 64 bytes, the status is XBufferOverflow and no text is
      // appended.
      int length = Xutf8LookupString(m_ic, &event.xkey, buffer, sizeof(buffer), &keysym, &status);
      std::lock_guard lock(m_mutex);
      // Every key press records its keycode, including one that gives no text, such as a modifier.
      m_keycodes.push_back(event.xkey.keycode);
      if (status == XLookupChars || status == XLookupBoth) {
        m_text.append(buffer, static_cast<std::size_t>(length));
      }
      break;
    }
    // Expose only repaints. It returns before m_changes is touched, so waiters are not woken for
    // it.
    case Expose: {
      std::lock_guard lock(m_mutex);
      _paintImages();
      return;
    }
    case ButtonPress:
    case ButtonRelease: {
      std::lock_guard lock(m_mutex);
      // Root coordinates compare directly with screen positions, whatever the window's offset.
      // m_buttons and m_buttonStates grow together, so one index names one event.
      m_buttons.push_back({static_cast<int>(event.xbutton.button), event.type == ButtonPress,
                           event.xbutton.x_root, event.xbutton.y_root});
      m_buttonStates.push_back(event.xbutton.state);
      break;
    }
    default:
      return;
  }
  {
    std::lock_guard lock(m_mutex);
    // m_changes rises once for each recorded key or button event; waitFor compares it with the
    // value it last saw.
    ++m_changes;
  }
  m_changed.notify_all();
}

void XTestWindow::showImage(const std::shared_ptr<OFrame>& image, OPoint at) {
  // Frame rows are bottom-up and the X image is top-down, so row y of the copy is frame row
  // height-1-y. With a height of 3, copy rows 0, 1 and 2 come from frame rows 2, 1 and 0.
  ShownImage shown{{}, image->getWidth(), image->getHeight(), at};
  image->readData([&](const uint8_t* data, uint32_t size) {
    shown.rows.resize(size);
    std::size_t rowBytes = static_cast<std::size_t>(shown.width) * 4;
    for (int y = 0; y < shown.height; ++y) {
      std::memcpy(shown.rows.data() + y * rowBytes, data + (shown.height - 1 - y) * rowBytes,
                  rowBytes);
    }
  });
  // The lock is held while painting, so an Expose repaint on the event thread never sees m_images
  // half changed.
  std::lock_guard lock(m_mutex);
  m_images.push_back(std::move(shown));
  _paintImages();
}

void XTestWindow::_paintImages() {
  Display* display = m_display.get();
  int screen = DefaultScreen(display);
  for (ShownImage& shown : m_images) {
    // XCreateImage wraps shown.rows without copying it. The 32-bit pad and the stride of width*4
    // match the layout that showImage built.
    XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 shown.rows.data(), static_cast<unsigned>(shown.width),
                                 static_cast<unsigned>(shown.height), 32, shown.width * 4);
    if (!image) {
      continue;
    }
    XPutImage(display, m_window, DefaultGC(display, screen), image, 0, 0, shown.at.x, shown.at.y,
              static_cast<unsigned>(shown.width), static_cast<unsigned>(shown.height));
    image->data = nullptr;  // ours, not Xlib's to free
    XDestroyImage(image);
  }
  // XSync returns once the server has handled every XPutImage.
  XSync(display, False);
}

std::string XTestWindow::text() const {
  // The accessors return copies taken under the lock, so the event thread cannot change them while
  // the caller reads.
  std::lock_guard lock(m_mutex);
  return m_text;
}

std::vector<unsigned> XTestWindow::keycodes() const {
  std::lock_guard lock(m_mutex);
  return m_keycodes;
}

std::vector<XTestWindow::Button> XTestWindow::buttons() const {
  std::lock_guard lock(m_mutex);
  return m_buttons;
}

std::vector<unsigned> XTestWindow::buttonStates() const {
  std::lock_guard lock(m_mutex);
  return m_buttonStates;
}

// m_changes and the shown images are kept, and nothing is notified.
void XTestWindow::clear() {
  std::lock_guard lock(m_mutex);
  m_text.clear();
  m_keycodes.clear();
  m_buttons.clear();
  m_buttonStates.clear();
}

bool XTestWindow::waitFor(const std::function<bool(const XTestWindow&)>& done,
                          std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(m_mutex);
  while (true) {
    // m_changes is read before the unlock so that nothing arriving during done is missed. If seen
    // is 3 and a key comes in meanwhile, m_changes is 4 at the check and done runs again without a
    // wait.
    uint64_t seen = m_changes;
    lock.unlock();
    // The predicate runs unlocked because the accessors it calls take the same mutex.
    bool finished = done(*this);
    lock.lock();
    if (finished) {
      return true;
    }
    // Something that arrived while `done` ran is looked at without waiting.
    if (m_changes == seen && !m_changed.wait_until(lock, deadline, [&] { return m_changes != seen; })) {
      lock.unlock();
      // On a timeout done is asked once more, and its answer is the result.
      return done(*this);
    }
  }
}

std::string XTestWindow::waitForText(const std::string& expected,
                                     std::chrono::milliseconds timeout) const {
  // waitFor's result is dropped; on a timeout the caller gets whatever text arrived.
  waitFor([&](const XTestWindow& window) { return window.text() == expected; }, timeout);
  return text();
}

// The window's origin is translated to root coordinates and extended by its size: origin (100, 50)
// and size 300 by 200 give {100, 50, 400, 250}. The result is empty when either call fails or when
// trap.sync() returns false.
ORect screenRectOf(Display* display, Window window) {
  OX11ErrorTrap trap(display);
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  Window child = 0;
  if (!XGetWindowAttributes(display, window, &attributes) ||
      !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    return {};
  }
  return trap.sync() ? ORect{x, y, x + attributes.width, y + attributes.height} : ORect{};
}
