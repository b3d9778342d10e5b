// Kept copies of unsaved documents as a person meets them with the real
// program: wherever a copy lies it is offered, whatever a clean-up does to
// the recovery folder nothing typed is lost and a living editor's copy is
// never offered to another, and the offer says only what is true.

#include "program_editing.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qn_appdata/recovery_copies.h"
#include "support/program_run.h"
#include "support/scratch_mount.h"
#include "support/program_folders.h"

// As editor_page_test.cpp: GLib's leaks need the slow unwinder to match
// their suppressions, and JavaScriptCore's objects go through our standard
// library.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" QN_SOURCE_DIR "/scripts/ubsan.supp"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// A saved macro of a wait and an echo.
const char* kWaitAndEcho = R"({"type": "group", "id": 1, "children": [)"
                           R"({"type": "wait", "id": 2, "props": {"duration": [1, true]}},)"
                           R"({"type": "echo", "id": 3, "props": {"message": ["hi", true]}}]})";

std::string withMessage(const std::string& message) {
  std::string text = kWaitAndEcho;
  return text.replace(text.find("\"hi\""), 4, nlohmann::json(message).dump());
}

std::string echoSays(const std::string& message) {
  return "Editor.node(3) !== null && Editor.node(3).props.message[0] === " + jsString(message);
}

const std::string kOffered =
    "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('ended before') >= 0";

// The echo's message as the saved file holds it.
std::string savedMessage(const std::string& document) {
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(document), nullptr, false);
  if (!saved.is_object() || saved["children"].size() != 2) {
    return "(" + readFileOrMissing(document) + ")";
  }
  return saved["children"][1]["props"]["message"][0].get<std::string>();
}

// Removes `folder` while a living program writes in it, as `rm -rf` does:
// a file that its program renamed or removed meanwhile is passed over.
void removeAsACleanUpDoes(const std::string& folder) {
  std::error_code error;
  while (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
    std::filesystem::remove_all(folder, error);
  }
}

// Where copies go while the usual folder is refused: the person's state
// folder, which the private home sets.
std::string fallbackFolder() { return fallbackRecoveryFolder(); }

// The offered copy restored holds `message`, and Ctrl+S writes it.
void restoreAndSave(const std::string& document, const std::string& message) {
  NextStart next;
  OAppQuennelTestAccess::setArgs(next.app(), {"quennel", document});
  next.run({
      Step{"the typed text is offered", "", 0, nullptr, kOffered},
      clickOn("restore", ".ui-dialog .ui-button.primary", "!$('.recovery-offer').length && " + echoSays(message)),
      keys("Ctrl+S writes it", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  EXPECT_EQ(savedMessage(document), message);
}

class KeptCopies : public EditorPage {
 protected:
  void SetUp() override {
    EditorPage::SetUp();
    std::filesystem::remove_all(fallbackFolder());
    writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
  }
};

// A copy kept in the person's fallback folder while the usual one was
// refused (a link) is offered by the next start, once the usual folder is
// the person's again; restored, Ctrl+S writes it.
TEST_F(KeptCopies, ACopyInTheFallbackFolderIsOfferedOnceTheUsualOneIsUsableAgain) {
  writeFile(m_document, kWaitAndEcho);
  TempDir target;
  std::filesystem::create_directories(stateFolder());
  ASSERT_EQ(::symlink(target.path().c_str(), recoveryFolder().c_str()), 0);
  {
    OQNAppData::RecoveryCopies ended;
    ASSERT_TRUE(ended.keep(m_document, withMessage("hi typed"), OQNAppData::FileStamp::of(m_document)));
    ASSERT_EQ(ended.folder(), fallbackFolder());
  }
  ASSERT_TRUE(std::filesystem::remove(recoveryFolder()));
  restoreAndSave(m_document, "hi typed");
  EXPECT_TRUE(std::filesystem::is_empty(fallbackFolder()));
}

// The recovery folder removed while a person types (a clean-up): the next
// key makes it again with the whole copy, so that a kill -9 or SIGTERM
// after it, or SIGTERM right after the removal, loses nothing typed.
TEST_F(KeptCopies, TheRecoveryFolderRemovedWhileTypingIsMadeAgainAndKeepsEveryKey) {
  struct Case {
    const char* name;
    int signal;
    // Typed after the folder went.
    const char* after;
  } cases[] = {
      {"kill -9 after more keys", SIGKILL, " more"},
      {"SIGTERM after more keys", SIGTERM, " more"},
      {"SIGTERM right after the removal", SIGTERM, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(recoveryFolder());
    writeFile(m_document, kWaitAndEcho);
    const std::string typed = std::string("hi typed") + c.after;
    {
      ProgramEditing editing(m_document);
      ASSERT_TRUE(editing.program().started());
      ASSERT_TRUE(editing.reach());
      ASSERT_TRUE(editing.typeUntilKept(" typed", "hi typed"));
      removeAsACleanUpDoes(recoveryFolder());
      if (*c.after) {
        ASSERT_TRUE(editing.typeUntilKept(c.after, typed));
      }
      editing.end(c.signal);
    }
    EXPECT_EQ(readFileOrMissing(m_document), kWaitAndEcho) << "not saved by itself";
    restoreAndSave(m_document, typed);
  }
}

// Editor A types into the document; a clean-up removes the empty files of
// the recovery folder. A second editor started on the same document opens
// it as saved and never offers A's living copy, which stays; after A is
// killed the next start offers it.
TEST_F(KeptCopies, ALivingEditorsCopyIsNeverOfferedToASecondEditorAfterACleanUp) {
  writeFile(m_document, kWaitAndEcho);
  {
    ProgramEditing editing(m_document);
    ASSERT_TRUE(editing.program().started());
    ASSERT_TRUE(editing.reach());
    ASSERT_TRUE(editing.typeUntilKept(" typed", "hi typed"));
    for (const auto& entry : std::filesystem::directory_iterator(recoveryFolder())) {
      if (entry.is_regular_file() && entry.file_size() == 0) {
        std::filesystem::remove(entry.path());
      }
    }
    NextStart second;
    OAppQuennelTestAccess::setArgs(second.app(), {"quennel", m_document});
    second.run({
        Step{"the second editor has started", "", 0, nullptr,
             "$('.recovery-offer').is(':visible') || (Editor.count() === 2 && Editor.currentPath === " +
                 jsString(m_document) + ")"},
        Step{"it opened the document as saved, with no offer", "", 0, nullptr,
             "!$('.recovery-offer').length && Editor.dirty === false && " + echoSays("hi")},
    });
    EXPECT_NE(filesIn(recoveryFolder()).find(nlohmann::json("hi typed").dump()), std::string::npos)
        << "A's copy is gone: " << filesIn(recoveryFolder());
    editing.end(SIGKILL);
  }
  restoreAndSave(m_document, "hi typed");
}

// A kept copy of a file saved since is offered with "Set the changes aside
// and open the file"; when every name for a copy set aside is taken, the
// page says they could not be set aside and restores them rather than open
// the file; Ctrl+S writes them.
TEST_F(KeptCopies, ChangesThatCannotBeSetAsideAreRestoredAndSaidSo) {
  writeFile(m_document, kWaitAndEcho);
  std::string file;
  {
    OQNAppData::RecoveryCopies ended;
    ASSERT_TRUE(ended.keep(m_document, withMessage("hi typed"), OQNAppData::FileStamp::of(m_document)));
    file = ended.heldFile();
  }
  // Saved by another program since, with other text.
  writeFile(m_document, withMessage("saved elsewhere"));
  writeFile(file + ".set-aside", "set aside before");
  for (int n = 1; n <= 100; ++n) {
    writeFile(file + ".set-aside-" + std::to_string(n), "set aside before");
  }
  OAppQuennelTestAccess::setArgs(m_app, {"quennel", m_document});
  drive({
      Step{"the copy is offered, the file saved since", "", 0, nullptr,
           kOffered + " && $('.recovery-offer').text().indexOf('was saved after') >= 0"},
      clickOn("set the changes aside and open the file",
              ".ui-dialog .ui-button:contains('Set the changes aside and open the file')",
              "!$('.recovery-offer').length && $('.ui-dialog:visible').text().indexOf('could not be set aside') >= 0"),
      Step{"the changes restored, the file not opened over them", "", 0, nullptr,
           echoSays("hi typed") + " && Editor.dirty === true && $('.ui-dialog:visible').text().indexOf('were set "
                                  "aside as') < 0"},
      clickOn("the message read", ".ui-dialog:visible .ui-button", "!$('.ui-dialog:visible').length"),
      keys("Ctrl+S writes them", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
  EXPECT_EQ(savedMessage(m_document), "hi typed");
}

// The file saved by another program after the editor opened it but before
// the person began to change it: the next start's offer compares with the
// file as it was when the changes began, which has not changed since.
TEST_F(KeptCopies, TheOfferComparesWithTheFileAsItWasWhenTheChangesBegan) {
  writeFile(m_document, kWaitAndEcho);
  {
    ProgramEditing editing(m_document);
    ASSERT_TRUE(editing.program().started());
    ASSERT_TRUE(editing.reach());
    writeFile(m_document, withMessage("hi there"));
    ASSERT_TRUE(editing.typeUntilKept(" typed", "hi typed"));
    editing.end(SIGKILL);
  }
  NextStart next;
  OAppQuennelTestAccess::setArgs(next.app(), {"quennel", m_document});
  next.run({
      Step{"offered as unchanged since", "", 0, nullptr,
           kOffered + " && $('.recovery-offer .recovery-file').text() === 'macro.qnsc has not changed since these "
                      "changes were kept.'"},
  });
  EXPECT_EQ(next.stepsDone(), 1u) << "offered as unchanged since";
}

// The usual folder for kept copies fails while a person types: its small
// disk fills up, a file takes its place, or a read-only disk is mounted
// over it. The copy goes to the fallback folder on the healthy disk, and
// the banner says so and where; a kill -9 then loses nothing typed, which
// the next start offers and Ctrl+S writes.
TEST_F(KeptCopies, TypingWhileTheUsualFolderFailsIsKeptInTheFallbackFolderAndTheBannerSaysWhere) {
  using Mounts = std::vector<std::unique_ptr<ScratchMount>>;
  const std::string folder = recoveryFolder();
  struct Case {
    const char* name;
    // Whether the folder is a small disk of its own from the start.
    bool mounted;
    std::function<void(Mounts&)> breakIt;
    const char* reason;
  } cases[] = {
      {"its disk full", true, [](Mounts& mounts) { mounts[0]->fill(); }, "No space left on device"},
      {"a file in its place", false,
       [&](Mounts&) {
         removeAsACleanUpDoes(folder);
         writeFile(folder, "a file where the folder would go");
       },
       "Not a directory"},
      {"a read-only disk mounted over it", false,
       [&](Mounts& mounts) {
         mounts.push_back(std::make_unique<ScratchMount>(folder, 64));
         ASSERT_TRUE(mounts.back()->available() && mounts.back()->makeReadOnly()) << mounts.back()->reason();
       },
       "Read-only file system"},
  };
  const std::string field = prop("message", "textarea.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool killed : {false, true}) {
      SCOPED_TRACE(killed ? "the program killed" : "the banner");
      Mounts mounts;
      std::filesystem::remove_all(fallbackFolder());
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      if (c.mounted) {
        mounts.push_back(std::make_unique<ScratchMount>(folder, 64));
        if (!mounts.back()->available()) {
          GTEST_SKIP() << mounts.back()->reason();
        }
      }
      writeFile(m_document, kWaitAndEcho);
      if (!killed) {
        const std::string banner = "Your unsaved changes cannot be kept in " + folder + ": " + c.reason +
                                   ". They are kept in " + fallbackFolder() + " instead.";
        NextStart page;
        OAppQuennelTestAccess::setArgs(page.app(), {"quennel", m_document});
        page.run({
            Step{"page ready", "", 0, nullptr, "Editor.count() === 2 && Editor.dirty === false"},
            clickOn("select echo", block("echo"), "Editor.selectedId === 3"),
            Step{"focus the message", field, 0, [](int x, int y) { click(x, y); },
                 "$(" + jsString(field) + ").first().is(':focus')"},
            Step{"type", "", 0,
                 [](int, int) {
                   press({KeyEnd});
                   typeText(" typed");
                 },
                 echoSays("hi typed"),
                 [] { return filesIn(recoveryFolder()).find("\"hi typed\"") != std::string::npos; }},
            Step{"the folder fails, and more is typed", "", 0,
                 [&](int, int) {
                   c.breakIt(mounts);
                   typeText(" more");
                 },
                 echoSays("hi typed more") + " && $('#recovery_warning').is(':visible') && "
                                             "$('#recovery_warning').text() === " + jsString(banner),
                 [] { return filesIn(fallbackFolder()).find("\"hi typed more\"") != std::string::npos; }},
        });
        EXPECT_EQ(page.stepsDone(), 5u) << "every step done";
        continue;
      }
      ProgramEditing editing(m_document);
      ASSERT_TRUE(editing.program().started());
      ASSERT_TRUE(editing.reach());
      ASSERT_TRUE(editing.typeUntilKept(" typed", "hi typed"));
      c.breakIt(mounts);
      ASSERT_TRUE(editing.typeUntilKept(" more", "hi typed more", fallbackFolder()));
      editing.end(SIGKILL);
      EXPECT_EQ(readFileOrMissing(m_document), kWaitAndEcho) << "not saved by itself";
      mounts.clear();
      restoreAndSave(m_document, "hi typed more");
    }
  }
}

// The editor's standard error takes nothing: a pipe that does not block,
// full, whose reader has stalled. Neither folder can keep a copy, which the
// window's thread logs at the start and at every copy the page sends. The
// window stays live all the same: it takes the keys typed, Ctrl+S saves
// them, and a SIGTERM ends it as usual.
TEST_F(KeptCopies, AStandardErrorThatTakesNothingNeverHoldsTheWindow) {
  writeFile(m_document, kWaitAndEcho);
  noFolderTakesCopies();
  ProgramEditing editing(m_document, ProgramRun::Output::FullErrorPipe);
  ASSERT_TRUE(editing.program().started());
  ASSERT_TRUE(editing.reach());
  ASSERT_TRUE(editing.type(" typed"));
  // After the page's whole copy, which the window's thread failed to keep
  // and logged.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  editing.keyboard().chord(XK_Control_L, XK_s);
  EXPECT_TRUE(editing.program().waitUntil([&] { return savedMessage(m_document) == "hi typed"; }))
      << "not saved: " << readFileOrMissing(m_document);
  EXPECT_TRUE(editing.program().waitUntil([] { return topLevelTitled("macro.qnsc \u2014 Quennel") != 0; }))
      << "the unsaved mark stays";
  editing.end(SIGTERM);
}

}  // namespace
