// A whole-screen capture into a frame, beside a bare XShmGetImage of the
// same screen into a shared segment (what the capture cannot do without).
// scripts/bench runs it on a 1920 x 1080 screen.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>

#include "support/figures_reporter.h"
#include "support/screen_capture_loop.h"
#include "x11/x11.h"

namespace {

// Times a whole-screen capture (`BM_CaptureScreen` hands its state to `captureScreenLoop`) against
// a bare `XShmGetImage` of the root window into one shared-memory segment on the same display.
// `main` prints the screen size, runs both benchmarks and prints their mean times and the time
// ratio.
void BM_CaptureScreen(benchmark::State& state) { captureScreenLoop(state); }

void BM_BareXShmGetImageReference(benchmark::State& state) {
  OX11DisplayPtr display = OX11::openDisplay();
  // Without a display, or without the MIT-SHM extension on it, there is nothing to compare
  // against, so the reference skips.
  if (!display || !XShmQueryExtension(display.get())) {
    state.SkipWithError("no shared-memory X display");
    return;
  }
  Display* d = display.get();
  int screen = DefaultScreen(d);
  XShmSegmentInfo segment{};
  // The image is made with no data; its buffer is the segment attached below, sized
  // `bytes_per_line` times `height` (rows of 7680 bytes on a 1080-line screen give 8,294,400
  // bytes).
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                  nullptr, &segment, DisplayWidth(d, screen),
                                  DisplayHeight(d, screen));
  segment.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  XShmAttach(d, &segment);
  // `XSync` makes sure the server has attached before `IPC_RMID` marks the segment for removal, so
  // the kernel frees it once both sides detach.
  XSync(d, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);
  // Only the copy into the already attached segment is timed; making and attaching it are not.
  for (auto _ : state) {
    XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
    benchmark::DoNotOptimize(image->data);
  }
  // The server detaches before the process unmaps its own view.
  XShmDetach(d, &segment);
  XDestroyImage(image);
  shmdt(segment.shmaddr);
}

BENCHMARK(BM_CaptureScreen)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_BareXShmGetImageReference)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (OX11DisplayPtr display = OX11::openDisplay()) {
    Display* d = display.get();
    std::printf("screen of %d x %d\n", DisplayWidth(d, DefaultScreen(d)),
                DisplayHeight(d, DefaultScreen(d)));
  }
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A ratio above 1 means the capture is slower than the bare copy: 12 ms against 8 ms prints
  // 1.50.
  reporter.withPair("BM_CaptureScreen", "BM_BareXShmGetImageReference",
                    [](const auto& ours, const auto& bare) {
                      std::printf("whole-screen capture: ours %.2f ms, bare XShmGetImage %.2f ms, "
                                  "time ratio = %.2f\n",
                                  ours.time, bare.time, ours.time / bare.time);
                    });
  benchmark::Shutdown();
}
