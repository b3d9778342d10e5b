// The capturer on X servers unlike the suite's own: one that offers no
// shared memory, where XGetImage serves, and one of 16-bit colour, whose
// pixels are turned into frame bytes channel by channel. Each test starts a
// private Xvfb of its own and points $DISPLAY at it; ctest runs every test
// in a process of its own.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame_cpu.h"
#include "support/private_x_server.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "x11/x11.h"

namespace {

// Fills the top-left corner of the root window with one pixel value per
// 4 x 4 square, left to right.
void paintSquares(Display* display, const std::vector<unsigned long>& pixels) {
  Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    XSetForeground(display, gc, pixels[i]);
    XFillRectangle(display, root, gc, static_cast<int>(i) * 4, 0, 4, 4);
  }
  XFreeGC(display, gc);
  XSync(display, False);
}

// The B, G, R, A bytes of each square's top-left pixel in a capture of the
// squares' row.
std::vector<uint32_t> capturedSquares(std::size_t count) {
  OScreenCapturerX11 capturer;
  ORect rect{0, 0, static_cast<int>(count) * 4, 4};
  std::shared_ptr<OFrame> frame = capturer.capture(&rect);
  std::vector<uint32_t> colours;
  if (!frame) {
    return colours;
  }
  auto& cpu = static_cast<OFrameCpu&>(*frame);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* p = cpu.pixel(static_cast<int>(i) * 4, 3);  // bottom-up: row 3 is screen row 0
    colours.push_back(uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }
  return colours;
}

TEST(ScreenCaptureElsewhere, WithoutSharedMemoryXGetImageServes) {
  PrivateXServer server({"-screen", "0", "320x240x24", "-extension", "MIT-SHM"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_NE(display, nullptr);
  paintSquares(display.get(), {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456});
  EXPECT_EQ(capturedSquares(5), (std::vector<uint32_t>{0xFF000000, 0xFFFF0000, 0xFF00FF00,
                                                       0xFF0000FF, 0xFF123456}));
}

TEST(ScreenCaptureElsewhere, SixteenBitPixelsBecomeFullBytes) {
  PrivateXServer server({"-screen", "0", "320x240x16"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(DefaultDepth(display.get(), DefaultScreen(display.get())), 16);
  // Red, green and blue of 5, 6 and 5 bits.
  paintSquares(display.get(), {0x0000, 0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410});
  EXPECT_EQ(capturedSquares(6), (std::vector<uint32_t>{0xFF000000, 0xFFFF0000, 0xFF00FF00,
                                                       0xFF0000FF, 0xFFFFFFFF, 0xFF838183}));
}

}  // namespace
