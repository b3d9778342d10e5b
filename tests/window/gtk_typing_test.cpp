// Characters typed into a GTK text field: GTK translates key presses with a
// keyboard map of its own, which it reads again only when it gets to a
// press, so what it types can differ from what an Xlib client reads.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.h"
#include "support/gtk_session.h"
#include "support/typing.h"
#include "window/input.h"
#include "x11/x11.h"

namespace {

// A GTK window with one text field that has the keyboard focus.
class EntryWindow {
 public:
  EntryWindow() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 400, 80);
    m_entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(m_window), m_entry);
    gtk_widget_show_all(m_window);
    gtk_widget_grab_focus(m_entry);
  }
  ~EntryWindow() { gtk_widget_destroy(m_window); }
  EntryWindow(const EntryWindow&) = delete;
  EntryWindow& operator=(const EntryWindow&) = delete;

  // Without a window manager nobody gives the window the focus but us.
  bool focus() {
    if (!pumpUntil([this] { return gtk_widget_get_mapped(m_window); })) {
      return false;
    }
    GdkWindow* window = gtk_widget_get_window(m_window);
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToPointerRoot,
                   CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
    return pumpUntil([this] {
      return gtk_window_is_active(GTK_WINDOW(m_window)) && gtk_widget_has_focus(m_entry);
    });
  }

  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(m_entry)); }
  void clear() { gtk_entry_set_text(GTK_ENTRY(m_entry), ""); }

 private:
  GtkWidget* m_window = nullptr;
  GtkWidget* m_entry = nullptr;
};

class GtkTyping : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_gtk = startGtkForTests(); }

  void SetUp() override {
    ASSERT_TRUE(s_gtk) << "these tests need the display that scripts/test starts";
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr);
  }

  // Presses or releases each key; false when one was refused.
  static bool sendKeys(const std::vector<int>& codes, bool down) {
    bool sent = true;
    for (int code : codes) {
      sent = OInput::sendInput(down ? MessageDown : MessageUp, code, 0) && sent;
    }
    return sent;
  }

  static inline bool s_gtk = false;
  OX11DisplayPtr m_display;
};

TEST_F(GtkTyping, TheFieldGetsExactlyTheTypedText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> toggled;  // keys pressed and released before and after
    std::vector<int> held;     // keys held while typing
    // GTK gets to the key presses only after the whole text was typed, as a
    // busy application does: by then the keyboard map has changed under
    // every character that no key carries.
    bool busy;
  } cases[] = {
      {"plain", "Hello, World 42! (a+b)*c=[x]; \"q'~`_|\\/?<>", {}, {}, false},
      {"a character no key carries", "x\xE2\x98\xBAY \xE2\x98\xBA", {}, {}, false},
      {"caps lock", "aBc 1;: Z\xE2\x98\xBA", {KeyCapsLock}, {}, false},
      {"shift held", "aBc 1;: Z\xE2\x98\xBA", {}, {KeyLeftShift}, false},
      {"caps lock and shift", "aB 9(", {KeyCapsLock}, {KeyRightShift}, false},
      {"busy", "The Quick Brown Fox, 1984: jumps! ~ ok?", {}, {}, true},
      {"busy, characters no key carries", "\xE2\x98\xBA x \xE2\x82\xAC\xE2\x98\xBA", {}, {}, true},
      {"busy, caps lock and shift", "aBc 1;: Z\xE2\x98\xBA", {KeyCapsLock}, {KeyLeftShift}, true},
  };
  EntryWindow window;
  ASSERT_TRUE(window.focus());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.clear();
    std::atomic<bool> typed = false;
    bool sent = false;
    // On a thread of its own, as the macro runner types.
    std::thread typist([&] {
      sendKeys(c.toggled, true);
      sendKeys(c.toggled, false);
      unsigned lockedBefore = lockedModifiers(OX11::threadDisplay());
      sent = sendKeys(c.held, true);
      for (int packed : packedCharacters(c.text)) {
        sent = OInput::sendInput(MessageChar, packed, 0) && sent;
      }
      sent = sendKeys(c.held, false) && sent;
      EXPECT_EQ(lockedModifiers(OX11::threadDisplay()), lockedBefore);
      sendKeys(c.toggled, true);
      sendKeys(c.toggled, false);
      typed = true;
    });
    if (!c.busy) {
      pumpUntil([&] { return typed.load(); });
    }
    typist.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(pumpUntil([&] { return window.text() == c.text; }, std::chrono::seconds(5)));
    EXPECT_EQ(window.text(), c.text);
  }
  EXPECT_EQ(lockedModifiers(m_display.get()) & LockMask, 0u);
}

// A program that types and ends at once, while the field's application is
// too busy to get to the presses before the program is gone: the keys of
// the characters that no key carries stay bound until it gets to them, and
// the map is put back all the same by the time the program has ended.
TEST_F(GtkTyping, AFieldBusyWhileTheTypingProgramEndsGetsEveryCharacter) {
  EntryWindow window;
  ASSERT_TRUE(window.focus());
  const std::string text = "x\xE2\x98\xBA \xE2\x82\xAC";  // x, a smiling face, a space, a euro sign
  std::vector<KeySym> before = keyboardMap(m_display.get());
  int typed[2];
  ASSERT_EQ(::pipe2(typed, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, typed[1], STDOUT_FILENO);
  char path[] = QN_TYPE_AND_EXIT_HELPER;
  std::string argument = text;
  char* argv[] = {path, argument.data(), nullptr};
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, path, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(typed[1]);
  ASSERT_EQ(error, 0);
  // The end of its output: everything is typed, and the program ends.
  char byte = 0;
  while (::read(typed[0], &byte, 1) > 0) {
  }
  ::close(typed[0]);
  EXPECT_TRUE(pumpUntil([&] { return window.text() == text; }, std::chrono::seconds(30)));
  EXPECT_EQ(window.text(), text);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(keyboardMap(m_display.get()), before);
}

}  // namespace
