// Drawing on our own windows through OWindowFrame, read back from the
// screen (the root window's pixels, which a compositing manager paints)
// after each operation, with and without a compositing manager.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "frame/frame_cpu.h"
#include "support/compositing_manager.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "window/local_window.h"
#include "window/window_frame.h"
#include "window_listener.h"
#include "x11/x11.h"

namespace {

// Colours as the screen returns them, 0xRRGGBB, while the frame methods below take 0xRRGGBBAA.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                   kBlack = 0x000000, kYellow = 0xFFFF00;

// Where the cases' windows stand, over a blue backdrop of the same place.
constexpr ORect kPlace = {100, 100, 300, 220};

enum class Compositing { Off, On };

// Gives each instantiation a readable suffix in the test names.
std::string nameOf(const testing::TestParamInfo<Compositing>& info) {
  return info.param == Compositing::On ? "WithCompositor" : "WithoutCompositor";
}

// Reads one pixel of the root window with XGetImage; the mask keeps the 24 colour bits so the
// result compares with the constants above.
uint32_t screenPixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) {
    return 0xFFFFFFFF;
  }
  uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// Compares channel by channel at shifts 0, 8 and 16; for example 0x80007F and 0x7E0081 differ by
// 2, 0 and 2, so they are near at tolerance 3 but not at 1.
bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

std::string hex(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", rgb);
  return text;
}

// A memory frame from top-down 0xRRGGBBAA pixels.
std::shared_ptr<OFrame> frameOf(int width, int height, const std::vector<uint32_t>& topDown) {
  // Bytes go into each pixel as blue, green, red, alpha: 0xC8643280 stores 0x32, 0x64, 0xC8, 0x80.
  // Input row y is written to frame row height-1-y, so in a 2×2 frame the first listed row lands
  // in row 1.
  auto frame = std::make_shared<OFrameCpu>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t c = topDown[static_cast<std::size_t>(y) * width + x];
      uint8_t* p = frame->pixel(x, height - 1 - y);
      p[0] = uint8_t(c >> 8), p[1] = uint8_t(c >> 16), p[2] = uint8_t(c >> 24), p[3] = uint8_t(c);
    }
  }
  return frame;
}

class WindowFrameTest : public ::testing::TestWithParam<Compositing> {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr) << "these tests need the display that scripts/test starts";
    if (GetParam() == Compositing::On) {
      // The compositing manager is started before the check below, which asserts that OWindowFrame
      // sees exactly the state the parameter asks for.
      m_compositor = std::make_unique<CompositingManager>(display());
    }
    ASSERT_EQ(OWindowFrame::hasCompositor(), GetParam() == Compositing::On)
        << "xcompmgr is installed by scripts/setup";
    // A blue override-redirect backdrop from (80, 80), 1000×600, mapped before our window, so that
    // any pixel the window does not cover reads as kBlue; override-redirect keeps a window manager
    // from moving or framing it.
    m_backdrop = XCreateSimpleWindow(display(), DefaultRootWindow(display()), kPlace.left - 20,
                                     kPlace.top - 20, 1000, 600, 0, 0, kBlue);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display(), m_backdrop, CWOverrideRedirect, &attributes);
    XMapRaised(display(), m_backdrop);
    XSync(display(), False);
    // A 200×120 popup at kPlace; its messages go to m_listener, which is declared before m_window
    // and so outlives it.
    m_window = std::make_unique<OLocalWindow>(
        OLocalWindow::Props{kPlace, OLocalWindow::FlagPopup}, &m_listener);
    ASSERT_NE(m_window->getHandle(), 0);
  }
  void TearDown() override {
    m_window.reset();
    // m_display is null when SetUp stopped at its first assertion, and then there is no backdrop
    // to destroy.
    if (m_display) {
      XDestroyWindow(display(), m_backdrop);
      XSync(display(), False);
    }
    m_compositor.reset();
  }

  Display* display() { return m_display.get(); }
  Window window() { return static_cast<Window>(m_window->getHandle()); }

  // The screen at (x, y) of the window comes to `rgb`; a compositing
  // manager paints a moment after the drawing.
  void expectScreen(int x, int y, uint32_t rgb, int tolerance = 0) {
    int sx = kPlace.left + x, sy = kPlace.top + y;
    // Waits for the colour to appear, then reads once more so that a failure reports the pixel
    // actually seen.
    eventually([&] { return near(screenPixel(display(), sx, sy), rgb, tolerance); });
    uint32_t seen = screenPixel(display(), sx, sy);
    EXPECT_TRUE(near(seen, rgb, tolerance))
        << "at (" << x << ", " << y << ") " << hex(seen) << " instead of " << hex(rgb);
  }

  struct Probe {
    int x, y;
    uint32_t rgb;
  };
  void expectScreen(std::initializer_list<Probe> probes, int tolerance = 0) {
    for (const auto& probe : probes) {
      expectScreen(probe.x, probe.y, probe.rgb, tolerance);
    }
  }

  // True only while X reports the window as IsViewable; a failed attribute query counts as not
  // viewable.
  bool viewable() {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display(), window(), &attributes) &&
           attributes.map_state == IsViewable;
  }

  OX11DisplayPtr m_display;
  std::unique_ptr<CompositingManager> m_compositor;
  Window m_backdrop = 0;
  RecordingListener m_listener;
  std::unique_ptr<OLocalWindow> m_window;
};

TEST_P(WindowFrameTest, FrameHasTheWindowsSizeAndNoMemoryPixels) {
  OWindowFrame frame = m_window->getFrame();
  EXPECT_EQ(frame.getHandle(), m_window->getHandle());
  // The frame covers the window in its own coordinates, (0, 0) to (200, 120), not kPlace's place
  // on the screen.
  EXPECT_EQ(frame.getRect(), (ORect{0, 0, kPlace.getWidth(), kPlace.getHeight()}));
  EXPECT_EQ(frame.getType(), OFrame::TypeUnknown);
  // The desktop, with no size.
  OWindowFrame desktop(0);
  // A frame on handle 0 stands for the desktop and carries the handle of a default OWindow.
  EXPECT_EQ(desktop.getHandle(), OWindow().getHandle());
  EXPECT_EQ(desktop.getRect(), (ORect{0, 0, 0, 0}));
}

TEST_P(WindowFrameTest, AGoneWindowIsNotDrawnOn) {
  OWindowFrame frame = m_window->getFrame();
  // The frame outlives its window; each drawing call must then fail and log rather than draw, and
  // the screen shows the backdrop where the window stood.
  m_window.reset();
  LogCapture log;
  ORectBase<float> rect{0, 0, 10, 10};
  OPointBase<float> line[] = {{0, 0}, {10, 10}};
  EXPECT_FALSE(frame.fillColor(0xFF0000FF, &rect, false));
  EXPECT_FALSE(frame.fillCircle(0xFF0000FF, {5, 5}, 3));
  EXPECT_FALSE(frame.drawBezier(2, line, 2, 0xFF0000FF));
  EXPECT_FALSE(frame.overlay(frameOf(1, 1, {0xFF0000FF}), nullptr, nullptr, false));
  EXPECT_FALSE(frame.overlayToScreen(frameOf(1, 1, {0xFF0000FF})));
  EXPECT_FALSE(frame.setOpacity(0x80));
  EXPECT_TRUE(log.contains("cannot be read"));
  expectScreen(5, 5, kBlue);
}

TEST_P(WindowFrameTest, EachDrawingOperationShowsOnTheScreen) {
  OWindowFrame frame = m_window->getFrame();

  // The alpha byte and the blend flag change nothing.
  ASSERT_TRUE(frame.fillColor(0xFF000080, nullptr, true));
  expectScreen({{0, 0, kRed}, {199, 119, kRed}, {100, 60, kRed}});

  ORectBase<float> rect{10.9f, 20.2f, 30.7f, 40.5f};
  // The float rectangle is expected to cover pixels 10 to 29 across and 20 to 39 down: each edge
  // is cut to its integer part and the right and bottom edges are left out.
  ASSERT_TRUE(frame.fillColor(0x0000FFFF, &rect, false));
  expectScreen({{10, 20, kBlue}, {29, 39, kBlue}, {9, 20, kRed}, {10, 19, kRed}, {30, 39, kRed},
                {29, 40, kRed}});

  // Bounded by (56, 56) and (66, 66), the last row and column outside; a
  // black outline round the colour.
  ASSERT_TRUE(frame.fillCircle(0x00FF0000, {60.5f, 60.5f}, 5.0f));
  expectScreen({{61, 61, kGreen}, {56, 61, kBlack}, {65, 61, kBlack}, {61, 56, kBlack},
                {55, 61, kRed}, {66, 61, kRed}, {61, 66, kRed}});

  OPointBase<float> one[] = {{100, 100}};
  {
    LogCapture log;
    // A Bézier of a single point is refused, and the failed check appears in the log.
    EXPECT_FALSE(frame.drawBezier(4, one, 1, 0xFFFF00FF));
    EXPECT_TRUE(log.contains("_bezierPointsCnt == 2"));
  }
  OPointBase<float> line[] = {{100.4f, 100}, {180, 100}};
  // A 4-pixel-wide line along y = 100 from x = 100.4 to 180: rows 100 and 101 turn yellow, while
  // rows 96 and 104 keep the red fill.
  ASSERT_TRUE(frame.drawBezier(4, line, 2, 0xFFFF00FF));
  expectScreen({{100, 100, kYellow}, {140, 100, kYellow}, {140, 101, kYellow}, {140, 96, kRed},
                {140, 104, kRed}});
}

TEST_P(WindowFrameTest, OverlayCopiesOpaqueAndBlendsByAlpha) {
  OWindowFrame frame = m_window->getFrame();
  ASSERT_TRUE(frame.fillColor(0xFFFFFFFF, nullptr, false));

  // Four pixels stretched over the whole window; the transparent one is
  // copied as an opaque colour.
  auto quad = frameOf(2, 2, {0xFF0000FF, 0x00FF0000, 0x0000FFFF, 0xFFFFFFFF});
  // The 2×2 image stretched over the 200×120 window makes each source pixel a 100×60 block, so the
  // probes sit at the blocks' centres.
  ASSERT_TRUE(frame.overlay(quad, nullptr, nullptr, false));
  expectScreen({{50, 30, kRed}, {150, 30, kGreen}, {50, 90, kBlue}, {150, 90, kWhite}});

  // A source region counted from the image's top: the green pixel.
  ORect topRight{1, 0, 2, 1};
  ORect corner{0, 0, 20, 20};
  // corner is 20×20 at the window's top-left, so (20, 20), just outside it, still shows the red of
  // the previous overlay.
  ASSERT_TRUE(frame.overlay(quad, &corner, &topRight, false));
  expectScreen({{0, 0, kGreen}, {19, 19, kGreen}, {20, 20, kRed}});

  // Premultiplied (200, 100, 50) at alpha 128 over white.
  ASSERT_TRUE(frame.fillColor(0xFFFFFFFF, nullptr, false));
  auto half = frameOf(2, 1, {0xC8643280, 0x12345600});
  ORect middle{100, 60, 140, 80};
  // With blending the expected colour is each channel times 128/255 plus white times 127/255: 200
  // gives 100 + 127 = 227 (0xE3), 100 gives 177 (0xB1), 50 gives 152 (0x98). The second source
  // pixel, alpha 0, leaves white, and tolerance 2 covers rounding.
  ASSERT_TRUE(frame.overlay(half, &middle, nullptr, true));
  expectScreen({{105, 65, 0xE3B198}, {135, 75, kWhite}, {99, 65, kWhite}}, 2);

  {
    LogCapture log;
    // A null source and a window frame as source are both refused, and the screen must keep the
    // previous blend.
    EXPECT_FALSE(frame.overlay(nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(frame.overlay(std::make_shared<OWindowFrame>(*m_window), nullptr, nullptr, true));
  }
  expectScreen({{105, 65, 0xE3B198}, {10, 10, kWhite}}, 2);
}

TEST_P(WindowFrameTest, OpacityBlendsOrHidesAndShowsAgain) {
  OWindowFrame frame = m_window->getFrame();
  ASSERT_TRUE(frame.fillColor(0xFF0000FF, nullptr, false));
  expectScreen(50, 50, kRed);

  bool compositing = GetParam() == Compositing::On;
  ASSERT_TRUE(frame.setOpacity(0));
  // Without a compositing manager opacity 0 unmaps the window; with one it stays mapped but fully
  // transparent; either way the backdrop shows.
  EXPECT_EQ(viewable(), compositing);
  expectScreen(50, 50, kBlue);

  // Half-opaque red over the blue backdrop comes to 0x80 red and 0x7F blue, 0x80007F, and the
  // window is mapped again in both modes.
  ASSERT_TRUE(frame.setOpacity(0x80));
  EXPECT_TRUE(viewable());
  // Without a compositing manager a translucent window shows opaque.
  expectScreen(50, 50, compositing ? 0x80007F : kRed, 3);

  ASSERT_TRUE(frame.setOpacity(0xFF));
  expectScreen(50, 50, kRed);
}

TEST_P(WindowFrameTest, OverlayToScreenShowsTheFramePixelByPixel) {
  OWindowFrame frame = m_window->getFrame();
  bool compositing = GetParam() == Compositing::On;
  // A window made translucent before takes per-pixel content.
  ASSERT_TRUE(frame.setOpacity(0x40));

  // Columns: opaque red, green at alpha 0xC0, green at alpha 0x40,
  // transparent.
  std::vector<uint32_t> pixels;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) {
      pixels.push_back(x < 25 ? 0xFF0000FF : x < 50 ? 0x00FF00C0 : x < 75 ? 0x00FF0040 : 0);
    }
  }
  // The window takes the frame's 100×60 size and keeps its top-left. With a compositing manager
  // each column blends over blue: green at 0xC0 gives 0x00C03F, green at 0x40 gives 0x0040BF.
  ASSERT_TRUE(frame.overlayToScreen(frameOf(100, 60, pixels)));
  EXPECT_EQ(m_window->getRect(), (ORect{kPlace.left, kPlace.top, kPlace.left + 100,
                                        kPlace.top + 60}));
  // Without a compositing manager, pixels at least half opaque show opaque
  // and the others not at all.
  expectScreen({{10, 30, kRed},
                {35, 30, compositing ? 0x00C03F : kGreen},
                {60, 30, compositing ? 0x0040BF : kBlue},
                {90, 30, kBlue}},
               3);

  // All transparent: the window cannot be seen.
  ASSERT_TRUE(frame.overlayToScreen(frameOf(100, 60, std::vector<uint32_t>(6000, 0x00FF0000))));
  expectScreen({{10, 30, kBlue}, {60, 30, kBlue}});

  // The window takes an opaque frame's size.
  ASSERT_TRUE(frame.overlayToScreen(frameOf(800, 400, std::vector<uint32_t>(320000, 0xFFFF00FF))));
  // The 800×400 frame grows the window past kPlace; (799, 399) still lies on the backdrop, which
  // reaches 1000×600 from (80, 80).
  EXPECT_EQ(m_window->getRect(), (ORect{kPlace.left, kPlace.top, kPlace.left + 800,
                                        kPlace.top + 400}));
  expectScreen({{10, 30, kYellow}, {799, 399, kYellow}});

  LogCapture log;
  EXPECT_FALSE(frame.overlayToScreen(nullptr));
}

TEST_P(WindowFrameTest, DrawingSurvivesExposure) {
  OWindowFrame frame = m_window->getFrame();
  ASSERT_TRUE(frame.fillColor(0x00FF00FF, nullptr, false));
  ASSERT_TRUE(frame.fillCircle(0xFF0000FF, {100, 60}, 20));
  expectScreen({{10, 10, kGreen}, {100, 60, kRed}});

  // A window over it and gone again; nothing of the program runs meanwhile.
  Window cover = XCreateSimpleWindow(display(), DefaultRootWindow(display()), kPlace.left - 10,
                                     kPlace.top - 10, 300, 200, 0, 0, kWhite);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(display(), cover, CWOverrideRedirect, &attributes);
  // The cover spans (90, 90) to (390, 290) on the screen, hiding the whole window; the white probe
  // confirms it is really on top before it goes.
  XMapRaised(display(), cover);
  XSync(display(), False);
  expectScreen(100, 60, kWhite);
  XDestroyWindow(display(), cover);
  XSync(display(), False);
  // Once the cover is gone the fill and the circle must come back without the program drawing them
  // again.
  expectScreen({{10, 10, kGreen}, {100, 60, kRed}});
}

// Runs each test once without and once with a compositing manager.
INSTANTIATE_TEST_SUITE_P(Compositing, WindowFrameTest,
                         ::testing::Values(Compositing::Off, Compositing::On), nameOf);

}  // namespace
