#pragma once
// Helpers of the device tests: memory frames with given pixels, everything a
// frame's readData delivers, and the device's release at the end of each test
// program (its OpenCL objects go before static destruction, as in the program).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/singleton.h"
#include "frame/frame_cpu.h"
#include "hpu/hpu_opencl.h"

class DeviceShutdown : public ::testing::Environment {
 public:
  void TearDown() override { OSingleton<OHpuOpenCl>::val().shutdown(); }
};

inline std::shared_ptr<OFrame> cpuFrame(int width, int height, const std::vector<uint8_t>& bgra) {
  auto frame = std::make_shared<OFrameCpu>(width, height);
  std::memcpy(frame->pixel(0, 0), bgra.data(), frame->byteSize());
  return frame;
}

// Empty when readData fails.
inline std::vector<uint8_t> readAll(OFrame& frame) {
  std::vector<uint8_t> out;
  frame.readData([&](const uint8_t* data, uint32_t size) { out.assign(data, data + size); });
  return out;
}

inline std::string parseAndTranslate(const std::string& script, int imageCount, OHpuBase::ImageFormat& format,
                                     std::string& error) {
  OParserFunc<OFuncLibrary> parser;
  if (!parser.parse(script)) {
    parser.joinErrors(error);
    return {};
  }
  return OSingleton<OHpuOpenCl>::val().translate(parser.getResult(), error, true, imageCount, format);
}
