// The device layer and device frames on the machine's OpenCL device (PoCL in
// the test environment). Each test program builds only a few kernels: PoCL
// compiles every distinct text with LLVM.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diff_script.h"
#include "hpu/frame_hpu.h"
#include "hpu_support.h"
#include "parsers/parser_func/func_library.h"
#include "support/log_capture.h"

namespace {

// Registered during static initialisation, so gtest runs DeviceShutdown's TearDown once after all
// tests of the program; gtest owns the environment, and the pointer is kept only to make the call.
[[maybe_unused]] auto* const kShutdown = ::testing::AddGlobalTestEnvironment(new DeviceShutdown);

// Multiplies the two sampled pixels channel by channel. On normalised channels a byte result is
// about a * b / 255.
const char* kMultiply = "(_pos, _img1, _img2) => mul4(sample(_img1, _pos), sample(_img2, _pos))";
// The condition is always true and both branches give the same sample, so the result equals the
// input. It still makes the translator write two nested functions and a branch.
const char* kPassThrough =
    "(_pos, _img) => { c = sample(_img, _pos); if(greater(1.0, 0.5), () => c, () => c); }";

// A small kernel over a buffer: each work item writes its flat index.
const char* kIndexKernel =
    "__kernel void myKernel(__global int* out, int base) {\n"
    "  size_t i = get_global_id(0) + get_global_id(1) * get_global_size(0)\n"
    "           + get_global_id(2) * get_global_size(0) * get_global_size(1);\n"
    "  out[i] = base + (int)i;\n"
    "}\n";

// Byte i is (i * 37 + seed * 11) mod 256, so neighbouring bytes differ by 37 and every channel
// varies. Seed 1 starts 11, 48, 85, and seed 2 starts 22.
std::vector<uint8_t> pattern(int pixels, int seed) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(pixels) * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>((i * 37 + static_cast<std::size_t>(seed) * 11) % 256);
  }
  return bytes;
}

TEST(HpuDevice, WorkedExamplesRunAndGiveTheirPixels) {
  // Only a is moved to the device. b stays a memory frame and is passed as a script input, so
  // applyScript must bring it over itself.
  auto a = OFrame::toHpu(cpuFrame(3, 2, pattern(6, 1)));
  auto b = cpuFrame(3, 2, pattern(6, 2));
  ASSERT_TRUE(a);

  auto product = a->applyScript({b}, kMultiply, {-1, -1});
  ASSERT_TRUE(product);
  std::vector<uint8_t> got = readAll(*product);
  std::vector<uint8_t> pa = pattern(6, 1);
  std::vector<uint8_t> pb = pattern(6, 2);
  ASSERT_EQ(got.size(), pa.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // For byte 0, 11 * 22 / 255 is about 0.95. The tolerance of 1 allows rounding either way on
    // the device.
    double expected = pa[i] * pb[i] / 255.0;  // normalised product, back to bytes
    EXPECT_NEAR(got[i], expected, 1.0) << "byte " << i;
  }

  // No extra frames: the pass-through script reads only the frame it runs on.
  auto same = a->applyScript({}, kPassThrough, {-1, -1});
  ASSERT_TRUE(same);
  EXPECT_EQ(readAll(*same), pa);
}

TEST(HpuDevice, DifferenceScriptOverFullHdFramesEqualsTheHostFormula) {
  DifferencePair pair;
  auto a = OFrame::toHpu(cpuFrame(pair.width, pair.height, pair.a));
  auto b = OFrame::toHpu(cpuFrame(pair.width, pair.height, pair.b));
  ASSERT_TRUE(a && b);
  // The result size is half the frame on each axis, rounded up: (1920 + 1) / 2 = 960 and (1080 +
  // 1) / 2 = 540, the same sizes DifferencePair::expected uses.
  auto diff = a->applyScript({b}, blockDifferenceScript().c_str(), {(pair.width + 1) / 2, (pair.height + 1) / 2});
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->getWidth(), 960);
  EXPECT_EQ(diff->getHeight(), 540);
  std::vector<uint8_t> got = readAll(*diff);
  std::vector<uint8_t> expected = pair.expected();
  ASSERT_EQ(got.size(), expected.size());
  std::size_t mismatches = 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each result byte is a small block index or 0, so device and host must agree byte for byte.
    // changed counts nonzero expected bytes to show that the data really reaches the difference
    // branch.
    mismatches += got[i] != expected[i];
    changed += expected[i] != 0;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(changed, 1000u) << "the pictures should differ in many blocks";
}

TEST(HpuDevice, FramesMoveBetweenMemoryAndDevice) {
  std::vector<uint8_t> pixels = pattern(8, 3);
  auto onDevice = OFrame::toHpu(cpuFrame(4, 2, pixels));
  ASSERT_TRUE(onDevice);
  EXPECT_EQ(onDevice->getType(), OFrame::TypeHpu);
  // A frame already on the device is expected to come back as the same pointer, not a copy.
  EXPECT_EQ(OFrame::toHpu(onDevice), onDevice);
  EXPECT_EQ(readAll(*onDevice), pixels);
  auto back = OFrame::toCpu(onDevice);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getType(), OFrame::TypeCpu);
  EXPECT_EQ(readAll(*back), pixels);

  // Grey pixels become opaque BGRA instead of being read 4 bytes at a time.
  auto grey = std::make_shared<OFrameCpu>(3, 2, 0, OFrame::TypeCpu, OFrame::FormatGray8);
  // Six bytes of 10..60 are written as one run from the first pixel. After upload, each should
  // read back as B = G = R = value with alpha 255.
  for (int i = 0; i < 6; ++i) {
    grey->pixel(0, 0)[i] = static_cast<uint8_t>(10 * (i + 1));
  }
  auto greyOnDevice = OFrame::toHpu(grey);
  ASSERT_TRUE(greyOnDevice);
  std::vector<uint8_t> greyBytes = readAll(*greyOnDevice);
  ASSERT_EQ(greyBytes.size(), 24u);
  for (int i = 0; i < 6; ++i) {
    uint8_t v = static_cast<uint8_t>(10 * (i + 1));
    EXPECT_EQ(std::vector<uint8_t>(greyBytes.begin() + i * 4, greyBytes.begin() + i * 4 + 4),
              (std::vector<uint8_t>{v, v, v, 255}));
  }

  // Zero width and height with FormatSame are expected to take the source's 4 x 2 size, which
  // reads back as 4 * 2 * 4 = 32 bytes.
  auto compatible = onDevice->createCompatible(0, 0, OFrame::FormatSame);
  ASSERT_TRUE(compatible);
  EXPECT_EQ(compatible->getWidth(), 4);
  EXPECT_EQ(compatible->getHeight(), 2);
  EXPECT_EQ(readAll(*compatible).size(), 32u);
  // drawRect given null arguments must report failure on a device frame.
  EXPECT_FALSE(onDevice->drawRect(nullptr, nullptr));
}

TEST(HpuDevice, ApplyScriptSizesAndFailures) {
  auto frame = OFrame::toHpu(cpuFrame(7, 5, pattern(35, 4)));
  ASSERT_TRUE(frame);
  auto whole = frame->applyScript({}, kPassThrough, {-1, -1});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->getWidth(), 7);
  EXPECT_EQ(whole->getHeight(), 5);
  // An explicit size is used as given even when it is larger than the source. Only the size and
  // the byte count of the result are checked here.
  auto fixed = frame->applyScript({}, kPassThrough, {100, 50});
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->getWidth(), 100);
  EXPECT_EQ(fixed->getHeight(), 50);
  EXPECT_EQ(readAll(*fixed).size(), 100u * 50 * 4);

  // log collects the messages logged while it exists; clear empties it so that the next check sees
  // only the second script's output.
  LogCapture log;
  // The script lacks its closing parenthesis, so it fails at parsing, before any translation.
  EXPECT_FALSE(frame->applyScript({}, "(_p, _im) => sample(_im, _p", {-1, -1}));
  EXPECT_TRUE(log.contains("Failed to parse functional script: "));
  log.clear();
  // A nested function called with more arguments than it takes.
  EXPECT_FALSE(frame->applyScript({}, "(_p, _im) => { f = (_a) => iadd(_a, 1); f(1, 2); }", {-1, -1}));
  EXPECT_TRUE(log.contains("Failed to translate script to kernel: Entity #"));
  EXPECT_TRUE(log.contains("too many arguments provided"));
}

// A frame whose image could not be made (here: three channels of 8 bits,
// which devices do not hold) has the handle 0. OpenCL would take it as a
// kernel argument and the driver dereference it when the kernel runs; every
// operation refuses it instead, with a logged reason.
TEST(HpuDevice, AFrameWithoutAnImageIsRefusedByEveryOperation) {
  // The channel field counts from zero, as the ImageFormats cases show, so this asks for three
  // 8-bit channels. Image creation fails on that, and the frame's handle stays 0.
  OHpuBase::ImageFormat threeChannels{Defs::TypeFloat, 2};
  auto noImage = std::make_shared<OFrameHpu>(4, 2, 0, OFrame::TypeHpu, OFrame::FormatBgra8, &threeChannels);
  ASSERT_EQ(noImage->getDataHandle(), 0);
  auto good = OFrame::toHpu(cpuFrame(4, 2, pattern(8, 5)));
  ASSERT_TRUE(good);
  // All device tests share this one singleton, so programs and state carry over between tests
  // until shutdown.
  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  std::vector<uint8_t> data;
  int value = 0;
  struct Case {
    const char* what;
    std::function<bool()> refused;
    const char* logged;
  } cases[] = {
      {"a script run on it", [&] { return !noImage->applyScript({}, kPassThrough, {-1, -1}); },
       "A device frame without an image runs no script"},
      {"a script run with it", [&] { return !good->applyScript({noImage}, kMultiply, {-1, -1}); },
       "cannot be brought to the device"},
      {"its pixels", [&] { return readAll(*noImage).empty(); }, "A device frame without an image has no pixels"},
      {"a kernel argument", [&] {
         // A built program is needed so that the zero buffer is the only reason for refusal.
         // Checking pid != 0 keeps a failed build from counting as a refusal.
         uint64_t pid = hpu.getProgram(std::string(kIndexKernel));
         return pid != 0 && !hpu.setKernelBuffer(pid, 0, 0);
       },
       "Kernel argument: there is no device memory"},
      {"an image read", [&] { return !hpu.getImageData(0, data); }, "Image read: there is no device memory"},
      {"a buffer read", [&] { return !hpu.readBuffer(0, &value, sizeof value); }, "Buffer read: there is no device memory"},
      {"a release", [&] { return !hpu.release(0); }, "Release: there is no device memory"},
  };
  // Each case gets its own LogCapture, so its message must come from that case alone.
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_TRUE(c.refused()) << c.what;
    EXPECT_TRUE(log.contains(c.logged)) << c.what;
  }
  // The frames that have their images still work.
  EXPECT_TRUE(good->applyScript({good}, kMultiply, {-1, -1}));
}

TEST(HpuDevice, ProgramsAreCachedByTextAndFailuresAreNot) {
  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  // The same text must give back the same id without a rebuild; 0 means the build failed.
  uint64_t first = hpu.getProgram(kIndexKernel);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(hpu.getProgram(kIndexKernel), first);

  LogCapture log;
  const std::string broken = "__kernel void myKernel(__global int* out) { out[0] = nothing; }";
  // The kernel uses an undeclared name, so the build fails and the id is 0.
  EXPECT_EQ(hpu.getProgram(broken), 0u);
  EXPECT_TRUE(log.contains("Build error: \""));
  log.clear();
  // The failure is logged again, which shows that failed texts are not kept in the cache.
  EXPECT_EQ(hpu.getProgram(broken), 0u);
  EXPECT_TRUE(log.contains("Build error: \"")) << "a failed text is built again";
}

TEST(HpuDevice, BuffersArgumentsAndRuns) {
  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  uint64_t program = hpu.getProgram(kIndexKernel);
  ASSERT_NE(program, 0u);
  // Room for 64 ints. Only the 24 items the run writes are checked, because the rest are never
  // written.
  uint64_t buffer = hpu.createBuffer(64 * sizeof(int), nullptr, false, true);  // no host data
  ASSERT_NE(buffer, 0u);
  int base = 1000;
  ASSERT_TRUE(hpu.setKernelBuffer(program, 0, buffer));
  ASSERT_TRUE(hpu.setKernelData(program, 1, &base, sizeof base));
  // Four dimensions run as three: 4 x 2 x 3 items.
  const std::size_t sizes[4] = {4, 2, 3, 100};
  ASSERT_TRUE(hpu.exec(program, sizes, 4));
  std::vector<int> out(64, -1);
  ASSERT_TRUE(hpu.readBuffer(buffer, out.data(), out.size() * sizeof(int)));
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(out[i], 1000 + i);
  }
  EXPECT_TRUE(hpu.release(buffer));

  std::vector<int> initial{7, 8, 9};
  // The host data given at creation must read back unchanged.
  uint64_t copied = hpu.createBuffer(initial.size() * sizeof(int), initial.data(), true, false);
  std::vector<int> readBack(3);
  ASSERT_TRUE(hpu.readBuffer(copied, readBack.data(), readBack.size() * sizeof(int)));
  EXPECT_EQ(readBack, initial);
  EXPECT_TRUE(hpu.release(copied));

  uint64_t some = hpu.createBuffer(4, nullptr, true, true);
  ASSERT_NE(some, 0u);
  LogCapture log;
  // A run with zero dimensions is refused.
  EXPECT_FALSE(hpu.exec(program, sizes, 0));
  // program + 8 names no program. The logged text shows that the failing clSetKernelArg call is
  // reported as written.
  EXPECT_FALSE(hpu.setKernelBuffer(program + 8, 0, some)) << "an id that names no program";
  EXPECT_TRUE(log.contains("clSetKernelArg(m_programInfo[(cl_program)_program].kernel, _idx, sizeof(cl_mem)"));
  EXPECT_TRUE(hpu.release(some));
}

TEST(HpuDevice, ImageFormats) {
  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  enum class Made { Yes, No };
  struct Case {
    OHpuBase::ImageFormat format;
    Made made;
    const char* why;
  };
  const Case cases[] = {
      {{Defs::TypeFloat, 0}, Made::Yes, "one normalised channel"},
      {{Defs::TypeInt, 3}, Made::Yes, "four integer channels"},
      {{Defs::TypeInt, 1}, Made::Yes, "two channels (four where the device has none, as PoCL)"},
      {{Defs::TypeBool, 0}, Made::Yes, "bools: 0 and 1 in an integer channel"},
      {{Defs::TypeFloat, 2}, Made::No, "devices hold no 8-bit three-channel images"},
      {{Defs::TypeFloat, 9}, Made::No, "ten channels"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    uint64_t image = hpu.createImage(nullptr, 5, 3, &c.format);
    EXPECT_EQ(image != 0, c.made == Made::Yes) << c.why;
    if (!image) {
      EXPECT_FALSE(log.lines().empty()) << c.why;
      continue;
    }
    cl_image_format made{};
    // The handle is a cl_mem held in a uint64_t, so the test can ask OpenCL directly which format
    // the device chose.
    clGetImageInfo(reinterpret_cast<cl_mem>(image), CL_IMAGE_FORMAT, sizeof made, &made, nullptr);
    bool integer = c.format.channelType == Defs::TypeInt || c.format.channelType == Defs::TypeBool;
    // Integer and bool formats must become unsigned 8-bit integers; float formats must become
    // normalised 8-bit values.
    EXPECT_EQ(made.image_channel_data_type, integer ? CL_UNSIGNED_INT8 : CL_UNORM_INT8) << c.why;
    std::vector<uint8_t> data;
    EXPECT_TRUE(hpu.getImageData(image, data)) << c.why;
    // getImageData is expected to deliver 4 bytes a pixel for every format: 5 * 3 * 4 = 60.
    EXPECT_EQ(data.size(), 5u * 3 * 4) << "4 bytes a pixel whatever the format: " << c.why;
    EXPECT_TRUE(hpu.release(image));

    // Pixels given in the format asked for keep their place, whatever
    // channels the device made.
    const auto channels = static_cast<std::size_t>(c.format.channelCount());
    std::vector<uint8_t> given(5 * 3 * channels);
    for (std::size_t i = 0; i < given.size(); ++i) {
      // i * 7 + 1 gives each byte a value that differs from its neighbours, so a shifted channel
      // would show.
      given[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    image = hpu.createImage(given.data(), 5, 3, &c.format);
    ASSERT_NE(image, 0u) << c.why;
    std::size_t elementSize = 0;
    clGetImageInfo(reinterpret_cast<cl_mem>(image), CL_IMAGE_ELEMENT_SIZE, sizeof elementSize, &elementSize, nullptr);
    ASSERT_TRUE(hpu.getImageData(image, data)) << c.why;
    // The image's element size is used as the stride, so a device that stores two asked channels
    // as four still matches on the channels given.
    ASSERT_GE(elementSize, channels) << c.why;
    for (std::size_t pixel = 0; pixel < 5 * 3; ++pixel) {
      for (std::size_t j = 0; j < channels; ++j) {
        EXPECT_EQ(data[pixel * elementSize + j], given[pixel * channels + j]) << c.why << ", pixel " << pixel;
      }
    }
    EXPECT_TRUE(hpu.release(image));
  }
}

}  // namespace

namespace {

// Two threads run the same program (one kernel object) on their own frames:
// each run's arguments must reach its own enqueue.
TEST(HpuDevice, TwoThreadsShareOneProgram) {
  // The two threads use different pixels, so a result carrying the other thread's arguments is
  // detected.
  std::vector<uint8_t> pixels[2] = {pattern(64, 5), pattern(64, 6)};
  int wrong[2] = {0, 0};
  auto work = [&](int which) {
    auto frame = OFrame::toHpu(cpuFrame(8, 8, pixels[which]));
    // The loop stops at once if the upload failed; that failure is counted once, after the loop.
    for (int run = 0; run < 20 && frame; ++run) {
      auto result = frame->applyScript({}, kPassThrough, {-1, -1});
      // Counts a failed run or a result that is not equal to the input. Each thread writes only
      // its own slot of wrong.
      wrong[which] += !result || readAll(*result) != pixels[which];
    }
    wrong[which] += !frame;
  };
  // The second thread is started before the main thread begins its work, so both threads run the
  // shared program at the same time.
  std::thread other(work, 1);
  work(0);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST(HpuDevice, ShutdownReleasesAndTheNextUseStartsAgain) {
  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  // After shutdown the next use of the device must start it again, without any explicit start
  // call.
  hpu.shutdown();
  LogCapture log;
  OHpuBase::ImageFormat format{Defs::TypeFloat, 0};
  uint64_t first = hpu.createImage(nullptr, 2, 2, &format);
  uint64_t second = hpu.createImage(nullptr, 2, 2, &format);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  int notices = 0;
  for (const std::string& message : log.messages()) {
    // Counts exact fallback notices. Two creations after a restart must choose the device only
    // once.
    notices += message == "Fallback to CPU device";
  }
  EXPECT_EQ(notices, 1) << "PoCL offers a CPU device only; it is chosen once";
  EXPECT_TRUE(hpu.release(first));
  EXPECT_TRUE(hpu.release(second));
}

}  // namespace
