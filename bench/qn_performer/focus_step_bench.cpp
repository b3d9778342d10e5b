// A focus step of a running macro, a 64 x 64 picture that is not on a busy
// screen, beside what the step cannot do without: one whole-screen capture
// and one miss search of the captured screen. Beside them, when OpenCV is
// there, its matchTemplate (squared differences, one thread) on the same
// screen, the usual tool for the same question.
// scripts/bench runs it on a 1920 x 1080 screen, which it paints busy.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(QN_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "common/data_utils.h"
#include "cv/finder/image_finder.h"
#include "image/image.h"
#include "qn_appdata/input_manager.h"
#include "qn_performer/qn_performer.h"
#include "support/busy_frame.h"
#include "support/figures_reporter.h"
#include "support/screen_capture_loop.h"
#include "support/watching_page.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "x11/x11.h"

namespace {

constexpr int kPicture = 64;
// Focus steps per macro: the run's own costs (its thread, its document, and
// at its first focus step the capturer's X connection and shared-memory
// segment and the picture's decoding) are shared out among them. A macro
// of one step shows what they come to.
constexpr int kSteps = 1000;

// Paints the root window with a busy frame; false without a display.
bool paintBusyScreen() {
  OX11DisplayPtr display = OX11::openDisplay();
  if (!display) {
    return false;
  }
  Display* d = display.get();
  int screen = DefaultScreen(d);
  int width = DisplayWidth(d, screen);
  int height = DisplayHeight(d, screen);
  std::shared_ptr<OFrameCpu> busy = makeBusyFrame(width, height, 7);
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, nullptr,
                               width, height, 32, 0);
  if (!image || image->bits_per_pixel != 32) {
    if (image) {
      XDestroyImage(image);
    }
    return false;
  }
  // XDestroyImage frees the bytes with free().
  image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(image->data + static_cast<std::size_t>(y) * image->bytes_per_line, busy->pixel(0, y),
                static_cast<std::size_t>(width) * 4);
  }
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XPutImage(d, DefaultRootWindow(d), gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(d, gc);
  XDestroyImage(image);
  XSync(d, False);
  return true;
}

// From a busy frame of another seed: nowhere on the screen.
std::shared_ptr<OFrame> absentPicture() {
  std::shared_ptr<OFrameCpu> other = makeBusyFrame(1000, 1000, 99);
  auto picture = std::make_shared<OFrameCpu>(kPicture, kPicture);
  for (int y = 0; y < kPicture; ++y) {
    std::memcpy(picture->pixel(0, y), other->pixel(500, 500 + y), kPicture * 4);
  }
  return picture;
}

// As the recorder writes it.
std::string dataUrl(const std::shared_ptr<OFrame>& picture) {
  std::vector<uint8_t> png;
  if (!OImage::saveToMemory(picture, ".png", png)) {
    return {};
  }
  std::string text;
  ODataUtils::encodeBase64(png.data(), static_cast<unsigned>(png.size()), text);
  return "data:image/png;base64, " + text;
}

std::string focusMacro(int steps) {
  return R"({"type": "repeat", "id": 1, "props": {"count": [)" + std::to_string(steps) +
         R"(, true]}, "children": [{"type": "focus", "id": 2, "props": {"area": [")" + dataUrl(absentPicture()) +
         R"(", true]}}]})";
}

void runMacro(benchmark::State& state, int steps) {
  std::string macro = focusMacro(steps);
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
  state.counters["steps"] = steps;
}

void BM_FocusStep(benchmark::State& state) { runMacro(state, kSteps); }
void BM_FocusMacroOfOneStep(benchmark::State& state) { runMacro(state, 1); }

void BM_CaptureScreenReference(benchmark::State& state) { captureScreenLoop(state); }

void BM_MissSearchReference(benchmark::State& state) {
  std::shared_ptr<OFrame> screen = OScreenCapturerX11().capture(nullptr);
  std::shared_ptr<OFrame> picture = absentPicture();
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
  std::shared_ptr<OFrame> screen = OScreenCapturerX11().capture(nullptr);
  std::shared_ptr<OFrame> picture = absentPicture();
  if (!screen) {
    state.SkipWithError("no screen to capture");
    return;
  }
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
    cv::matchTemplate(image, templ, result, cv::TM_SQDIFF);
    benchmark::DoNotOptimize(result.data);
  }
}
BENCHMARK(BM_OpenCvMatchTemplateReference)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The steps run on the performer's thread: only wall time means anything.
BENCHMARK(BM_FocusStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FocusMacroOfOneStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_CaptureScreenReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_MissSearchReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!paintBusyScreen()) {
    std::fprintf(stderr, "no 32-bit X display to paint: the benchmarks skip\n");
  }
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const FiguresReporter::Figures* step = reporter.find("BM_FocusStep");
  const FiguresReporter::Figures* capture = reporter.find("BM_CaptureScreenReference");
  const FiguresReporter::Figures* miss = reporter.find("BM_MissSearchReference");
  if (step && capture && miss) {
    double perStep = step->time / kSteps;
    double floor = capture->time + miss->time;
    std::printf("focus step, 64x64 picture missing: %.3f ms; whole-screen capture %.3f ms + miss search %.3f ms "
                "= %.3f ms; time ratio = %.2f\n",
                perStep, capture->time, miss->time, floor, perStep / floor);
  }
  if (const FiguresReporter::Figures* one = reporter.find("BM_FocusMacroOfOneStep")) {
    std::printf("a macro of one focus step (the run's start and first step: thread, document, X connection, "
                "shared-memory segment, decoding): %.1f ms\n",
                one->time);
  }
  const FiguresReporter::Figures* opencv = reporter.find("BM_OpenCvMatchTemplateReference");
  if (step && opencv) {
    double perStep = step->time / kSteps;
    std::printf("focus step %.3f ms, OpenCV matchTemplate (TM_SQDIFF, one thread) %.1f ms; time ratio = %.4f "
                "(1/%.0f)\n",
                perStep, opencv->time, perStep / opencv->time, opencv->time / perStep);
  } else if (step) {
    std::printf("OpenCV not built in: no matchTemplate reference\n");
  }
  benchmark::Shutdown();
}
