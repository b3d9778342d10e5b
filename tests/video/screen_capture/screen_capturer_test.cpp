// The X11 screen capturer on the private display: frames equal what
// XGetImage reads of the same area, bottom-up, opaque, black off the screen.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "frame/frame_cpu.h"
#include "support/log_capture.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "x11/x11.h"

namespace {

// Before each test this opens a display connection, records the screen size and paints a known
// pattern in the top-left corner of the root window.
class ScreenCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr);
    Display* d = m_display.get();
    m_width = DisplayWidth(d, DefaultScreen(d));
    m_height = DisplayHeight(d, DefaultScreen(d));
    _paintRoot();
  }

  // A different colour at every place of the top-left corner, so that a
  // row or column out of place shows.
  void _paintRoot() {
    Display* d = m_display.get();
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (int y = 0; y < 256; y += 2) {
      for (int x = 0; x < 256; x += 2) {
        // Each 2 by 2 square gets red x, green y and blue (x+y) mod 256. The square at 10, 20, for
        // example, is 0x0A141E.
        XSetForeground(d, gc, (static_cast<unsigned long>(x) << 16) | (y << 8) | ((x + y) & 0xFF));
        XFillRectangle(d, root, gc, x, y, 2, 2);
      }
    }
    XFreeGC(d, gc);
    XSync(d, False);
  }

  // The screen pixel (x, y) as B, G, R read by XGetImage.
  uint32_t _reference(XImage* image, int x, int y) {
    unsigned long p = XGetPixel(image, x, y);
    // Keeps the low three bytes as R, G, B so the value compares directly with the frame's bytes.
    return ((p >> 16) & 0xFF) << 16 | ((p >> 8) & 0xFF) << 8 | (p & 0xFF);
  }

  // Every pixel of frame against the screen rectangle it was taken of.
  void _expectEqualsScreen(OFrameCpu& frame, const ORect& rect) {
    // Only the on-screen part is read with XGetImage, which fails on areas outside the root
    // window. Pixels off the screen are expected to be black.
    ORect visible{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, m_width),
                  std::min(rect.bottom, m_height)};
    bool anyVisible = visible.getWidth() > 0 && visible.getHeight() > 0;
    XImage* image = anyVisible ? XGetImage(m_display.get(), DefaultRootWindow(m_display.get()),
                                           visible.left, visible.top, visible.getWidth(),
                                           visible.getHeight(), AllPlanes, ZPixmap)
                               : nullptr;
    // An image is required whenever any part is visible. A wholly off-screen rectangle reads
    // nothing.
    ASSERT_TRUE(image || !anyVisible);
    int mismatches = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        // Frame row 0 is the rectangle's bottom row, so screen y maps to rect.bottom-1-y. With top
        // 20 and bottom 70, y 69 is frame row 0.
        const uint8_t* p = frame.pixel(x - rect.left, rect.bottom - 1 - y);
        uint32_t got = p[2] << 16 | p[1] << 8 | p[0];
        bool onScreen = x >= 0 && y >= 0 && x < m_width && y < m_height;
        uint32_t expected = onScreen ? _reference(image, x - visible.left, y - visible.top) : 0;
        // Every pixel must also be opaque. Only the first five mismatches are reported, so a
        // wholly wrong frame does not flood the output.
        if ((got != expected || p[3] != 255) && mismatches++ < 5) {
          ADD_FAILURE() << "screen (" << x << ", " << y << "): " << std::hex << got << " alpha "
                        << int(p[3]) << ", expected " << expected;
        }
      }
    }
    if (image) {
      XDestroyImage(image);
    }
  }

  OX11DisplayPtr m_display;
  int m_width = 0;
  int m_height = 0;
};

TEST_F(ScreenCapture, RectanglesEqualTheScreenBottomUp) {
  struct Case {
    ORect rect;
    const char* why;
  };
  const Case cases[] = {
      {{10, 20, 110, 70}, "inside: first row in memory is screen row 69"},
      {{0, 0, 256, 256}, "the painted corner"},
      {{-5, -7, 20, 30}, "partly above and left of the screen"},
      {{m_width - 8, m_height - 4, m_width + 6, m_height + 9}, "partly beyond the far corner"},
      {{-40, 5, -10, 25}, "wholly off the screen"},
      {{3, 3, 4, 4}, "one pixel"},
  };
  OScreenCapturerX11 capturer;
  // One capturer serves every case in turn.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::shared_ptr<OFrame> frame = capturer.capture(&c.rect);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->getType(), OFrame::TypeCpu);
    EXPECT_EQ(frame->getWidth(), c.rect.getWidth());
    EXPECT_EQ(frame->getHeight(), c.rect.getHeight());
    _expectEqualsScreen(static_cast<OFrameCpu&>(*frame), c.rect);
  }
}

// With no rectangle, a new capturer takes the whole screen; after that it takes m_props.rect, and
// then the client area of m_props.window.
TEST_F(ScreenCapture, DefaultAreaIsTheWholeScreenOrTheProperties) {
  OScreenCapturerX11 capturer;
  // A new capturer reports not valid, yet capture still works.
  EXPECT_FALSE(capturer.isValid());
  std::shared_ptr<OFrame> whole = capturer.capture(nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->getRect(), (ORect{0, 0, m_width, m_height}));
  _expectEqualsScreen(static_cast<OFrameCpu&>(*whole), {0, 0, m_width, m_height});

  capturer.m_props.rect = {30, 40, 70, 60};
  std::shared_ptr<OFrame> part = capturer.capture(nullptr);
  ASSERT_NE(part, nullptr);
  _expectEqualsScreen(static_cast<OFrameCpu&>(*part), {30, 40, 70, 60});

  Display* d = m_display.get();
  Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 60, 33, 22, 0, 0, 0);
  XMapWindow(d, window);
  XSync(d, False);
  capturer.m_props.window = static_cast<int64_t>(window);
  // The window wins over the rect still set above: the frame is the window's 33 by 22.
  std::shared_ptr<OFrame> client = capturer.capture(nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->getWidth(), 33);
  EXPECT_EQ(client->getHeight(), 22);
  XDestroyWindow(d, window);
  XSync(d, False);
}

// Zero width, zero height or both fail the !rect.isEmpty() check and give no frame. An inverted
// rectangle gives none either, with exactly one log line.
TEST_F(ScreenCapture, EmptyRectanglesGiveNoFrame) {
  OScreenCapturerX11 capturer;
  const ORect rects[] = {{10, 10, 10, 50}, {10, 10, 50, 10}, {0, 0, 0, 0}};
  for (const ORect& rect : rects) {
    LogCapture capture;
    EXPECT_EQ(capturer.capture(&rect), nullptr);
    EXPECT_TRUE(capture.contains("!rect.isEmpty()"));
  }
  LogCapture capture;
  ORect inverted{50, 10, 10, 50};
  EXPECT_EQ(capturer.capture(&inverted), nullptr);
  EXPECT_EQ(capture.lines().size(), 1u);
}

// Filled on the capturer's thread and read by the test. The set is kept under the mutex and the
// counters are atomic.
struct ThreadRecord {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> frames{0};
  std::atomic<int> emptyFrames{0};
};

// The callback passed to start, with param carrying the ThreadRecord. Every call counts as a
// frame, and a null frame also counts as empty.
void recordFrame(std::shared_ptr<OFrame> frame, void* param) {
  auto* record = static_cast<ThreadRecord*>(param);
  {
    std::lock_guard lock(record->mutex);
    record->threads.insert(std::this_thread::get_id());
  }
  if (!frame) {
    ++record->emptyFrames;
  }
  ++record->frames;
}

// Polls every millisecond until count callbacks have arrived. It gives up after ten seconds, so a
// stalled thread fails the test instead of hanging it.
bool waitForFrames(ThreadRecord& record, int count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (record.frames < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(ScreenCapture, CaptureThreadRunsOnceAndStopsWithTheCapturer) {
  ThreadRecord first;
  ThreadRecord second;
  {
    OScreenCapturerX11 capturer;
    capturer.m_props.rect = {0, 0, 64, 48};
    capturer.start(&recordFrame, &first);
    ASSERT_TRUE(waitForFrames(first, 3));
    // Starting again stops and joins the running thread first, so the first record stops counting.
    // The second record then sees a single thread and no empty frames.
    capturer.start(&recordFrame, &second);
    int framesOfFirst = first.frames;
    ASSERT_TRUE(waitForFrames(second, 5));
    // The first thread was joined before the second began.
    EXPECT_EQ(first.frames, framesOfFirst);
    EXPECT_EQ(second.threads.size(), 1u);
    EXPECT_EQ(second.emptyFrames, 0);
  }
  // Destroyed while running: its thread was stopped and joined.
  int framesAtEnd = second.frames;
  // The pause gives any thread still running time to add frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(second.frames, framesAtEnd);
}

TEST_F(ScreenCapture, FailedCapturesReachTheCallbackEmpty) {
  ThreadRecord record;
  LogCapture capture;
  OScreenCapturerX11 capturer;
  // A window that is not there has no client area to capture.
  capturer.m_props.window = 0x3FFFFF;
  // Failed captures still reach the callback as null frames, and the loop keeps going.
  capturer.start(&recordFrame, &record);
  ASSERT_TRUE(waitForFrames(record, 2));
  // stop ends the thread before the counts are read, so they cannot change during the checks.
  capturer.stop();
  EXPECT_EQ(record.emptyFrames, record.frames);
  EXPECT_TRUE(capture.contains("!rect.isEmpty()"));
}

// The permissions of the shared-memory segments this process created.
std::vector<int> ourSegmentModes() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the heading
  std::vector<int> modes;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key, id, size;
    int perms, creator;
    // The columns are key, shmid, perms in octal, size and the creator's pid. Only segments
    // created by this process are kept.
    if (fields >> key >> id >> std::oct >> perms >> std::dec >> size >> creator &&
        creator == getpid()) {
      modes.push_back(perms);
    }
  }
  return modes;
}

// There is no segment before the capture, one after it, and none once the capturer is destroyed.
// 01600 is owner read-write 0600 plus the SHM_DEST bit 01000.
TEST_F(ScreenCapture, SharedMemoryIsPrivateAndGoesWithTheCapturer) {
  ASSERT_TRUE(ourSegmentModes().empty());
  {
    OScreenCapturerX11 capturer;
    ASSERT_NE(capturer.capture(nullptr), nullptr);
    // Readable by us alone, and already marked for removal (SHM_DEST).
    EXPECT_EQ(ourSegmentModes(), (std::vector<int>{01600}));
  }
  EXPECT_TRUE(ourSegmentModes().empty());
}

}  // namespace
