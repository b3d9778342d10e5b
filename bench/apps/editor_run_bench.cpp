// A run started in the editor against the console run of the same document:
// - console: the program started with "-console" on a macro of 5000 echo
//   blocks, from its start to its exit;
// - editor: the editor showing that macro, idle, from the run's start (what
//   F5 calls) until the page's log shows the macro's last message, as the
//   page's own clock tells;
// - flood: the same for a repeat of 100 000 echoes; the page's memory (the
//   peak resident size of WebKit's web process) against the 5000-echo run's.
// Target: the editor within 3 times the console run + 5 s; the flood's
// memory about the 5000-echo run's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "installed_page.h"
#include "qn_main/app_quennel.h"
#include "support/figures_reporter.h"
#include "support/scratch_home.h"
#include "web_interface/web_interface_webkit.h"
#include "x11/x11.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEchoes = 5000;
constexpr int kFloodEchoes = 100000;

std::string g_echoesPath;
std::string g_floodPath;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// kEchoes echo blocks, the last saying "last".
std::string makeEchoes() {
  std::string out = R"({"type": "group", "id": 1, "children": [)";
  for (int i = 0; i < kEchoes; ++i) {
    std::string message = i + 1 == kEchoes ? "last" : "echo " + std::to_string(i);
    out += (i ? ",\n" : "") + std::string(R"({"type": "echo", "id": )") + std::to_string(i + 2) +
           R"(, "props": {"message": [")" + message + R"(", true]}})";
  }
  return out + "]}";
}

std::string makeFlood() {
  return R"({"type": "group", "id": 1, "children": [
    {"type": "repeat", "id": 2, "props": {"count": [)" +
         std::to_string(kFloodEchoes - 1) + R"(, true]}, "children": [
      {"type": "echo", "id": 3, "props": {"message": ["flood", true]}}]},
    {"type": "echo", "id": 4, "props": {"message": ["last", true]}}]})";
}

// A process's status field as a number (0 when it is not there).
long statusField(const std::filesystem::path& process, const std::string& field, std::string* name = nullptr) {
  std::ifstream status(process / "status");
  std::string line;
  long value = 0;
  while (std::getline(status, line)) {
    if (name && line.rfind("Name:", 0) == 0) {
      *name = line.substr(5);
    } else if (line.rfind(field + ":", 0) == 0) {
      value = std::atol(line.c_str() + field.size() + 1);
    }
  }
  return value;
}

// The peak resident size of the WebKit web processes this process started
// (directly or through a launcher), in MB.
double webProcessPeakMb() {
  double peak = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name;
    long hwm = statusField(entry.path(), "VmHWM", &name);
    if (name.find("WebKitWebProces") == std::string::npos) {
      continue;
    }
    long parent = statusField(entry.path(), "PPid");
    for (int depth = 0; depth < 3 && parent > 1 && parent != getpid(); ++depth) {
      parent = statusField("/proc/" + std::to_string(parent), "PPid");
    }
    if (parent == getpid()) {
      peak = std::max(peak, hwm / 1024.0);
    }
  }
  return peak;
}

void BM_ConsoleRun5000Echoes(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> all{QN_PROGRAM, g_echoesPath, "-console"};
    std::vector<char*> argv;
    for (std::string& arg : all) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("the program did not start");
    }
    state.SetIterationTime(secondsSince(start));
    posix_spawn_file_actions_destroy(&actions);
  }
}

// The editor with the program behind it: opens `path`, runs it once the
// page shows its `blocks` blocks, and stops the clock when the page's log
// shows "last".
void editorRun(benchmark::State& state, const std::string& path, int blocks) {
  for (auto _ : state) {
    struct Run {
      OWebInterfaceWebKit host;
      OAppQuennel app{&host};
      std::string path;
      int blocks = 0;
      double seconds = 0;
    } run;
    run.path = path;
    run.blocks = blocks;
    OWebInterfaceSettings settings;
    settings.messageContext = &run;
    settings.messageCallback = [](const std::vector<std::string>& args, void* data) {
      auto* run = static_cast<Run*>(data);
      if (args.empty()) {
        return;
      }
      if (args[0] == "bench_loaded") {
        // What F5 calls, timed by the page from the call to the frame that
        // shows the last message; the observer sees each frame's lines.
        run->host.exec(OWebInterfaceBase::ExecScript,
                       "new MutationObserver(function (changes, observer) {"
                       "  if ($('.log-entry .log-text').last().text() === 'last') {"
                       "    observer.disconnect(); Ui.post('bench_shown', performance.now() - benchStart); }"
                       "}).observe(Log.list.get(0), {childList: true, subtree: true});"
                       "var benchStart = performance.now(); g_algManager.launch();",
                       nullptr);
        return;
      }
      if (args[0] == "bench_shown") {
        run->seconds = args.size() > 1 ? std::atof(args[1].c_str()) / 1000 : 0;
        run->host.closeAll();
        return;
      }
      OAppQuennel::_onUiMessage(args, &run->app);
      if (args[0] == "qn_app_ready") {
        std::string open = "docManagerSettings.loadFileFunc('" + run->path +
                           "'); var benchWait = setInterval(function () { if (Editor.count() === " +
                           std::to_string(run->blocks) +
                           ") { clearInterval(benchWait); requestAnimationFrame(function () { requestAnimationFrame(function () {"
                           " setTimeout(function () { Ui.post('bench_loaded'); }, 500); }); }); } }, 20);";
        run->host.exec(OWebInterfaceBase::ExecScript, open.c_str(), nullptr);
      }
    };
    run.host.run(&settings, nullptr);
    state.SetIterationTime(run.seconds);
    state.counters["web_process_peak_MB"] = webProcessPeakMb();
  }
}

void BM_EditorRun5000Echoes(benchmark::State& state) { editorRun(state, g_echoesPath, kEchoes); }
void BM_EditorRun100000Echoes(benchmark::State& state) { editorRun(state, g_floodPath, 3); }

BENCHMARK(BM_ConsoleRun5000Echoes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EditorRun5000Echoes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EditorRun100000Echoes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  ScratchHome home;
  if (!home.ok()) {
    return 1;
  }
  const std::string scratch = home.path();
  g_echoesPath = std::string(scratch) + "/echoes.qnsc";
  g_floodPath = std::string(scratch) + "/flood.qnsc";
  std::ofstream(g_echoesPath) << makeEchoes();
  std::ofstream(g_floodPath) << makeFlood();
  InstalledPage installed(scratch);
  if (!startGtkOnX()) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.withPair("BM_EditorRun5000Echoes", "BM_ConsoleRun5000Echoes", [](const auto& editor, const auto& console) {
    std::printf("editor run of 5000 echoes: %.0f ms, console run: %.0f ms (target: within 3 x console + 5 s = %.0f ms)\n",
                editor.time, console.time, 3 * console.time + 5000);
  });
  reporter.withPair("BM_EditorRun100000Echoes", "BM_EditorRun5000Echoes", [](const auto& flood, const auto& echoes) {
    std::printf("web process peak: %.0f MB with 100000 echoes, %.0f MB with 5000\n",
                flood.counter("web_process_peak_MB"), echoes.counter("web_process_peak_MB"));
  });
  benchmark::Shutdown();
  return 0;
}
