// The editor page with the real program behind it, on the private display,
// used as a person uses it: XTest clicks, drags and key presses build a
// macro (a move, a type and an echo inside a repeat, the echo's message
// linked to the type block's result), save it, open it again and run it.
// The echo messages show in the page's log and the typed text reaches a
// test window; the saved document does the same in a console run. No error
// reaches the page's console on the way.

#include "editor_driver.h"

#include <clocale>
#include <cstdlib>
#include <optional>

#include "qn_appdata/recovery_copies.h"
#include "support/program_run.h"
#include "support/program_folders.h"

// GLib and GTK are built without frame pointers: only the slow unwinder
// follows a leak's stack out of them to the library that made it, which
// the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// JavaScriptCore releases its objects through our instrumented standard
// library (see the file).
extern "C" const char* __ubsan_default_options() { return "suppressions=" QN_SOURCE_DIR "/scripts/ubsan.supp"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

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
      // A short macro leaves the tree nothing to scroll.
      {Step{"no scrolling", "", 0, nullptr,
            "$('#tree').get(0).scrollHeight <= $('#tree').get(0).clientHeight || "
            "'scrolls ' + $('#tree').get(0).scrollHeight + ' in ' + $('#tree').get(0).clientHeight"}},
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
      typeInto("text", prop("text", "textarea.txt"), "hi", "Editor.node(" + idOf("type") + ").props.text[0] === 'hi'"),
      {clickOn("select echo", block("echo"), "Editor.selectedId === " + idOf("echo"))},
      // The message takes the type block's result: from the message's field
      // to its link list, which offers the move and the type block.
      {clickOn("message field", prop("message", "textarea.txt"), "$('#props .prop[data-key=\"message\"] textarea.txt').is(':focus')"),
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
  ProgramRun console(QN_PROGRAM, {m_document, "-console"});
  ASSERT_TRUE(console.started());
  EXPECT_EQ(console.waitForExit(), 0) << console.both();
  EXPECT_EQ(target->waitForText("hihi"), "hihi");
  EXPECT_NE(console.both().find("Info (block " + std::to_string(echoId) + "): true"), std::string::npos)
      << console.both();
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

// An unsaved macro of one repeat block, of which the program holds a copy.
const std::string kRepeatOnly =
    "Editor.count() === 1 && $('.block[data-type=\"repeat\"]').length === 1 && Editor.dirty === true";

std::vector<Step> anUnsavedRepeatTheProgramHolds() {
  return {
      Step{"page ready", "", 0, nullptr, "$('.palette-item').length > 20 && Editor.count() === 0"},
      clickOn("add repeat", ".palette-item[data-type=\"repeat\"]", kRepeatOnly, 2),
      Step{"the program holds a copy", "", 0, nullptr, "g_recovery.held === true"},
  };
}

// The page's web process dies (a crash, the out-of-memory killer) under an
// unsaved change: the page comes back at once, says what happened and
// offers the change, which is restored. Dying again, the window closes at
// the first close request, while nothing could answer it.
TEST_F(EditorPage, AnUnsavedChangeOutlivesTheWebProcessAndAClosedWhileItIsDeadGoesThrough) {
  LogCapture log;
  std::vector<Step> steps = anUnsavedRepeatTheProgramHolds();
  steps.insert(steps.end(), {
      Step{"the web process dies", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); },
           "$('.recovery-offer').is(':visible') && Editor.count() === 0 && "
           "$('.recovery-offer').text().indexOf('stopped unexpectedly') >= 0"},
      clickOn("restore", ".ui-dialog .ui-button.primary", kRepeatOnly + " && !$('.recovery-offer').length"),
      Step{"the restored change is kept again", "", 0, nullptr, "g_recovery.held === true"},
      Step{"the web process dies again and the window is closed",
           "", 0,
           [this](int, int) {
             m_closeWhenPageEnds = true;
             ASSERT_TRUE(killWebProcess());
           },
           "false"},
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size() - 1) << "the last step ends with the window";
  EXPECT_TRUE(OAppQuennelTestAccess::isClosing(m_app));
  EXPECT_TRUE(log.contains("The page's web process ended"));
}

// A close request while the kept copy is still offered: the copy comes
// back and the person is asked about it, as about any unsaved change; the
// window stays.
TEST_F(EditorPage, AskedToCloseWhileAKeptCopyIsOfferedThePageRestoresItAndAsks) {
  LogCapture log;
  std::vector<Step> steps = anUnsavedRepeatTheProgramHolds();
  steps.insert(steps.end(), {
      Step{"the web process dies", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); },
           "$('.recovery-offer').is(':visible')"},
      Step{"a close request", "", 0,
           [this](int, int) { gtk_window_close(gtkWindowOf(m_host.getWindowHandle())); },
           kRepeatOnly + " && !$('.recovery-offer').length && g_recovery.held === true && "
           "$('.ui-dialog-title').text().indexOf('Unsaved changes') === 0"},
      Step{"the window stays", "", 0,
           [this](int, int) { EXPECT_FALSE(OAppQuennelTestAccess::isClosing(m_app)); }, "true"},
  });
  drive(std::move(steps));
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

// A saved macro of a wait and an echo, open in the page with the echo
// selected.
const char* kWaitAndEcho = R"({"type": "group", "id": 1, "children": [)"
                           R"({"type": "wait", "id": 2, "props": {"duration": [1, true]}},)"
                           R"({"type": "echo", "id": 3, "props": {"message": ["hi", true]}}]})";
const std::string kEchoDeleted = "Editor.count() === 1 && Editor.node(2) !== null && Editor.dirty === true";

std::vector<Step> theSavedMacroWithItsEchoSelected() {
  return {
      Step{"page ready", "", 0, nullptr, "Editor.count() === 2 && Editor.dirty === false"},
      clickOn("select echo", block("echo"), "Editor.selectedId === 3"),
  };
}

// The web process dies 0.1 s after a block was deleted: the page loaded
// again offers the deletion.
TEST_F(EditorPage, AnEditJustBeforeTheWebProcessDiesIsOffered) {
  writeFile(m_document, kWaitAndEcho);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  std::vector<Step> steps = theSavedMacroWithItsEchoSelected();
  steps.insert(steps.end(), {
      Step{"delete, and 0.1 s later the web process dies", "", 0,
           [](int, int) {
             press({KeyDelete});
             // The main loop hands the key on to the page meanwhile.
             g_timeout_add(
                 100,
                 [](gpointer) -> gboolean {
                   EXPECT_TRUE(killWebProcess());
                   return G_SOURCE_REMOVE;
                 },
                 nullptr);
           },
           "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('stopped unexpectedly') >= 0"},
      clickOn("restore", ".ui-dialog .ui-button.primary",
              kEchoDeleted + " && Editor.currentPath === " + jsString(m_document)),
  });
  drive(std::move(steps));
}

// The window is closed right after the web process died, while the page
// loads again and cannot answer: it closes at once, and the next start
// offers the unsaved deletion; Escape on the offer keeps it, and Ctrl+S
// writes it to the file. (A person's delay before the close would race the
// reload, which a loaded machine may finish first.)
TEST_F(EditorPage, AnEditOutlivesAClosedWhileThePageIsDownAndComesBackAtTheNextStart) {
  writeFile(m_document, kWaitAndEcho);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  std::vector<Step> steps = theSavedMacroWithItsEchoSelected();
  steps.insert(steps.end(), {
      keys("delete", {KeyDelete}, kEchoDeleted + " && g_recovery.held === true"),
      Step{"the web process dies and the window is closed during the reload", "", 0,
           [this](int, int) {
             m_closeWhenPageEnds = true;
             ASSERT_TRUE(killWebProcess());
           },
           "false"},
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size() - 1) << "the last step ends with the window";
  EXPECT_EQ(readFileOrMissing(m_document), kWaitAndEcho);

  NextStart next;
  next.run({
      Step{"the deletion is offered", "", 0, nullptr,
           "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('ended before') >= 0 && "
           "$('.recovery-offer').text().indexOf('macro.qnsc') >= 0"},
      keys("Escape keeps it", {KeyEscape},
           "!$('.recovery-offer').length && " + kEchoDeleted + " && Editor.currentPath === " + jsString(m_document)),
      keys("Ctrl+S writes it", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << readFileOrMissing(m_document);
  ASSERT_EQ(saved["children"].size(), 1u);
  EXPECT_EQ(saved["children"][0]["type"], "wait");
  // Saved: no copy is kept any more.
  std::string recovery = OQNAppData::getRecoveryFolder();
  EXPECT_TRUE(!std::filesystem::exists(recovery) || std::filesystem::is_empty(recovery));
}

// Every control of the menus and the toolbar that the window shows is the
// element found at its middle: nothing lies over it.
const std::string kNoControlCovered =
    "$('#page_header').find('button, .ui-menubar-item, select').filter(':visible').toArray().every(function (e) {"
    " var r = e.getBoundingClientRect(); var x = r.left + r.width / 2, y = r.top + r.height / 2;"
    " if (x >= window.innerWidth) { return true; }"
    " var hit = document.elementFromPoint(x, y); return !!hit && (hit === e || e.contains(hit)); })";

// A copy that cannot be written is said on the page at once, in the page's
// language, with the folder and the reason (translated too); the banner
// covers no control of the menus or the toolbar, whose German labels are
// long; it goes once no copy is needed.
TEST_F(EditorPage, ACopyThatCannotBeWrittenIsSaidOnThePageUntilNoneIsNeeded) {
  writeFile(m_document, kWaitAndEcho);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  OAppQuennelTestAccess::settings(m_app).set("language", "de");
  const std::string folder = OQNAppData::getRecoveryFolder();
  noFolderTakesCopies();
  const std::string warning = "$('#recovery_warning').is(':visible') && $('#recovery_warning').text() === " +
                              jsString("Ihre ungespeicherten Änderungen können nicht in " + folder +
                                       " aufbewahrt werden: Ist kein Verzeichnis. Speichern Sie das Dokument, um sie "
                                       "zu behalten.");
  std::vector<Step> steps = theSavedMacroWithItsEchoSelected();
  steps.insert(steps.end(), {
      Step{"where the palette lies", "", 0, nullptr, "(window.__paletteTop = $('#palette').offset().top) > 0"},
      keys("delete", {KeyDelete}, kEchoDeleted + " && " + warning),
      Step{"the banner covers no control and moves no palette item", "", 0, nullptr,
           kNoControlCovered + " && $('#palette').offset().top === window.__paletteTop"},
      Step{"the folder mended, undo back to the saved document", "", 0,
           [folder](int, int) {
             std::filesystem::remove(folder);
             press({KeyLeftCtrl, KeyZ});
           },
           "Editor.dirty === false && !$('#recovery_warning').length"},
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// The host's own windows, found as a person sees them on the screen.
namespace shown {

// The first widget under `root` (itself included) that `is` holds for.
GtkWidget* find(GtkWidget* root, const std::function<bool(GtkWidget*)>& is) {
  if (!root || is(root)) {
    return root;
  }
  if (!GTK_IS_CONTAINER(root)) {
    return nullptr;
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) {
    found = find(GTK_WIDGET(child->data), is);
  }
  g_list_free(children);
  return found;
}

// A mapped top-level window of `type`, nullptr while none is.
GtkWidget* window(GType type) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

GtkWidget* buttonLabelled(GtkWidget* root, const std::string& label) {
  return find(root, [&](GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
           label == gtk_button_get_label(GTK_BUTTON(widget));
  });
}

OPointBase<int> middle(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, left = 0, top_ = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_);
  GtkAllocation size{};
  gtk_widget_get_allocation(widget, &size);
  return {left + x + size.width / 2, top_ + y + size.height / 2};
}

// Keys go where the pointer is: the private display has no window manager.
void pressOver(GtkWidget* widget, std::initializer_list<OKeyCode> keys) {
  OPointBase<int> at = middle(widget);
  OInput::sendInput(MessageMouseMove, at.x, at.y);
  press(keys);
}

// Whether `widget` has been painted since `watch` began with it: only then
// is it where its allocation says, and its input where the person sees it.
// A widget shown in a window already on the screen (the bar) is mapped at
// once but laid out only with the next frame; until then its allocation is
// 1 x 1 at -1, -1, and a click at its middle lands in the window's corner.
struct Painted {
  GtkWidget* widget = nullptr;
  bool painted = false;

  void watch(GtkWidget* shown) {
    if (shown == widget) {
      return;
    }
    forget();
    if (!shown) {
      return;
    }
    // Held while watched, so that the handler can go with the watch.
    widget = GTK_WIDGET(g_object_ref(shown));
    g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                             static_cast<Painted*>(data)->painted = true;
                             return FALSE;
                           }),
                           this);
    // It may have been painted before the watch began: the next frame,
    // laid out first, paints it again.
    gtk_widget_queue_draw(widget);
  }
  void forget() {
    if (widget) {
      g_signal_handlers_disconnect_by_data(widget, this);
      g_object_unref(widget);
    }
    widget = nullptr;
    painted = false;
  }
  ~Painted() { forget(); }
};

// What a person sees of the host's own windows, said when a wait ends.
std::string seen(GtkWidget* notice, GtkWidget* chooser, GtkWidget* bar, GtkWidget* saveOnBar) {
  std::string said = notice ? "the notice" : "no notice";
  said += chooser ? ", a file chooser" : ", no file chooser";
  said += bar ? ", the bar" : ", no bar";
  if (saveOnBar) {
    const OPointBase<int> at = middle(saveOnBar);
    said += " with its button's middle at " + std::to_string(at.x) + "," + std::to_string(at.y) + " (" +
            std::to_string(gtk_widget_get_allocated_width(saveOnBar)) + "x" +
            std::to_string(gtk_widget_get_allocated_height(saveOnBar)) + ")";
  }
  return said;
}

}  // namespace shown

// After the third end of the page, with the unsaved document only in
// memory (the folder for copies cannot be made), the notice with "Save
// elsewhere…" is never lost: Escape leaves a bar in the window whose button
// brings it back with the file chooser, and closing the window asks first
// instead of losing the document.
TEST_F(EditorPage, AfterTheThirdEndTheSaveElsewhereNoticeCannotBeLostAndTheCloseAsksFirst) {
  writeFile(m_document, kWaitAndEcho);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  noFolderTakesCopies();
  // What the person does once the page is gone, each when the screen shows
  // what it waits for; `reached` counts the phases done.
  using Test = std::remove_pointer_t<decltype(this)>;
  struct AfterTheStop {
    Test* test;
    int reached;
    std::string stuck;
    // What the screen showed at the last look, and what was done last.
    std::string saw;
    std::string done;
    shown::Painted barButton;
    shown::Painted closeAnywayButton;
  } after{this, 0, "", "", "", {}, {}};
  std::vector<Step> steps = theSavedMacroWithItsEchoSelected();
  steps.insert(steps.end(), {
      keys("delete", {KeyDelete}, kEchoDeleted + " && $('#recovery_warning').is(':visible')"),
      Step{"the web process ends", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); },
           "$('.recovery-offer').is(':visible')"},
      Step{"it ends again", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); },
           "$('.recovery-offer').is(':visible')"},
      Step{"it ends a third time", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); }, "false"},
  });
  guint person = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto& after = *static_cast<AfterTheStop*>(data);
        Test& test = *after.test;
        if (test.m_pageEnds.empty() || test.m_pageEnds.back() != "stop") {
          return G_SOURCE_CONTINUE;
        }
        // The page answers no more: the steps end here.
        test.m_done = true;
        GtkWindow* page = gtkWindowOf(test.m_host.getWindowHandle());
        GtkWidget* notice = shown::window(GTK_TYPE_MESSAGE_DIALOG);
        GtkWidget* chooser = shown::window(GTK_TYPE_FILE_CHOOSER_DIALOG);
        GtkWidget* bar = page ? shown::find(GTK_WIDGET(page), [](GtkWidget* widget) {
          return GTK_IS_INFO_BAR(widget) && gtk_widget_get_mapped(widget);
        }) : nullptr;
        GtkWidget* saveOnBar = bar ? shown::buttonLabelled(bar, "Save elsewhere\u2026") : nullptr;
        GtkWidget* closeAnyway = notice ? shown::buttonLabelled(notice, "Close without saving") : nullptr;
        after.barButton.watch(saveOnBar);
        after.closeAnywayButton.watch(closeAnyway);
        after.saw = shown::seen(notice, chooser, bar, saveOnBar);
        const int before = after.reached;
        switch (after.reached) {
          case 0:
            after.stuck = "the notice";
            if (notice && shown::buttonLabelled(notice, "Save elsewhere\u2026") && !closeAnyway) {
              shown::pressOver(notice, {KeyEscape});
              ++after.reached;
            }
            break;
          case 1:
            after.stuck = "the bar once the notice is closed";
            if (!notice && saveOnBar && after.barButton.painted) {
              OPointBase<int> at = shown::middle(saveOnBar);
              click(at.x, at.y);
              after.done = "clicked at " + std::to_string(at.x) + "," + std::to_string(at.y);
              ++after.reached;
            }
            break;
          case 2:
            after.stuck = "the notice and the file chooser from the bar";
            if (notice && chooser && !bar) {
              shown::pressOver(chooser, {KeyEscape});
              ++after.reached;
            }
            break;
          case 3:
            after.stuck = "the notice once the chooser is cancelled";
            if (notice && !chooser) {
              shown::pressOver(notice, {KeyEscape});
              ++after.reached;
            }
            break;
          case 4:
            after.stuck = "the bar again";
            if (!notice && saveOnBar) {
              gtk_window_close(page);
              ++after.reached;
            }
            break;
          case 5:
            after.stuck = "the close asking first";
            if (page && closeAnyway && after.closeAnywayButton.painted) {
              OPointBase<int> at = shown::middle(closeAnyway);
              click(at.x, at.y);
              ++after.reached;
            }
            break;
          default:
            break;
        }
        if (after.reached != before) {
          test.m_stepStarted = std::chrono::steady_clock::now();
        }
        return G_SOURCE_CONTINUE;
      },
      &after);
  drive(std::move(steps));
  g_source_remove(person);
  EXPECT_EQ(after.reached, 6) << "stopped waiting for " << after.stuck << "; saw " << after.saw
                              << (after.done.empty() ? "" : "; last " + after.done);
  EXPECT_TRUE(OAppQuennelTestAccess::isClosing(m_app));
  EXPECT_EQ(readFileOrMissing(m_document), kWaitAndEcho);
}

const std::string kEchoTyped = "Editor.node(3) !== null && Editor.node(3).props.message[0] === 'hi typed'";

// The echo's message as the saved file holds it.
std::string savedMessage(const std::string& document) {
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(document), nullptr, false);
  if (!saved.is_object() || saved["children"].size() != 2) {
    return "(" + readFileOrMissing(document) + ")";
  }
  return saved["children"][1]["props"]["message"][0].dump();
}

// Text typed into a field is a change as it is typed: the program, killed
// while the field still has the focus, has kept it, and the next start
// offers it; Ctrl+S writes it.
TEST_F(EditorPage, TextTypedIntoAFieldOutlivesAKilledProgram) {
  writeFile(m_document, kWaitAndEcho);
  writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
  {
    ProgramRun program(QN_PROGRAM, {m_document});
    ASSERT_TRUE(program.started());
    Window window = 0;
    ASSERT_TRUE(program.waitUntil([&] { return (window = topLevelTitled("macro.qnsc \u2014 Quennel")) != 0; }))
        << "the page did not name its window after the document\n"
        << program.both();
    OPointBase<int> middle = middleOf(window);
    OInput::sendInput(MessageMouseMove, middle.x, middle.y);
    // Down twice selects the echo, Enter goes to its first field (the kind
    // of the message), Tab to the message's text.
    press({KeyDown});
    press({KeyDown});
    press({KeyEnter});
    press({KeyTab});
    press({KeyEnd});
    typeText(" typed");
    EXPECT_TRUE(program.waitUntil([] { return topLevelTitled("\u25CF macro.qnsc \u2014 Quennel") != 0; }))
        << "no unsaved mark while typing\n"
        << program.both();
    ASSERT_TRUE(program.waitUntil([] { return keptCopies().find("hi typed") != std::string::npos; }))
        << "nothing typed was kept: " << keptCopies() << "\n"
        << program.both();
    program.signal(SIGKILL);
    EXPECT_FALSE(program.waitForExit().has_value()) << "killed, not ended";
  }
  EXPECT_EQ(readFileOrMissing(m_document), kWaitAndEcho);

  NextStart next;
  OAppQuennelTestAccess::setArgs(next.app(), {"quennel", m_document});
  next.run({
      Step{"the typed text is offered", "", 0, nullptr,
           "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('ended before') >= 0"},
      clickOn("restore", ".ui-dialog .ui-button.primary", "!$('.recovery-offer').length && " + kEchoTyped),
      keys("Ctrl+S writes it", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  EXPECT_EQ(savedMessage(m_document), "\"hi typed\"");
}

// The same with the page's web process killed while the field has the
// focus: the page loaded again offers the text.
TEST_F(EditorPage, TextTypedIntoAFieldOutlivesAKilledWebProcess) {
  writeFile(m_document, kWaitAndEcho);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  std::vector<Step> steps = theSavedMacroWithItsEchoSelected();
  const std::string field = prop("message", "textarea.txt");
  steps.push_back({"focus the message", field, 0, [](int x, int y) { click(x, y); },
                   "$(" + jsString(field) + ").first().is(':focus')"});
  steps.insert(steps.end(), {
      Step{"type", "", 0,
           [](int, int) {
             press({KeyEnd});
             typeText(" typed");
           },
           "Editor.dirty === true && document.title.indexOf('\u25CF') === 0 && $(" + jsString(field) +
               ").first().is(':focus') && " + kEchoTyped +
               " && $('.block[data-id=\"3\"] .block-summary').text().indexOf('hi typed') >= 0"},
      Step{"the program keeps it", "", 0, nullptr, "true",
           [] { return keptCopies().find("hi typed") != std::string::npos; }},
      Step{"the web process dies", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); },
           "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('stopped unexpectedly') >= 0"},
      clickOn("restore", ".ui-dialog .ui-button.primary", "!$('.recovery-offer').length && " + kEchoTyped),
      keys("Ctrl+S writes it", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  drive(std::move(steps));
  EXPECT_EQ(savedMessage(m_document), "\"hi typed\"");
}

// Text a field shows before it is a value (half of a JSON list, after the
// switch to JSON; half a number) outlives the web process and comes back
// into its field as it was shown, while the value and the saved file stay
// what they were.
class ShownText : public EditorPage {
 protected:
  struct Case {
    const char* type;
    int id;
    const char* key;
    const char* field;
    // Steps in the block's first field before the text is typed.
    std::vector<Step> before;
    const char* typed;
    // What else the field's editor shows of it, as a page expression.
    std::string shown;
  };

  void outlivesTheWebProcess(Case c) {
    writeFile(m_document, kWaitAndEcho);
    OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
    const std::string field = prop(c.key, c.field);
    const std::string shownAsTyped =
        "$(" + jsString(field) + ").first().val() === " + jsString(c.typed) + " && " + c.shown;
    const std::string selected = "Editor.selectedId === " + std::to_string(c.id);
    std::vector<Step> steps{
        Step{"page ready", "", 0, nullptr, "Editor.count() === 2 && Editor.dirty === false"},
        clickOn("select the block", block(c.type), selected),
        keys("to its first field", {KeyEnter}, "$(document.activeElement).closest('#props').length > 0"),
    };
    steps.insert(steps.end(), c.before.begin(), c.before.end());
    const std::string typed = c.typed;
    steps.insert(steps.end(), {
        Step{"type", "", 0,
             [typed](int, int) {
               press({KeyLeftCtrl, KeyA});
               typeText(typed);
             },
             shownAsTyped},
        Step{"the program keeps it", "", 0, nullptr, "true",
             [typed] { return keptCopies().find(nlohmann::json(typed).dump()) != std::string::npos; }},
        Step{"the web process dies", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); },
             "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('stopped unexpectedly') >= 0"},
        clickOn("restore", ".ui-dialog .ui-button.primary", "!$('.recovery-offer').length"),
        clickOn("select the block again", block(c.type), selected + " && " + shownAsTyped),
        keys("Ctrl+S", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
    });
    drive(std::move(steps));
    EXPECT_EQ(readFileOrMissing(m_document).find("_shown_"), std::string::npos)
        << "what the field showed is no value to save: " << readFileOrMissing(m_document);
    EXPECT_EQ(savedMessage(m_document), "\"hi\"");
  }
};

TEST_F(ShownText, HalfAJsonListAfterTheSwitchToJson) {
  const std::string kind = "$('.prop[data-key=\"message\"] select.custom-kind')";
  // The kind of the message first: "J" chooses JSON, and "hi" is no JSON.
  outlivesTheWebProcess({"echo", 3, "message", "textarea.txt",
                         {keys("choose JSON", {KeyJ}, kind + ".val() === 'json'"),
                          keys("to the text", {KeyTab}, "$('.prop[data-key=\"message\"] textarea.txt').is(':focus')")},
                         "[1, 2, 3, 4, 5, 6, 7, 8, 9",
                         kind + ".val() === 'json'"});
}

TEST_F(ShownText, HalfANumber) {
  outlivesTheWebProcess({"wait", 2, "duration", "input.num", {}, "-1e", "true"});
}

// What a person meets with the page standing still under the pointer:
// a run that starts and stops (its commands show in their bar) moves no
// palette item, and a double click right after the stop adds the block the
// pointer rests on; three quick double clicks add three blocks; "abc" and
// "-5" in a duration are marked with the reason while the block keeps its
// time; a hotkey's Ctrl+F8 is recorded as the two keys held together.
TEST_F(EditorPage, NothingMovesUnderThePointerAndFieldsSayWhatTheyTake) {
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [)"
                        R"({"type": "function", "id": 3, "children": [{"type": "nothing", "id": 4}]},)"
                        R"({"type": "command", "id": 5, "props": {"call": [[3, false]], "name": ["Go", true]}},)"
                        R"({"type": "wait", "id": 2, "props": {"duration": [10, true]}}]})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  // The palette item at the point where the pointer was put to rest.
  const std::string itemThere =
      "(function () { var e = document.elementFromPoint(window.__at[0], window.__at[1]);"
      " e = e && e.closest('.palette-item'); return e ? e.getAttribute('data-type') : ''; })()";
  const std::string duration = prop("duration", "input.num");
  const std::string reason = prop("duration", ".prop-invalid");
  auto marked = [&](const char* why) {
    return "$(" + jsString(duration) + ").hasClass('invalid') && $(" + jsString(reason) + ").is(':visible') && $(" +
           jsString(reason) + ").text() === " + jsString(why) +
           " && Editor.node(2).props.duration[0] === 10 || "
           // Not yet: what the field and the block hold, for the report of
           // a step that never comes.
           "JSON.stringify([$(" +
           jsString(duration) + ").val(), $(" + jsString(reason) + ").text(), Editor.node(2).props])";
  };
  auto rest = std::make_shared<OPointBase<int>>();
  std::vector<Step> steps{
      Step{"page ready", "", 0, nullptr, "Editor.count() === 4 && Editor.dirty === false"},
      Step{"the pointer rests on Click", ".palette-item[data-type=\"click\"]", 0,
           [rest](int x, int y) {
             *rest = {x, y};
             OInput::sendInput(MessageMouseMove, x, y);
           },
           "(window.__at = (function () { var r = $('.palette-item[data-type=\"click\"]')[0].getBoundingClientRect();"
           " return [r.left + r.width / 2, r.top + r.height / 2]; })()) && true"},
      keys("run", {KeyF5},
           "g_algManager.run.running && Commands.known.length === 1 && $('#_cmd_panel_ .cmd').is(':visible') && " +
               itemThere + " === 'click'"),
      keys("stop", {KeyEscape}, "!g_algManager.run.running && !$('#_cmd_panel_ .cmd').length && " + itemThere + " === 'click'"),
      Step{"double click where the pointer rests", "", 0, [rest](int, int) { click(rest->x, rest->y, 2); },
           "Editor.count() === 5 && $('.block[data-type=\"click\"]').length === 1"},
      Step{"three quick double clicks on Wait", ".palette-item[data-type=\"wait\"]", 0,
           [](int x, int y) {
             click(x, y, 2);
             for (int i = 0; i < 2; ++i) {
               std::this_thread::sleep_for(std::chrono::milliseconds(500));
               click(x, y, 2);
             }
           },
           "Editor.count() === 8 && $('.block[data-type=\"wait\"]').length === 4"},
      clickOn("select the first wait", ".block[data-id=\"2\"] > .block-head", "Editor.selectedId === 2"),
  };
  for (const Step& step : typeInto("abc", duration, "abc", marked("Write a number."))) {
    steps.push_back(step);
  }
  for (const Step& step : typeInto("-5", duration, "-5", marked("Write a number of 0 or more."))) {
    steps.push_back(step);
  }
  steps.insert(steps.end(), {
      clickOn("select the command", ".block[data-id=\"5\"] > .block-head", "Editor.selectedId === 5"),
      clickOn("record its hotkey", prop("hotkey", ".record-key"), "$('.record-key').hasClass('waiting')"),
      keys("Ctrl+F8", {KeyLeftCtrl, KeyF8},
           "JSON.stringify(Editor.node(5).props.hotkey) === '[[\"LeftCtrl\",\"F8\"],true]' && "
           "$('.prop[data-key=\"hotkey\"] .chip').length === 2"),
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// A palette item's tooltip shows after a rest and goes as soon as the item
// is dragged, and when the pointer leaves it, where the toolkit's own kept
// it over the tree; the open dialog's drives list the mounted file
// systems, the root first.
TEST_F(EditorPage, TooltipsGoWithThePointerAndTheDrivesAreListed) {
  const std::string tip = "$('.ui-tip').is(':visible') && $('.ui-tip').text() === ";
  auto rest = [](int x, int y) {
    OInput::sendInput(MessageMouseMove, x - 2, y);
    OInput::sendInput(MessageMouseMove, x, y);
  };
  auto noToolkitTooltip = [] { return !tooltipShows(); };
  std::vector<Step> steps{
      Step{"page ready", "", 0, nullptr, "Editor.count() === 0"},
      keys("open", {KeyLeftCtrl, KeyO}, "$('.file-dialog').is(':visible') && $('.fd-place').length > 0"),
      clickOn("the drives", ".fd-drives-head", "$('.fd-path').val() === '' && $('.fd-entry:not(.fd-head)').length > 0 && "
              "$('.fd-entry:not(.fd-head) .fd-n').first().text() === '/'"),
      keys("close the dialog", {KeyEscape}, "!$('.file-dialog').length"),
      Step{"rest on Type text", ".palette-item[data-type=\"type\"]", 0, rest,
           tip + jsString("Inputs text as it was typed on keyboard")},
      Step{"drag it", ".palette-item[data-type=\"type\"]", 0,
           [](int x, int y) {
             OInput::sendInput(MessageDown, KeyLeftMouseButton, 0);
             for (int i = 1; i <= 4; ++i) {
               OInput::sendInput(MessageMouseMove, x + 10 * i, y + 3 * i);
             }
           },
           "Drag.active === true && !$('.ui-tip').length"},
      Step{"over the tree", "#tree .empty-macro", 0, rest, "Drag.target !== null && !$('.ui-tip').length",
           noToolkitTooltip},
      Step{"drop", "", 0, [](int, int) { OInput::sendInput(MessageUp, KeyLeftMouseButton, 0); },
           "Editor.count() === 1 && !$('.ui-tip').length", noToolkitTooltip},
      Step{"rest on Echo", ".palette-item[data-type=\"echo\"]", 0, rest, tip + jsString("Prints message in log")},
      Step{"leave it for the tree", ".block-head", 0, rest, "!$('.ui-tip').length", noToolkitTooltip},
  };
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
}

// Ctrl+Z in a field undoes its typing as a text editor does, with the
// caret still in the field, and the document follows it; Ctrl+Shift+Z and
// Ctrl+Y redo it.
TEST_F(EditorPage, CtrlZInAFocusedFieldUndoesItsTypingAndRedoBringsItBack) {
  writeFile(m_document, kWaitAndEcho);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  std::vector<Step> steps = theSavedMacroWithItsEchoSelected();
  const std::string field = prop("message", "textarea.txt");
  const std::string focused = "$(" + jsString(field) + ").first().is(':focus')";
  auto shows = [&](const std::string& text) {
    return focused + " && $(" + jsString(field) + ").first().val() === " + jsString(text) +
           " && Editor.node(3).props.message[0] === " + jsString(text);
  };
  steps.push_back({"focus the message", field, 0, [](int x, int y) { click(x, y); }, focused});
  steps.insert(steps.end(), {
      Step{"type", "", 0,
           [](int, int) {
             press({KeyEnd});
             typeText(" typed");
           },
           shows("hi typed") + " && Editor.dirty === true"},
      keys("Ctrl+Z undoes the typing", {KeyLeftCtrl, KeyZ}, shows("hi") + " && Editor.dirty === false"),
      keys("Ctrl+Shift+Z redoes it", {KeyLeftCtrl, KeyLeftShift, KeyZ}, shows("hi typed") + " && Editor.dirty === true"),
      keys("Ctrl+Z again", {KeyLeftCtrl, KeyZ}, shows("hi")),
      keys("Ctrl+Y redoes it", {KeyLeftCtrl, KeyY}, shows("hi typed")),
      keys("Ctrl+S writes it", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  drive(std::move(steps));
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
  EXPECT_EQ(savedMessage(m_document), "\"hi typed\"");
}

// An ended run left a copy of another document: a start with a document
// offers that copy, named in full, and a Discard opens the document asked
// for, not the copy's.
TEST_F(EditorPage, ADiscardedCopyOfAnotherDocumentOpensTheDocumentAskedFor) {
  writeFile(m_document, kWaitAndEcho);
  {
    OQNAppData::RecoveryCopies ended;
    ASSERT_TRUE(ended.keep(m_dir / "other.qnsc", kWaitAndEcho));
  }
  OAppQuennelTestAccess::setArgs(m_app, {"quennel", m_document});
  drive({
      // By its full path, and the window names it while the offer is open,
      // in the title and in the status bar with its count of blocks.
      Step{"the other document's copy is offered", "", 0, nullptr,
           "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf(" +
               jsString(m_dir / "other.qnsc") + ") >= 0 && document.title === 'other.qnsc \u2014 Quennel' && " +
               "$('#status_bar .status-file').text() === " + jsString(m_dir / "other.qnsc") +
               " && $('#status_bar .status-count').text() === '2 blocks'"},
      clickOn("discard", ".ui-dialog .ui-button.danger",
              "!$('.recovery-offer').length && Editor.count() > 0 && Editor.dirty === false && Editor.currentPath === " +
                  jsString(m_document)),
  });
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
  std::string recovery = OQNAppData::getRecoveryFolder();
  EXPECT_TRUE(std::filesystem::is_empty(recovery));
}

// The page's web process ends a third time within a minute: the page is
// not loaded again, and the window keeps naming the document. The ends
// come as soon as each page is back; where a loaded machine takes so long
// over a load that the first end is a minute old by the third, the next
// end counts in its place.
TEST_F(EditorPage, AfterTheThirdEndOfThePageTheWindowKeepsItsTitle) {
  const std::string ready = "$('.palette-item').length > 20 && document.title === 'Untitled \u2014 Quennel'";
  std::vector<std::string> titles;
  m_closeWhenPageStops = true;
  m_closeAfterPageEndsMs = 300;
  std::vector<Step> steps = {
      Step{"page ready", "", 0,
           [this, &titles](int, int) {
             g_signal_connect(gtkWindowOf(m_host.getWindowHandle()), "notify::title",
                              G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer data) {
                                const char* title = gtk_window_get_title(GTK_WINDOW(window));
                                static_cast<std::vector<std::string>*>(data)->push_back(title ? title : "(none)");
                              }),
                              &titles);
           },
           ready},
  };
  for (int end = 1; end <= 12; ++end) {
    steps.push_back(Step{"end " + std::to_string(end), "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); }, ready});
  }
  drive(std::move(steps));
  ASSERT_FALSE(m_pageEnds.empty());
  EXPECT_EQ(m_pageEnds.back(), "stop") << "the window closed after the program stopped loading the page";
  EXPECT_GE(m_pageEnds.size(), 3u);
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.back(), "Untitled \u2014 Quennel") << testing::PrintToString(titles);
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
      // Keys go where the focus is: a person clicks into a window before
      // typing into it, and a slow start may not have given it the focus yet.
      clickOn("into the page", ".status-count", "document.hasFocus()"),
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

// The process runs under a locale with a decimal comma, as the program
// does when a person's system is set to German: the C library's own locale
// here and, through the environment it inherits when it is started, the
// page's web process. Both are put back afterwards.
class CommaLocale {
 public:
  CommaLocale() : m_saved(std::setlocale(LC_ALL, nullptr)) {
    if (const char* all = std::getenv("LC_ALL")) {
      m_savedAll = all;
    }
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    m_set = std::setlocale(LC_ALL, "") != nullptr;
  }
  ~CommaLocale() {
    if (m_savedAll) {
      ::setenv("LC_ALL", m_savedAll->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
    std::setlocale(LC_ALL, m_saved.c_str());
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool set() const { return m_set; }

 private:
  std::string m_saved;
  std::optional<std::string> m_savedAll;
  bool m_set = false;
};

// A browser's own number field writes numbers in the browser's languages
// (the page host offers Russian ones), not the page's: an English page
// showed "0,5" in the field beside "0.5 s" in the tree. Here the page is
// English and the system's locale German, whose decimal comma must not
// reach the field either, nor choose the page's language.
TEST_F(EditorPage, NumberFieldsFollowThePagesLanguage) {
  CommaLocale german;
  if (!german.set()) {
    GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup installs locales-all)";
  }
  LogCapture log;
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [
      {"type": "wait", "id": 2, "props": {"duration": [0.5, true]}}]})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  // The language would otherwise be taken from the locale.
  OAppQuennelTestAccess::settings(m_app).set("language", "en");
  const std::string field = prop("duration", "input");
  // What the field shows, which a browser's number field keeps apart from
  // its value, is what the clipboard takes from it: it is pasted into a
  // note put over the page.
  const std::string note =
      "($('#shown').length || $('<textarea id=\"shown\"></textarea>').css({position: 'fixed', left: 600, "
      "top: 300, width: 200, height: 40, 'z-index': 9999}).appendTo('body')) && "
      "$(document).on('copy', function () { window.g_copied = true; }) && true";
  std::vector<Step> steps = {
      Step{"opened in English", "", 0, nullptr,
           "Editor.count() === 1 && $('html').attr('lang') === 'en' && "
           "$(" + jsString(block("wait")) + ").text().indexOf('0.5 s') >= 0 && " + note},
      clickOn("select the wait", block("wait"), "Editor.selectedId === 2"),
      clickOn("the field", field, "$(" + jsString(field) + ").is(':focus')"),
      keys("select it", {KeyLeftCtrl, KeyA}, "true"),
      keys("copy it", {KeyLeftCtrl, KeyC}, "window.g_copied === true"),
      clickOn("the note", "#shown", "$('#shown').is(':focus')"),
      keys("paste", {KeyLeftCtrl, KeyV}, "$('#shown').val() !== ''"),
      Step{"the field showed a point", "", 0, nullptr,
           "$('#shown').val() === '0.5' || 'it showed ' + $('#shown').val()"},
  };
  std::vector<Step> typed = typeInto("type a duration", field, "1.25",
                                     "Editor.node(2).props.duration[0] === 1.25 && "
                                     "$(" + jsString(field) + ").val() === '1.25'");
  steps.insert(steps.end(), typed.begin(), typed.end());
  drive(std::move(steps));
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

// What a German page shows of a macro with an "if": the status bar counts
// the six blocks a person placed, not the groups that hold the if's
// slots; the tree's rows write numbers as the fields do; undo back to the
// opened document takes the unsaved mark away, redo sets it again.
TEST_F(EditorPage, AGermanPageCountsPlacedBlocksWritesItsNumbersAndUndoesBackToSaved) {
  LogCapture log;
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [
      {"type": "if", "id": 2, "children": [
        {"type": "group", "id": 3, "children": [{"type": "wait", "id": 4, "props": {"duration": [0.5, true]}},
                                                {"type": "nothing", "id": 5}]},
        {"type": "group", "id": 6, "children": [{"type": "move", "id": 7, "props": {"position": [[1.25, 0], true]}},
                                                {"type": "nothing", "id": 8}, {"type": "nothing", "id": 9}]}]}]})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  OAppQuennelTestAccess::settings(m_app).set("language", "de");
  const std::string clean = "Editor.dirty === false && document.title.indexOf('macro.qnsc') === 0";
  const std::string marked = "Editor.dirty === true && document.title.indexOf('\\u25CF macro.qnsc') === 0";
  // The count leads the status bar's text, the selected block's id follows.
  auto counted = [](int blocks) {
    return "$('.status-count').text().indexOf('" + std::to_string(blocks) + " Bl\\u00F6cke') === 0";
  };
  std::vector<Step> steps = {
      Step{"opened in German", "", 0, nullptr,
           "Editor.currentPath === " + jsString(m_document) + " && $('html').attr('lang') === 'de' && " + clean +
               " && (" + counted(6) + " || 'counted ' + $('.status-count').text())"},
      Step{"numbers in German", "", 0, nullptr,
           "($(" + jsString(block("wait")) + ").text().indexOf('0,5 s') >= 0 && $(" + jsString(block("move")) +
               ").text().indexOf('(1,25; 0)') >= 0) || $('#tree').text()"},
      // Keys go where the focus is (see above).
      clickOn("into the page", ".status-count", "document.hasFocus()"),
      clickOn("select the wait", block("wait"), "Editor.selectedId === 4"),
      keys("delete it", {KeyDelete}, counted(5) + " && " + marked),
      keys("undo", {KeyLeftCtrl, KeyZ}, counted(6) + " && " + clean),
      keys("redo", {KeyLeftCtrl, KeyY}, counted(5) + " && " + marked),
  };
  drive(std::move(steps));
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

// A long macro opens with its top drawn at once and the rest written in the
// moments after; whatever needs the whole tree before then (a lookup of a
// block, the End key) finds it whole. 50 repeats of 19 waits: few blocks
// side by side, a thousand rows.
TEST_F(EditorPage, ALongMacroShowsItsTopFirstAndIsWholeForWhatNeedsIt) {
  LogCapture log;
  std::string text = R"({"type": "group", "id": 1, "children": [)";
  int id = 2;
  for (int repeat = 0; repeat < 50; ++repeat) {
    text += std::string(repeat ? ", " : "") + R"({"type": "repeat", "id": )" + std::to_string(id++) +
            R"(, "props": {"count": [2, true]}, "children": [)";
    for (int wait = 0; wait < 19; ++wait) {
      text += std::string(wait ? ", " : "") + R"({"type": "wait", "id": )" + std::to_string(id++) +
              R"(, "props": {"duration": [0.5, true]}})";
    }
    text += "]}";
  }
  writeFile(m_document, text + "]}");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string blocks = "$('#tree .block').length";
  const std::string whole = blocks + " === 1000 && !$('#tree .tree-pending').length";
  // Drawn again as at its opening, then asked at once.
  auto reopened = [&](const std::string& then) {
    return "(Tree.render(true), (" + blocks + " > 0 && " + blocks + " < 200) || 'drawn at once: ' + " + blocks +
           ") === true && (" + then + ")";
  };
  std::vector<Step> steps = {
      Step{"opened", "", 0, nullptr,
           "Editor.count() === 1000 && document.title.indexOf('macro.qnsc') === 0 && (" + whole + ")"},
      Step{"a block far down is found at once", "", 0, nullptr,
           reopened("(Tree.blockElement(1001) !== null && " + whole + ") || 'written: ' + " + blocks)},
      Step{"the arrow keys' order is whole at once", "", 0, nullptr,
           reopened("Tree.visibleIds().length === 1000 && Tree.visibleIds()[999] === 1001")},
      Step{"the rest is written without being asked", "", 0, nullptr,
           reopened("true") + " && (window.g_reopened = true)"},
      Step{"written", "", 0, nullptr, "window.g_reopened === true && " + whole},
      clickOn("select the first block", ".block[data-id=\"2\"] > .block-head", "Editor.selectedId === 2"),
      keys("End", {KeyEnd},
           "Editor.selectedId === 1001 && (function () { var head = $('.block[data-id=\"1001\"] > .block-head')"
           ".get(0).getBoundingClientRect(), tree = $('#tree').get(0).getBoundingClientRect();"
           " return head.top >= tree.top && head.bottom <= tree.bottom; })()"),
  };
  drive(std::move(steps));
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

// A find-image block's picture stays on screen in the tree and in the
// property panel while the macro runs: the run's own search must not find
// the editor's preview of it. The pictures are noise nothing else on the
// screen resembles; the previews are there and have a size. 18 px is the
// height a tree row gives its picture, which a plain tree would draw at its
// own pixels.
class EditorPreview : public EditorPage, public testing::WithParamInterface<int> {};

TEST_P(EditorPreview, ARunningSearchDoesNotFindTheEditorsPreviewOfItsPicture) {
  const int size = GetParam();
  LogCapture log;
  writeFile(m_document, R"({"type": "group", "id": 1, "children": [{"type": "focus", "id": 2},
      {"type": "echo", "id": 3, "props": {"message": [2, false]}}]})");
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string n = std::to_string(size);
  const std::string picture =
      "(function () { var c = document.createElement('canvas'); c.width = c.height = " + n + ";"
      " var g = c.getContext('2d'); var d = g.createImageData(" + n + ", " + n + "); var s = 12345;"
      " for (var i = 0; i < d.data.length; i += 4) { s = (Math.imul(s, 1103515245) + 12345) >>> 0;"
      " d.data[i] = s >>> 24; d.data[i + 1] = (s >>> 16) & 255; d.data[i + 2] = (s >>> 8) & 255; d.data[i + 3] = 255; }"
      " g.putImageData(d, 0, 0); Editor.setLiteral(2, 'area', c.toDataURL('image/png')); return true; })()";
  const std::string shown =
      "[$('.v-image').get(0), $('.capture-preview img').get(0)].every(function (e) {"
      " return e && e.complete && e.naturalWidth === " + n + " && e.getBoundingClientRect().width > 4 &&"
      " e.getBoundingClientRect().height > 4; })";
  std::vector<Step> steps = {
      Step{"opened", "", 0, nullptr, "Editor.currentPath === " + jsString(m_document) + " && Editor.count() === 2"},
      Step{"the picture", "", 0, nullptr, picture},
      clickOn("select the find-image block", block("focus"), "Editor.selectedId === 2"),
      Step{"previews shown", "", 0, nullptr, shown},
      // Centred in a panel of odd width the preview lands between pixels;
      // other widths put it on whole ones, as here, clear of the frame's
      // rounded corners.
      Step{"the panel's preview at whole pixels", "", 0, nullptr,
           "$('.capture-preview').css({'justify-content': 'flex-start', 'padding-left': '8px'}).length === 1 && "
           "$('.capture-preview').get(0).getBoundingClientRect().left % 1 === 0"},
      // The run must meet the previews on the screen, not only in the page.
      painted("the tree's preview painted", ".v-image"),
      painted("the panel's preview painted", ".capture-preview img"),
      // The find says where it looked; the echo gives its result.
      clickOn("run", ".tb-run", "$('.log-entry.level-Info').length === 2 && !g_algManager.run.running"),
      Step{"not found", "", 0, nullptr, "$('.log-entry.level-Info .log-text').last().text() === 'false' && " + shown},
  };
  drive(std::move(steps));
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(PictureSizes, EditorPreview, testing::Values(16, 18, 24, 64));

}  // namespace
