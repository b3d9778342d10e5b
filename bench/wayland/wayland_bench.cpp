// A run on a wlroots compositor: a focus step (a 64 x 64 picture that is not
// on the screen) on a 1280 x 1024 Wayland screen that a window fills with a
// busy picture, beside its capture through screencopy, the miss search of
// the captured screen and OpenCV's matchTemplate (squared differences, one
// thread) on the same screen; and the cost of one typed character on the
// compositor's virtual keyboard beside one through XTest on the X display
// that scripts/bench starts.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if defined(QN_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "common/data_utils.h"
#include "cv/finder/image_finder.h"
#include "desktop/desktop.h"
#include "image/image.h"
#include "qn_appdata/input_manager.h"
#include "qn_performer/qn_performer.h"
#include "support/busy_frame.h"
#include "support/figures_reporter.h"
#include "support/sway_session.h"
#include "support/watching_page.h"
#include "wayland/wlroots/screen_capturer_wlroots.h"
#include "window/input.h"
#include "window/message_kind.h"

namespace {

// Under a headless sway started by `main`, with a window showing a 1280 x 1024 busy picture, times
// a macro of `kSteps` focus steps that look for a 64 x 64 picture absent from the screen. Beside
// it run one screencopy capture, one miss search of a captured screen and, when built with OpenCV,
// `matchTemplate`. `typeLoop` times one typed character through the Wayland and X11 desktops.
// `typeLoop` switches the process-wide desktop with `ODesktop::chooseForTest` and sets it back to
// `Wlroots`, the kind `main` picks. `main` divides the macro's time by `kSteps` and prints the
// ratios of whichever figures exist.
constexpr int kPicture = 64;
// One iteration runs the whole macro, so the time of one step is the iteration time divided by
// 300: 600 ms gives 2 ms.
constexpr int kSteps = 300;

// The rows are cut at (500, 500) from a busy frame of seed 99, while the screen shows seed 7. Each
// row is 64 pixels of 4 bytes, 256 bytes.
std::shared_ptr<OFrame> absentPicture() {
  std::shared_ptr<OFrameCpu> other = makeBusyFrame(1000, 1000, 99);
  auto picture = std::make_shared<OFrameCpu>(kPicture, kPicture);
  for (int y = 0; y < kPicture; ++y) {
    std::memcpy(picture->pixel(0, y), other->pixel(500, 500 + y), kPicture * 4);
  }
  return picture;
}

// Returns an empty string when the PNG cannot be made.
std::string dataUrl(const std::shared_ptr<OFrame>& picture) {
  std::vector<uint8_t> png;
  if (!OImage::saveToMemory(picture, ".png", png)) {
    return {};
  }
  std::string text;
  ODataUtils::encodeBase64(png.data(), static_cast<unsigned>(png.size()), text);
  return "data:image/png;base64, " + text;
}

void BM_WaylandFocusStep(benchmark::State& state) {
  // A repeat node (id 1) whose count is `kSteps` holds one focus node (id 2) whose area is the
  // picture as a data URL.
  std::string macro = R"({"type": "repeat", "id": 1, "props": {"count": [)" + std::to_string(kSteps) +
                      R"(, true]}, "children": [{"type": "focus", "id": 2, "props": {"area": [")" +
                      dataUrl(absentPicture()) + R"(", true]}}]})";
  // Each iteration makes a new page, input manager and performer, and waits without limit until
  // the page has seen the text it was given, so setup is in the timed figure.
  for (auto _ : state) {
    WatchingPage page("g_algManager.onLaunchEnd(");
    OQNAppData::InputManager inputs;
    OQNPerformer performer(macro, &page, &inputs);
    page.seen.wait(OEvent::kInfinite);
    if (performer.hasFailed()) {
      state.SkipWithError("the focus steps failed");
      return;
    }
  }
}

// The capturer is made once, outside the timed loop; a failed capture ends the benchmark.
void BM_WaylandCaptureReference(benchmark::State& state) {
  OScreenCapturerWlroots capturer;
  for (auto _ : state) {
    std::shared_ptr<OFrame> frame = capturer.capture(nullptr);
    if (!frame) {
      state.SkipWithError("no screen to capture");
      return;
    }
  }
}

void BM_WaylandMissSearchReference(benchmark::State& state) {
  std::shared_ptr<OFrame> screen = OScreenCapturerWlroots().capture(nullptr);
  std::shared_ptr<OFrame> picture = absentPicture();
  // The reference must be a miss, like the focus step, so a picture that is found on the screen
  // skips the benchmark.
  if (!screen || !OImageFinder::findPattern(*screen, *picture).empty()) {
    state.SkipWithError("no screen to search, or the picture is on it");
    return;
  }
  for (auto _ : state) {
    std::vector<OPoint> found = OImageFinder::findPattern(*screen, *picture);
    benchmark::DoNotOptimize(found.data());
  }
}

#if defined(QN_HAVE_OPENCV)
void BM_OpenCvMatchTemplateReference(benchmark::State& state) {
  std::shared_ptr<OFrame> screen = OScreenCapturerWlroots().capture(nullptr);
  std::shared_ptr<OFrame> picture = absentPicture();
  if (!screen) {
    state.SkipWithError("no screen to capture");
    return;
  }
  // `bgra` wraps the frame's bytes only inside `readData`'s callback; `cvtColor` writes into
  // `bgr`, which owns its pixels and outlives the callback.
  auto toBgr = [](OFrame& frame) {
    cv::Mat bgr;
    frame.readData([&](const uint8_t* data, uint32_t) {
      cv::Mat bgra(frame.getHeight(), frame.getWidth(), CV_8UC4, const_cast<uint8_t*>(data));
      cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    });
    return bgr;
  };
  cv::Mat image = toBgr(*screen);
  cv::Mat templ = toBgr(*picture);
  cv::setNumThreads(1);
  cv::Mat result;
  for (auto _ : state) {
    // On a 1280 x 1024 screen with a 64 x 64 template, `result` is 1217 wide by 961 high.
    cv::matchTemplate(image, templ, result, cv::TM_SQDIFF);
    benchmark::DoNotOptimize(result.data);
  }
}
BENCHMARK(BM_OpenCvMatchTemplateReference)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// One character pressed and let go of, each waiting until the desktop has
// taken it. Letters in turn, so that no key repeats.
void typeLoop(benchmark::State& state, ODesktopKind kind) {
  ODesktop::chooseForTest(kind);
  // The input's connection and devices are made at its first character.
  ODesktop::input().sendInput(MessageChar, ' ', 0);
  int i = 0;
  for (auto _ : state) {
    // With `i` at 27 the character is 'b'; the letters cycle so that no key follows itself.
    int character = 'a' + (i++ % 26);
    if (!ODesktop::input().sendInput(MessageChar, character, 0)) {
      state.SkipWithError("the desktop did not take the character");
      // `break`, not `return`, so the desktop kind is still set back below.
      break;
    }
  }
  ODesktop::chooseForTest(ODesktopKind::Wlroots);
}

void BM_TypedCharacterWayland(benchmark::State& state) { typeLoop(state, ODesktopKind::Wlroots); }
void BM_TypedCharacterX11(benchmark::State& state) { typeLoop(state, ODesktopKind::X11); }

BENCHMARK(BM_WaylandFocusStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_WaylandCaptureReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_WaylandMissSearchReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_TypedCharacterWayland)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_TypedCharacterX11)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A missing headless sway is reported and the program ends with 0, so the benchmarks count as
  // skipped, not failed.
  if (auto why = SwaySession::whyNot()) {
    std::fprintf(stderr, "no headless sway: %s; the Wayland benchmarks skip\n", why->c_str());
    return 0;
  }
  SwaySession sway;
  if (!sway.started()) {
    std::fprintf(stderr, "the headless sway did not start: the Wayland benchmarks skip\n%s", sway.log().c_str());
    return 0;
  }
  // A window whose picture covers the screen (sway gives the only window
  // the whole output).
  std::string picture = sway.folder() + "/busy.png";
  // The busy picture matches the screen size, and sway gives the only window the whole output.
  std::shared_ptr<OFrame> busy = makeBusyFrame(1280, 1024, 7);
  std::vector<uint8_t> png;
  OImage::saveToMemory(busy, ".png", png);
  writeFile(picture, std::string(png.begin(), png.end()));
  ProgramRun window(QN_PICTURE_WINDOW, {picture}, sway.clientEnvironment());
  if (!window.waitForOutput("drawn\n")) {
    std::fprintf(stderr, "the picture's window did not show: the Wayland benchmarks skip\n");
    return 0;
  }
  // `DISPLAY` is read before sway's client environment is copied in. The loop copies every
  // variable except `DISPLAY`, so X11 typing still reaches the X display while Wayland clients
  // reach sway.
  std::string x11Display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  for (const std::string& variable : sway.clientEnvironment()) {
    std::size_t equals = variable.find('=');
    if (equals != std::string::npos && variable.compare(0, equals, "DISPLAY") != 0) {
      setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
  }
  ODesktop::chooseForTest(ODesktopKind::Wlroots);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const FiguresReporter::Figures* step = reporter.find("BM_WaylandFocusStep");
  const FiguresReporter::Figures* capture = reporter.find("BM_WaylandCaptureReference");
  const FiguresReporter::Figures* miss = reporter.find("BM_WaylandMissSearchReference");
  if (step && capture && miss) {
    // A ratio below 1 means a step costs less than a capture plus a miss search: 1.5 / (1.2 + 0.6)
    // gives 0.83.
    double perStep = step->time / kSteps;
    std::printf("Wayland focus step, 64x64 picture missing, 1280x1024: %.3f ms; screencopy capture %.3f ms + miss "
                "search %.3f ms = %.3f ms; time ratio = %.2f\n",
                perStep, capture->time, miss->time, capture->time + miss->time,
                perStep / (capture->time + miss->time));
  }
  // Without OpenCV that benchmark is not registered, `find` gives no figures and the line is left
  // out.
  const FiguresReporter::Figures* opencv = reporter.find("BM_OpenCvMatchTemplateReference");
  if (step && opencv) {
    double perStep = step->time / kSteps;
    std::printf("Wayland focus step %.3f ms, OpenCV matchTemplate (TM_SQDIFF, one thread) on the same screen %.1f ms; "
                "time ratio = %.4f\n",
                perStep, opencv->time, perStep / opencv->time);
  }
  const FiguresReporter::Figures* wayland = reporter.find("BM_TypedCharacterWayland");
  const FiguresReporter::Figures* x11 = reporter.find("BM_TypedCharacterX11");
  // Both typing figures are in microseconds; the X display's name is the one saved before the
  // environment changed.
  if (wayland && x11) {
    std::printf("a typed character: Wayland virtual keyboard %.1f us, X11 XTest (%s) %.1f us; time ratio = %.2f\n",
                wayland->time, x11Display.c_str(), x11->time, wayland->time / x11->time);
  }
  return 0;
}
