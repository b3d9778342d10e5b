// The page host against bare WebKitGTK beside it, on the same display:
// - start-up: from `run` to the page's first message, against a bare view
//   made, loaded with the same page and answered the same way;
// - exec: statements per second sent from a second thread and from the UI
//   thread, against webkit_web_view_evaluate_javascript called directly.
// Each figure is the time until the page has run everything it was sent
// (its last statement answers), not only the time to hand it over.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/bare_webkit.h"
#include "support/figures_reporter.h"
#include "web_interface/web_interface_webkit.h"
#include "x11/x11.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStatements = 10000;

// Answers through the page's message handler as soon as the page runs;
// then counts the statements it is sent and answers after the last one.
const char* const kPage = R"(<html><head><script>
function post(name) { window.webkit.messageHandlers.user_action.postMessage([name]); }
var received = 0;
function count(last) { ++received; if (last) post('done'); }
post('ready');
</script></head><body>bench</body></html>)";

std::string statement(int i) { return i + 1 == kStatements ? "count(true);" : "count(false);"; }

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One run of the page host: `onReady` is called when the page first
// answers, `onDone` when it has run the last statement; both may close.
struct HostRun {
  OWebInterfaceWebKit host;
  std::function<void()> onReady;
  std::function<void()> onDone;

  static void onMessage(const std::vector<std::string>& args, void* data) {
    auto* self = static_cast<HostRun*>(data);
    if (args[0] == "_created_") {
      self->host.exec(OWebInterfaceBase::ExecLoadPage, kPage, "/tmp/bench/index.htm");
    } else if (args[0] == "ready") {
      self->onReady();
    } else if (args[0] == "done") {
      self->onDone();
    }
  }

  void run() {
    OWebInterfaceSettings settings;
    settings.messageCallback = &HostRun::onMessage;
    settings.messageContext = this;
    host.run(&settings, nullptr);
  }
};

void BM_HostRunToFirstMessage(benchmark::State& state) {
  for (auto _ : state) {
    HostRun run;
    Clock::time_point start = Clock::now();
    run.onReady = [&] {
      state.SetIterationTime(secondsSince(start));
      run.host.closeAll();
    };
    run.run();
  }
}

void BM_BareWebKitToFirstMessage(benchmark::State& state) {
  for (auto _ : state) {
    BareRun run(kPage);
    Clock::time_point start = Clock::now();
    run.onReady = [&] {
      state.SetIterationTime(secondsSince(start));
      run.close();
    };
    run.run();
  }
}

// kStatements through exec, from a second thread or from the UI thread.
void hostExec(benchmark::State& state, bool fromSecondThread) {
  for (auto _ : state) {
    HostRun run;
    std::thread sender;
    Clock::time_point start;
    auto send = [&run] {
      for (int i = 0; i < kStatements; ++i) {
        run.host.exec(OWebInterfaceBase::ExecScript, statement(i).c_str(), nullptr);
      }
    };
    run.onReady = [&] {
      start = Clock::now();
      if (fromSecondThread) {
        sender = std::thread(send);
      } else {
        send();
      }
    };
    run.onDone = [&] {
      state.SetIterationTime(secondsSince(start));
      run.host.closeAll();
    };
    run.run();
    if (sender.joinable()) {
      sender.join();
    }
  }
  state.SetItemsProcessed(state.iterations() * kStatements);
}

void BM_HostExecFromSecondThread(benchmark::State& state) { hostExec(state, true); }
void BM_HostExecOnUiThread(benchmark::State& state) { hostExec(state, false); }

void BM_BareEvaluateOnUiThread(benchmark::State& state) {
  for (auto _ : state) {
    BareRun run(kPage);
    Clock::time_point start;
    run.onReady = [&] {
      start = Clock::now();
      for (int i = 0; i < kStatements; ++i) {
        webkit_web_view_evaluate_javascript(run.view, statement(i).c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    };
    run.onDone = [&] {
      state.SetIterationTime(secondsSince(start));
      run.close();
    };
    run.run();
  }
  state.SetItemsProcessed(state.iterations() * kStatements);
}

BENCHMARK(BM_HostRunToFirstMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareWebKitToFirstMessage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_HostExecFromSecondThread)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_HostExecOnUiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareEvaluateOnUiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);


}  // namespace

int main(int argc, char** argv) {
  // WebKit's stores go to a scratch folder, never the user's own.
  char scratch[] = "/tmp/qn_bench_XXXXXX";
  if (!mkdtemp(scratch)) {
    return 1;
  }
  setenv("XDG_DATA_HOME", scratch, 1);
  setenv("XDG_CACHE_HOME", scratch, 1);
  OX11::init();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto printRatio = [&](const char* what, const char* host, const char* bare) {
    reporter.withPair(host, bare,
                      [&](const auto& a, const auto& b) { std::printf("ratio %s: %.2f\n", what, a.time / b.time); });
  };
  printRatio("start-up, host / bare WebKit", "BM_HostRunToFirstMessage", "BM_BareWebKitToFirstMessage");
  printRatio("exec from a second thread, host / bare evaluate", "BM_HostExecFromSecondThread",
             "BM_BareEvaluateOnUiThread");
  printRatio("exec on the UI thread, host / bare evaluate", "BM_HostExecOnUiThread", "BM_BareEvaluateOnUiThread");
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch);
  return 0;
}
