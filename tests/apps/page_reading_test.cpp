// The editor page as a newcomer reads it, in the real WebKitGTK host with
// the program behind it: every text against what it is drawn on, a right
// to left page's paths and sizes, menus opened by the letters of their own
// names, the files opened last, a small window in every language.

#include "editor_driver.h"

#include <iostream>
#include <sstream>

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" QN_SOURCE_DIR "/scripts/ubsan.supp"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// Page helpers, defined by the first step of each test. `ratio(e)`: the
// contrast of an element's text against the colour it is drawn on (its
// own background and its ancestors' laid over one another, white below
// all), as the usual formula of relative luminance counts it. `measure`
// writes a console line "contrast WHERE: LOWEST FAILURES" and the figures
// of a few texts a person reads most, for the test to read in the log.
// `readsLeftToRight(e)`: the first character of the element's text stands
// left of its last one on the screen.
const std::string kHelpers = R"js((window.qnRead = {
  rgba: function (text) {
    var m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) { return [0, 0, 0, 0]; }
    var p = m[1].split(',').map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  },
  over: function (top, below) {
    var a = top[3];
    return [0, 1, 2].map(function (i) { return top[i] * a + below[i] * (1 - a); }).concat([1]);
  },
  background: function (e) {
    var layers = [];
    for (var n = e; n && n.nodeType === 1; n = n.parentElement) {
      var c = qnRead.rgba(getComputedStyle(n).backgroundColor);
      if (c[3] > 0) { layers.push(c); }
      if (c[3] >= 1) { break; }
    }
    var colour = [255, 255, 255, 1];
    for (var i = layers.length - 1; i >= 0; --i) { colour = qnRead.over(layers[i], colour); }
    return colour;
  },
  luminance: function (c) {
    var v = c.slice(0, 3).map(function (x) { x /= 255; return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); });
    return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
  },
  ratio: function (e) {
    var bg = qnRead.background(e);
    var fg = qnRead.over(qnRead.rgba(getComputedStyle(e).color), bg);
    var a = qnRead.luminance(fg), b = qnRead.luminance(bg);
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  },
  shown: function (e) {
    var r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth &&
      getComputedStyle(e).visibility === 'visible';
  },
  ownText: function (e) {
    if (/^(INPUT|SELECT|TEXTAREA)$/.test(e.tagName)) { return e.tagName === 'SELECT' || e.value !== ''; }
    return Array.prototype.some.call(e.childNodes, function (n) { return n.nodeType === 3 && n.data.trim() !== ''; });
  },
  name: function (e) {
    return e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '');
  },
  measure: function (where) {
    var lowest = 99, failures = [];
    // A control that is switched off is exempt (it is not for reading).
    $('body *').filter(function () { return qnRead.ownText(this) && qnRead.shown(this) && !$(this).closest(':disabled').length; })
      .each(function () {
        var r = qnRead.ratio(this);
        lowest = Math.min(lowest, r);
        if (r < 4.5) { failures.push(qnRead.name(this) + ' "' + (this.textContent || this.value || '').trim().slice(0, 20) + '" ' + r.toFixed(2)); }
      });
    var figures = ['.log-time', '.log-separator', '.block-id', '.status-state', '.status-file', '.status-count', '.v-sep', '.cmd-none']
      .map(function (s) { var e = $(s).filter(':visible').get(0); return e ? s + ' ' + qnRead.ratio(e).toFixed(2) : ''; })
      .filter(Boolean).join(', ');
    console.log('contrast ' + where + ': ' + lowest.toFixed(2) + ' [' + failures.join('; ') + '] figures: ' + figures);
    return true;
  },
  readsLeftToRight: function (e) {
    var text = e && e.firstChild;
    if (!text || text.nodeType !== 3 || text.data.length < 2) { return false; }
    var range = document.createRange();
    range.setStart(text, 0); range.setEnd(text, 1);
    var first = range.getBoundingClientRect();
    range.setStart(text, text.data.length - 1); range.setEnd(text, text.data.length);
    return first.left < range.getBoundingClientRect().left;
  },
  cell: function (text) {
    return $('.fd-entry bdi').filter(function () { return $(this).text() === text; }).get(0);
  }
}, true))js";

Step helpers() { return Step{"helpers", "", 0, nullptr, kHelpers}; }

// The console lines of `measure`, from the program's debug log.
std::vector<std::string> contrastLines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.messages()) {
    std::size_t at = line.find("contrast ");
    if (line.find("Console message") != std::string::npos && at != std::string::npos) {
      lines.push_back(line.substr(at));
    }
  }
  return lines;
}

// Every text of the page is at least 4.5:1 against what it stands on: the
// tree, the palette, the properties, a running macro's log lines of every
// kind, the status bar, the command bar, the file dialog and the options.
TEST_F(EditorPage, EveryTextStandsOutFromItsBackground) {
  LogCapture log;
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [
      {"type": "echo", "id": 2, "props": {"message": ["hello", true]}},
      {"type": "echo", "id": 3, "props": {"message": ["careful", true], "important": [true, true]}},
      {"type": "script", "id": 4, "props": {"script": [{"type": "cmd", "content": "no-such-program-here"}, true]}},
      {"type": "wait", "id": 6, "props": {"duration": [600, true]}}]})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  std::vector<Step> steps = {
      Step{"opened", "", 0, nullptr, "Editor.currentPath === " + jsString(m_document)},
      helpers(),
      clickOn("into the page", ".status-count", "document.hasFocus()"),
      keys("run", {KeyF5}, "g_algManager.run.running && $('.log-entry.level-Warning').length > 0"),
      Step{"measured while it runs", "", 0, nullptr, "qnRead.measure('running')"},
      clickOn("stop", ".tb-stop", "!g_algManager.run.running && $('.log-separator').length >= 2"),
      clickOn("select a block", block("echo"), "Editor.selectedId === 2 && $('#props .props-id').length > 0"),
      Step{"measured with a block selected", "", 0, nullptr, "qnRead.measure('selected')"},
      keys("open", {KeyLeftCtrl, KeyO}, "$('.fd-entry:not(.fd-head)').length > 0 && $('.fd-drive').length > 0"),
      Step{"measured in the file dialog", "", 0, nullptr, "qnRead.measure('file dialog')"},
      keys("close it", {KeyEscape}, "!$('.file-dialog').length"),
      clickOn("the File menu", ".ui-menubar-item[data-menu=\"file\"]", "$('.ui-menu').is(':visible')"),
      clickOn("Options", ".ui-menu-item:contains('Options')", "$('.induction-levels li').length === 6"),
      Step{"measured in the options", "", 0, nullptr, "qnRead.measure('options')"},
      keys("close them", {KeyEscape}, "!$('.options-form').length"),
  };
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
  std::vector<std::string> lines = contrastLines(log);
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) {
    std::cout << line << "\n";
    EXPECT_NE(line.find(": "), std::string::npos);
    EXPECT_NE(line.find("[]"), std::string::npos) << "texts below 4.5:1: " << line;
  }
}

// In Arabic, the file dialog's paths, names, sizes and dates read as they
// are written; hidden folders stay out until asked for; the mounted file
// systems are listed under the places; the notice of a save stands clear
// of the log's lines.
TEST_F(EditorPage, ARightToLeftFileDialogReadsPathsAsWritten) {
  const std::string folder = m_dir.path() + "/docs";
  std::filesystem::create_directories(folder + "/.secret");
  std::filesystem::create_directories(folder + "/Projekte");
  m_document = folder + "/macro.qnsc";
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [{"type": "wait", "id": 2, "props": {"duration": [1, true]}}]})" +
                            std::string(1500, ' '));
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  OAppQuennelTestAccess::settings(m_app).set("language", "ar");
  const std::string listed = "!!qnRead.cell('Projekte/')";
  std::vector<Step> steps = {
      Step{"opened in Arabic", "", 0, nullptr,
           "Editor.currentPath === " + jsString(m_document) + " && $('html').attr('dir') === 'rtl'"},
      helpers(),
      clickOn("into the page", ".status-count", "document.hasFocus()"),
      keys("open", {KeyLeftCtrl, KeyO}, listed + " && FileDialog.current.folder === " + jsString(folder)),
      Step{"names, sizes and dates in their order", "", 0, nullptr,
           "qnRead.readsLeftToRight(qnRead.cell('Projekte/')) && qnRead.readsLeftToRight(qnRead.cell('macro.qnsc')) && "
           "qnRead.readsLeftToRight(qnRead.cell('1 KB')) && "
           "qnRead.readsLeftToRight($('.fd-entry:not(.fd-head) .fd-date bdi').get(0)) && "
           "getComputedStyle($('.fd-path').get(0)).direction === 'ltr' && $('.fd-path').val() === " + jsString(folder)},
      Step{"no hidden folder, the drives listed", "", 0, nullptr,
           "!qnRead.cell('.secret/') && $('.fd-drive').first().text() === '/' && "
           "qnRead.readsLeftToRight($('.fd-drive').last().find('bdi').get(0) || $('.fd-drive bdi').get(0))"},
      clickOn("show hidden files", ".fd-hidden", "!!qnRead.cell('.secret/') && qnRead.readsLeftToRight(qnRead.cell('.secret/'))"),
      keys("close it", {KeyEscape}, "!$('.file-dialog').length"),
      clickOn("select the wait", block("wait"), "Editor.selectedId === 2"),
      keys("delete it", {KeyDelete}, "Editor.dirty"),
      keys("save", {KeyLeftCtrl, KeyS}, "!Editor.dirty && $('.ui-notice').is(':visible')"),
      Step{"the notice clear of the log", "", 0, nullptr,
           "(function () { var n = $('.ui-notice').get(0).getBoundingClientRect(), l = $('#log').get(0).getBoundingClientRect();"
           " return n.bottom <= l.top || n.top >= l.bottom; })()"},
  };
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// A German page names its keys as German keyboards do, and each menu opens
// with Alt and a letter of its own name, shown underlined.
TEST_F(EditorPage, GermanMenusOpenByTheirOwnLettersAndNameTheirKeysInGerman) {
  OAppQuennelTestAccess::settings(m_app).set("language", "de");
  const std::string underlined = "$('.ui-menubar-item[data-menu=\"file\"] .ui-access').text() === 'D' && "
                                 "$('.ui-menubar-item[data-menu=\"edit\"] .ui-access').text() === 'B'";
  std::vector<Step> steps = {
      Step{"page ready", "", 0, nullptr, "Editor.count() === 0 && $('html').attr('lang') === 'de' && " + underlined},
      clickOn("into the page", ".status-count", "document.hasFocus()"),
      keys("Alt+D", {KeyLeftAlt, KeyD},
           "$('.ui-menubar-item[data-menu=\"file\"]').hasClass('open') && "
           "$('.ui-menu .ui-menu-shortcut').filter(function () { return $(this).text() === 'Strg+Umschalt+S'; }).length === 1"),
      keys("Escape", {KeyEscape}, "!$('.ui-menu').length"),
      clickOn("back into the page", ".status-count", "document.hasFocus() && !$('.ui-menu').length"),
      keys("Alt+B", {KeyLeftAlt, KeyB}, "$('.ui-menubar-item[data-menu=\"edit\"]').hasClass('open')"),
      keys("Escape", {KeyEscape}, "!$('.ui-menu').length"),
      clickOn("the help menu", ".ui-menubar-item[data-menu=\"help\"]", "$('.ui-menu').is(':visible')"),
      clickOn("keyboard shortcuts", ".ui-menu-item:eq(1)", "$('.shortcuts').is(':visible')"),
      Step{"the help names the same keys", "", 0, nullptr,
           "$('.shortcuts kbd').text().indexOf('Strg+N') >= 0 && $('.shortcuts kbd').text().indexOf('Ctrl') < 0 && "
           "$('.shortcuts kbd').text().indexOf('Alt+D, Alt+B') >= 0"},
  };
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// The File menu lists the documents opened and saved last, newest first,
// opens one when it is chosen, and lists them again at the next start.
TEST_F(EditorPage, TheFileMenuListsRecentFilesAcrossStarts) {
  const std::string other = m_dir.path() + "/other.qnsc";
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [{"type": "nothing", "id": 2}]})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string recent = "$('.ui-menu-item .ui-menu-label').filter(function () { return /^\\d  /.test($(this).text()); })"
                             ".map(function () { return $(this).text(); }).get().join('|')";
  std::vector<Step> steps = {
      Step{"opened", "", 0, nullptr, "Editor.currentPath === " + jsString(m_document)},
      clickOn("into the page", ".status-count", "document.hasFocus()"),
      keys("save as", {KeyLeftCtrl, KeyLeftShift, KeyS}, "$('.fd-name').is(':focus')"),
      Step{"a new name", "", 0,
           [other](int, int) {
             press({KeyLeftCtrl, KeyA});
             typeText(other);
           },
           "$('.fd-name').val() === " + jsString(other)},
      keys("save", {KeyEnter}, "Editor.currentPath === " + jsString(other) + " && !Editor.dirty"),
      clickOn("the File menu", ".ui-menubar-item[data-menu=\"file\"]",
              recent + " === '1  other.qnsc|2  macro.qnsc' || " + recent),
      // Until the list is saved: the window closes after this step.
      clickOn("the older one", ".ui-menu-item:contains('2  macro.qnsc')",
              "Editor.currentPath === " + jsString(m_document) + " && !Options.edits.length && !Options.saves.length"),
  };
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
  std::string settings = OAppQuennelTestAccess::settings(m_app).toJson();
  EXPECT_NE(settings.find("recent_files"), std::string::npos) << settings;

  NextStart next;
  next.run({
      Step{"started again, the settings read", "", 0, nullptr, "RecentFiles.known"},
      clickOn("the File menu", ".ui-menubar-item[data-menu=\"file\"]",
              recent + " === '1  macro.qnsc|2  other.qnsc' || " + recent),
  });
  EXPECT_EQ(next.stepsDone(), 2u);
}

// At 800 x 600, in every language of the page: the toolbar shows every
// button's name, no block's line is cut, the log leaves the tree its room,
// the menus' letters differ, the script's kind is named in the language
// and its list has no empty entry.
TEST_F(EditorPage, ASmallWindowShowsEverythingInEveryLanguage) {
  m_windowRect = {0, 0, 800, 600};
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [
      {"type": "click", "id": 2, "props": {"position": [[640, 480], true], "duration": [0.5, true]}},
      {"type": "move", "id": 3, "props": {"position": [[100, 200], true], "duration": [0.25, true]}},
      {"type": "type", "id": 4, "props": {"text": ["Hello from /home/ana/Documents", true]}},
      {"type": "script", "id": 5, "props": {"script": [{"type": "cmd", "content": "xdg-open /home/ana/notes.txt"}, true]}},
      {"type": "shift", "id": 6, "props": {"offset": [[10, -5], true], "duration": [0.75, true]}}]})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string fits =
      "!$('.toolbar').hasClass('compact') && $('.toolbar').get(0).scrollWidth <= $('.toolbar').get(0).clientWidth && "
      "$('.tb-label').filter(':visible').filter(function () { return $(this).text() !== ''; }).length === 6 && "
      "$('.block-summary').toArray().every(function (e) { return e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1; }) && "
      "$('#log').outerHeight() <= 0.2 * innerHeight + 1 && "
      "new Set(Menus.menus.map(function (m) { return m.accessKey; })).size === 5 && "
      "$('.block[data-id=\"5\"] .block-summary').text().indexOf('cmd:') < 0 && "
      "$('.block[data-id=\"5\"] .block-summary').text().indexOf(scriptKindName('cmd') + ': xdg-open') === 0";
  std::vector<Step> steps = {Step{"opened", "", 0, nullptr, "Editor.currentPath === " + jsString(m_document)}};
  for (const char* language : {"en", "fr", "es", "zh", "ru", "de", "ar"}) {
    std::string code = language;
    steps.push_back(Step{"switched to " + code, "", 0, nullptr,
                         "(Page.switchLanguage('" + code + "'), $('html').attr('lang') === '" + code + "')"});
    steps.push_back(Step{"fits in " + code, "", 0, nullptr, "(" + fits + ") || 'not yet: " + code + "'"});
  }
  steps.insert(steps.end(), {
      clickOn("select the script", block("script"), "Editor.selectedId === 5"),
      Step{"its kinds, none empty", "", 0, nullptr,
           "$('#props .script-kind input').length === Object.keys(g_supportedScripts).length && "
           "$('#props .script-kind label').toArray().every(function (e) { return $(e).text().trim() !== ''; }) && "
           "$('#props .script-kind input:checked').val() === 'cmd'"},
      clickOn("choose Lua", "#props .script-kind input[value=\"lua\"]",
              "Editor.node(5).props.script[0].type === 'lua'"),
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// The palette's Command block says what a command is: something a hotkey
// or the command bar starts, not a program launcher; the options explain
// every induction level in a sentence; the welcome text's first word
// stands on the line's baseline in Arabic.
TEST_F(EditorPage, WordsANewcomerWouldHaveToGuessAreExplained) {
  OAppQuennelTestAccess::settings(m_app).set("language", "ar");
  std::vector<Step> steps = {
      Step{"page ready", "", 0, nullptr, "Editor.count() === 0"},
      Step{"in English first", "", 0, nullptr, "(Page.switchLanguage('en'), $('html').attr('lang') === 'en')"},
      Step{"the Command block", "", 0, nullptr,
           "/hotkey/.test($('.palette-item[data-type=\"command\"]').attr('data-tip')) && "
           "!/launch program/.test($('.palette-item[data-type=\"command\"]').attr('data-tip'))"},
      clickOn("the File menu", ".ui-menubar-item[data-menu=\"file\"]", "$('.ui-menu').is(':visible')"),
      clickOn("Options", ".ui-menu-item:contains('Options')", "$('.induction-levels li').length === 6"),
      Step{"every level explained", "", 0, nullptr,
           "$('.induction-levels .induction-does').toArray().every(function (e) { return /\\w+ \\w+ \\w+\\./.test($(e).text()); }) && "
           "$('.induction-levels li.chosen').length === 1"},
      clickOn("level 2", ".induction-levels li[data-level=\"2\"]",
              "$('.opt-induction').val() === '2' && $('.induction-levels li.chosen').attr('data-level') === '2'"),
      keys("close them", {KeyEscape}, "!$('.options-form').length"),
      Step{"in Arabic", "", 0, nullptr, "(Page.switchLanguage('ar'), $('html').attr('lang') === 'ar')"},
      clickOn("the help menu", ".ui-menubar-item[data-menu=\"help\"]", "$('.ui-menu').is(':visible')"),
      clickOn("the introduction", ".ui-menu-item:eq(0)", "$('.intro p').length > 0"),
      // The first word and the last one of the first line share their
      // baseline: their boxes end at the same height.
      Step{"the first word on the line", "", 0, nullptr,
           "(function () { var t = $('.intro p').get(0).firstChild, r = document.createRange();"
           " var word = t.data.indexOf(' '); r.setStart(t, 0); r.setEnd(t, word); var first = r.getBoundingClientRect();"
           " r.setStart(t, word + 1); r.setEnd(t, t.data.indexOf(' ', word + 1)); var second = r.getBoundingClientRect();"
           " return Math.abs(first.bottom - second.bottom) < 1 && Math.abs(first.top - second.top) < 1; })()"},
  };
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

}  // namespace
