#pragma once
// Drives the editor page with the real program behind it on the private
// display, as a person would: each step acts (XTest clicks, drags, keys)
// and then waits until a page expression holds.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <glib.h>
#include <gtk/gtk.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../qn_main/app_support.h"
#include "installed_page.h"
#include "qn_appdata/appdata_folder.h"
#include "support/gtk_session.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/web_process.h"
#include "support/x_test_window.h"
#include "support/program_folders.h"
#include "web_interface/web_interface_webkit.h"
#include "window/input.h"
#include "window/key_codes.h"
#include "x11/x11.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

// How long one step may wait for what it observes before the page is
// closed and the step is reported: only a step that never comes runs into
// it, and a loaded machine with the sanitizers may take many seconds over
// a page load.
inline constexpr std::chrono::minutes kStepPatience{4};
// The page window on the left, the window that receives the macro's typing
// on the right of the 1280 x 1024 screen.
inline const ORectBase<int> kPageRect{0, 0, 1000, 760};
inline const ORect kTargetRect{1040, 100, 1260, 400};

inline void click(int x, int y, int times = 1) {
  OInput::sendInput(MessageMouseMove, x, y);
  for (int i = 0; i < times; ++i) {
    OInput::sendInput(MessageDown, KeyLeftMouseButton, 0);
    OInput::sendInput(MessageUp, KeyLeftMouseButton, 0);
  }
}

inline void press(std::initializer_list<OKeyCode> keys) {
  for (OKeyCode key : keys) {
    OInput::sendInput(MessageDown, key, 0);
  }
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    OInput::sendInput(MessageUp, *key, 0);
  }
}

// Types on the keys of a US keyboard, as a person would: a toolkit reads
// the keys it knows, not characters bound to spare keys for a moment.
inline void typeText(const std::string& text) {
  const std::string shifted = "~!@#$%^&*()_+{}|:\"<>?";
  const std::string plain = "`1234567890-=[]\\;',./";
  for (char c : text) {
    bool shift = std::isupper(static_cast<unsigned char>(c)) || shifted.find(c) != std::string::npos;
    char base = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                : shifted.find(c) != std::string::npos ? plain[shifted.find(c)]
                                                        : c;
    // From the top: the main keys come after the keypad's.
    int key = KeyUnknown;
    for (int code = KeyUnknown - 1; code >= 0 && key == KeyUnknown; --code) {
      if (OInput::keyToChar(code) == base) {
        key = code;
      }
    }
    ASSERT_NE(key, KeyUnknown) << c;
    if (shift) {
      OInput::sendInput(MessageDown, KeyLeftShift, 0);
    }
    OInput::sendInput(MessageDown, key, 0);
    OInput::sendInput(MessageUp, key, 0);
    if (shift) {
      OInput::sendInput(MessageUp, KeyLeftShift, 0);
    }
  }
}

// One thing the person does, then what the page must show before the next.
struct Step {
  std::string name;
  // A jQuery selector whose element is found first; `act` gets its point on
  // the screen (`below` moves the point down from the element's middle).
  std::string locate;
  double below = 0;
  std::function<void(int x, int y)> act;
  // A page expression that is true once the step has taken effect.
  std::string until;
  // What the screen must show as well: the page's state can be ahead of
  // what the web process has painted.
  std::function<bool()> seen = nullptr;
  // A click's second part: once `act` has put the pointer on the element,
  // `press` runs when `ready` holds for the page's window (see clickOn).
  std::function<bool(Window page)> ready = nullptr;
  std::function<void()> press = nullptr;
};

// Whether the page's window is what lies on top at a point of the screen,
// with nothing over it: no tooltip, no window of another program.
inline bool pageIsOnTopAt(Window page, OPointBase<int> point) {
  OX11DisplayPtr display = OX11::openDisplay();
  std::vector<Window> windows = OX11::windowsAt(display.get(), point);
  // Under a window manager the page's window lies in the manager's frame.
  return (!windows.empty() && windows[0] == page) || (windows.size() > 1 && windows[1] == page);
}

inline std::string jsString(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "'";
}

// The answer comes back with `question`, the number it was asked under.
inline std::string postFromPage(const std::string& name, const std::string& expression, unsigned question) {
  return "window.webkit.messageHandlers.user_action.postMessage([" + jsString(name) +
         ", String((function () { try { return " + expression + "; } catch (e) { return 'error: ' + e; } })()), '" +
         std::to_string(question) + "']);";
}

class EditorPage : public testing::Test {
 protected:
  void SetUp() override {
    removeProgramFolders();
    m_document = m_dir / "macro.qnsc";
  }

  // Runs the editor with the steps; the first step that does not finish is
  // reported.
  void drive(std::vector<Step> steps) {
    m_steps = std::move(steps);
    m_stepStarted = std::chrono::steady_clock::now();
    OAppQuennelTestAccess::state(m_app).set("show_intro", false);
    OWebInterfaceSettings settings;
    settings.messageCallback = &EditorPage::onMessage;
    settings.messageContext = this;
    settings.windowRect = m_windowRect;
    guint watchdog = g_timeout_add(
        1000,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<EditorPage*>(data);
          if (!self->m_timedOut && std::chrono::steady_clock::now() - self->m_stepStarted > kStepPatience) {
            self->m_timedOut = true;
            self->m_host.closeAll();
          }
          return G_SOURCE_CONTINUE;
        },
        this);
    guint poll = g_timeout_add(
        60,
        [](gpointer self) -> gboolean {
          static_cast<EditorPage*>(self)->poll();
          return G_SOURCE_CONTINUE;
        },
        this);
    m_host.run(&settings, nullptr);
    g_source_remove(poll);
    g_source_remove(watchdog);
    EXPECT_FALSE(m_timedOut) << "stopped at step " << m_at << " ("
                             << (m_at < m_steps.size() ? m_steps[m_at].name : "end") << "), last answer "
                             << m_lastAnswer;
    // A window that closes before the steps are done ends the run early:
    // only a test that closes it on purpose may leave a step behind.
    EXPECT_TRUE(m_timedOut || m_done || m_closeWhenPageEnds || m_closeWhenPageStops)
        << "the window closed at step " << m_at << " ("
        << (m_at < m_steps.size() ? m_steps[m_at].name : "end") << ")";
  }

  // The page's messages go to the application as the host hands them; the
  // test's own questions come back as "test_...".
  static void onMessage(const std::vector<std::string>& args, void* context) {
    auto* self = static_cast<EditorPage*>(context);
    if (args.empty()) {
      return;
    }
    if (args[0] == "test_locate" || args[0] == "test_until") {
      // Only the question asked last is answered: a page loaded again may
      // still answer what was asked of the one before, and then twice.
      if (args.size() > 2 && args[2] == std::to_string(self->m_question)) {
        self->onAnswer(args[0], args[1]);
      }
      return;
    }
    if (args[0] == "qn_app_ready") {
      self->m_ready = true;
      // A page loaded again may never answer what the one before was asked:
      // the question is asked again, and a late answer to the old one is
      // dropped.
      self->m_waiting = false;
    }
    OAppQuennelTestAccess::send(self->m_app, args);
    if (args[0] != "_page_ended_") {
      return;
    }
    self->m_pageEnds.push_back(args.size() > 1 ? args[1] : "");
    if (self->m_closeWhenPageEnds || (self->m_closeWhenPageStops && self->m_pageEnds.back() == "stop")) {
      // As the person would, while nothing answers in the window.
      g_timeout_add(
          self->m_closeAfterPageEndsMs,
          [](gpointer data) -> gboolean {
            auto* page = static_cast<EditorPage*>(data);
            if (GtkWindow* window = gtkWindowOf(page->m_host.getWindowHandle())) {
              gtk_window_close(window);
            }
            return G_SOURCE_REMOVE;
          },
          self);
    }
  }

  void poll() {
    if (!m_ready || m_waiting || m_done) {
      return;
    }
    if (m_at >= m_steps.size()) {
      m_done = true;
      m_host.closeAll();
      return;
    }
    Step& step = m_steps[m_at];
    if (!m_acted && !step.locate.empty()) {
      m_waiting = true;
      ++m_question;
      std::string where = "(function () { var e = $(" + jsString(step.locate) +
                          ").filter(':visible').first(); if (!e.length) { return ''; } "
                          "e.get(0).scrollIntoViewIfNeeded(); var r = e.get(0).getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ',' + "
                          "Math.round(r.top + r.height / 2 + r.height * " + std::to_string(step.below) + "); })()";
      // Asked after the page's next full frame: until WebKit updates the
      // rendering, blocks laid out by their placeholder size can stand where
      // the person will never see them.
      m_host.exec(OWebInterfaceBase::ExecScript,
                  ("requestAnimationFrame(function () { requestAnimationFrame(function () { " +
                   postFromPage("test_locate", where, m_question) + " }); });")
                      .c_str(),
                  nullptr);
      return;
    }
    if (!m_acted) {
      m_acted = true;
      if (step.act) {
        step.act(0, 0);
      }
    }
    if (step.press && !m_pressed) {
      if (!step.ready(static_cast<Window>(m_host.getWindowHandle()))) {
        return;  // asked again at the next poll
      }
      m_pressed = true;
      step.press();
    }
    m_waiting = true;
    ++m_question;
    m_host.exec(OWebInterfaceBase::ExecScript, postFromPage("test_until", step.until, m_question).c_str(), nullptr);
  }

  void onAnswer(const std::string& kind, const std::string& answer) {
    m_waiting = false;
    m_lastAnswer = answer;
    if (kind == "test_locate") {
      size_t comma = answer.find(',');
      if (comma == std::string::npos) {
        return;  // not there yet: asked again at the next poll
      }
      int x = std::stoi(answer.substr(0, comma)), y = std::stoi(answer.substr(comma + 1));
      OPointBase<int> origin = windowOrigin();
      m_acted = true;
      m_steps[m_at].act(origin.x + x, origin.y + y);
      return;
    }
    if (answer == "true" && (!m_steps[m_at].seen || m_steps[m_at].seen())) {
      ++m_at;
      m_acted = false;
      m_pressed = false;
      m_stepStarted = std::chrono::steady_clock::now();
    }
  }

  OPointBase<int> windowOrigin() {
    OX11DisplayPtr display = OX11::openDisplay();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display.get(), static_cast<Window>(m_host.getWindowHandle()),
                          DefaultRootWindow(display.get()), 0, 0, &x, &y, &child);
    return {x, y};
  }

  // Where the page's window stands, and how big it is.
  ORectBase<int> m_windowRect = kPageRect;
  TempDir m_dir;
  InstalledPage m_installed{m_dir.path()};
  std::string m_document;
  // When the step under way began.
  std::chrono::steady_clock::time_point m_stepStarted;
  OWebInterfaceWebKit m_host;
  OAppQuennel m_app{&m_host};
  std::vector<Step> m_steps;
  size_t m_at = 0;
  bool m_acted = false;
  bool m_pressed = false;
  bool m_waiting = false;
  // The number of the question asked last.
  unsigned m_question = 0;
  bool m_ready = false;
  bool m_done = false;
  bool m_timedOut = false;
  // Asks to close the window once the page's web process has ended, after
  // m_closeAfterPageEndsMs.
  bool m_closeWhenPageEnds = false;
  // The same only when the program no longer loads the page again.
  bool m_closeWhenPageStops = false;
  unsigned m_closeAfterPageEndsMs = 0;
  // What the program did at each end of the page's web process: "reload"
  // or "stop".
  std::vector<std::string> m_pageEnds;
  std::string m_lastAnswer;
};

// The program started anew in the same home: a new application object and
// page host, with what the one before left on disk.
class NextStart : public EditorPage {
 public:
  void TestBody() override {}
  void run(std::vector<Step> steps) { drive(std::move(steps)); }
  OAppQuennel& app() { return m_app; }
  std::size_t stepsDone() const { return m_at; }
};

// All that the files of `folder` hold, one after the other.
inline std::string filesIn(const std::string& folder) {
  std::string all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    all += readFileOrMissing(entry.path().string());
  }
  return all;
}

inline std::string recoveryFolder() { return OQNAppData::getRecoveryFolder(); }

// What the kept copies of the program's data folder hold, one after the
// other.
inline std::string keptCopies() { return filesIn(recoveryFolder()); }

// Points at the element, then clicks once the page's window is what lies
// there: a tooltip of the element the pointer came from can stand over the
// point until the toolkit hears from the web process that the pointer has
// left it, which on a busy machine takes long enough for the click to land
// on the tooltip instead of the page.
inline Step clickOn(std::string name, std::string selector, std::string until, int times = 1) {
  auto at = std::make_shared<OPointBase<int>>();
  Step step{std::move(name), std::move(selector), 0,
            [at](int x, int y) {
              *at = {x, y};
              OInput::sendInput(MessageMouseMove, x, y);
            },
            std::move(until)};
  step.ready = [at](Window page) { return pageIsOnTopAt(page, *at); };
  step.press = [at, times] { click(at->x, at->y, times); };
  return step;
}

// Types into the field that has the focus, then Tab.
inline Step typeHere(std::string name, std::string text, std::string until) {
  return {std::move(name), "", 0,
          [text](int, int) {
            press({KeyLeftCtrl, KeyA});
            typeText(text);
            press({KeyTab});
          },
          std::move(until)};
}

// Clicks the field, and once it has the focus (the page takes a click
// after keys sent at the same time), selects all of it and types `text`;
// Tab leaves the field, which commits it.
inline std::vector<Step> typeInto(std::string name, std::string selector, std::string text, std::string until) {
  return {clickOn(name + " (focus)", selector, "$(" + jsString(selector) + ").first().is(':focus')"),
          typeHere(std::move(name), std::move(text), std::move(until))};
}

inline Step keys(std::string name, std::initializer_list<OKeyCode> combination, std::string until) {
  std::vector<OKeyCode> list(combination);
  return {std::move(name), "", 0,
          [list](int, int) {
            for (OKeyCode key : list) {
              OInput::sendInput(MessageDown, key, 0);
            }
            for (auto key = list.rbegin(); key != list.rend(); ++key) {
              OInput::sendInput(MessageUp, *key, 0);
            }
          },
          std::move(until)};
}

// The page has painted something with detail (a picture, not a plain
// background or a border) in the few pixels around a point of the screen.
inline bool screenShowsDetailAround(OPointBase<int> at, int radius = 4) {
  OX11DisplayPtr display = OX11::openDisplay();
  if (!display) {
    return false;
  }
  // A point near the screen's edge asks for pixels beyond it: an error to
  // trap, not one to end the test with.
  OX11ErrorTrap trap(display.get());
  auto destroy = [](XImage* image) { XDestroyImage(image); };
  std::unique_ptr<XImage, decltype(destroy)> image(
      XGetImage(display.get(), DefaultRootWindow(display.get()), at.x - radius, at.y - radius, 2 * radius,
                2 * radius, AllPlanes, ZPixmap),
      destroy);
  if (!trap.sync() || !image) {
    return false;
  }
  std::set<unsigned long> colours;
  for (int y = 0; y < 2 * radius; ++y) {
    for (int x = 0; x < 2 * radius; ++x) {
      colours.insert(XGetPixel(image.get(), x, y));
    }
  }
  return colours.size() >= static_cast<std::size_t>(radius * radius);
}

// Waits until the element's middle shows detail on the screen.
inline Step painted(std::string name, std::string selector) {
  auto at = std::make_shared<OPointBase<int>>(-1, -1);
  return {std::move(name), std::move(selector), 0, [at](int x, int y) { *at = {x, y}; }, "true",
          [at] { return at->x >= 0 && screenShowsDetailAround(*at); }};
}

// The top-level window on `display` with this title (a page names its
// window after its document), or 0 while there is none.
inline Window topLevelTitled(Display* display, const std::string& title) {
  OX11::installErrorHandlers();  // the trap needs them, whoever opened the display
  OX11ErrorTrap trap(display);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return 0;
  }
  OX11Ptr<Window> owned(children);
  Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(display, children[i], name, 0, 1024, False, utf8, &type, &format, &length, &after,
                           &bytes) == Success &&
        bytes) {
      if (std::string(reinterpret_cast<char*>(bytes), length) == title) {
        found = children[i];
      }
      XFree(bytes);
    }
  }
  (void)trap.sync();
  return found;
}

// The same on the display of the tests.
inline Window topLevelTitled(const std::string& title) {
  OX11DisplayPtr display = OX11::openDisplay();
  return display ? topLevelTitled(display.get(), title) : 0;
}

// Whether a tooltip shows on the screen (the toolkit's popup that names
// what the pointer rests on).
inline bool tooltipShows() {
  OX11DisplayPtr display = OX11::openDisplay();
  if (!display) {
    return false;
  }
  OX11ErrorTrap trap(display.get());
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count)) {
    return false;
  }
  OX11Ptr<Window> owned(children);
  Atom type = XInternAtom(display.get(), "_NET_WM_WINDOW_TYPE", False);
  Atom tooltip = XInternAtom(display.get(), "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  bool shows = false;
  for (unsigned i = 0; i < count && !shows; ++i) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(display.get(), children[i], type, 0, 1, False, XA_ATOM, &actual, &format, &items, &after,
                           &bytes) == Success &&
        bytes) {
      shows = items == 1 && *reinterpret_cast<Atom*>(bytes) == tooltip && OX11::isViewable(display.get(), children[i]);
      XFree(bytes);
    }
  }
  (void)trap.sync();
  return shows;
}

// The middle of a window on the screen.
inline OPointBase<int> middleOf(Window window) {
  OX11DisplayPtr display = OX11::openDisplay();
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  Window child = 0;
  XGetWindowAttributes(display.get(), window, &attributes);
  XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), attributes.width / 2,
                        attributes.height / 2, &x, &y, &child);
  return {x, y};
}

inline std::string block(const std::string& type) { return ".block[data-type=\"" + type + "\"] > .block-head"; }
inline std::string prop(const std::string& key, const std::string& field) {
  return "#props .prop[data-key=\"" + key + "\"] " + field;
}
// The id of the first block of a type, in the page.
inline std::string idOf(const std::string& type) {
  return "Number($('.block[data-type=\"" + type + "\"]').first().attr('data-id'))";
}
