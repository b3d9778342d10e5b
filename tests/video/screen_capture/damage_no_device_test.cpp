// The damage-driven capturer on a machine without any OpenCL device: the
// ICD loader is pointed at an empty vendor folder before the first OpenCL
// call. The screen is read, but no device image can hold it; the capturer
// says so and gives no frame, rather than a device frame without an image
// on which the observer's scripts would run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "hpu/hpu_opencl.h"
#include "common/singleton.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "video/screen_capture/screen_capturer_xdamage.h"

namespace {

class NoVendors : public ::testing::Environment {
 public:
  void SetUp() override {
    m_folder = std::make_unique<TempDir>();
    setenv("OCL_ICD_VENDORS", m_folder->path().c_str(), 1);
  }
  void TearDown() override {
    OSingleton<OHpuOpenCl>::val().shutdown();
    m_folder.reset();
  }

 private:
  std::unique_ptr<TempDir> m_folder;
};

[[maybe_unused]] auto* const kNoVendors = ::testing::AddGlobalTestEnvironment(new NoVendors);

TEST(DamageCaptureWithoutADevice, GivesNoFrameAndSaysWhy) {
  OScreenCapturerXDamage capturer;
  ASSERT_TRUE(capturer._init()) << "these tests need the display that scripts/test starts";
  for (int attempt = 0; attempt < 2; ++attempt) {
    LogCapture log;
    EXPECT_EQ(capturer.capture(nullptr), nullptr) << attempt;
    EXPECT_TRUE(log.contains("The captured screen could not be brought to the compute device")) << attempt;
  }
}

}  // namespace
