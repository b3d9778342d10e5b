// Recording at level 2 on a machine without any OpenCL device (the ICD
// loader is pointed at an empty vendor folder before the first OpenCL call):
// the desktop observer needs the device, so it is not started, and the
// failed start is said once, not at every frame of a changing screen.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qn_recorder/qn_recorder.h"
#include "support/log_capture.h"
#include "support/no_opencl_vendors.h"
#include "support/recording_web_interface.h"
#include "support/temp_dir.h"
#include "x11/x11.h"

namespace {

[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);
[[maybe_unused]] auto* const kNoVendors = ::testing::AddGlobalTestEnvironment(new NoOpenClVendors(NoOpenClVendors::AtEnd::LeaveTheDevice));

TEST(RecorderWithoutDevice, TheObserverDoesNotStartAndNothingRepeatsPerFrame) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  Display* d = display.get();
  RecordingWebInterface page;
  OWebInterfaceBase* pageHost = &page;
  OQNAppData::InputManager inputs;
  LogCapture log;
  std::vector<Window> windows;
  for (int recording = 0; recording < 2; ++recording) {
    OQNRecorder recorder(pageHost, 2, &inputs, "");
    // Each change of the screen would give an observer a frame.
    for (int i = 0; i < 5; ++i) {
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      attributes.background_pixel = (i % 2) ? BlackPixel(d, DefaultScreen(d)) : WhitePixel(d, DefaultScreen(d));
      Window window = XCreateWindow(d, DefaultRootWindow(d), 40 + i * 40, 40, 30, 30, 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
      XMapRaised(d, window);
      XSync(d, False);
      windows.push_back(window);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    recorder.finish(OQNRecorder::EndedBy::Escape);
  }
  for (Window window : windows) {
    XDestroyWindow(d, window);
  }
  XSync(d, False);
  EXPECT_EQ(log.linesHolding("clGetPlatformIDs("), 1);
  EXPECT_EQ(log.linesHolding("No OpenCL device can be started"), 1);
  EXPECT_EQ(log.linesHolding("_initCheck"), 0);
  // Once for each recording that asked for it.
  EXPECT_EQ(log.linesHolding("The desktop observer does not start: there is no OpenCL device"), 2);
}

}  // namespace
