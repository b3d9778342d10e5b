// The assembled page in the real page host on the private display: the
// page's files load, from the loose files or from a bundle made by
// scripts/make-bundle, and the page itself reports the values of the
// globals the program wrote; raw input on the page window reaches the
// application's listener registry.

#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_support.h"
#include "qn_appdata/appdata_folder.h"
#include "support/gtk_session.h"
#include "support/temp_dir.h"
#include "support/program_folders.h"
#include "web_interface/web_interface_webkit.h"
#include "window/input.h"
#include "window/key_codes.h"

// GLib and GTK are built without frame pointers: only the slow unwinder
// follows a leak's stack out of them to the library that made it, which
// the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// Only a page that never answers runs into it: a loaded machine with the
// sanitizers may take many seconds over a page load.
constexpr unsigned kWatchdogMs = 4 * 60 * 1000;

// A page expression and its value as JSON.stringify gives it.
struct PageValue {
  const char* expression;
  std::string json;
};

const std::vector<PageValue>& expectedValues() {
  static const std::vector<PageValue> values = {
      {"g_loaded", R"j(["jquery-3.2.1.min.js","auto_translations.js","translator.js","ui.js","document.js","script.js"])j"},
      {"getComputedStyle(document.getElementById('page_content')).width", R"j("123px")j"},
      {"document.title", R"j("Quennel")j"},
      {"[g_appName, g_appVersion, g_documentExtension, g_isDebug]", R"j(["VelquorAssistant","1.06",".qnsc",false])j"},
      {"g_language", R"j("de")j"},
      {"g_appState", R"j({"current_file":"/x/it's \"q\"</script>.qnsc","show_intro":true})j"},
      {"g_enumCategoryLists.keycode.length", "162"},
      {"[g_enumCategoryLists.keycode[0], g_enumCategoryLists.keycode[125], g_enumCategoryLists.keycode[126], "
       "g_enumCategoryLists.keycode[161]]",
       R"j(["LeftMouseButton","OemClear","0","Z"])j"},
      {"g_enumCategoryLists.language",
       R"j({"en":"English","fr":"Français","es":"Español","zh":"中文","ru":"Русский","de":"Deutsch","ar":"العربية"})j"},
      // The catalogue globals stay empty until the page fills them.
      {"g_before", R"j("[{},{},{},{},{},{}]")j"},
      {"typeof initDependentData + typeof initRecorderData", R"j("functionfunction")j"},
      {"g_blockClasses.info",
       R"j({"localName":"T:Info","color":"#ffae42","description":"T:Info blocks are used to gather or transform )j"
       R"j(information for other blocks. They do not change algorithm environment"})j"},
      {"Object.keys(g_blockTypes2)",
       R"j(["click","press","hold","release","move","wheel","wait","wait_till","focus","type","script","call",)j"
       R"j("command","echo","quit","nothing","if","while","repeat","group","function","constant","argument","not",)j"
       R"j("and","or","speak","shift"])j"},
      {"g_blockTypes2.click",
       R"j({"class":"action","props":{"position":["T:Position","position"],"duration":["T:Move duration (sec.)",)j"
       R"j("number"]},"description":"T:Clicks left mouse button"})j"},
      {"g_blockTypes2.while.childrenInfo", R"j(["condition","loop"])j"},
      {"g_appSettings.induction",
       R"j(["T:Induction","induction",{"max":5,"min":0,"pitch":1,"value":1},"T:How much the recorder makes )j"
       R"j(of what you do: from your input as it was (0) to clicks that find what was clicked by its picture (2 and )j"
       R"j(above)."])j"},
      {"g_supportedScripts.lua",
       R"j(["return INPUT","T:Write code in Lua programming language for custom data processing. Use only when you )j"
       R"j(didn't find suitable block. T:Pay attention to 1-based array index."])j"},
      {"Object.keys(g_blockScripts)", R"j(["press","click","click_focus","move_focus","wait_for_state"])j"},
      {"[g_blockScripts.click[0].children[3], g_blockScripts.click[1], g_blockScripts.wait_for_state[1]]",
       R"j([{"id":"10","type":"press","props":{"key":["KeyLeftMouseButton",true]}},"","T:Waits for a state"])j"},
      {"g_inductionSettings.levels",
       R"j(["T:Every press, release and pointer move is recorded as it was made.",)j"
       R"j("T:Quick presses become key presses and clicks, typing becomes text, and small pointer moves are left out.",)j"
       R"j("T:As level 1, and each click also takes a picture of what was clicked, so that the replay finds it wherever it is.",)j"
       R"j("T:As level 2; a deeper analysis of what you do is planned for this level.",)j"
       R"j("T:As level 2; finer recognition of the pictures on the screen is planned for this level.",)j"
       R"j("T:As level 2; shortening what you did to what it achieves is planned for this level."])j"},
  };
  return values;
}

// The statement that makes the page post every expression's value.
std::string askForValues() {
  std::string list;
  for (const PageValue& value : expectedValues()) {
    list += (list.empty() ? "" : ", ") + std::string(value.expression);
  }
  return "window.webkit.messageHandlers.user_action.postMessage(['test_values'].concat([" + list +
         "].map(function (v) { return JSON.stringify(v); })));";
}

class RawInputRecorder final : public OQNAppData::InputListener {
 public:
  bool onInput(uint64_t, const OMessage& message) override {
    if (message.getType() == MessageUp && message.getKey() == KeyF7) {
      sawF7 = true;
    }
    return true;
  }
  std::atomic<bool> sawF7{false};
};

// The application object in the working folder "bin" beside a copy of the
// test page as "apps", run in the real page host.
class PageLoad : public testing::Test {
 protected:
  void SetUp() override {
    removeProgramFolders();
    std::filesystem::create_directories(m_dir / "bin");
    std::filesystem::copy(QN_PAGE_FIXTURE, m_dir / "apps", std::filesystem::copy_options::recursive);
    m_oldFolder = std::filesystem::current_path();
    std::filesystem::current_path(m_dir / "bin");
  }
  void TearDown() override { std::filesystem::current_path(m_oldFolder); }

  // Runs the editor until the page has answered and, when `pressKey`, a
  // key pressed on the desktop has reached the application's listener.
  void runEditor(bool pressKey) {
    OAppQuennelTestAccess::settings(m_app).set("language", "de");
    OAppQuennelTestAccess::state(m_app).set("current_file", "/x/it's \"q\"</script>.qnsc");
    OAppQuennelTestAccess::inputs(m_app).addListener(&m_input);
    m_pressKey = pressKey;

    OWebInterfaceSettings settings;
    settings.messageCallback = &PageLoad::onMessage;
    settings.messageContext = this;
    guint watchdog = g_timeout_add(
        kWatchdogMs,
        [](gpointer self) -> gboolean {
          static_cast<PageLoad*>(self)->m_timedOut = true;
          static_cast<PageLoad*>(self)->m_host.closeAll();
          return G_SOURCE_CONTINUE;
        },
        this);
    guint poll = g_timeout_add(
        20,
        [](gpointer self) -> gboolean {
          static_cast<PageLoad*>(self)->step();
          return G_SOURCE_CONTINUE;
        },
        this);
    m_host.run(&settings, nullptr);
    g_source_remove(poll);
    g_source_remove(watchdog);
    OAppQuennelTestAccess::inputs(m_app).removeListener(&m_input);
    EXPECT_FALSE(m_timedOut);
  }

  void checkValues() {
    ASSERT_EQ(m_values.size(), expectedValues().size() + 1);
    for (std::size_t i = 0; i < expectedValues().size(); ++i) {
      EXPECT_EQ(m_values[i + 1], expectedValues()[i].json) << expectedValues()[i].expression;
    }
  }

  // Messages go to the application as the host would hand them; the test
  // watches for the page's own.
  static void onMessage(const std::vector<std::string>& args, void* context) {
    auto* self = static_cast<PageLoad*>(context);
    if (!args.empty() && args[0] == "test_ready") {
      self->m_host.exec(OWebInterfaceBase::ExecScript, askForValues().c_str(), nullptr);
    } else if (!args.empty() && args[0] == "test_values") {
      self->m_values = args;
    } else {
      OAppQuennelTestAccess::send(self->m_app, args);
    }
  }

  // On the main loop: once the page has answered, press F7 until the
  // listener has heard it, then close the window as the user would.
  void step() {
    if (m_values.empty() || m_closing) {
      return;
    }
    if (m_pressKey && !m_input.sawF7) {
      OInput::sendInput(MessageDown, KeyF7, 0);
      OInput::sendInput(MessageUp, KeyF7, 0);
      return;
    }
    m_closing = true;
    GtkWindow* window = gtkWindowOf(m_host.getWindowHandle());
    ASSERT_NE(window, nullptr);
    gtk_window_close(window);
  }

  TempDir m_dir;
  std::filesystem::path m_oldFolder;
  RawInputRecorder m_input;
  OWebInterfaceWebKit m_host;
  OAppQuennel m_app{&m_host};
  std::vector<std::string> m_values;
  bool m_pressKey = false;
  bool m_closing = false;
  bool m_timedOut = false;
};

TEST_F(PageLoad, TheLooseFilesLoadAndThePageSeesItsGlobals) {
  runEditor(true);
  checkValues();
  EXPECT_TRUE(m_input.sawF7);
  // The window's close request reached the application, which kept the
  // state (the page had not said it was ready, so nobody was asked).
  EXPECT_NE(readFileOrMissing(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json")).find(R"("current_file": "/x/it's)"),
            std::string::npos);
}

TEST_F(PageLoad, ABundleMadeByTheToolReplacesTheLooseFiles) {
  std::string command = std::string(QN_MAKE_BUNDLE) + " --apps '" + (m_dir / "apps") + "' '" +
                        (m_dir / "bin/qn_appdata") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Only the bundle is left to load the page from.
  std::filesystem::remove_all(m_dir / "apps/quennel");
  std::filesystem::remove_all(m_dir / "apps/common");
  runEditor(false);
  checkValues();
}

}  // namespace
