// A 1920 x 1080 PNG loaded and saved through the codec, beside libpng's own
// reader and writer doing the same work on B, G, R, A pixels; and a concave
// polygon of 200 corners filled over a 1080p frame, beside a plain
// even-odd scanline fill of the same polygon.

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/frame_cpu.h"
#include "image/image.h"
#include "support/figures_reporter.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Something like a desktop: flat panels, a gradient and a busy area that
// compresses poorly.
std::shared_ptr<OFrameCpu> desktop() {
  // Built once; the generator steps for every pixel, busy or not, so a busy pixel's value depends
  // on its place in the row-by-row scan.
  static std::shared_ptr<OFrameCpu> frame = [] {
    auto made = std::make_shared<OFrameCpu>(kWidth, kHeight);
    uint32_t state = 7;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = made->pixel(x, y);
        // Tiles of 240 x 180 alternate diagonally: tile (0, 0) sums to 0 and is a panel, tile (1,
        // 0) is not, tile (2, 1) sums to 3 and is.
        bool panel = (x / 240 + y / 180) % 3 == 0;
        // The busy block starts past x 1200 and y 600; it overrides the first two channels even on
        // panels, but not the third.
        bool busy = x > 1200 && y > 600;
        state = state * 1103515245 + 12345;
        p[0] = busy ? static_cast<uint8_t>(state >> 16) : panel ? 230 : static_cast<uint8_t>(x / 8);
        p[1] = busy ? static_cast<uint8_t>(state >> 24) : panel ? 230 : static_cast<uint8_t>(y / 5);
        p[2] = panel ? 240 : 64;
        p[3] = 255;
      }
    }
    return made;
  }();
  return frame;
}

const std::vector<uint8_t>& desktopPng() {
  // Encoded once, so both loaders decode the very same bytes and the encode is never timed.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    OImage::saveToMemory(desktop(), ".png", out);
    return out;
  }();
  return bytes;
}

void BM_LoadPng(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration decodes into a new frame that goes out of scope at its end, so allocation is
    // inside the timing.
    auto frame = OImage::loadFromMemory(desktopPng(), ".png");
    benchmark::DoNotOptimize(frame.get());
  }
}

// libpng's simplified reader into bottom-up B, G, R, A rows, as frames keep
// them.
void BM_LoadPngLibpngReference(benchmark::State& state) {
  // The pixel buffer is allocated once, outside the timing, and reused by every read.
  std::vector<uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    png_image image;
    // libpng's simplified API wants a zeroed png_image with only the version set before a read or
    // write begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, desktopPng().data(), desktopPng().size());
    // Set after the header is read, the format asks libpng to convert whatever the file holds into
    // B, G, R, A bytes.
    image.format = PNG_FORMAT_BGRA;
    // A negative stride asks for the rows bottom-up from the buffer's start.
    png_image_finish_read(&image, nullptr, pixels.data(), -kWidth * 4, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_SavePng(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    OImage::saveToMemory(desktop(), ".png", out);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_SavePngLibpngReference(benchmark::State& state) {
  std::size_t size = 0;
  // Room for 1.25 times the raw 8,294,400 pixel bytes, allocated once; `written` goes in as that
  // capacity and comes back as the size of the PNG made.
  std::vector<uint8_t> out(static_cast<std::size_t>(kWidth) * kHeight * 5);
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t written = out.size();
    png_image_write_to_memory(&image, out.data(), &written, 0,
                              desktop()->pixel(0, 0), -kWidth * 4, nullptr);
    size = written;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// A lasso of 200 corners: every second one pulled in toward the centre.
const std::vector<OPointBase<float>>& lasso() {
  // Even corners sit at radius 520 stretched 1.7 across: corner 0 lands at (1844, 540) and corner
  // 50 at (960, 1060), both inside 1920 x 1080.
  static const std::vector<OPointBase<float>> points = [] {
    std::vector<OPointBase<float>> made;
    for (int i = 0; i < 200; ++i) {
      double angle = 2 * M_PI * i / 200;
      double radius = i % 2 == 0 ? 520 : 200 + 120 * std::sin(i * 0.37);
      made.push_back({static_cast<float>(960 + 1.7 * radius * std::cos(angle)),
                      static_cast<float>(540 + radius * std::sin(angle))});
    }
    return made;
  }();
  return points;
}

void BM_FillConcavePolygon(benchmark::State& state) {
  auto frame = std::make_shared<OFrameCpu>(kWidth, kHeight);
  for (auto _ : state) {
    bool filled = frame->fillPolygon(0x3366CCFF, lasso());
    benchmark::DoNotOptimize(filled);
  }
}

// The classic even-odd fill: per row, the crossings of every edge at the
// row's y, sorted, and the spans between pairs written.
void BM_FillConcavePolygonScanlineReference(benchmark::State& state) {
  auto frame = std::make_shared<OFrameCpu>(kWidth, kHeight);
  const auto& points = lasso();
  const uint8_t color[4] = {0xCC, 0x66, 0x33, 0xFF};
  std::vector<float> crossings;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      crossings.clear();
      // j trails i by one corner and starts at the last one, so the closing edge from the last
      // corner back to the first is tested too.
      for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const auto& a = points[i];
        const auto& b = points[j];
        // An edge counts only when one end's y is greater than the row's and the other's is not; a
        // corner on the row counts once, a flat edge never, so b.y - a.y is never zero.
        if ((a.y > y) != (b.y > y)) {
          crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
        }
      }
      std::sort(crossings.begin(), crossings.end());
      for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
        // Only pixels whose x lies between the two crossings are painted, clamped to the frame:
        // crossings 100.3 and 200.8 give pixels 101 to 200; a span narrower than a pixel gives x0
        // > x1 and paints nothing.
        int x0 = std::max(0, static_cast<int>(std::ceil(crossings[k])));
        int x1 = std::min(kWidth - 1, static_cast<int>(std::floor(crossings[k + 1])));
        uint8_t* p = x0 <= x1 ? frame->pixel(x0, y) : nullptr;
        for (int x = x0; x <= x1; ++x, p += 4) {
          std::memcpy(p, color, 4);
        }
      }
    }
    benchmark::DoNotOptimize(frame->pixel(0, 0));
  }
}

BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LoadPngLibpngReference)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SavePng)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SavePngLibpngReference)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_FillConcavePolygon)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_FillConcavePolygonScanlineReference)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Printing the PNG's size builds the frame and encodes it before any benchmark runs.
  std::printf("PNG of %d x %d: %zu bytes\n", kWidth, kHeight, desktopPng().size());
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto printRatio = [&](const char* what, const char* ours, const char* reference,
                        const char* referenceName) {
    reporter.withPair(ours, reference, [&](const auto& a, const auto& b) {
      std::printf("%s: ours %.2f ms, %s %.2f ms, time ratio = %.2f\n", what, a.time, referenceName,
                  b.time, a.time / b.time);
    });
  };
  printRatio("load 1080p PNG", "BM_LoadPng", "BM_LoadPngLibpngReference", "libpng");
  printRatio("save 1080p PNG", "BM_SavePng", "BM_SavePngLibpngReference", "libpng");
  printRatio("fill 200-corner concave polygon", "BM_FillConcavePolygon",
             "BM_FillConcavePolygonScanlineReference", "scanline fill");
  benchmark::Shutdown();
}
