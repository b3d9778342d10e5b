// A machine without any OpenCL device: the ICD loader is pointed at an
// empty vendor folder before the first OpenCL call, so it finds no platform.
// Every entry point must fail, the failed start is logged once, and nothing
// crashes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hpu/frame_hpu.h"
#include "hpu_support.h"
#include "support/log_capture.h"
#include "support/no_opencl_vendors.h"

namespace {

[[maybe_unused]] auto* const kNoVendors = ::testing::AddGlobalTestEnvironment(new NoOpenClVendors);

const char* kPlatformQuery = "clGetPlatformIDs(0, nullptr, &platformIdCount) = ";

const char* kNoDevice = "No OpenCL device can be started";

// A frame source makes a device image for every frame: without a device the
// start must not be tried and logged again for each.
TEST(HpuNoDevice, AFailedStartIsLoggedOnceAndNotTriedAgain) {
  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  hpu.shutdown();
  LogCapture log;
  OHpuBase::ImageFormat format{Defs::TypeFloat, 3};
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_EQ(hpu.createImage(nullptr, 4, 4, &format), 0u);
  }
  EXPECT_EQ(hpu.buildProgram("myKernel", "__kernel void myKernel() {}"), 0u);
  EXPECT_FALSE(hpu.setKernelSampler(0, 0));
  EXPECT_FALSE(hpu.hasDevice());
  EXPECT_EQ(log.linesHolding(kPlatformQuery), 1);
  EXPECT_EQ(log.linesHolding(kNoDevice), 1);
  EXPECT_EQ(log.lines().size(), 2u) << log.lines().back();

  // Until the device is shut down, which forgets the failure.
  hpu.shutdown();
  log.clear();
  EXPECT_FALSE(hpu.hasDevice());
  EXPECT_EQ(log.linesHolding(kPlatformQuery), 1);
}

TEST(HpuNoDevice, EveryEntryPointFailsWithItsLoggedError) {
  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  ASSERT_FALSE(hpu.hasDevice());
  std::vector<uint8_t> data;
  int value = 0;
  std::size_t sizes[2] = {4, 4};
  OHpuBase::ImageFormat format{Defs::TypeFloat, 3};
  struct Case {
    const char* what;
    std::function<bool()> fails;
    const char* logged;  // null: the failed start, logged once already, says it all
  };
  const Case cases[] = {
      {"buildProgram", [&] { return hpu.buildProgram("myKernel", "__kernel void myKernel() {}") == 0; }, nullptr},
      {"getProgram", [&] { return hpu.getProgram("__kernel void myKernel() {}") == 0; }, nullptr},
      {"createImage", [&] { return hpu.createImage(nullptr, 4, 4, &format) == 0; }, nullptr},
      {"createBuffer", [&] { return hpu.createBuffer(16, nullptr, true, true) == 0; }, "clCreateBuffer("},
      {"setKernelSampler", [&] { return !hpu.setKernelSampler(0, 0); }, nullptr},
      {"setKernelData", [&] { return !hpu.setKernelData(0, 0, &value, sizeof value); }, "clSetKernelArg("},
      {"setKernelBuffer", [&] { return !hpu.setKernelBuffer(0, 0, 0); }, "Kernel argument: there is no device memory"},
      {"exec", [&] { return !hpu.exec(0, sizes, 2); }, "clEnqueueNDRangeKernel("},
      {"exec2D", [&] { return !hpu.exec2D(0, 4, 4); }, "clEnqueueNDRangeKernel("},
      {"getImageData", [&] { return !hpu.getImageData(0, data); }, "Image read: there is no device memory"},
      {"readBuffer", [&] { return !hpu.readBuffer(0, &value, sizeof value); }, "Buffer read: there is no device memory"},
      {"release", [&] { return !hpu.release(0); }, "Release: there is no device memory"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_TRUE(c.fails()) << c.what;
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.what;
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.what << ": " << log.lines().front();
    }
  }
}

TEST(HpuNoDevice, FramesAndScriptsFailWithoutCrashing) {
  OSingleton<OHpuOpenCl>::val().shutdown();
  LogCapture log;
  auto cpu = cpuFrame(4, 2, std::vector<uint8_t>(32, 7));
  EXPECT_FALSE(OFrame::toHpu(cpu)) << "no image, no frame";
  EXPECT_TRUE(log.contains(kPlatformQuery));

  OFrameHpu frame(4, 2, 0, OFrame::TypeHpu, OFrame::FormatBgra8, nullptr);
  EXPECT_EQ(frame.getDataHandle(), 0);
  EXPECT_TRUE(readAll(frame).empty());
  log.clear();
  EXPECT_FALSE(frame.applyScript({cpu}, "(_p, _a, _b) => sample(_a, _p)", {-1, -1}));
  EXPECT_TRUE(log.contains("A device frame without an image runs no script"));
  EXPECT_FALSE(frame.createCompatible(0, 0, OFrame::FormatSame)->getDataHandle());
}

}  // namespace
