// The editor page with the real program behind it, on the private display,
// used as a person uses it: XTest clicks, drags and key presses build a
// macro (a move, a type and an echo inside a repeat, the echo's message
// linked to the type block's result), save it, open it again and run it.
// The echo messages show in the page's log and the typed text reaches a
// test window; the saved document does the same in a console run. No error
// reaches the page's console on the way.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../qn_main/app_support.h"
#include "installed_page.h"
#include "qn_appdata/appdata_folder.h"
#include "support/log_capture.h"
#include "support/gtk_session.h"
#include "support/temp_dir.h"
#include "support/web_process.h"
#include "support/x_test_window.h"
#include "web_interface/web_interface_webkit.h"
#include "window/input.h"
#include "window/key_codes.h"
#include "x11/x11.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

extern char** environ;

// GLib and GTK are built without frame pointers: only the slow unwinder
// follows a leak's stack out of them to the library that made it, which
// the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

constexpr unsigned kWatchdogMs = 60000;
// The page window on the left, the window that receives the macro's typing
// on the right of the 1280 x 1024 screen.
const ORectBase<int> kPageRect{0, 0, 1000, 760};
const ORect kTargetRect{1040, 100, 1260, 400};

void click(int x, int y, int times = 1) {
  OInput::sendInput(MessageMouseMove, x, y);
  for (int i = 0; i < times; ++i) {
    OInput::sendInput(MessageDown, KeyLeftMouseButton, 0);
    OInput::sendInput(MessageUp, KeyLeftMouseButton, 0);
  }
}

void press(std::initializer_list<OKeyCode> keys) {
  for (OKeyCode key : keys) {
    OInput::sendInput(MessageDown, key, 0);
  }
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    OInput::sendInput(MessageUp, *key, 0);
  }
}

// Types on the keys of a US keyboard, as a person would: a toolkit reads
// the keys it knows, not characters bound to spare keys for a moment.
void typeText(const std::string& text) {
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
};

std::string jsString(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "'";
}

std::string postFromPage(const std::string& name, const std::string& expression) {
  return "window.webkit.messageHandlers.user_action.postMessage([" + jsString(name) +
         ", String((function () { try { return " + expression + "; } catch (e) { return 'error: ' + e; } })())]);";
}

class EditorPage : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(OQNAppData::getAppDataFolder());
    m_document = m_dir / "macro.qnsc";
  }

  // Runs the editor with the steps; the first step that does not finish is
  // reported.
  void drive(std::vector<Step> steps) {
    m_steps = std::move(steps);
    OAppQuennelTestAccess::state(m_app).set("show_intro", false);
    OWebInterfaceSettings settings;
    settings.messageCallback = &EditorPage::onMessage;
    settings.messageContext = this;
    settings.windowRect = kPageRect;
    guint watchdog = g_timeout_add(
        kWatchdogMs,
        [](gpointer self) -> gboolean {
          static_cast<EditorPage*>(self)->m_timedOut = true;
          static_cast<EditorPage*>(self)->m_host.closeAll();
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
  }

  // The page's messages go to the application as the host hands them; the
  // test's own questions come back as "test_...".
  static void onMessage(const std::vector<std::string>& args, void* context) {
    auto* self = static_cast<EditorPage*>(context);
    if (args.empty()) {
      return;
    }
    if (args[0] == "test_locate" || args[0] == "test_until") {
      self->onAnswer(args[0], args.size() > 1 ? args[1] : "");
      return;
    }
    if (args[0] == "qn_app_ready") {
      self->m_ready = true;
      // A page loaded again never answers what the one before was asked.
      self->m_waiting = false;
    }
    OAppQuennelTestAccess::send(self->m_app, args);
    if (args[0] == "_page_ended_" && self->m_closeWhenPageEnds) {
      // As the person would, while nothing answers in the window.
      gtk_window_close(gtkWindowOf(self->m_host.getWindowHandle()));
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
      std::string where = "(function () { var e = $(" + jsString(step.locate) +
                          ").filter(':visible').first(); if (!e.length) { return ''; } "
                          "e.get(0).scrollIntoViewIfNeeded(); var r = e.get(0).getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ',' + "
                          "Math.round(r.top + r.height / 2 + r.height * " + std::to_string(step.below) + "); })()";
      m_host.exec(OWebInterfaceBase::ExecScript, postFromPage("test_locate", where).c_str(), nullptr);
      return;
    }
    if (!m_acted) {
      m_acted = true;
      if (step.act) {
        step.act(0, 0);
      }
    }
    m_waiting = true;
    m_host.exec(OWebInterfaceBase::ExecScript, postFromPage("test_until", step.until).c_str(), nullptr);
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
    if (answer == "true") {
      ++m_at;
      m_acted = false;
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

  // Runs the program on the document in a console run; its output.
  std::string consoleRun() {
    std::string output = m_dir / "console.txt";
    std::vector<std::string> all{QN_PROGRAM, m_document, "-console"};
    std::vector<char*> argv;
    for (std::string& arg : all) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (!started || ::waitpid(pid, &status, 0) != pid) {
      return "not started";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return readFileOrMissing(output);
  }

  TempDir m_dir;
  InstalledPage m_installed{m_dir.path()};
  std::string m_document;
  OWebInterfaceWebKit m_host;
  OAppQuennel m_app{&m_host};
  std::vector<Step> m_steps;
  size_t m_at = 0;
  bool m_acted = false;
  bool m_waiting = false;
  bool m_ready = false;
  bool m_done = false;
  bool m_timedOut = false;
  // Asks to close the window as soon as the page's web process has ended.
  bool m_closeWhenPageEnds = false;
  std::string m_lastAnswer;
};

Step clickOn(std::string name, std::string selector, std::string until, int times = 1) {
  return {std::move(name), std::move(selector), 0, [times](int x, int y) { click(x, y, times); }, std::move(until)};
}

// Types into the field that has the focus, then Tab.
Step typeHere(std::string name, std::string text, std::string until) {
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
std::vector<Step> typeInto(std::string name, std::string selector, std::string text, std::string until) {
  return {{name + " (focus)", selector, 0, [](int x, int y) { click(x, y); },
           "$(" + jsString(selector) + ").first().is(':focus')"},
          typeHere(std::move(name), std::move(text), std::move(until))};
}

Step keys(std::string name, std::initializer_list<OKeyCode> combination, std::string until) {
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

std::string block(const std::string& type) { return ".block[data-type=\"" + type + "\"] > .block-head"; }
std::string prop(const std::string& key, const std::string& field) {
  return "#props .prop[data-key=\"" + key + "\"] " + field;
}
// The id of the first block of a type, in the page.
std::string idOf(const std::string& type) {
  return "Number($('.block[data-type=\"" + type + "\"]').first().attr('data-id'))";
}

TEST_F(EditorPage, APersonBuildsSavesOpensAndRunsAMacro) {
  ASSERT_NE(readFileOrMissing(kSourceDir + "/apps/quennel/jquery-3.2.1.min.js"), "")
      << "scripts/setup installs jQuery";
  LogCapture log;
  std::unique_ptr<XTestWindow> target;
  const int targetX = (kTargetRect.left + kTargetRect.right) / 2;
  const int targetY = (kTargetRect.top + kTargetRect.bottom) / 2;
  std::string path = m_document;
  const std::string inRepeat = "$('.block[data-type=\"repeat\"] .block').map(function () { return "
                               "$(this).attr('data-type'); }).get().join()";
  std::vector<std::vector<Step>> groups = {
      {Step{"page ready", "", 0, nullptr, "$('.palette-item').length > 20 && Editor.count() === 0"}},
      // A double-click adds a block; into a selected container.
      {clickOn("add repeat", ".palette-item[data-type=\"repeat\"]", "Editor.count() === 1", 2)},
      {clickOn("add move", ".palette-item[data-type=\"move\"]", inRepeat + " === 'move'", 2)},
      {clickOn("add type", ".palette-item[data-type=\"type\"]", inRepeat + " === 'move,type'", 2)},
      // A drag from the palette to below the type block, inside the repeat.
      {Step{"drag echo", ".palette-item[data-type=\"echo\"]", 0,
            [](int x, int y) {
              OInput::sendInput(MessageMouseMove, x, y);
              OInput::sendInput(MessageDown, KeyLeftMouseButton, 0);
              for (int i = 1; i <= 4; ++i) {
                OInput::sendInput(MessageMouseMove, x + 10 * i, y + 3 * i);
              }
            },
            "Drag.active === true"},
       Step{"drop echo", block("type"), 0.4,
            [](int x, int y) {
              OInput::sendInput(MessageMouseMove, x - 3, y);
              OInput::sendInput(MessageMouseMove, x, y);
            },
            "Drag.target !== null && Drag.target.parentId === " + idOf("repeat")},
       Step{"release echo", "", 0, [](int, int) { OInput::sendInput(MessageUp, KeyLeftMouseButton, 0); },
            inRepeat + " === 'move,type,echo'"}},
      // Properties edited in place.
      {clickOn("select move", block("move"), "Editor.selectedId === " + idOf("move"))},
      typeInto("move x", prop("position", "input.num:eq(0)"), std::to_string(targetX),
               "Editor.node(" + idOf("move") + ").props.position[0][0] === " + std::to_string(targetX)),
      // Tab went on to y.
      {typeHere("move y", std::to_string(targetY),
                "Editor.node(" + idOf("move") + ").props.position[0][1] === " + std::to_string(targetY))},
      typeInto("move duration", prop("duration", "input"), "0.1",
               "Editor.node(" + idOf("move") + ").props.duration[0] === 0.1"),
      {clickOn("select type", block("type"), "Editor.selectedId === " + idOf("type"))},
      typeInto("text", prop("text", "input.txt"), "hi", "Editor.node(" + idOf("type") + ").props.text[0] === 'hi'"),
      {clickOn("select echo", block("echo"), "Editor.selectedId === " + idOf("echo"))},
      // The message takes the type block's result: from the message's field
      // to its link list, which offers the move and the type block.
      {clickOn("message field", prop("message", "input.txt"), "$('#props .prop[data-key=\"message\"] input.txt').is(':focus')"),
       keys("link list", {KeyTab}, "$('#props .prop[data-key=\"message\"] .link-select').is(':focus')"),
       keys("link to the type block", {KeyDown}, "true"),
       keys("link to the type block", {KeyDown},
            "JSON.stringify(Editor.node(" + idOf("echo") + ").props.message) === '[' + " + idOf("type") + " + ',false]'")},
      // Save under a typed path, start anew, open it again.
      {keys("leave the field", {KeyEscape}, "$(document.activeElement).is('#tree')"),
       keys("save", {KeyLeftCtrl, KeyS}, "FileDialog.current !== null && $('.fd-name').is(':focus')"),
       Step{"save as", "", 0,
            [path](int, int) {
              press({KeyLeftCtrl, KeyA});
              typeText(path);
              press({KeyEnter});
            },
            "Editor.dirty === false && Editor.currentPath === " + jsString(path) +
                " && document.title.indexOf('macro.qnsc') === 0"},
       keys("new", {KeyLeftCtrl, KeyN}, "Editor.count() === 0 && Editor.currentPath === ''"),
       keys("open", {KeyLeftCtrl, KeyO}, "FileDialog.current !== null")},
      typeInto("open path", ".fd-name", path, "FileDialog.current !== null && $('.fd-name').val() === " + jsString(path)),
      {clickOn("name field", ".fd-name", "$('.fd-name').is(':focus')"),
       keys("open it", {KeyEnter}, "Editor.count() === 4 && Editor.currentPath === " + jsString(path))},
      // Run: the echo messages show in the log.
      // The window the macro types into takes the keyboard focus, so the
      // run starts with a click on the run button.
      {Step{"run", ".tb-run", 0,
            [&target](int x, int y) {
              target = XTestWindow::open(kTargetRect);
              click(x, y);
            },
            "$('.log-entry.level-Info').length === 2 && !g_algManager.run.running"},
       Step{"log", "", 0, nullptr,
            "$('.log-entry.level-Info .log-text').map(function () { return $(this).text(); }).get().join() === "
            "'true,true'"}},
  };
  std::vector<Step> steps;
  for (std::vector<Step>& group : groups) {
    steps.insert(steps.end(), group.begin(), group.end());
  }
  drive(std::move(steps));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->waitForText("hihi"), "hihi");

  // What the page saved: the repeat holds the three blocks, the echo's
  // message is linked to the type block.
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
  ASSERT_EQ(saved["children"][0]["type"], "repeat") << saved.dump();
  const nlohmann::json& repeat = saved["children"][0];
  const nlohmann::json& echo = repeat["children"][2];
  uint64_t echoId = echo["id"].get<uint64_t>();
  EXPECT_EQ(echo["props"]["message"], nlohmann::json::array({repeat["children"][1]["id"], false}));
  target->clear();
  std::string output = consoleRun();
  EXPECT_EQ(target->waitForText("hihi"), "hihi");
  EXPECT_NE(output.find("Info (block " + std::to_string(echoId) + "): true"), std::string::npos) << output;
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

// The page's web process dies (a crash, the out-of-memory killer) under an
// unsaved change: the page comes back at once, says what happened and
// offers the change, which is restored. Dying again, the window closes at
// the first close request, while nothing could answer it.
TEST_F(EditorPage, AnUnsavedChangeOutlivesTheWebProcessAndAClosedWhileItIsDeadGoesThrough) {
  LogCapture log;
  const std::string repeatOnly =
      "Editor.count() === 1 && $('.block[data-type=\"repeat\"]').length === 1 && Editor.dirty === true";
  std::vector<Step> steps = {
      Step{"page ready", "", 0, nullptr, "$('.palette-item').length > 20 && Editor.count() === 0"},
      clickOn("add repeat", ".palette-item[data-type=\"repeat\"]", repeatOnly, 2),
      Step{"the program holds a copy", "", 0, nullptr, "g_recovery.held === true"},
      Step{"the web process dies", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); },
           "$('.recovery-offer').is(':visible') && Editor.count() === 0 && "
           "$('.recovery-offer').text().indexOf('stopped unexpectedly') >= 0"},
      clickOn("restore", ".ui-dialog .ui-button.primary", repeatOnly + " && !$('.recovery-offer').length"),
      Step{"the restored change is kept again", "", 0, nullptr, "g_recovery.held === true"},
      Step{"the web process dies again and the window is closed",
           "", 0,
           [this](int, int) {
             m_closeWhenPageEnds = true;
             ASSERT_TRUE(killWebProcess());
           },
           "false"},
  };
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size() - 1) << "the last step ends with the window";
  EXPECT_TRUE(OAppQuennelTestAccess::isClosing(m_app));
  EXPECT_TRUE(log.contains("The page's web process ended"));
}

// The file dialogs: the program's own documents have a type name, the
// Open dialog takes a typed path at once, and "Load image" starts beside
// the document.
TEST_F(EditorPage, FileDialogsNameOurDocumentsTakeATypedPathAndStartBesideTheDocument) {
  LogCapture log;
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [{"type": "focus", "id": 2}]})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string folder = jsString(m_dir.path());
  const std::string typeOfDocument =
      "$('.fd-entry').filter(function () { return $(this).find('.fd-n').text() === 'macro.qnsc'; })"
      ".children().eq(1).text()";
  std::vector<Step> steps = {
      Step{"opened", "", 0, nullptr, "Editor.currentPath === " + jsString(m_document) + " && Editor.count() === 1"},
      keys("open", {KeyLeftCtrl, KeyO},
           "FileDialog.current !== null && FileDialog.current.folder === " + folder +
               " && $('.fd-name').is(':focus') && " + typeOfDocument + " === 'Macro document'"),
      keys("cancel", {KeyEscape}, "FileDialog.current === null"),
      clickOn("select the find-image block", block("focus"), "Editor.selectedId === 2"),
      clickOn("load image", ".load-image",
              "FileDialog.current !== null && FileDialog.current.folder === " + folder + " && $('.fd-name').is(':focus')"),
  };
  drive(std::move(steps));
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

}  // namespace
