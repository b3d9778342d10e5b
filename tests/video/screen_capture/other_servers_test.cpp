// The capturer on X servers unlike the suite's own: one that offers no
// shared memory, where XGetImage serves, and one of 16-bit colour, whose
// pixels are turned into frame bytes channel by channel. Each test starts a
// private Xvfb of its own and points $DISPLAY at it; ctest runs every test
// in a process of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame_cpu.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "x11/x11.h"

extern char** environ;

namespace {

class PrivateXServer {
 public:
  explicit PrivateXServer(const std::vector<std::string>& options) {
    int ends[2];
    if (::pipe(ends) != 0) {
      return;
    }
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(ends[1]), "-nolisten", "tcp"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    m_started = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string number;
    pollfd reader{ends[0], POLLIN, 0};
    char c = 0;
    while (m_started && ::poll(&reader, 1, 10'000) == 1 && ::read(ends[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    ::close(ends[0]);
    if (!number.empty()) {
      m_display = ":" + number;
    }
  }
  ~PrivateXServer() {
    if (m_started) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // Empty when the server did not start.
  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid = 0;
  bool m_started = false;
  std::string m_display;
};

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
