// The script editor of the editor page, with the real program behind it on
// the private display, used with the keys and the mouse a programmer uses:
// Tab and Shift+Tab on selected lines, Ctrl+Z step by step and after the
// script was left and selected again, End and Home on a long line, the X
// primary selection, and an area large enough to read a script that can
// be made larger and whose scroll bars cover no text.

#include "editor_driver.h"

#include <atomic>
#include <mutex>
#include <optional>

// GLib and GTK are built without frame pointers: only the slow unwinder
// follows a leak's stack out of them to the library that made it, which
// the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// JavaScriptCore releases its objects through our instrumented standard
// library (see the file).
extern "C" const char* __ubsan_default_options() { return "suppressions=" QN_SOURCE_DIR "/scripts/ubsan.supp"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// A wait (2), then the script (3).
std::string documentWithScript(const std::string& escapedLua) {
  return R"({"type": "group", "id": 1, "children": [)"
         R"({"type": "wait", "id": 2, "props": {"duration": [1, true]}},)"
         R"({"type": "script", "id": 3, "props": {"script": [{"type": "lua", "content": ")" +
         escapedLua + R"("}, true]}}]})";
}

// The code editor of the panel, in the page.
const std::string kView = "CodeMirror.EditorView.findFromDOM($('#props .code-text').get(0))";
// Its middle: the content of a long line that does not wrap reaches far
// beyond the area.
const std::string kCode = "#props .code-area";

// The code shows `text`, the document holds it, and the caret is in it.
std::string codeIs(const std::string& text) {
  const std::string literal = nlohmann::json(text).dump();
  return "(function () { var v = " + kView + "; return !!v && v.hasFocus && v.state.doc.toString() === " + literal +
         " && Editor.node(3).props.script[0].content === " + literal + "; })()";
}

// Seconds since the step that noted the time (noteTime) held.
std::string noteTime(const std::string& condition) {
  return "(" + condition + ") && (window.testNoted = Date.now()) > 0";
}
std::string secondsSinceNoted(double seconds) {
  return "Date.now() - window.testNoted > " + std::to_string(static_cast<int>(seconds * 1000));
}

std::vector<Step> theScriptFocused() {
  return {
      Step{"page ready", "", 0, nullptr, "Editor.count() === 2 && Editor.dirty === false"},
      clickOn("select the script", block("script"), "Editor.selectedId === 3 && !!" + kView),
      clickOn("click into the code", kCode, "!!" + kView + " && " + kView + ".hasFocus"),
  };
}

Step typed(std::string name, std::string text, std::string until) {
  return {std::move(name), "", 0, [text](int, int) { typeText(text); }, std::move(until)};
}

// What X's primary selection holds, read on a thread of its own with a
// connection of its own: its owner, the page's host, answers on the main
// loop, which must go on meanwhile.
class PrimarySelection {
 public:
  ~PrimarySelection() {
    if (m_reader.joinable()) {
      m_reader.join();
    }
  }

  // Whether the last reading held `text`; a new reading starts whenever
  // none runs.
  bool holds(const std::string& text) {
    if (m_running) {
      return false;
    }
    if (m_reader.joinable()) {
      m_reader.join();
    }
    bool held = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      held = m_text == text;
    }
    if (!held) {
      m_running = true;
      m_reader = std::thread([this] { read(); });
    }
    return held;
  }

 private:
  void read() {
    std::optional<std::string> text;
    if (OX11DisplayPtr display = OX11::openDisplay()) {
      Display* d = display.get();
      Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
      Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
      Atom into = XInternAtom(d, "QN_TEST_PRIMARY", False);
      XConvertSelection(d, XA_PRIMARY, utf8, into, window, CurrentTime);
      XFlush(d);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      XEvent event{};
      bool answered = false;
      while (!answered && std::chrono::steady_clock::now() < until) {
        if (XCheckTypedWindowEvent(d, window, SelectionNotify, &event)) {
          answered = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      if (answered && event.xselection.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long length = 0, after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(d, window, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &length, &after,
                               &bytes) == Success &&
            bytes) {
          text = std::string(reinterpret_cast<char*>(bytes), length);
          XFree(bytes);
        }
      }
      XDestroyWindow(d, window);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text.value_or("");
    m_running = false;
  }

  std::thread m_reader;
  std::atomic<bool> m_running{false};
  std::mutex m_mutex;
  std::string m_text;  // guarded by m_mutex
};

// Tab and Shift+Tab indent and unindent the selected lines, every line or
// one; Ctrl+Z undoes one step of the typing, as the editor groups it
// (typing after a pause is a step of its own), and Ctrl+Shift+Z redoes it;
// the script keeps its history when another block was selected between.
TEST_F(EditorPage, TheScriptEditorIndentsAndUndoesStepByStepAndKeepsItsHistory) {
  writeFile(m_document, documentWithScript("alpha\\nbeta\\ngamma"));
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  std::vector<Step> steps = theScriptFocused();
  steps.insert(steps.end(), {
      keys("Ctrl+A selects every line", {KeyLeftCtrl, KeyA},
           kView + ".state.selection.main.to === " + kView + ".state.doc.length"),
      keys("Tab indents them", {KeyTab}, codeIs("    alpha\n    beta\n    gamma")),
      keys("Shift+Tab unindents them", {KeyLeftShift, KeyTab}, codeIs("alpha\nbeta\ngamma")),
      keys("Ctrl+Home", {KeyLeftCtrl, KeyHome}, kView + ".state.selection.main.head === 0"),
      keys("Shift+Down selects the first line", {KeyLeftShift, KeyDown},
           kView + ".state.selection.main.to === 6"),
      keys("Tab indents it alone", {KeyTab}, codeIs("    alpha\nbeta\ngamma")),
      keys("Shift+Tab unindents it", {KeyLeftShift, KeyTab}, codeIs("alpha\nbeta\ngamma")),
      keys("Ctrl+End", {KeyLeftCtrl, KeyEnd}, kView + ".state.selection.main.head === 16"),
      typed("type aaa", "aaa", noteTime(codeIs("alpha\nbeta\ngammaaaa"))),
      Step{"a pause", "", 0, nullptr, secondsSinceNoted(1.5)},
      typed("type bbb", "bbb", noteTime(codeIs("alpha\nbeta\ngammaaaabbb"))),
      Step{"a pause", "", 0, nullptr, secondsSinceNoted(1.5)},
      typed("type ccc", "ccc", codeIs("alpha\nbeta\ngammaaaabbbccc")),
      keys("Ctrl+Z undoes ccc alone", {KeyLeftCtrl, KeyZ}, codeIs("alpha\nbeta\ngammaaaabbb")),
      keys("Ctrl+Z undoes bbb", {KeyLeftCtrl, KeyZ}, codeIs("alpha\nbeta\ngammaaaa")),
      keys("Ctrl+Shift+Z redoes bbb", {KeyLeftCtrl, KeyLeftShift, KeyZ}, codeIs("alpha\nbeta\ngammaaaabbb")),
      clickOn("select the wait", block("wait"), "Editor.selectedId === 2"),
      clickOn("select the script again", block("script"), "Editor.selectedId === 3 && !!" + kView),
      clickOn("click into the code again", kCode, kView + ".hasFocus"),
      keys("Ctrl+Z undoes bbb again", {KeyLeftCtrl, KeyZ}, codeIs("alpha\nbeta\ngammaaaa")),
      keys("Ctrl+Z undoes aaa", {KeyLeftCtrl, KeyZ}, codeIs("alpha\nbeta\ngamma")),
      keys("Ctrl+Shift+Z redoes aaa", {KeyLeftCtrl, KeyLeftShift, KeyZ}, codeIs("alpha\nbeta\ngammaaaa")),
      keys("Ctrl+S", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
  EXPECT_EQ(saved.value("/children/1/props/script/0/content"_json_pointer, std::string()), "alpha\nbeta\ngammaaaa")
      << readFileOrMissing(m_document);
}

// A key in the script that leaves its first line as it was leaves the
// tree's line of the block as it was too (written anew, it is laid out
// and repainted, and with it much of the page at every key); one on the
// first line shows there.
TEST_F(EditorPage, AKeyInTheScriptRedrawsTheTreeLineOnlyWhenItsFirstLineChanges) {
  writeFile(m_document, documentWithScript("alpha\\nbeta\\ngamma"));
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string line = "$('.block[data-id=\"3\"] > .block-head > .block-summary').get(0)";
  std::vector<Step> steps = theScriptFocused();
  steps.insert(steps.end(), {
      keys("Ctrl+End", {KeyLeftCtrl, KeyEnd}, kView + ".state.selection.main.head === 16"),
      Step{"the tree's line noted", "", 0, nullptr, "!!(window.testShown = " + line + ".firstChild)"},
      typed("a key on the last line", "x", codeIs("alpha\nbeta\ngammax") + " && " + line +
          ".firstChild === window.testShown"),
      typed("another", "x", codeIs("alpha\nbeta\ngammaxx") + " && " + line + ".firstChild === window.testShown"),
      keys("Ctrl+Home", {KeyLeftCtrl, KeyHome}, kView + ".state.selection.main.head === 0"),
      typed("a key on the first line", "y", codeIs("yalpha\nbeta\ngammaxx") + " && " + line +
          ".textContent.indexOf('yalpha') >= 0"),
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// End and Home on a line of 6,000 characters: End (twice where the line
// wraps: the end of the row first) reaches its end, Home its start. Text
// selected by keys is X's primary selection, and a middle click pastes it
// where the pointer is.
TEST_F(EditorPage, TheScriptEditorMovesOnLongLinesAndTakesThePrimarySelection) {
  const std::string longLine = "--" + std::string(5998, 'a');
  writeFile(m_document, documentWithScript(longLine + "\\nbeta\\ngamma"));
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string head = kView + ".state.selection.main.head";
  auto primary = std::make_shared<PrimarySelection>();
  std::vector<Step> steps = theScriptFocused();
  steps.insert(steps.end(), {
      keys("Ctrl+Home", {KeyLeftCtrl, KeyHome}, head + " === 0"),
      keys("End", {KeyEnd}, head + " > 0"),
      keys("End at the row's end", {KeyEnd}, head + " === 6000"),
      typed("type at the end", "Z", codeIs(longLine + "Z\nbeta\ngamma")),
      keys("Home", {KeyHome}, head + " < 6001"),
      keys("Home at the row's start", {KeyHome}, head + " === 0"),
      keys("Ctrl+End", {KeyLeftCtrl, KeyEnd}, head + " === 6012"),
      keys("Up to beta", {KeyUp}, head + " === 6006"),
      keys("Home to its start", {KeyHome}, head + " === 6002"),
      keys("Shift+End selects beta", {KeyLeftShift, KeyEnd}, kView + ".state.sliceDoc(" + kView +
                                                                 ".state.selection.main.from, " + kView +
                                                                 ".state.selection.main.to) === 'beta'"),
  });
  Step selected{"beta is the primary selection", "", 0, nullptr, "true"};
  selected.seen = [primary] { return primary->holds("beta"); };
  steps.push_back(selected);
  // The middle of gamma's line lies right of its text: the click goes to
  // the line's end.
  auto point = std::make_shared<OPointBase<int>>();
  Step paste{"a middle click on gamma's line pastes it", "#props .code-area .cm-line:contains(\"gamma\")", 0,
             [point](int x, int y) {
               *point = {x, y};
               OInput::sendInput(MessageMouseMove, x, y);
             },
             codeIs(longLine + "Z\nbeta\ngammabeta")};
  paste.ready = [point](Window page) { return pageIsOnTopAt(page, *point); };
  paste.press = [] {
    OInput::sendInput(MessageDown, KeyMiddleMouseButton, 0);
    OInput::sendInput(MessageUp, KeyMiddleMouseButton, 0);
  };
  steps.push_back(paste);
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// The area of a script shows about fifty columns and twenty lines in a
// window of 1000 x 760, wraps its long lines, and grows when its grip is
// dragged down and when the panel's splitter is dragged towards the tree;
// its scroll bar lies beside the code, not over it.
TEST_F(EditorPage, TheScriptAreaIsLargeWrapsItsLinesAndCanBeMadeLarger) {
  std::string lua = "-- " + std::string(300, 'w') + "\\n";
  for (int line = 2; line <= 80; ++line) {
    lua += "print(" + std::to_string(line) + ")\\n";
  }
  writeFile(m_document, documentWithScript(lua));
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string view = kView;
  auto drag = [](std::string name, std::string selector, int dx, int dy, std::string until) {
    return Step{std::move(name), std::move(selector), 0,
                [dx, dy](int x, int y) {
                  OInput::sendInput(MessageMouseMove, x, y);
                  OInput::sendInput(MessageDown, KeyLeftMouseButton, 0);
                  for (int i = 1; i <= 10; ++i) {
                    OInput::sendInput(MessageMouseMove, x + dx * i / 10, y + dy * i / 10);
                  }
                  OInput::sendInput(MessageUp, KeyLeftMouseButton, 0);
                },
                std::move(until)};
  };
  std::vector<Step> steps = {
      Step{"page ready", "", 0, nullptr, "Editor.count() === 2 && Editor.dirty === false"},
      clickOn("select the script", block("script"), "Editor.selectedId === 3 && !!" + view),
      Step{"about fifty columns and twenty lines", "", 0, nullptr,
           "(function () { var v = " + view + "; window.testColumns = v.contentDOM.clientWidth / v.defaultCharacterWidth; "
           "window.testHeight = $('#props .code-area').outerHeight(); window.testWidth = $('#props').outerWidth(); "
           "return window.testColumns >= 48 && v.scrollDOM.clientHeight / v.defaultLineHeight >= 18; })()"},
      Step{"the long line wraps", "", 0, nullptr,
           "(function () { var v = " + view + "; return v.scrollDOM.scrollWidth <= v.scrollDOM.clientWidth && "
           "v.lineBlockAt(0).height > 3 * v.defaultLineHeight; })()"},
      Step{"the scroll bar lies beside the code", "", 0, nullptr,
           "(function () { var s = " + view + ".scrollDOM; return s.scrollHeight > s.clientHeight && "
           "s.offsetWidth - s.clientWidth >= 8; })()"},
      drag("drag the grip down", "#props .code-grip", 0, 150,
           "$('#props .code-area').outerHeight() >= window.testHeight + 140"),
      drag("drag the splitter towards the tree", ".props-splitter", -150, 0,
           "$('#props').outerWidth() >= window.testWidth + 140 && " + view +
               ".contentDOM.clientWidth / " + view + ".defaultCharacterWidth >= window.testColumns + 18"),
      clickOn("select the wait", block("wait"), "Editor.selectedId === 2"),
      clickOn("the script again", block("script"),
              "Editor.selectedId === 3 && $('#props .code-area').outerHeight() >= window.testHeight + 140 && "
              "$('#props').outerWidth() >= window.testWidth + 140"),
  };
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// The code editor's own keys: Ctrl+F opens its search, which finds a word
// (Enter goes to it) and closes with Escape, the code keeping the focus;
// Enter after "if a then" indents the next line, "end" unindents it; a
// bracket typed is closed. A NUL and U+202E in the code show as marks.
TEST_F(EditorPage, TheScriptEditorSearchesIndentsLuaAndShowsHiddenCharacters) {
  writeFile(m_document, documentWithScript("alpha\\u0000\\u202Ebeta\\ngamma\\n"));
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string hidden = std::string("alpha\0", 6) + "\u202Ebeta\ngamma\n";
  const std::string selected = kView + ".state.sliceDoc(" + kView + ".state.selection.main.from, " + kView +
                               ".state.selection.main.to)";
  std::vector<Step> steps = theScriptFocused();
  steps.insert(steps.end(), {
      Step{"the NUL and the U+202E show as marks", "", 0, nullptr,
           "$('#props .cm-content .cm-specialChar').length === 2 && $('#props .cm-specialChar').filter(function () {"
           " return this.getBoundingClientRect().width > 2; }).length === 2"},
      keys("Ctrl+Home", {KeyLeftCtrl, KeyHome}, kView + ".state.selection.main.head === 0"),
      keys("Ctrl+F opens the search", {KeyLeftCtrl, KeyF},
           "$('#props .cm-search input[name=search]').is(':focus')"),
      typed("the word looked for", "gamma", "$('#props .cm-search input[name=search]').val() === 'gamma'"),
      keys("Enter finds it", {KeyEnter}, selected + " === 'gamma'"),
      keys("Escape closes the search, the code keeps the focus", {KeyEscape},
           "(!$('#props .cm-search').length && " + kView + ".hasFocus && Editor.selectedId === 3) || "
           "JSON.stringify(['search shown', $('#props .cm-search').length, 'focus in', "
           "document.activeElement && document.activeElement.className, Editor.selectedId])"),
      keys("Ctrl+End", {KeyLeftCtrl, KeyEnd}, kView + ".state.selection.main.head === " + kView +
                                                ".state.doc.length"),
      typed("if a then", "if a then", codeIs(hidden + "if a then")),
      keys("Enter indents the next line", {KeyEnter}, codeIs(hidden + "if a then\n    ")),
      typed("a call with a bracket closed by itself", "f(", codeIs(hidden + "if a then\n    f()")),
      keys("End", {KeyEnd}, kView + ".state.selection.main.head === " + kView + ".state.doc.length"),
      keys("Enter", {KeyEnter}, codeIs(hidden + "if a then\n    f()\n    ")),
      typed("end unindents", "end", codeIs(hidden + "if a then\n    f()\nend")),
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// A script with CRLF lines and a lone CR in one, typed into and the key
// taken back (by BackSpace, then by Ctrl+Z), is saved with the very same
// line ends.
TEST_F(EditorPage, AScriptKeepsItsLineEndsThroughAKeyTakenBack) {
  const std::string lua = "local a = 1\r\nlocal b = 2 -- a\rb\r\nreturn a\r\n";
  writeFile(m_document, documentWithScript("local a = 1\\r\\nlocal b = 2 -- a\\rb\\r\\nreturn a\\r\\n"));
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string content = "Editor.node(3).props.script[0].content";
  const std::string asRead = content + " === " + nlohmann::json(lua).dump();
  std::vector<Step> steps = theScriptFocused();
  steps.insert(steps.end(), {
      Step{"the lone CR shows as a mark", "", 0, nullptr, "$('#props .cm-content .cm-specialChar').length === 1"},
      keys("Ctrl+Home", {KeyLeftCtrl, KeyHome}, kView + ".state.selection.main.head === 0"),
      keys("End", {KeyEnd}, kView + ".state.selection.main.head === 11"),
      typed("x", "x", content + ".indexOf('1x\\r\\n') > 0"),
      keys("BackSpace", {KeyBack}, asRead),
      keys("Enter", {KeyEnter}, content + ".indexOf('1\\r\\n\\r\\nlocal b') > 0"),
      keys("Ctrl+Z", {KeyLeftCtrl, KeyZ}, asRead),
      keys("Ctrl+S", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
  EXPECT_EQ(saved.value("/children/1/props/script/0/content"_json_pointer, std::string()), lua)
      << readFileOrMissing(m_document);
}

}  // namespace
