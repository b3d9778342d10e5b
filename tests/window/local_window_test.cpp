// Our own windows on the private display: where they show, their cursors,
// timers, mouse-leave messages, close messages and input, all delivered by
// GLib's main loop as the program's main thread runs it.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.h"
#include "support/framing_window_manager.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "window/input.h"
#include "window/local_window.h"
#include "window/x11_event_message.h"
#include "window_listener.h"
#include "x11/x11.h"

namespace {

// Far from every window the cases make.
constexpr OPointBase<int> kParking = {1270, 1010};

// Reports whether the server still has the window. Reading a destroyed window's attributes raises
// an X error, which goes to the trap, and the answer needs both trap.sync() and the read to report
// success.
bool windowExists(Display* display, Window window) {
  OX11ErrorTrap trap(display);
  XWindowAttributes attributes{};
  bool read = XGetWindowAttributes(display, window, &attributes);
  return trap.sync() && read;
}

// What the server shows of a window: whether it is mapped, whether it bypasses window managers,
// and its rectangle in root coordinates with right and bottom exclusive.
struct Placement {
  bool viewable = false;
  bool overrideRedirect = false;
  ORect rect;
};

Placement readPlacement(Display* display, Window window) {
  XWindowAttributes attributes{};
  Placement placement;
  // If the attributes cannot be read, a default Placement comes back: not viewable, with a default
  // rectangle.
  if (!XGetWindowAttributes(display, window, &attributes)) {
    return placement;
  }
  int x = 0, y = 0;
  Window child = 0;
  // Attribute x and y are relative to the parent, which for a framed window is the frame, so the
  // window's origin is translated into root coordinates instead.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  placement.viewable = attributes.map_state == IsViewable;
  placement.overrideRedirect = attributes.override_redirect;
  // Right and bottom are exclusive. For example, a 300 by 200 window at 100,120 gives {100, 120,
  // 400, 320}.
  placement.rect = {x, y, x + attributes.width, y + attributes.height};
  return placement;
}

std::string readProperty(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length argument counts 32-bit units, so 1 << 20 asks for the whole property. Any type is
  // accepted, and the format check below does the filtering.
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False,
                     AnyPropertyType, &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  // Only 8-bit properties come back as text. A missing property, or one of another format, gives
  // an empty string.
  if (!data || format != 8) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(data), count);
}

class LocalWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr) << "these tests need the display that scripts/test starts";
    // Each test starts with the pointer parked at kParking, so wherever an earlier test left the
    // pointer cannot put it inside a new window.
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, kParking.x, kParking.y));
    // Takes the markers that tell when everything sent before has arrived.
    m_witness = std::make_unique<OLocalWindow>(
        OLocalWindow::Props{{1200, 0, 1210, 10}, OLocalWindow::FlagPopup}, &m_witnessListener);
    ASSERT_NE(m_witness->getHandle(), 0);
  }

  Display* display() { return m_display.get(); }

  // Runs the loop until every event that the server generated before this
  // call has reached the windows' listeners.
  void drainEvents() {
    int seen = m_witnessListener.count(MessageTimer);
    Window witness = static_cast<Window>(m_witness->getHandle());
    // The marker is shaped as a timer event with id 0. With no event mask, XSendEvent delivers it
    // to the client that created the witness, behind every event the server generated for that
    // client earlier. So once the witness listener has counted it, those earlier events have been
    // dispatched too. XSync makes sure the server has the request before pumping starts.
    XEvent marker = OX11EventMessage::makeTimerEvent(display(), witness, 0);
    XSendEvent(display(), witness, False, NoEventMask, &marker);
    XSync(display(), False);
    ASSERT_TRUE(pumpUntil([&] { return m_witnessListener.count(MessageTimer) > seen; }));
  }

  OX11DisplayPtr m_display;
  RecordingListener m_witnessListener;
  std::unique_ptr<OLocalWindow> m_witness;
};

TEST_F(LocalWindowTest, PopupShowsAtItsRectangleAndOthersStayHidden) {
  struct Case {
    ORect rect;
    uint32_t flags;
    Placement expected;
  } cases[] = {
      {{100, 120, 400, 320}, OLocalWindow::FlagPopup, {true, true, {100, 120, 400, 320}}},
      {{0, 0, 1280, 1024}, OLocalWindow::FlagPopup, {true, true, {0, 0, 1280, 1024}}},
      {{200, 220, 500, 420}, 0, {false, false, {200, 220, 500, 420}}},
      // No extent: one pixel, as X windows need one.
      {{50, 60, 50, 60}, OLocalWindow::FlagPopup, {true, true, {50, 60, 51, 61}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rect " << c.rect.left << "," << c.rect.top << " flags "
                                    << c.flags);
    RecordingListener listener;
    OLocalWindow window({c.rect, c.flags}, &listener);
    ASSERT_NE(window.getHandle(), 0);
    // Created before anything else, from inside the constructor.
    ASSERT_FALSE(listener.messages.empty());
    EXPECT_EQ(listener.messages.front().type, MessageCreate);
    EXPECT_EQ(listener.messages.front().handle, window.getHandle());
    EXPECT_EQ(OLocalWindow::find(window.getHandle()), &window);

    // The server's view must match the object's. Popups get no frame, so getRect and
    // getClientScreenRect both equal the given rectangle. A window without FlagPopup is created
    // with that rectangle but is neither mapped nor override-redirect.
    Placement placement = readPlacement(display(), static_cast<Window>(window.getHandle()));
    EXPECT_EQ(placement.viewable, c.expected.viewable);
    EXPECT_EQ(placement.overrideRedirect, c.expected.overrideRedirect);
    EXPECT_EQ(placement.rect, c.expected.rect);
    EXPECT_EQ(window.getRect(), c.expected.rect);
    EXPECT_EQ(window.getClientScreenRect(), c.expected.rect);
  }
}

// Equality covers size, hot spot and every pixel, so two shapes compare equal only when the server
// shows identical images.
struct CursorImage {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<unsigned long> pixels;
  bool operator==(const CursorImage&) const = default;
};

CursorImage currentCursor(Display* display) {
  CursorImage image;
  OX11Ptr<XFixesCursorImage> cursor(XFixesGetCursorImage(display));
  // A failed query leaves an empty image, which the tests' pixel check rejects.
  if (!cursor) {
    return image;
  }
  image = {cursor->width, cursor->height, cursor->xhot, cursor->yhot, {}};
  // XFixes gives width times height pixels, one unsigned long each; a 16 by 16 cursor gives 256.
  image.pixels.assign(cursor->pixels, cursor->pixels + cursor->width * cursor->height);
  return image;
}

TEST_F(LocalWindowTest, CursorsByNameShowTheirShapes) {
  int eventBase = 0, errorBase = 0;
  ASSERT_TRUE(XFixesQueryExtension(display(), &eventBase, &errorBase));

  // The same shape on a window of our own shows what each name must give.
  Window reference = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 600, 100, 200,
                                         200, 0, 0, 0);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  // Override-redirect keeps any window manager from moving or framing the reference, so the point
  // 700,200 stays inside it.
  XChangeWindowAttributes(display(), reference, CWOverrideRedirect, &attributes);
  XMapRaised(display(), reference);
  XSync(display(), False);

  RecordingListener listener;
  OLocalWindow window({{100, 100, 300, 300}, OLocalWindow::FlagPopup}, &listener);
  ASSERT_NE(window.getHandle(), 0);

  struct Case {
    const char* name;
    unsigned shape;
  } cases[] = {
      {"crosshair", XC_crosshair},           {"pointer", XC_hand2},
      {"s-resize", XC_sb_v_double_arrow},    {"w-resize", XC_sb_h_double_arrow},
      {"default", XC_left_ptr},
  };
  CursorImage last;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cursor cursor = XCreateFontCursor(display(), c.shape);
    XDefineCursor(display(), reference, cursor);
    XSync(display(), False);
    // With the pointer over the reference window, the server shows the font cursor, which is the
    // image this name must reproduce.
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 700, 200));
    CursorImage expected = currentCursor(display());
    ASSERT_FALSE(expected.pixels.empty());

    // The point 200,200 lies inside our window (100..300), so the shape shown is the one setCursor
    // sets.
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 200, 200));
    ASSERT_TRUE(window.setCursor(c.name));
    EXPECT_EQ(currentCursor(display()), expected);
    XFreeCursor(display(), cursor);
    last = expected;
  }

  // A shape apart from the others: the names above did not all give one.
  Cursor watch = XCreateFontCursor(display(), XC_watch);
  XDefineCursor(display(), reference, watch);
  XSync(display(), False);
  // The watch shape differs from the default shape kept in last, so the image comparison used
  // below is able to detect a change.
  ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 700, 200));
  EXPECT_NE(currentCursor(display()), last);
  XFreeCursor(display(), watch);

  ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 200, 200));
  // Names are exact and case-sensitive: "Crosshair" fails where "crosshair" succeeded. Failing
  // calls return false and leave the default shape from the last case in place.
  for (const char* name : {"hand", "", "Crosshair", "wait"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(window.setCursor(name));
    EXPECT_EQ(currentCursor(display()), last) << "an unknown name keeps the shape";
  }
  EXPECT_FALSE(window.setCursor(nullptr));

  XDestroyWindow(display(), reference);
  XSync(display(), False);
}

TEST_F(LocalWindowTest, TimersTickUntilKilled) {
  RecordingListener listener;
  OLocalWindow a({{10, 10, 20, 20}, OLocalWindow::FlagPopup}, &listener);
  OLocalWindow b({{30, 10, 40, 20}, OLocalWindow::FlagPopup}, &listener);
  int64_t ha = a.getHandle(), hb = b.getHandle();
  // Timers are kept per window and id. Windows a and b share one listener, so their ticks are told
  // apart by handle.
  ASSERT_TRUE(a.setTimer(1, 20));
  // A second start of the same id replaces the first: one kill stops it.
  ASSERT_TRUE(a.setTimer(1, 15));
  ASSERT_TRUE(b.setTimer(7, 20));
  ASSERT_TRUE(pumpUntil([&] {
    return listener.count(MessageTimer, ha) >= 3 && listener.count(MessageTimer, hb) >= 3;
  }));

  a.killTimer(1);
  int stoppedAt = listener.count(MessageTimer, ha);
  int bBefore = listener.count(MessageTimer, hb);
  ASSERT_TRUE(pumpUntil([&] { return listener.count(MessageTimer, hb) >= bBefore + 10; }));
  // If the 20 ms start of id 1 had survived the restart, a would have kept ticking while b ticked
  // ten more times.
  EXPECT_EQ(listener.count(MessageTimer, ha), stoppedAt);

  // Killing what does not run is harmless.
  a.killTimer(1);
  a.killTimer(99);
}

TEST_F(LocalWindowTest, ASecondListenerReplacesTheFirst) {
  RecordingListener first, second;
  OLocalWindow window({{10, 10, 20, 20}, OLocalWindow::FlagPopup}, &first);
  ASSERT_TRUE(window.setTimer(1, 10));
  ASSERT_TRUE(pumpUntil([&] { return first.count(MessageTimer) >= 1; }));
  ASSERT_TRUE(window.setListener(&second));
  int firstHeard = first.count(MessageTimer);
  ASSERT_TRUE(pumpUntil([&] { return second.count(MessageTimer) >= 2; }));
  // After the switch only second hears ticks, so first's count, taken just after the switch, must
  // not grow.
  EXPECT_EQ(first.count(MessageTimer), firstHeard);
}

TEST_F(LocalWindowTest, ATimerMayEndItsOwnWindow) {
  // As a tool that shows itself for a while does: the third tick closes
  // the window, or deletes it, from inside the timer's own dispatch.
  for (bool deleteIt : {false, true}) {
    SCOPED_TRACE(deleteIt ? "deleted" : "closed");
    std::unique_ptr<OLocalWindow> window;
    int ticks = 0;
    RecordingListener listener([&](int64_t handle, const OMessage& message) {
      // Ticks of both timers count together, so the third may come from either id.
      if (message.getType() != MessageTimer || ++ticks != 3) {
        return false;
      }
      if (deleteIt) {
        // Resetting destroys the object from inside its own timer dispatch. The other branch kills
        // only timer 1 before closing, leaving timer 2 to go with the window.
        window.reset();
      } else {
        OLocalWindow::find(handle)->killTimer(1);
        OLocalWindow::find(handle)->close();
      }
      // The listener answers false for MessageClose, so the close is not refused and the window
      // goes.
      return true;
    });
    window = std::make_unique<OLocalWindow>(
        OLocalWindow::Props{{10, 30, 20, 40}, OLocalWindow::FlagPopup}, &listener);
    Window xid = static_cast<Window>(window->getHandle());
    ASSERT_TRUE(window->setTimer(1, 10));
    ASSERT_TRUE(window->setTimer(2, 10));
    // Done when the object is gone (the deleted case) or its handle is 0 (the closed case).
    ASSERT_TRUE(pumpUntil([&] { return !window || window->getHandle() == 0; }));
    EXPECT_EQ(listener.count(MessageClose), 1);
    if (window) {
      EXPECT_FALSE(window->setTimer(1, 10)) << "no window, no timer";
    }

    // Draining after the end shows that no further tick was dispatched for the dead window.
    drainEvents();
    EXPECT_EQ(listener.count(MessageTimer), 3) << "the other timer went with the window";
    EXPECT_FALSE(windowExists(display(), xid));
  }
}

TEST_F(LocalWindowTest, MouseLeaveComesOncePerExit) {
  RecordingListener listener;
  OLocalWindow window({{100, 100, 300, 300}, OLocalWindow::FlagPopup}, &listener);
  ASSERT_NE(window.getHandle(), 0);
  // Draining and then clearing starts the record empty, whatever creation queued for the listener.
  drainEvents();
  listener.messages.clear();

  // A grab by another client takes the pointer's events, not the pointer:
  // it is no exit.
  enum Action { Move, Grab, Ungrab };
  struct Step {
    Action action;
    OPointBase<int> p;
  };
  const Step path[] = {
      {Move, {50, 50}},    // outside: no leave without having been inside
      {Move, {150, 150}},  // in
      {Grab, {}},          // a grab while inside: no leave
      {Ungrab, {}},
      {Move, {200, 200}},  //
      {Move, {400, 400}},  // out: the first leave
      {Move, {450, 450}},  // still out
      {Move, {150, 150}},  // in again
      {Move, {10, 10}},    // out: the second leave
      {Move, {20, 20}},
  };
  Window root = DefaultRootWindow(display());
  for (const auto& step : path) {
    switch (step.action) {
      case Move:
        ASSERT_TRUE(OInput::sendInput(MessageMouseMove, step.p.x, step.p.y));
        break;
      case Grab:
        // The test's own connection grabs the pointer on the root. Under X, a grab sends the
        // window under the pointer a leave event in grab mode, and the ungrab sends an enter. The
        // expected sequence below counts neither as an exit.
        ASSERT_EQ(XGrabPointer(display(), root, False, PointerMotionMask, GrabModeAsync,
                               GrabModeAsync, None, None, CurrentTime),
                  GrabSuccess);
        XSync(display(), False);
        break;
      case Ungrab:
        XUngrabPointer(display(), CurrentTime);
        XSync(display(), False);
        break;
    }
  }
  drainEvents();

  // Only moves and leaves, with the moves of each stay folded into one.
  std::vector<int> seen;
  // Consecutive messages of one type fold into one entry, so any number of moves during one stay
  // appears once.
  for (const auto& m : listener.messages) {
    if ((m.type == MessageMouseMove || m.type == MessageMouseLeave) &&
        (seen.empty() || seen.back() != m.type)) {
      seen.push_back(m.type);
    }
  }
  std::vector<int> expected = {MessageMouseMove, MessageMouseLeave, MessageMouseMove,
                               MessageMouseLeave};
  EXPECT_EQ(seen, expected);
  // There are exactly two leaves, at 400,400 and at 10,10; the grab adds none.
  EXPECT_EQ(listener.count(MessageMouseLeave), 2);
}

TEST_F(LocalWindowTest, CloseMessagesReachTheListener) {
  enum How { WindowManager, CloseCall, Destructor };
  struct Case {
    How how;
    bool handled;
    bool stays;
  } cases[] = {
      {WindowManager, true, true},
      {WindowManager, false, false},
      {CloseCall, true, true},
      {CloseCall, false, false},
      // The window never outlives its object, whatever the listener says.
      {Destructor, true, false},
      {Destructor, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "how " << c.how << " handled " << c.handled);
    RecordingListener listener([&](int64_t, const OMessage& message) {
      // The listener refuses a close only when the case marks it handled; every other message goes
      // unhandled.
      return message.getType() == MessageClose && c.handled;
    });
    auto window = std::make_unique<OLocalWindow>(
        OLocalWindow::Props{{100, 100, 200, 200}, OLocalWindow::FlagPopup}, &listener);
    int64_t handle = window->getHandle();
    Window xid = static_cast<Window>(handle);
    ASSERT_NE(handle, 0);

    // A close request sent from outside arrives through the main loop and needs pumping. close()
    // and the destructor tell the listener before returning, which the count check right after the
    // switch relies on.
    switch (c.how) {
      case WindowManager: {
        XEvent request = OX11EventMessage::makeCloseEvent(display(), xid);
        XSendEvent(display(), xid, False, NoEventMask, &request);
        XSync(display(), False);
        ASSERT_TRUE(pumpUntil([&] { return listener.count(MessageClose) == 1; }));
        break;
      }
      case CloseCall:
        window->close();
        break;
      case Destructor:
        window.reset();
        break;
    }
    EXPECT_EQ(listener.count(MessageClose, handle), 1);

    // A refused close leaves the handle, the lookup and the X window as they were.
    if (c.stays) {
      EXPECT_EQ(window->getHandle(), handle);
      EXPECT_EQ(OLocalWindow::find(handle), window.get());
      drainEvents();
      EXPECT_TRUE(windowExists(display(), xid));
    } else {
      EXPECT_EQ(OLocalWindow::find(handle), nullptr);
      // Only a closed object remains here. Its handle is 0, and closing it again sends no further
      // MessageClose, as the count below shows.
      if (window) {
        EXPECT_EQ(window->getHandle(), 0);
        window->close();  // nothing left to close
      }
      // The X window's destruction may show up at the server later, so it is polled.
      ASSERT_TRUE(pumpUntil([&] { return !windowExists(display(), xid); }));
    }
    drainEvents();
    window.reset();
    // A window that stayed is asked once more as its object goes.
    EXPECT_EQ(listener.count(MessageClose, handle), c.stays ? 2 : 1);
    // No path delivers MessageDestroy to the listener.
    EXPECT_EQ(listener.count(MessageDestroy), 0);
  }
}

TEST_F(LocalWindowTest, BroughtToFrontItTakesTheKeys) {
  RecordingListener listener;
  OLocalWindow window({{300, 300, 500, 500}, OLocalWindow::FlagPopup}, &listener);
  ASSERT_TRUE(window.bringToFront());
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display(), &focus, &revert);
  // bringToFront must give the window the input focus, which is read back from the server.
  EXPECT_EQ(static_cast<int64_t>(focus), window.getHandle());

  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyEscape, 0));
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyEscape, 0));
  // The release is sent after the press, so once the release has arrived the press has been
  // delivered too.
  ASSERT_TRUE(pumpUntil([&] { return listener.has(MessageUp, KeyEscape); }));
  EXPECT_TRUE(listener.has(MessageDown, KeyEscape));
}

TEST_F(LocalWindowTest, RawInputReachesTheTargetWindow) {
  RecordingListener listener;
  OLocalWindow window({{10, 900, 60, 950}, OLocalWindow::FlagPopup}, &listener);
  // The window sits at 10,900..60,950, away from 640,400, and is never given the focus.
  ASSERT_TRUE(window.acceptInputEvents());
  // The window has neither the pointer nor the focus: what arrives is raw.
  ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 640, 400));
  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyF7, 0));
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyF7, 0));
  ASSERT_TRUE(pumpUntil([&] { return listener.has(MessageUp, KeyF7); }));
  EXPECT_TRUE(listener.has(MessageDown, KeyF7));
  bool moved = false;
  for (const auto& m : listener.messages) {
    // The raw move must carry the same screen position that was given to sendInput.
    moved = moved || (m.type == MessageMouseMove && m.hasPosition &&
                      m.position == OPointBase<int>{640, 400});
  }
  EXPECT_TRUE(moved);
}

TEST_F(LocalWindowTest, PlacementTitleAndIconOfAnXWindow) {
  RecordingListener listener;
  OLocalWindow window({{100, 100, 200, 200}, OLocalWindow::FlagPopup}, &listener);
  Window xid = static_cast<Window>(window.getHandle());

  ORect moved = {150, 160, 450, 360};
  // For a popup, the object and the server agree on the moved rectangle, with no frame added.
  ASSERT_TRUE(window.setRect(moved));
  EXPECT_EQ(window.getRect(), moved);
  EXPECT_EQ(readPlacement(display(), xid).rect, moved);

  // The title is UTF-8 and is stored byte for byte in the 8-bit _NET_WM_NAME property.
  window.setText("Velquor \xc3\xbc");
  EXPECT_EQ(readProperty(display(), xid, "_NET_WM_NAME"), "Velquor \xc3\xbc");

  TempDir dir;
  std::string png = dir / "icon.png";
  // The image is 16 by 16 RGBA pixels at 8 bits a channel; gdk_pixbuf_fill takes the colour as
  // 0xRRGGBBAA.
  OGObjectPtr<GdkPixbuf> pixels(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16));
  gdk_pixbuf_fill(pixels.get(), 0x3366CCFF);
  ASSERT_TRUE(gdk_pixbuf_save(pixels.get(), png.c_str(), "png", nullptr, nullptr));
  ASSERT_TRUE(window.setIcon(png.c_str()));
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display(), xid, XInternAtom(display(), "_NET_WM_ICON", False), 0, 1 << 20,
                     False, XA_CARDINAL, &type, &format, &count, &after, &data);
  OX11Ptr<unsigned char> owned(data);
  // The icon property holds width, height and then one value per pixel: 2 + 256 = 258 items.
  ASSERT_EQ(count, 2u + 16 * 16);
  auto* values = reinterpret_cast<unsigned long*>(data);
  // Width and height come first. The first pixel, checked below, must read 0xFF3366CC: the fill
  // 0x3366CCFF with alpha moved from the lowest byte to the highest.
  EXPECT_EQ(values[0], 16u);
  EXPECT_EQ(values[1], 16u);
  // Xlib hands 32-bit items out sign-extended in longs.
  EXPECT_EQ(values[2] & 0xFFFFFFFFu, 0xFF3366CCu);

  // Captures log output so the message for the missing file can be checked.
  LogCapture log;
  EXPECT_FALSE(window.setIcon((dir / "missing.png").c_str()));
  EXPECT_TRUE(log.contains("Cannot load the icon"));
  EXPECT_FALSE(window.setIcon(nullptr));
}

// A window of another program under a window manager: its rectangle holds
// the frame, its client rectangle does not, and placing it places the
// frame.
TEST_F(LocalWindowTest, AnotherProgramsWindowIsMeasuredWithItsFrame) {
  FramingWindowManager manager;
  ASSERT_TRUE(manager.running()) << "another window manager holds the display";
  // Lets the window manager handle requests and syncs, every 5 ms for up to 5 seconds, until done
  // holds. The result is ignored because the expectations after each call check the same condition
  // again.
  auto served = [&](const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < end;) {
      manager.serve();
      XSync(display(), False);
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  Window xid = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 100, 120, 300, 200, 0, 0, 0);
  XMapWindow(display(), xid);
  // OWindow wraps a window that this program did not create, identified by its X id.
  OWindow window(static_cast<int64_t>(xid));
  const int side = FramingWindowManager::kSide, top = FramingWindowManager::kTop;
  // The frame is expected at the requested position. With side s and top t, it spans 300 + 2s by
  // 200 + t + s from 100,120, and the client sits s in from the left and t down from the top.
  const ORect outer{100, 120, 100 + 300 + 2 * side, 120 + 200 + top + side};
  served([&] { return window.getRect() == outer; });
  EXPECT_EQ(window.getRect(), outer);
  EXPECT_EQ(window.getClientScreenRect(), (ORect{100 + side, 120 + top, 400 + side, 320 + top}));

  const ORect placed{50, 60, 450, 360};
  // setRect places the frame, not the client. For 50,60,450,360, the client becomes 50+s,60+t to
  // 450-s,360-s.
  ASSERT_TRUE(window.setRect(placed));
  served([&] { return window.getRect() == placed; });
  EXPECT_EQ(window.getRect(), placed);
  EXPECT_EQ(window.getClientScreenRect(), (ORect{50 + side, 60 + top, 450 - side, 360 - side}));
  XDestroyWindow(display(), xid);
  XSync(display(), False);
}

}  // namespace
