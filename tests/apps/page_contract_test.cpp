// The editor page in the real WebKitGTK host, written by the program from
// the files of apps/ with its bootstrap data. Checks from inside the page
// that every function the program calls exists and that some control sends
// every message the program takes; then plays the program's statements in
// their exact forms. No error may reach the page's console on the way.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "../web_interface/page_host.h"
#include "installed_page.h"
#include "qn_main/app_quennel.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

// GLib and GTK are built without frame pointers: only the slow unwinder
// follows a leak's stack out of them to the library that made it, which
// the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// What the program calls in the page.
const std::vector<std::string> kPageFunctions = {
    "_OT", "_OTf", "g_appCommands.onClose", "g_docManager.onFileLoaded", "g_docManager.onFileSaved",
    "g_docManager.newFile", "g_docManager.onDirectoryRead", "g_docManager.onFileDialogContext",
    "docManagerSettings.loadFileFunc", "showIntro", "correctBlockPositions",
    "g_propsIO.capture._onImageSaved", "g_propsIO.capture._onImageLoaded",
    "g_propsIO.position._setControlData", "g_propsIO.keycode._setControlData",
    "logicBlock.onReceiveImageBase64", "g_algManager._setOptionsInfo",
    "g_algManager.onOptionsSaveEnded", "g_algManager.onLaunchEnd", "g_algManager.echoMessage",
    "g_algManager.onPassCommandBlock", "g_algManager.setCommandsEnabled", "g_algManager.onBlockRunning",
    "g_algManager.onCommandExecFinished", "g_algManager.onRecordFinished", "g_pdb._onView",
    "g_propsIO.timestamp._setNow", "g_recovery.onPageRestarted", "g_algManager.abort",
    "g_recovery.onCopyFailed", "g_recovery.onCopyKept", "g_recovery.onCopySetAside",
    "g_recovery.onUnreadableCopies", "g_recovery.onFolderRefused"};

// What the program takes from the page; "qn_app_ready" is sent on load.
const std::vector<std::string> kProgramMessages = {
    "qn_close_win", "qn_fill_fd", "qn_context_fd", "qn_file_new", "qn_file_load",
    "qn_file_save", "qn_save_image", "qn_load_image", "qn_capture_area",
    "qn_click_to_position", "qn_show_position", "qn_keycode_press", "qn_launch",
    "qn_record", "qn_record_stop", "qn_request_options", "qn_save_options",
    "qn_exec_abort", "qn_disable_intro", "qn_pdb_view", "qn_exec_command",
    "qn_cancel_command", "qn_quick_mode", "qn_active_side_panels", "qn_fake_href",
    "qn_get_time_now", "qn_recovery_set_aside"};

// The program's statements, as it writes them (answers, run reports, tools).
const char* const kProgramStatements[] = {
    "g_docManager.newFile();",
    "var jsonContent = \"{\\\"type\\\": \\\"group\\\", \\\"id\\\": 1, \\\"children\\\": [{\\\"type\\\": "
    "\\\"echo\\\", \\\"id\\\": 2, \\\"props\\\": {\\\"message\\\": [\\\"it\\'s\\\", true]}}]}\";\n"
    "g_docManager.onFileLoaded(\"/home/u/a.qnsc\", jsonContent);\n",
    "var jsonContent = \"\";\ng_docManager.onFileLoaded(\"/home/u/gone.qnsc\", jsonContent);\n",
    "g_docManager.onFileSaved(\"/home/u/a.qnsc\");",
    "g_docManager.onFileSaved(\"/media/ro/a.qnsc\", \"_OT('The file cannot be saved.')\", \"Read-only file "
    "system\", \"EROFS\");",
    "g_docManager.onFileLoaded(\"/home/u/gone.qnsc\", null, \"No such file or directory\", \"ENOENT\");",
    "docManagerSettings.loadFileFunc('/home/u/a.qnsc')",
    "showIntro();",
    "correctBlockPositions();",
    "var files = [['Music', '<DIR>', '', '05.11.2019 14:03'], ['a.qnsc', 'QNSC file', '1 KB', "
    "'05.11.2019 14:03']];\ng_docManager.onDirectoryRead(files, '/home/u', true);",
    "g_docManager.onFileDialogContext({knownFolders:['/home/u/Documents'],recentFolders:[]});",
    "g_propsIO.capture._onImageSaved();",
    "g_propsIO.capture._onImageSaved(\"_OT('Failed to save image to file')\");",
    "g_propsIO.capture._onImageLoaded('p_2_area', '');",
    "g_algManager.onBlockRunning(2);",
    "g_algManager.onBlockRunning(0);",
    "g_propsIO.capture._onImageLoaded('p_2_area', '', '/home/u/gone.png', \"No such file or directory\", "
    "\"ENOENT\");",
    "g_propsIO.capture._onImageLoaded('p_2_area', '', '/home/u/notes.png', \"\", \"\", 'png');",
    "g_algManager._setOptionsInfo({\"induction\": {\"max\": 5, \"min\": 0, \"pitch\": 1, \"value\": "
    "1}, \"language\": \"xx\"});",
    "g_algManager.onOptionsSaveEnded(false);",
    "g_algManager.echoMessage('\"hello\"',2,'Info');",
    "g_algManager.echoMessage(_OT('Failed to initialize block')\n,7,'Fail');",
    "g_algManager.echoMessage(_OTf('Block {0} cannot take a position from the result of block {1}',3,2),3,'Fail');",
    "g_algManager.echoMessage('Type mismatch\\n',0,'');",
    "g_algManager.onPassCommandBlock(14);",
    "g_algManager.setCommandsEnabled(false, 14);",
    "g_algManager.onCommandExecFinished(14,_OT('Previous command not finished'));",
    "g_algManager.onCommandExecFinished(14);",
    "g_algManager.abort();",
    "g_algManager.onLaunchEnd(true);",
    "g_algManager.onLaunchEnd(true, true);",
    "g_algManager.onRecordFinished('{\\\"children\\\": []}');\n",
    "logicBlock.onReceiveImageBase64('p_2_area', '', '.png');\n",
    "g_propsIO.position._setControlData(\"p_99_position\", [-3, 4]);",
    "g_propsIO.keycode._setControlData('p_99_key', 'LeftCtrl');",
    "g_pdb._onView(2,null);",
    "g_propsIO.timestamp._setNow('p_99_time', '2019-11-05 14:03:07:042');",
    "g_recovery.onPageRestarted('memory');",
    "g_recovery.onCopyFailed(\"/home/u/.local/state/quennel/recovery\", \"No space left on device\", \"ENOSPC\");",
    "g_recovery.onCopyFailed(\"/home/u/.local/state/quennel/recovery\", \"No space left on device\", "
    "\"ENOSPC\", \"/home/u/.local/share/quennel/recovery\");",
    "g_recovery.onCopyKept();",
    "g_recovery.onUnreadableCopies([\"/home/u/.local/state/quennel/recovery/0123456789abcdef.qnrecovery"
    ".damaged\"], [\"/home/u/.local/state/quennel/recovery/fedcba9876543210.qnrecovery\"]);",
    "g_recovery.onFolderRefused(\"/home/shared/recovery\", \"/home/u/.local/share/quennel/recovery\");",
    "g_recovery.onCopySetAside(\"/home/u/.local/state/quennel/recovery/0123456789abcdef.qnrecovery"
    ".set-aside\", 'open');",
    // An offer still open when the close comes gives its copy back first;
    // this one is no document, so it is set aside.
    "var recoveryContent = \"{\\\"type\\\"\";\ng_recovery.onPageRestarted('program', \"/home/u/a.qnsc\", "
    "recoveryContent, \"/home/u/a.qnsc\", {others: 1, file: 'saved', "
    "behind: true, next: false});\n",
    "g_appCommands.onClose();",
};

std::string jsArray(const std::vector<std::string>& names) {
  return nlohmann::json(names).dump();
}

TEST(EditorPageContract, DefinesWhatTheProgramCallsSendsEveryMessageAndTakesEveryStatement) {
  ASSERT_NE(readFileOrMissing(kSourceDir + "/apps/quennel/jquery-3.2.1.min.js"), "")
      << "scripts/setup installs jQuery";
  LogCapture log;
  TempDir folder;
  InstalledPage installed(folder.path());
  PageHost host;
  // The program writes the page; what the page then sends stays with the
  // test.
  OAppQuennel app(&host.host());
  const std::string check = readFileOrMissing(kSourceDir + "/tests/apps/fixtures/contract_check.js");
  std::string result;
  int readyCount = 0;
  host.onMessage = [&](const Message& message) {
    OWebInterfaceBase& web = host.host();
    if (message[0] == "_created_") {
      OAppQuennel::_onUiMessage(message, &app);
    } else if (message[0] == "qn_app_ready" && ++readyCount == 1) {
      // Answered as the program answers with no start document: the page
      // shows itself with its first document.
      web.exec(OWebInterfaceBase::ExecScript, "g_docManager.newFile();", nullptr);
      std::string run = check + "\nrunContractCheck(" + jsArray(kPageFunctions) + ", " +
                        jsArray(kProgramMessages) + ");";
      web.exec(OWebInterfaceBase::ExecScript, run.c_str(), nullptr);
    } else if (message[0] == "contract_result" && message.size() > 1) {
      result = message[1];
      for (const char* statement : kProgramStatements) {
        web.exec(OWebInterfaceBase::ExecScript, statement, nullptr);
      }
      web.exec(OWebInterfaceBase::ExecScript,
               "requestAnimationFrame(function () { setTimeout(function () {"
               " Ui.post('statements_done', document.title); }, 50); });",
               nullptr);
    } else if (message[0] == "statements_done") {
      web.closeAll();
    }
  };
  host.run();

  ASSERT_FALSE(host.timedOut());
  ASSERT_EQ(readyCount, 1) << "the page reports once that it is ready";
  ASSERT_FALSE(result.empty()) << "the check ran";
  nlohmann::json report = nlohmann::json::parse(result);
  EXPECT_EQ(report["missingFunctions"], nlohmann::json::array());
  EXPECT_EQ(report["unsentMessages"], nlohmann::json::array());
  EXPECT_EQ(report["errors"], nlohmann::json::array());
  // The statements did their work: the loaded document's file, then the
  // start document asked for again, and the close request answered.
  std::vector<Message> loads = host.named("qn_file_load");
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads.back()[1], "/home/u/a.qnsc");
  EXPECT_FALSE(host.named("qn_close_win").empty()) << "closing an unchanged document asks nothing";
  ASSERT_FALSE(host.named("statements_done").empty());
  EXPECT_EQ(host.named("statements_done").back()[1], "a.qnsc \xE2\x80\x94 Quennel");
  // No page error, and the page's icon became the window's.
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
    EXPECT_EQ(line.find("icon"), std::string::npos) << line;
  }
}

// The page's parts are not laid out or drawn before the program's answer to
// "qn_app_ready" has brought the start document: the first frame shows the
// editor with it, not an empty editor just before. A page that gets no
// answer shows itself after a while all the same.
TEST(EditorPageStart, ShowsItselfWithItsStartDocumentOrAfterAWhileWithout) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "no answer");
    LogCapture log;
    TempDir folder;
    InstalledPage installed(folder.path());
    PageHost host;
    OAppQuennel app(&host.host());
    const std::string shown = "getComputedStyle(document.getElementById('page_content')).display !== 'none'";
    host.onMessage = [&](const Message& message) {
      if (message[0] == "_created_") {
        OAppQuennel::_onUiMessage(message, &app);
      } else if (message[0] == "qn_app_ready") {
        std::string script = "Ui.post('seen', 'at ready: ' + (" + shown + "));";
        if (answered) {
          script += "g_docManager.newFile(); Ui.post('seen', 'with the document: ' + (" + shown + "));";
        }
        script += "setTimeout(function () { Ui.post('seen', 'a while later: ' + (" + shown +
                  ")); Ui.post('done'); }, 1500);";
        host.host().exec(OWebInterfaceBase::ExecScript, script.c_str(), nullptr);
      } else if (message[0] == "done") {
        host.host().closeAll();
      }
    };
    host.run();
    ASSERT_FALSE(host.timedOut());
    std::vector<std::string> seen;
    for (const Message& message : host.named("seen")) {
      seen.push_back(message[1]);
    }
    std::vector<std::string> expected = {"at ready: false"};
    if (answered) {
      expected.push_back("with the document: true");
    }
    expected.push_back("a while later: true");
    EXPECT_EQ(seen, expected);
    for (const std::string& line : log.messages()) {
      EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
    }
  }
}

// The code editor's script loads after the start: a script's property
// panel drawn before it is there gets the editor when it comes, holding the
// script; a panel drawn again meanwhile leaves its old field behind quietly.
// A panel drawn again destroys the editor it had, which would otherwise go
// on listening to the window and the document.
TEST(EditorPageStart, ACodeFieldDrawnBeforeTheCodeEditorLoadedGetsItWhenItComes) {
  LogCapture log;
  TempDir folder;
  InstalledPage installed(folder.path());
  PageHost host;
  OAppQuennel app(&host.host());
  host.onMessage = [&](const Message& message) {
    if (message[0] == "_created_") {
      OAppQuennel::_onUiMessage(message, &app);
    } else if (message[0] == "qn_app_ready") {
      const char* script = R"(
        var loadedAtFirst = typeof CodeMirror !== 'undefined';
        var jsonContent = JSON.stringify({type: 'group', id: 1, children: [
          {type: 'script', id: 2, props: {script: [{type: 'lua', content: 'return 1\n-- two'}, true]}}]});
        g_docManager.onFileLoaded('/nowhere/code.qnsc', jsonContent);
        Editor.select(2);
        Props.render();
        (function wait() {
          var field = $('#props .code-text');
          if (!field.length) {
            setTimeout(wait, 10);
            return;
          }
          var view = CodeMirror.EditorView.findFromDOM(field.get(0));
          var text = view.state.doc.toString();
          Props.render();
          Ui.post('seen', String(loadedAtFirst), String($('#props .code-area').length), text,
                  'the old one destroyed: ' + view.destroyed);
        })();)";
      host.host().exec(OWebInterfaceBase::ExecScript, script, nullptr);
    } else if (message[0] == "seen") {
      host.host().closeAll();
    }
  };
  host.run();
  ASSERT_FALSE(host.timedOut());
  ASSERT_EQ(host.named("seen").size(), 1u);
  EXPECT_EQ(host.named("seen")[0], (Message{"seen", "false", "1", "return 1\n-- two", "the old one destroyed: true"}));
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

}  // namespace
