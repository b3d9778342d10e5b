// The pattern search of a 64 x 64 opaque pattern on a busy 1920 x 1080
// frame, for a hit near the end of the scan and for a miss, beside one
// plain pass over the frame's bytes (their sum).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cv/finder/image_finder.h"
#include "frame/frame_cpu.h"
#include "support/busy_frame.h"
#include "support/figures_reporter.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPattern = 64;
// The block cut at (1800, 1010) ends at x 1864 and y 1074, inside the frame and in its last rows.
constexpr OPoint kHitAt{1800, 1010};

// Built on first call and kept for the process; main calls it before any benchmark, so building
// the frame is never timed and every benchmark searches the same pixels.
OFrameCpu& screen() {
  static std::shared_ptr<OFrameCpu> frame = makeBusyFrame(kWidth, kHeight, 7);
  return *frame;
}

// Copies 64 rows of 256 bytes starting at `at`; nothing is clipped, so `at` plus 64 must fit
// inside `from` in both directions.
std::shared_ptr<OFrameCpu> cut(OFrameCpu& from, OPoint at) {
  auto pattern = std::make_shared<OFrameCpu>(kPattern, kPattern);
  for (int y = 0; y < kPattern; ++y) {
    std::memcpy(pattern->pixel(0, y), from.pixel(at.x, at.y + y), kPattern * 4);
  }
  return pattern;
}

std::vector<OPoint> search(OFrameCpu& frame, OFrameCpu& pattern) {
  std::vector<OPoint> found;
  int stride = frame.getWidth() * 4;
  // The frame's size less its last 63 rows: for 1080p, 8,294,400 - 63 * 7,680 = 7,810,560, the
  // start of row 1017, the first row whose 64-row block would run past the frame.
  std::ptrdiff_t bound =
      static_cast<std::ptrdiff_t>(frame.byteSize()) - (pattern.getHeight() - 1) * stride;
  OImageFinder::_matchPatternCpu(frame.pixel(0, 0), stride, 4, bound, pattern.pixel(0, 0),
                                 pattern.byteSize(), pattern.getWidth() * 4, pattern.getWidth(),
                                 found);
  return found;
}

void runSearch(benchmark::State& state, OFrameCpu& pattern, bool expectHit) {
  for (auto _ : state) {
    std::vector<OPoint> found = search(screen(), pattern);
    // Expecting a hit, an empty result is wrong; expecting a miss, a non-empty one is; the first
    // wrong result stops the benchmark with an error.
    if (found.empty() == expectHit) {
      state.SkipWithError("unexpected search result");
      return;
    }
    benchmark::DoNotOptimize(found.data());
  }
}

void BM_MatchPatternHitNearTheEnd(benchmark::State& state) {
  static std::shared_ptr<OFrameCpu> pattern = cut(screen(), kHitAt);
  runSearch(state, *pattern, true);
}

void BM_MatchPatternMiss(benchmark::State& state) {
  // From another busy frame: nowhere on this one.
  static std::shared_ptr<OFrameCpu> pattern = [] {
    auto other = makeBusyFrame(kWidth, kHeight, 99);
    return cut(*other, {500, 500});
  }();
  runSearch(state, *pattern, false);
}

// One read of each of the 8,294,400 bytes, with pointer and size fetched outside the loop, as the
// cost of a single pass over the whole frame.
void BM_SumOfBytesReference(benchmark::State& state) {
  OFrameCpu& frame = screen();
  const uint8_t* bytes = frame.pixel(0, 0);
  std::size_t size = frame.byteSize();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
      sum += bytes[i];
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_MatchPatternHitNearTheEnd)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_MatchPatternMiss)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SumOfBytesReference)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  screen();
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Search time over byte-sum time: 12 ms against 3 ms prints 4.00.
  auto printRatio = [&](const char* what, const char* ours) {
    reporter.withPair(ours, "BM_SumOfBytesReference", [&](const auto& a, const auto& b) {
      std::printf("%s: ours %.2f ms, sum of the frame's bytes %.2f ms, time ratio = %.2f\n", what,
                  a.time, b.time, a.time / b.time);
    });
  };
  printRatio("64x64 pattern on 1080p, hit near the end", "BM_MatchPatternHitNearTheEnd");
  printRatio("64x64 pattern on 1080p, miss", "BM_MatchPatternMiss");
  benchmark::Shutdown();
}
