// From the page's "take a rectangle" message to the overlay on the screen
// with the frozen, dimmed screenshot and its hint (the server has drawn it),
// beside one whole-screen capture, which the tool cannot do without.
// scripts/bench runs it on a 1920 x 1080 screen.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qn_main/app_quennel.h"
#include "support/figures_reporter.h"
#include "support/screen_capture_loop.h"
#include "text_drawer/system_fonts.h"
#include "text_drawer/text_drawer.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "web_interface/web_interface.h"
#include "window/x11_window_connection.h"
#include "x11/x11.h"

namespace {

// A page host without a page window: the tool has no page to hide.
class NoPage final : public OWebInterfaceBase {
 public:
  int run(const OWebInterfaceSettings*, const char*) override { return 0; }
  int64_t getWindowHandle() override { return 0; }
  void exec(int, const char*, const char*) override {}
  void startDownload(const char*) override {}
  void closeAll() override {}
};

void BM_TakeRectangleMessageToOverlay(benchmark::State& state) {
  OX11WindowConnection* connection = OX11WindowConnection::get();
  if (!connection) {
    state.SkipWithError("no X display");
    return;
  }
  NoPage page;
  auto app = std::make_unique<OAppQuennel>(&page);
  const std::vector<std::string> message = {"qn_capture_area", "area", "screenshot", "Drag a rectangle", "0"};
  for (auto _ : state) {
    // Each request replaces the tool before: as the user would ask again.
    OAppQuennel::_onUiMessage(message, app.get());
    XSync(connection->display(), False);
    state.PauseTiming();
    // The window's own events, as the main loop would take them.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    state.ResumeTiming();
  }
  app.reset();
  XSync(connection->display(), False);
}

void BM_CaptureScreenReference(benchmark::State& state) { captureScreenLoop(state); }

// Two of the steps on the way, to tell where the time goes.
void BM_StepFindFontsAndRenderHint(benchmark::State& state) {
  for (auto _ : state) {
    OTextDrawerBase::FontInfo font;
    font.addFont(OSystemFonts::latinSansFont().c_str());
    font.addFont(OSystemFonts::cjkFont().c_str());
    font.size = 36;
    font.color = 0x000000FF;
    font.backColor = 0x55DD55AA;
    benchmark::DoNotOptimize(OTextDrawerBase::renderText("Drag a rectangle", font, {800, 400}).get());
  }
}

void BM_StepDimScreenshot(benchmark::State& state) {
  std::shared_ptr<OFrame> screen = OScreenCapturerX11().capture(nullptr);
  if (!screen) {
    state.SkipWithError("no screen to capture");
    return;
  }
  for (auto _ : state) {
    std::shared_ptr<OFrame> dimmed = OFrame::clone(screen);
    dimmed->fillColor(0xDDDDDD55, nullptr, true);
    benchmark::DoNotOptimize(dimmed.get());
  }
}

BENCHMARK(BM_StepFindFontsAndRenderHint)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_StepDimScreenshot)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_TakeRectangleMessageToOverlay)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CaptureScreenReference)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  OX11::init();
  OX11::installErrorHandlers();
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.withPair("BM_TakeRectangleMessageToOverlay", "BM_CaptureScreenReference",
                    [](const FiguresReporter::Figures& tool, const FiguresReporter::Figures& capture) {
                      std::printf("message to overlay %.2f ms; one whole-screen capture %.2f ms; ratio %.1f\n",
                                  tool.time, capture.time, tool.time / capture.time);
                    });
  benchmark::Shutdown();
  return 0;
}
