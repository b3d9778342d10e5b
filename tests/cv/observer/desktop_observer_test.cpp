// The desktop observer: its worker takes the frames of a capturer one at a
// time, writes its debug files only into the debug folder it was given, and
// ends promptly on a still desktop.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cv/observer/desktop_observer.h"
#include "frame/frame_cpu.h"
#include "image/image.h"
#include "parsers/parser_func/func_library.h"
#include "hpu/hpu_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "video/screen_capture/screen_capturer.h"

namespace {

[[maybe_unused]] auto* const kShutdown = ::testing::AddGlobalTestEnvironment(new DeviceShutdown);

constexpr uint32_t kFrameColours[] = {0x102030FFu, 0x405060FFu, 0x708090FFu};

// Three frames of one colour each, then empty frames, as a desktop that
// changes three times and then stands still.
class ThreeFrames : public OScreenCapturerBase {
 public:
  ~ThreeFrames() override { stop(); }

  std::shared_ptr<OFrame> capture(const ORectBase<int>*) override {
    int index = m_made++;
    if (index >= 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return {};
    }
    auto frame = std::make_shared<OFrameCpu>(6, 4);
    frame->fillColor(kFrameColours[index], nullptr, false);
    return frame;
  }

  std::atomic<int> m_made{0};
};

std::unique_ptr<OSynchronizerBase> threeFrames() {
  return std::make_unique<OSynchronizer<OScreenCapturer>>(std::make_unique<ThreeFrames>());
}

// B, G, R, A bytes of frame pixel (x, y) in memory order.
uint32_t bgraAt(OFrame& frame, int x, int y) {
  std::vector<uint8_t> bytes = readAll(frame);
  std::size_t i = (static_cast<std::size_t>(y) * frame.getWidth() + x) * 4;
  return static_cast<uint32_t>(bytes[i]) << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3];
}

bool waitForFile(const std::string& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(path);
}

// Two test images that differ in one pixel, (21, 13), inside the block of
// result pixel (5, 3).
void writeTestImages(const TempDir& dir, int width, int height) {
  auto one = std::make_shared<OFrameCpu>(width, height);
  one->fillColor(0x808080FFu, nullptr, false);
  ASSERT_TRUE(OImage::save(one, (dir / "test1.png").c_str()));
  auto two = std::make_shared<OFrameCpu>(width, height);
  two->fillColor(0x808080FFu, nullptr, false);
  uint8_t* p = two->pixel(21, 13);
  p[0] = p[1] = p[2] = 0xFF;
  ASSERT_TRUE(OImage::save(two, (dir / "test2.png").c_str()));
}

TEST(DesktopObserver, DebugFilesHoldTheFirstFrameAndTheBlockDifference) {
  TempDir dir;
  writeTestImages(dir, 48, 40);
  LogCapture log;
  {
    OQNDesktopObserver observer(std::chrono::steady_clock::now(), {dir.path()}, threeFrames());
    ASSERT_TRUE(waitForFile(dir / "hputest.png"));
  }
  auto first = OImage::load((dir / "hputest.png").c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->getWidth(), 6);
  EXPECT_EQ(bgraAt(*first, 3, 2), 0x302010FFu) << "the first frame, not a later one";

  auto diff = OImage::load((dir / "diff.png").c_str());
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->getWidth(), 24);
  EXPECT_EQ(diff->getHeight(), 20);
  std::vector<uint8_t> bytes = readAll(*diff);
  int changed = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 24; ++x) {
      bool differs = (bgraAt(*diff, x, y) & 0xFFFFFF00u) != 0;
      changed += differs;
      if (differs) {
        EXPECT_EQ(x, 5);
        EXPECT_EQ(y, 3);
      }
    }
  }
  EXPECT_EQ(changed, 1);
  // The halving script of a difference over 400 pixels does not parse.
  EXPECT_TRUE(log.contains("Failed to parse functional script"));
}

TEST(DesktopObserver, WithoutADebugFolderNothingIsWrittenOrRead) {
  TempDir dir;
  writeTestImages(dir, 24, 16);
  char saved[4096];
  ASSERT_TRUE(getcwd(saved, sizeof(saved)));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    LogCapture log;
    OQNDesktopObserver observer(std::chrono::steady_clock::now(), {}, threeFrames());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ(chdir(saved), 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"test1.png", "test2.png"}));
}

TEST(DesktopObserver, MissingTestImagesAreLoggedAndLaterFramesStillSaveTheFirst) {
  TempDir dir;
  LogCapture log;
  {
    OQNDesktopObserver observer(std::chrono::steady_clock::now(), {dir.path()}, threeFrames());
    ASSERT_TRUE(waitForFile(dir / "hputest.png"));
  }
  EXPECT_TRUE(log.contains("test1.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "diff.png"));
}

TEST(DesktopObserver, OnTheDesktopItStartsAndEndsWhileTheScreenStandsStill) {
  TempDir dir;
  auto started = std::chrono::steady_clock::now();
  {
    OQNDesktopObserver observer(started, {dir.path()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The desktop's first frame was taken and the worker ended.
  EXPECT_FALSE(std::filesystem::exists(dir / "diff.png"));
}

}  // namespace
