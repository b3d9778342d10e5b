// The damage-driven capturer on a machine without any OpenCL device: the
// ICD loader is pointed at an empty vendor folder before the first OpenCL
// call. The screen is read, but no device image can hold it; the capturer
// says so and gives no frame, rather than a device frame without an image
// on which the observer's scripts would run.

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/no_opencl_vendors.h"
#include "video/screen_capture/screen_capturer_xdamage.h"

namespace {

[[maybe_unused]] auto* const kNoVendors = ::testing::AddGlobalTestEnvironment(new NoOpenClVendors);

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
