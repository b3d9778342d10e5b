// Packing a typical argument list (a type byte, a number, a double and a
// short text) into a byte buffer, beside the same bytes appended to a
// std::vector as the reference. The inline bytes should spare the heap
// allocation that the vector pays for every list.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_buffer.h"

namespace {

const std::string kText = "KeyA";

void BM_ByteBufferSmallArguments(benchmark::State& state) {
  for (auto _ : state) {
    OByteBuffer buffer;
    OByteWriter writer(buffer);
    uint8_t tag = 3;
    int64_t number = 42;
    double real = 0.5;
    writer.write(&tag, 1);
    writer.write(&number, sizeof(number));
    writer.write(&real, sizeof(real));
    writer.writeString(kText);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_ByteBufferSmallArguments);

void append(std::vector<uint8_t>& out, const void* bytes, std::size_t size) {
  std::size_t used = out.size();
  out.resize(used + size);
  std::memcpy(out.data() + used, bytes, size);
}

void BM_VectorSmallArgumentsReference(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> out;
    uint8_t tag = 3;
    int64_t number = 42;
    double real = 0.5;
    auto length = static_cast<uint32_t>(kText.size());
    append(out, &tag, 1);
    append(out, &number, sizeof(number));
    append(out, &real, sizeof(real));
    append(out, &length, sizeof(length));
    append(out, kText.data(), kText.size());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_VectorSmallArgumentsReference);

// Growth: 4 KiB written in 8-byte values.
void BM_ByteBufferGrowth(benchmark::State& state) {
  for (auto _ : state) {
    OByteBuffer buffer;
    OByteWriter writer(buffer);
    for (uint64_t i = 0; i < 512; ++i) {
      writer.write(&i, sizeof(i));
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_ByteBufferGrowth);

void BM_VectorGrowthReference(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> out;
    for (uint64_t i = 0; i < 512; ++i) {
      append(out, &i, sizeof(i));
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_VectorGrowthReference);

}  // namespace

BENCHMARK_MAIN();
