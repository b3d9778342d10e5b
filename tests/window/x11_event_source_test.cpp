// The main-loop source of an X connection: events reach the handler in the
// order the server sent them, also when Xlib has already read them off the
// socket, so that a loop blocked in poll never sits on a queued event.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>
#include <vector>

#include "window/glib_ptr.h"
#include "window/x11_event_source.h"
#include "x11/x11.h"

namespace {

struct ContextDeleter {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

class X11EventSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr) << "these tests need the display that scripts/test starts";
    m_window = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(display(), m_window, PropertyChangeMask);
    XSync(display(), False);
    m_source = std::make_unique<OX11EventSource>(
        display(),
        [this](XEvent& event) {
          if (event.type == PropertyNotify) {
            m_atoms.push_back(event.xproperty.atom);
          }
        },
        m_context.get());
  }

  void TearDown() override {
    m_source.reset();
    if (m_display) {
      XDestroyWindow(display(), m_window);
    }
  }

  Display* display() { return m_display.get(); }

  // One blocking iteration of the private context at a time until `count`
  // events arrived. A guard fails the case rather than hang it when the
  // source sleeps on a queued event.
  bool iterateUntil(std::size_t count) {
    bool expired = false;
    OGSourcePtr guard(g_timeout_source_new_seconds(60));
    g_source_set_callback(
        guard.get(),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(guard.get(), m_context.get());
    while (m_atoms.size() < count && !expired) {
      g_main_context_iteration(m_context.get(), TRUE);
    }
    return m_atoms.size() >= count;
  }

  Atom atom(int i) {
    return XInternAtom(display(), ("_QN_TEST_" + std::to_string(i)).c_str(), False);
  }

  void changeProperty(Display* on, Atom name) {
    unsigned char value = 1;
    XChangeProperty(on, m_window, name, XA_INTEGER, 8, PropModeReplace, &value, 1);
  }

  OX11DisplayPtr m_display;
  std::unique_ptr<GMainContext, ContextDeleter> m_context{g_main_context_new()};
  Window m_window = 0;
  std::vector<Atom> m_atoms;
  std::unique_ptr<OX11EventSource> m_source;
};

TEST_F(X11EventSourceTest, EventsAlreadyQueuedByXlibAreHandled) {
  changeProperty(display(), atom(1));
  // The round trip reads the event off the socket into Xlib's queue.
  XSync(display(), False);
  ASSERT_EQ(XEventsQueued(display(), QueuedAlready), 1);
  ASSERT_TRUE(iterateUntil(1));
  EXPECT_EQ(m_atoms, std::vector<Atom>{atom(1)});
}

TEST_F(X11EventSourceTest, EventsFromTheServerWakeTheLoopInOrder) {
  std::vector<Atom> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back(atom(i));
  }
  XSync(display(), False);
  // Another client makes the changes while the loop waits.
  std::thread other([&] {
    OX11DisplayPtr connection = OX11::openDisplay();
    for (Atom name : expected) {
      changeProperty(connection.get(), name);
    }
    XSync(connection.get(), False);
  });
  bool arrived = iterateUntil(expected.size());
  other.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(m_atoms, expected);
}

}  // namespace
