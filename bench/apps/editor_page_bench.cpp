// The editor against a bare WebKitGTK view loading a trivial page:
// - start: the program started with a 1000-block document, from its `run` to
//   the editor showing the document (the program writes the page, the page
//   asks for the start document, the program sends it, the page draws it and
//   names it in the window's title), beside the bare view's start to its
//   first message;
// - render: from sending a loaded 1000-block document to the page until
//   the page has drawn it.
// Target: the editor usable within 1.5 times the bare start plus 200 ms.

#include <benchmark/benchmark.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/str_utils.h"
#include "installed_page.h"
#include "qn_main/app_quennel.h"
#include "support/bare_webkit.h"
#include "support/figures_reporter.h"
#include "support/scratch_home.h"
#include "web_interface/web_interface_webkit.h"
#include "x11/x11.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGroups = 50;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 1000 blocks: 50 repeats of 19 blocks each, every kind of property the
// tree shows (positions, durations, keys, texts, links).
std::string makeDocument() {
  std::string out = R"({"type": "group", "id": 1, "children": [)";
  int id = 2;
  for (int g = 0; g < kGroups; ++g) {
    out += g ? ", " : "";
    out += R"({"type": "repeat", "id": )" + std::to_string(id++) + R"(, "props": {"count": [3, true]}, "children": [)";
    for (int i = 0; i < 19; ++i) {
      std::string n = std::to_string(id);
      std::string block;
      switch (i % 5) {
        case 0: block = R"({"type": "move", "id": )" + n + R"(, "props": {"position": [[)" + std::to_string(i * 40) +
                        R"(, 300], true], "duration": [0.25, true]}})"; break;
        case 1: block = R"({"type": "type", "id": )" + n + R"(, "props": {"text": ["Hello number )" + n + R"(", true]}})"; break;
        case 2: block = R"({"type": "echo", "id": )" + n + R"(, "props": {"message": [)" + std::to_string(id - 1) +
                        R"(, false], "important": [false, true]}})"; break;
        case 3: block = R"({"type": "press", "id": )" + n + R"(, "props": {"key": ["Enter", true]}})"; break;
        default: block = R"({"type": "wait", "id": )" + n + R"(, "props": {"duration": [0.1, true]}})"; break;
      }
      ++id;
      out += (i ? ", " : "") + block;
    }
    out += "]}";
  }
  return out + "]}";
}

// The editor on the page host with the program behind it; the page's
// messages go to the program, the benchmark's own ("bench_...") to it.
struct EditorRun {
  OWebInterfaceWebKit host;
  OAppQuennel app{&host};
  std::function<void()> onReady;
  std::function<void()> onShown;

  static void onMessage(const std::vector<std::string>& args, void* data) {
    auto* self = static_cast<EditorRun*>(data);
    if (args[0] == "bench_shown") {
      self->onShown();
      return;
    }
    OAppQuennel::_onUiMessage(args, &self->app);
    if (args[0] == "qn_app_ready") {
      self->onReady();
    }
  }

  void run() {
    OWebInterfaceSettings settings;
    settings.messageCallback = &EditorRun::onMessage;
    settings.messageContext = this;
    host.run(&settings, nullptr);
  }
};

std::string g_documentPath;

// The title of the GTK window behind a page host's handle ("" while there
// is none yet).
std::string windowTitle(int64_t handle) {
  GdkWindow* window = handle ? gdk_x11_window_lookup_for_display(gdk_display_get_default(),
                                                                  static_cast<Window>(handle))
                             : nullptr;
  gpointer widget = nullptr;
  if (window) {
    gdk_window_get_user_data(window, &widget);
  }
  const char* title = widget ? gtk_window_get_title(GTK_WINDOW(widget)) : nullptr;
  return title ? title : "";
}

void BM_ProgramStartTo1000Blocks(benchmark::State& state) {
  for (auto _ : state) {
    struct Watch {
      OWebInterfaceWebKit host;
      Clock::time_point start = Clock::now();
      double seconds = 0;
    } watch;
    OAppQuennel app(&watch.host);
    guint poll = g_timeout_add(
        2,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          if (watch->seconds == 0 &&
              windowTitle(watch->host.getWindowHandle()).find("thousand.qnsc") != std::string::npos) {
            watch->seconds = secondsSince(watch->start);
            watch->host.closeAll();
          }
          return G_SOURCE_CONTINUE;
        },
        &watch);
    std::string program = "quennel";
    std::vector<char*> argv{program.data(), g_documentPath.data(), nullptr};
    app.run(2, argv.data());
    g_source_remove(poll);
    state.SetIterationTime(watch.seconds);
  }
}

void BM_EditorRender1000Blocks(benchmark::State& state) {
  std::string text;
  {
    std::ifstream in(g_documentPath);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string statement = "var jsonContent = \"" + OStrUtils::escapeJsString(text.c_str()) +
                          "\";\ng_docManager.onFileLoaded(\"" + g_documentPath +
                          "\", jsonContent);\nwindow.webkit.messageHandlers.user_action.postMessage(['bench_shown']);";
  for (auto _ : state) {
    EditorRun run;
    Clock::time_point start;
    run.onReady = [&] {
      start = Clock::now();
      run.host.exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
    };
    run.onShown = [&] {
      state.SetIterationTime(secondsSince(start));
      run.host.closeAll();
    };
    run.run();
  }
}

const char* const kBarePage = R"(<html><head><script>
window.webkit.messageHandlers.user_action.postMessage(['ready']);
</script></head><body>bench</body></html>)";

void BM_BareWebKitToFirstMessage(benchmark::State& state) {
  for (auto _ : state) {
    BareRun run(kBarePage);
    Clock::time_point start = Clock::now();
    run.onReady = [&] {
      state.SetIterationTime(secondsSince(start));
      run.close();
    };
    run.run();
  }
}

BENCHMARK(BM_ProgramStartTo1000Blocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EditorRender1000Blocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareWebKitToFirstMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  ScratchHome home;
  if (!home.ok()) {
    return 1;
  }
  const std::string scratch = home.path();
  g_documentPath = std::string(scratch) + "/thousand.qnsc";
  std::ofstream(g_documentPath) << makeDocument();
  InstalledPage installed(scratch);
  if (!startGtkOnX()) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.withPair("BM_ProgramStartTo1000Blocks", "BM_BareWebKitToFirstMessage", [](const auto& editor, const auto& bare) {
    std::printf("ratio editor with 1000 blocks / bare WebKit start: %.2f (target: within 1.5 x %.0f ms + 200 ms = %.0f ms)\n",
                editor.time / bare.time, bare.time, 1.5 * bare.time + 200);
  });
  benchmark::Shutdown();
  return 0;
}
