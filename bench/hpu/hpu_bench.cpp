// The desktop observer's block-difference script over two 1920 x 1080 frames
// on the compute device (applyScript and readData, the program already
// built), beside the same formula as a plain loop on one thread and on every
// thread of the machine. The outputs are compared before anything is timed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/singleton.h"
#include "diff_script.h"
#include "frame/frame_cpu.h"
#include "hpu/hpu_opencl.h"
#include "support/figures_reporter.h"

namespace {

const DifferencePair& pair() {
  static const DifferencePair made;
  return made;
}

// The output is half the input in each direction, rounded up: 1920 x 1080 gives 960 x 540, and an
// odd 1081 would give 541.
int outWidth() { return (pair().width + 1) / 2; }
int outHeight() { return (pair().height + 1) / 2; }

// Copies the host bytes into a CPU frame of the pair's size, then moves it to the device; the
// vector must hold at least byteSize() bytes, and callers treat a null result as failure.
std::shared_ptr<OFrame> deviceFrame(const std::vector<uint8_t>& bgra) {
  auto frame = std::make_shared<OFrameCpu>(pair().width, pair().height);
  std::memcpy(frame->pixel(0, 0), bgra.data(), frame->byteSize());
  return OFrame::toHpu(frame);
}

// One run: the script's frame, read back into `out`.
bool runScript(OFrame& a, const std::shared_ptr<OFrame>& b, const std::string& script, std::vector<uint8_t>& out) {
  auto diff = a.applyScript({b}, script.c_str(), {outWidth(), outHeight()});
  // False when the script gives no frame or the read fails; on success `out` is replaced by the
  // device frame's bytes.
  return diff && diff->readData([&](const uint8_t* data, uint32_t size) { out.assign(data, data + size); });
}

void allThreads(std::vector<uint8_t>& out) {
  // hardware_concurrency may report 0, so at least one thread is used.
  unsigned count = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  int rows = outHeight();
  for (unsigned t = 0; t < count; ++t) {
    // Half-open row ranges where each end is the next begin, so every row is covered once: 540
    // rows over 8 threads give 0 to 67, 67 to 135, and so on up to 540.
    int begin = static_cast<int>(rows * t / count);
    int end = static_cast<int>(rows * (t + 1) / count);
    // Threads are created and joined on every call, so their start-up is part of the timed work;
    // `out` must already hold outWidth * outHeight * 4 bytes.
    threads.emplace_back([&, begin, end] {
      blockDifferenceRows(pair().a.data(), pair().b.data(), pair().width, pair().height, outWidth(), begin, end,
                          out.data());
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

void BM_DifferenceScriptOnDevice(benchmark::State& state) {
  auto a = deviceFrame(pair().a);
  auto b = deviceFrame(pair().b);
  std::string script = blockDifferenceScript();
  std::vector<uint8_t> out;
  // Builds the program, and checks the result, before the timing.
  if (!a || !b || !runScript(*a, b, script, out) || out != pair().expected()) {
    state.SkipWithError("the device's output differs from the host formula");
    return;
  }
  for (auto _ : state) {
    runScript(*a, b, script, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DifferenceOneThreadReference(benchmark::State& state) {
  std::vector<uint8_t> out(static_cast<std::size_t>(outWidth()) * outHeight() * 4);
  for (auto _ : state) {
    blockDifferenceRows(pair().a.data(), pair().b.data(), pair().width, pair().height, outWidth(), 0, outHeight(),
                        out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DifferenceAllThreadsReference(benchmark::State& state) {
  std::vector<uint8_t> out(static_cast<std::size_t>(outWidth()) * outHeight() * 4);
  allThreads(out);
  if (out != pair().expected()) {
    state.SkipWithError("the threaded loop's output differs");
    return;
  }
  for (auto _ : state) {
    allThreads(out);
    benchmark::DoNotOptimize(out.data());
  }
}

// UseRealTime times by wall clock, since the work runs on the device or on other threads and the
// calling thread's CPU time would miss it.
BENCHMARK(BM_DifferenceScriptOnDevice)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_DifferenceOneThreadReference)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_DifferenceAllThreadsReference)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("difference of two %d x %d frames into %d x %d, %u hardware threads\n", pair().width, pair().height,
              outWidth(), outHeight(), std::thread::hardware_concurrency());
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto printSpeedup = [&](const char* reference, const char* referenceName) {
    // The speedup is reference time over device time: 40 ms against 10 ms prints 4.00x.
    reporter.withPair("BM_DifferenceScriptOnDevice", reference, [&](const auto& ours, const auto& ref) {
      std::printf("device %.2f ms, %s %.2f ms: %.2fx the %s's speed\n", ours.time, referenceName, ref.time,
                  ref.time / ours.time, referenceName);
    });
  };
  printSpeedup("BM_DifferenceOneThreadReference", "one-thread loop");
  printSpeedup("BM_DifferenceAllThreadsReference", "all-threads loop");
  benchmark::Shutdown();
  // Shuts the OpenCL singleton down only after every benchmark has finished with the device.
  OSingleton<OHpuOpenCl>::val().shutdown();
}
