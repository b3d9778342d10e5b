#pragma once
// The real program as a process of its own, a field of its document reached
// and typed into as a person does it with the keyboard, until the kept
// copies hold what was typed; then the program is ended as a test asks, and
// the next start (an editor of the test's own process, see NextStart) meets
// what it left. On the tests' display, or on an X server of a test's own.

#include "editor_driver.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Keys and the pointer of an X server through XTest, on a connection of the
// keyboard's own.
class ServerKeyboard {
 public:
  // `name` "": the tests' display.
  explicit ServerKeyboard(const std::string& name)
      : m_display(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {}
  ~ServerKeyboard() { close(); }
  ServerKeyboard(const ServerKeyboard&) = delete;
  ServerKeyboard& operator=(const ServerKeyboard&) = delete;

  Display* display() const { return m_display; }
  // Before the server is killed: the test's own connection must not see it
  // die.
  void close() {
    if (m_display) {
      XCloseDisplay(m_display);
      m_display = nullptr;
    }
  }
  void press(KeySym symbol) {
    KeyCode code = XKeysymToKeycode(m_display, symbol);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XSync(m_display, False);
  }
  // `symbol` with `modifier` held.
  void chord(KeySym modifier, KeySym symbol) {
    KeyCode held = XKeysymToKeycode(m_display, modifier);
    XTestFakeKeyEvent(m_display, held, True, CurrentTime);
    press(symbol);
    XTestFakeKeyEvent(m_display, held, False, CurrentTime);
    XSync(m_display, False);
  }
  // Each character on the key that carries it (printable ASCII, whose
  // keysyms are their codes), with Shift held where it is the key's second.
  void type(const std::string& text) {
    for (char c : text) {
      KeySym symbol = static_cast<unsigned char>(c);
      if (XkbKeycodeToKeysym(m_display, XKeysymToKeycode(m_display, symbol), 0, 0) == symbol) {
        press(symbol);
      } else {
        chord(XK_Shift_L, symbol);
      }
    }
  }
  void pointTo(int x, int y) {
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    XSync(m_display, False);
  }

 private:
  Display* m_display;
};

// From the middle of the window, in a document of a block and an echo:
// Down twice selects the echo, Enter goes to its first field (the kind of
// the message), Tab to the message's text, End to the end of its line.
inline const std::vector<KeySym> kToTheEchosMessage = {XK_Down, XK_Down, XK_Return, XK_Tab, XK_End};

class ProgramEditing {
  // This process's environment, with the program's display and sanitizer
  // options. A program that ends by itself is checked for leaks: GLib's
  // libraries need full stacks to match their suppressions
  // (scripts/lsan.supp).
  static std::vector<std::string> environment(const std::string& display) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env{std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":fast_unwind_on_malloc=0"};
    if (!display.empty()) {
      env.push_back("DISPLAY=" + display);
    }
    return env;
  }

 public:
  // On the X server `display` ("": the tests' display, where the window of
  // an editor before, which has the same title, is gone first).
  explicit ProgramEditing(const std::string& document, ProgramRun::Output output = ProgramRun::Output::File,
                          const std::string& display = "")
      : m_title(std::filesystem::path(document).filename().string() + " \u2014 Quennel"),
        m_earlierGone(!display.empty() || noWindowTitled(m_title)),
        m_program(QN_PROGRAM, {document}, environment(display), output),
        m_keyboard(display) {}

  ProgramRun& program() { return m_program; }
  ServerKeyboard& keyboard() { return m_keyboard; }

  // Points into the window once it names the document, and presses `keys`
  // one after the other; false (reported) when the window never names it.
  bool reach(const std::vector<KeySym>& keys = kToTheEchosMessage) {
    if (!m_keyboard.display()) {
      ADD_FAILURE() << "no keyboard: the X server does not answer";
      return false;
    }
    Window window = 0;
    if (!m_program.waitUntil([&] { return (window = topLevelTitled(m_keyboard.display(), m_title)) != 0; })) {
      ADD_FAILURE() << "the page did not name its window after the document\n" << m_program.both();
      return false;
    }
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    XGetWindowAttributes(m_keyboard.display(), window, &attributes);
    XTranslateCoordinates(m_keyboard.display(), window, DefaultRootWindow(m_keyboard.display()),
                          attributes.width / 2, attributes.height / 2, &x, &y, &child);
    m_keyboard.pointTo(x, y);
    for (KeySym key : keys) {
      m_keyboard.press(key);
    }
    return true;
  }

  // Types `text` and waits until the window marks the document unsaved;
  // false (reported) when it never does.
  bool type(const std::string& text) {
    m_keyboard.type(text);
    if (!m_program.waitUntil([&] { return topLevelTitled(m_keyboard.display(), "\u25CF " + m_title) != 0; })) {
      ADD_FAILURE() << "no unsaved mark after \"" << text << "\"" << (m_program.running() ? "" : " (the program ended)")
                    << "\n" << m_program.both();
      return false;
    }
    return true;
  }

  // Waits while the program runs until `kept` holds; false (reported as
  // `what` never kept) when it never does.
  bool waitUntilKept(const std::string& what, const std::function<bool()>& kept) {
    if (!m_program.waitUntil(kept)) {
      ADD_FAILURE() << what << " was never kept" << (m_program.running() ? "" : " (the program ended)") << "\n"
                    << m_program.both();
      return false;
    }
    return true;
  }

  // Types `text` and waits until the kept copies of `folder` hold the
  // message it makes.
  bool typeUntilKept(const std::string& text, const std::string& message,
                     const std::string& folder = recoveryFolder()) {
    if (!type(text)) {
      return false;
    }
    const std::string kept = nlohmann::json(message).dump();
    if (!m_program.waitUntil([&] { return filesIn(folder).find(kept) != std::string::npos; })) {
      ADD_FAILURE() << "\"" << message << "\" was never kept: " << filesIn(folder) << "\n" << m_program.both();
      return false;
    }
    return true;
  }

  // Sends `signal` to the program: killed by SIGKILL, it ends by no exit of
  // its own; any other ends it as an exit of 128 and the signal's number.
  void end(int signal) {
    m_program.signal(signal);
    if (signal == SIGKILL) {
      EXPECT_FALSE(m_program.waitForExit().has_value()) << "killed, not ended";
    } else {
      EXPECT_EQ(m_program.waitForExit(), 128 + signal) << m_program.both();
      // The toolkit's complaints are none of the person's business.
      EXPECT_EQ(m_program.errors().find("CRITICAL"), std::string::npos) << m_program.errors();
    }
  }

 private:
  // Waits (for a hang only) until no window has the title: the toolkit
  // takes the window of an editor of this process away as its main loop
  // runs.
  static bool noWindowTitled(const std::string& title) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (topLevelTitled(title) != 0) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "a window \"" << title << "\" stays";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string m_title;
  bool m_earlierGone;
  ProgramRun m_program;
  ServerKeyboard m_keyboard;
};
