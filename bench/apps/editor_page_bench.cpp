// The editor against a bare WebKitGTK view loading a trivial page:
// - start: the program started with a 1000-block document, from its `run` to
//   the editor showing the document (the program writes the page, the page
//   asks for the start document, the program sends it, the page draws it and
//   names it in the window's title), beside the bare view's start to its
//   first message;
// - open: from sending a loaded document of 1000 or of 5000 blocks side by
//   side (a recording's shape) to the page until the page has drawn it.
// Targets: the editor usable within 1.5 times the bare start plus 200 ms;
// 5000 blocks open within 5.5 times the 1000 blocks' time.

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

// Blocks per repeat, the repeat included.
constexpr int kGroupSize = 20;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `blocks` blocks, every kind of property the tree shows (positions,
// durations, keys, texts, links): in repeats of 19 blocks each, or side by
// side as a recording makes them.
enum class Shape { InRepeats, Flat };

std::string makeDocument(int blocks, Shape shape) {
  const bool flat = shape == Shape::Flat;
  std::string out = R"({"type": "group", "id": 1, "children": [)";
  int id = 2;
  for (int g = 0; g < blocks / kGroupSize; ++g) {
    out += g ? ", " : "";
    if (flat) {
      // A block of its own where the repeat stands.
      out += R"({"type": "wait", "id": )" + std::to_string(id++) + R"(, "props": {"duration": [0.5, true]}}, )";
    } else {
      out += R"({"type": "repeat", "id": )" + std::to_string(id++) + R"(, "props": {"count": [3, true]}, "children": [)";
    }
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
    out += flat ? "" : "]}";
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

// From sending the loaded document at `path` to the page until the page
// has drawn it: the statement that hands it over asks for a frame, and the
// page's answer comes once that frame is laid out and painted.
void measureOpen(benchmark::State& state, const std::string& path) {
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string statement = "var jsonContent = \"" + OStrUtils::escapeJsString(text.c_str()) +
                          "\";\ng_docManager.onFileLoaded(\"" + path +
                          "\", jsonContent);\nrequestAnimationFrame(function () { setTimeout(function () {"
                          " window.webkit.messageHandlers.user_action.postMessage(['bench_shown']); }, 0); });";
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

std::string g_flatPath;
std::string g_largeFlatPath;

void BM_EditorOpen1000Blocks(benchmark::State& state) { measureOpen(state, g_flatPath); }

void BM_EditorOpen5000Blocks(benchmark::State& state) { measureOpen(state, g_largeFlatPath); }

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
BENCHMARK(BM_EditorOpen1000Blocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EditorOpen5000Blocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareWebKitToFirstMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  ScratchHome home;
  if (!home.ok()) {
    return 1;
  }
  const std::string scratch = home.path();
  g_documentPath = std::string(scratch) + "/thousand.qnsc";
  std::ofstream(g_documentPath) << makeDocument(1000, Shape::InRepeats);
  g_flatPath = scratch + "/flat_thousand.qnsc";
  std::ofstream(g_flatPath) << makeDocument(1000, Shape::Flat);
  g_largeFlatPath = scratch + "/flat_five_thousand.qnsc";
  std::ofstream(g_largeFlatPath) << makeDocument(5000, Shape::Flat);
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
  reporter.withPair("BM_EditorOpen5000Blocks", "BM_EditorOpen1000Blocks", [](const auto& large, const auto& small) {
    std::printf("ratio open of 5000 blocks / open of 1000 blocks: %.2f (target: at most 5.5)\n",
                large.time / small.time);
  });
  benchmark::Shutdown();
  return 0;
}
