// The damage-driven capturer and the holder that chooses it, on the private
// display: the first capture is the desktop as it stands, a still desktop
// gives empty frames at the time-out, a change shows in the next frame.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>

#include "parsers/parser_func/func_library.h"
#include "hpu/hpu_support.h"
#include "support/log_capture.h"
#include "video/screen_capture/screen_capturer.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "video/screen_capture/screen_capturer_xdamage.h"
#include "x11/x11.h"

namespace {

// gtest takes ownership of the registered environment and runs it once around the whole program.
// The variable exists only to make the registration happen at start-up.
[[maybe_unused]] auto* const kShutdown = ::testing::AddGlobalTestEnvironment(new DeviceShutdown);

using Clock = std::chrono::steady_clock;

class DamageCapture : public ::testing::Test {
 protected:
  // Each test opens its own display connection for drawing, and _init must succeed before capture
  // is called.
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr);
    ASSERT_TRUE(m_capturer._init());
  }

  // Fills a rectangle of the root window with one pixel value. XSync makes sure the server has
  // drawn it before the next capture.
  void _fill(unsigned long rgb, int x, int y, int width, int height) {
    Display* d = m_display.get();
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, rgb);
    XFillRectangle(d, root, gc, x, y, width, height);
    XFreeGC(d, gc);
    XSync(d, False);
  }

  // B, G, R of screen pixel (x, y) in a bottom-up frame's bytes.
  static uint32_t _bgrAt(const std::vector<uint8_t>& bytes, int width, int height, int x, int y) {
    // Rows are bottom-up with four bytes per pixel, so screen row y sits at row height-1-y. On a
    // 480-high screen, y 20 is row 459 and the index is (459*width+x)*4.
    std::size_t i = (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
    // The bytes are B, G, R. Offset 2 gives red and offset 0 gives blue, forming an 0xRRGGBB value
    // to compare with the fill colour.
    return static_cast<uint32_t>(bytes[i + 2]) << 16 | bytes[i + 1] << 8 | bytes[i];
  }

  OX11DisplayPtr m_display;
  OScreenCapturerXDamage m_capturer;
};

// The first capture needs no damage: it is the whole desktop as a device frame of screen size,
// read back into memory by readAll.
TEST_F(DamageCapture, FirstFrameIsTheDesktopOnTheDevice) {
  _fill(0x123456, 10, 20, 30, 40);
  auto frame = m_capturer.capture(nullptr);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->getType(), OFrame::TypeHpu);
  Display* d = m_display.get();
  ASSERT_EQ(frame->getWidth(), DisplayWidth(d, DefaultScreen(d)));
  ASSERT_EQ(frame->getHeight(), DisplayHeight(d, DefaultScreen(d)));
  std::vector<uint8_t> bytes = readAll(*frame);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(frame->getWidth()) * frame->getHeight() * 4);
  EXPECT_EQ(_bgrAt(bytes, frame->getWidth(), frame->getHeight(), 10, 20), 0x123456u);
  // 39, 59 is the last pixel of the 30 by 40 fill placed at 10, 20.
  EXPECT_EQ(_bgrAt(bytes, frame->getWidth(), frame->getHeight(), 39, 59), 0x123456u);
}

TEST_F(DamageCapture, StillDesktopGivesEmptyFramesAtTheTimeOutWithoutLogging) {
  // After this first frame, only damage can produce a frame.
  ASSERT_TRUE(m_capturer.capture(nullptr));
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    auto started = Clock::now();
    EXPECT_FALSE(m_capturer.capture(nullptr));
    // With nothing drawn, each capture waits at least kWaitMs and returns no frame.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(OScreenCapturerXDamage::kWaitMs));
  }
  EXPECT_TRUE(log.lines().empty());
}

// Each fill damages an 8 by 8 square at 100, 50, and the very next capture must show it; 104, 54
// lies inside the square.
TEST_F(DamageCapture, AChangeShowsInTheNextFrame) {
  ASSERT_TRUE(m_capturer.capture(nullptr));
  for (unsigned long colour : {0xFF0000ul, 0x00FF00ul, 0x0000FFul}) {
    _fill(colour, 100, 50, 8, 8);
    auto frame = m_capturer.capture(nullptr);
    ASSERT_TRUE(frame);
    std::vector<uint8_t> bytes = readAll(*frame);
    EXPECT_EQ(_bgrAt(bytes, frame->getWidth(), frame->getHeight(), 104, 54), colour);
  }
}

// A rectangle is not supported here: passing one logs the failed !_reg check, yet the frame still
// covers the whole screen.
TEST_F(DamageCapture, ARectangleIsLoggedAndTheWholeScreenComes) {
  LogCapture log;
  ORectBase<int> rect{0, 0, 10, 10};
  auto frame = m_capturer.capture(&rect);
  EXPECT_TRUE(log.contains("!_reg"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->getWidth(), DisplayWidth(m_display.get(), DefaultScreen(m_display.get())));
}

// The holder picks the damage capturer only when duplication is set. The chosen capturer reports
// monitorId 0 though 3 was given. The X11 capturer chosen for the plain props has an empty rect
// though 0, 0, 10, 10 was given.
TEST(ScreenCapturerHolder, ChoosesByTheDuplicationFlag) {
  OScreenCapturerBase::Props asking;
  asking.duplication = 1;
  asking.monitorId = 3;
  OScreenCapturerBase::Props plain;
  plain.rect = {0, 0, 10, 10};
  struct Case {
    const char* why;
    const OScreenCapturerBase::Props* props;
    bool damageDriven;
  } cases[] = {
      {"no properties", nullptr, false},
      {"properties without the flag", &plain, false},
      {"the flag, on a server with damage reports", &asking, true},
  };
  for (const Case& c : cases) {
    OScreenCapturer holder(c.props);
    auto* chosen = dynamic_cast<OScreenCapturerXDamage*>(holder.get());
    EXPECT_EQ(chosen != nullptr, c.damageDriven) << c.why;
    if (chosen) {
      EXPECT_EQ(chosen->m_props.monitorId, 0) << c.why;
      EXPECT_TRUE(chosen->isValid());
    } else {
      EXPECT_NE(dynamic_cast<OScreenCapturerX11*>(holder.get()), nullptr) << c.why;
      EXPECT_TRUE(holder.get()->m_props.rect.isEmpty()) << c.why;
    }
  }
}

TEST(ScreenCapturerHolder, FallsBackToX11WithoutADisplay) {
  const char* saved = getenv("DISPLAY");
  std::string display = saved ? saved : "";
  // Display :97 has no server, so the damage capturer cannot start and the holder falls back to
  // the X11 capturer. The log capture collects the lines of that failure.
  setenv("DISPLAY", ":97", 1);
  OScreenCapturerBase::Props asking;
  asking.duplication = 1;
  {
    LogCapture log;
    OScreenCapturer holder(&asking);
    EXPECT_NE(dynamic_cast<OScreenCapturerX11*>(holder.get()), nullptr);
  }
  // DISPLAY is restored so later tests reach the private display. If it was unset, it comes back
  // empty.
  setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
