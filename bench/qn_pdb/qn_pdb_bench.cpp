// Loads a generated macro document of 100 000 blocks into block objects,
// beside the bare JSON read of the same text as the reference, and prints
// the ratios of their times and of their peak heap use.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "qn_pdb/qn_pdb.h"
#include "support/figures_reporter.h"

// ---------------------------------------------------------------------------
// Heap accounting: every allocation of the program passes through here, so
// the peak of live bytes during one operation can be read off.

namespace {

// Counting costs time, so it runs only while a peak is being measured; the
// timed loops run without it.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_liveBytes{0};
std::atomic<int64_t> g_peakBytes{0};

void* allocate(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) {
    throw std::bad_alloc();
  }
  if (!g_counting.load(std::memory_order_relaxed)) {
    return block;
  }
  int64_t live = g_liveBytes += static_cast<int64_t>(malloc_usable_size(block));
  int64_t peak = g_peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
  }
  return block;
}

void release(void* block) {
  if (block && g_counting.load(std::memory_order_relaxed)) {
    g_liveBytes -= static_cast<int64_t>(malloc_usable_size(block));
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace {

// The peak of heap bytes allocated during `operation` and live at the same
// time, in MiB.
template <class Operation>
double peakMiB(Operation operation) {
  g_liveBytes = 0;
  g_peakBytes = 0;
  g_counting = true;
  operation();
  g_counting = false;
  return static_cast<double>(g_peakBytes.load()) / (1 << 20);
}

// ---------------------------------------------------------------------------
// The document: a root group of groups, each holding up to 99 blocks of
// mixed types with literal and linked properties, 100 000 blocks in all.

constexpr int kBlockCount = 100'000;

std::string blockText(int id, int index) {
  std::string idText = std::to_string(id);
  std::string previous = std::to_string(id > 2 ? id - 1 : 1);
  switch (index % 10) {
    case 0:
      return R"({"type": "click", "id": )" + idText + R"(, "props": {"position": [[)" + std::to_string(id % 1920) +
             ", " + std::to_string(id % 1080) + R"(], true], "duration": [0.25, true]}})";
    case 1: return R"({"type": "press", "id": )" + idText + R"(, "props": {"key": ["Enter", true]}})";
    case 2: return R"({"type": "wait", "id": )" + idText + R"(, "props": {"duration": [1.5, true]}})";
    case 3:
      return R"({"type": "type", "id": )" + idText + R"(, "props": {"text": ["Hello, w\u00f6rld \"quoted\"", true]}})";
    case 4:
      return R"({"type": "echo", "id": )" + idText + R"(, "props": {"message": [)" + previous +
             R"(, false], "important": [false, true]}})";
    case 5:
      return R"({"type": "move", "id": )" + idText + R"(, "props": {"position": [)" + previous +
             R"(, false], "duration": [0.5, true]}})";
    case 6: return R"({"type": "constant", "id": )" + idText + R"(, "props": {"value": [42, "number"]}})";
    case 7:
      return R"({"type": "and", "id": )" + idText + R"(, "props": {"input1": [)" + previous +
             R"(, false], "input2": ["x", true]}})";
    case 8:
      return R"({"type": "wheel", "id": )" + idText + R"(, "props": {"delta": [-120, true], "duration": [0, true]}})";
    default:
      return R"({"type": "script", "id": )" + idText +
             R"(, "props": {"script": [{"type": "lua", "content": "return INPUT"}, true], "input": [)" + previous +
             R"(, false]}})";
  }
}

std::string makeDocument() {
  std::string out = R"({"type": "group", "id": 1, "children": [)";
  int id = 2;
  bool firstGroup = true;
  while (id <= kBlockCount) {
    out += firstGroup ? "" : ", ";
    firstGroup = false;
    out += R"({"type": "group", "id": )" + std::to_string(id++) + R"(, "children": [)";
    for (int index = 0; index < 99 && id <= kBlockCount; ++index) {
      out += index ? ", " : "";
      out += blockText(id++, index);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

const std::string& document() {
  static const std::string text = makeDocument();
  return text;
}

OVariant readJson() {
  OVariant value;
  if (!value.assign(document().c_str(), OVariant::SourceJson)) {
    std::fprintf(stderr, "the generated document does not read\n");
    std::abort();
  }
  return value;
}

std::size_t loadBlocks(const OVariant& value) {
  OQNPdb pdb;
  OQNPdb::LoadError error;
  std::unique_ptr<OQNBlocks::BlockBase> root = pdb.load(value, error);
  if (!root) {
    std::fprintf(stderr, "the generated document does not load: %s\n", error.text.c_str());
    std::abort();
  }
  return pdb.getRecords().size();
}

void BM_ReadJsonReference(benchmark::State& state) {
  state.counters["peak_MiB"] = peakMiB([] { readJson(); });
  for (auto _ : state) {
    OVariant value = readJson();
    benchmark::DoNotOptimize(value);
  }
}

// The whole way from text to block tree and back: read, load, free.
void BM_ReadAndLoad(benchmark::State& state) {
  std::size_t blocks = 0;
  state.counters["peak_MiB"] = peakMiB([&] { blocks = loadBlocks(readJson()); });
  state.counters["blocks"] = static_cast<double>(blocks);
  for (auto _ : state) {
    benchmark::DoNotOptimize(loadBlocks(readJson()));
  }
}

// The store's own share: load and free, the document already read.
void BM_LoadOnly(benchmark::State& state) {
  OVariant value = readJson();
  state.counters["peak_MiB"] = peakMiB([&] { loadBlocks(value); });
  for (auto _ : state) {
    benchmark::DoNotOptimize(loadBlocks(value));
  }
}

BENCHMARK(BM_ReadJsonReference)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadAndLoad)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond)->MinTime(2);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("document: %.1f MB, %d blocks\n", double(document().size()) / (1 << 20), kBlockCount);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto printRatio = [&](const char* what, const char* ours) {
    reporter.withPair(ours, "BM_ReadJsonReference", [&](const auto& a, const auto& b) {
      double peak = a.counter("peak_MiB"), referencePeak = b.counter("peak_MiB");
      std::printf("%s: %.1f ms, %.1f MiB peak; bare JSON read: %.1f ms, %.1f MiB peak; ratios: time %.2f, peak %.2f\n",
                  what, a.time, peak, b.time, referencePeak, a.time / b.time, peak / referencePeak);
    });
  };
  printRatio("read and load", "BM_ReadAndLoad");
  printRatio("load alone", "BM_LoadOnly");
  benchmark::Shutdown();
}
