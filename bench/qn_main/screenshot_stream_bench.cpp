// Screenshots per second through the local scheme into the page, beside
// the capture alone and the capture with its BMP encoding, on the same
// screen:
// - capture: the X11 capturer's whole-screen frame;
// - capture + encode: one whole image of the screenshot stream;
// - into the page: the page shows kShots images of new addresses one after
//   another, each decoded before the next is asked for;
// - the same image from a file: what WebKit itself takes to load and decode
//   an image of that size.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image.h"
#include "qn_main/app_quennel.h"
#include "qn_main/screenshot_stream.h"
#include "support/page_host_bench.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "web_interface/web_interface_webkit.h"
#include "x11/x11.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kShots = 20;

// Shows kShots screenshots, each of a new address and decoded before the
// next, then posts "done"; "ready" once it runs.
const char* const kPage = R"html(<html><head><script>
function post(name) { window.webkit.messageHandlers.user_action.postMessage([String(name)]); }
var round = 0;
function shots(count, prefix) {
  var n = 0;
  var img = document.getElementById('shot');
  function next() {
    if (n === count) { post('done'); return; }
    img.src = prefix + round + '-' + (n++);
    img.decode().then(next, function () { post('failed'); });
  }
  ++round;
  next();
}
</script></head><body onload="post('ready')"><img id="shot"></body></html>)html";

struct PageRun {
  OWebInterfaceWebKit host;
  benchmark::State* state = nullptr;
  std::string prefix;  // of each image's address
  Clock::time_point start;
  bool first = true;

  static void onMessage(const std::vector<std::string>& args, void* data) {
    auto* self = static_cast<PageRun*>(data);
    const std::string& name = args[0];
    if (name == "_created_") {
      self->host.exec(OWebInterfaceBase::ExecLoadPage, kPage, "/tmp/bench/index.htm");
    } else if (name == "ready" || name == "done") {
      self->next(name == "done");
    } else if (name == "failed") {
      self->state->SkipWithError("a screenshot did not load");
      self->host.closeAll();
    }
  }

  // One iteration is one round of kShots images; the first round warms up.
  void next(bool roundDone) {
    if (roundDone && !first) {
      state->SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (roundDone) {
      first = false;
    }
    if (!first && !state->KeepRunning()) {
      host.closeAll();
      return;
    }
    start = Clock::now();
    std::string call = "shots(" + std::to_string(kShots) + ", '" + prefix + "');";
    host.exec(OWebInterfaceBase::ExecScript, call.c_str(), nullptr);
  }

  void run() {
    OWebInterfaceSettings settings;
    settings.messageCallback = &PageRun::onMessage;
    settings.messageContext = this;
    settings.resourceCallback = &OAppQuennel::_onResourceRead;
    host.run(&settings, nullptr);
  }
};

void intoThePage(benchmark::State& state, const std::string& prefix) {
  PageRun run;
  run.state = &state;
  run.prefix = prefix;
  run.run();
  state.SetItemsProcessed(state.iterations() * kShots);
}

void BM_ScreenshotsIntoThePage(benchmark::State& state) { intoThePage(state, "oblocal://data/"); }

// WebKit's own part: a screenshot of the same size, saved once as a BMP
// file, loaded under a new address each time.
void BM_FileImageIntoThePage(benchmark::State& state) {
  std::string path = std::filesystem::temp_directory_path() / ("qn_bench_shot_" + std::to_string(getpid()) + ".bmp");
  OScreenCapturerX11 capturer;
  if (!OImage::save(capturer.capture(nullptr), path.c_str())) {
    state.SkipWithError("cannot save the screenshot");
    return;
  }
  intoThePage(state, "file://" + path + "?");
  std::filesystem::remove(path);
}

void BM_CaptureAlone(benchmark::State& state) {
  OScreenCapturerX11 capturer;
  for (auto _ : state) {
    for (int i = 0; i < kShots; ++i) {
      benchmark::DoNotOptimize(capturer.capture(nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * kShots);
}

void BM_CaptureAndEncode(benchmark::State& state) {
  OScreenshotStream stream(std::make_unique<OScreenCapturerX11>());
  std::vector<uint8_t> buffer(1 << 16);
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kShots; ++i) {
      std::string name = std::to_string(round) + "-" + std::to_string(i);
      for (int size = 1; size > 0;) {
        size = static_cast<int>(buffer.size());
        stream.read(name, buffer.data(), &size);
      }
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kShots);
}

BENCHMARK(BM_ScreenshotsIntoThePage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FileImageIntoThePage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CaptureAndEncode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CaptureAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return runPageHostBenchmarks(argc, argv,
                               {{"into the page / the same image from a file", "BM_ScreenshotsIntoThePage", "BM_FileImageIntoThePage"},
                                {"into the page / capture alone", "BM_ScreenshotsIntoThePage", "BM_CaptureAlone"},
                                {"into the page / capture + encode", "BM_ScreenshotsIntoThePage", "BM_CaptureAndEncode"},
                                {"capture + encode / capture alone", "BM_CaptureAndEncode", "BM_CaptureAlone"}});
}
