// The screenshot stream over a capturer that paints each capture in a new
// colour: which reads start a capture, which get nothing, and how reads in
// pieces and a dropped request go on.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/frame_cpu.h"
#include "image/image.h"
#include "qn_main/screenshot_stream.h"
#include "video/screen_capture/screen_capturer_base.h"

namespace {

// 3 x 2 frames, the first all grey 10, the next grey 20, ...; none while
// `failing` is set.
class CountingCapturer final : public OScreenCapturerBase {
 public:
  std::shared_ptr<OFrame> capture(const ORectBase<int>* rect) override {
    EXPECT_EQ(rect, nullptr);
    ++captures;
    if (failing) {
      return nullptr;
    }
    auto frame = std::make_shared<OFrameCpu>(3, 2);
    uint32_t grey = 10u * static_cast<uint32_t>(captures);
    frame->fillColor(grey << 24 | grey << 16 | grey << 8 | 0xFF, nullptr, false);
    return frame;
  }
  int captures = 0;
  bool failing = false;
};

class ScreenshotStream : public testing::Test {
 protected:
  // One read of at most `size` bytes.
  std::vector<uint8_t> read(const std::string& name, int size = 1 << 20) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    m_stream.read(name, buffer.data(), &size);
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
  }
  // Reads `name` to its end in pieces of `piece` bytes.
  std::vector<uint8_t> readAll(const std::string& name, int piece = 1 << 20) {
    std::vector<uint8_t> all;
    for (std::vector<uint8_t> part = read(name, piece); !part.empty(); part = read(name, piece)) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
  // The grey of the image's first pixel, -1 when it is no image.
  static int greyOf(const std::vector<uint8_t>& bmp) {
    std::shared_ptr<OFrame> frame = OImage::loadFromMemory(bmp, ".bmp");
    if (!frame || frame->getWidth() != 3 || frame->getHeight() != 2) {
      return -1;
    }
    return static_cast<OFrameCpu&>(*frame).pixel(0, 0)[0];
  }

  CountingCapturer* m_capturer = new CountingCapturer;
  OScreenshotStream m_stream{std::unique_ptr<OScreenCapturerBase>(m_capturer)};
};

TEST_F(ScreenshotStream, EachNewPathIsANewScreenshot) {
  std::vector<uint8_t> first = readAll("/1.bmp");
  std::vector<uint8_t> second = readAll("/2.bmp");
  EXPECT_EQ(greyOf(first), 10);
  EXPECT_EQ(greyOf(second), 20);
  EXPECT_EQ(m_capturer->captures, 2);
}

TEST_F(ScreenshotStream, APathReadToItsEndGetsNothingMore) {
  ASSERT_EQ(greyOf(readAll("/1.bmp")), 10);
  EXPECT_TRUE(read("/1.bmp").empty());
  EXPECT_EQ(m_capturer->captures, 1);
}

TEST_F(ScreenshotStream, PiecesGoOnWhereTheLastStoppedAndTheLastIsShorter) {
  std::vector<uint8_t> whole = readAll("/whole");
  ASSERT_GT(whole.size(), 40u);
  std::vector<uint8_t> pieces;
  std::vector<std::size_t> sizes;
  for (std::vector<uint8_t> part = read("/pieces", 16); !part.empty(); part = read("/pieces", 16)) {
    sizes.push_back(part.size());
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(greyOf(pieces), 20);
  EXPECT_EQ(pieces.size(), whole.size());
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i], 16u);
  }
  EXPECT_EQ(sizes.back(), whole.size() % 16 == 0 ? 16 : whole.size() % 16);
}

TEST_F(ScreenshotStream, AnotherPathWhileOneIsHalfReadGetsNothing) {
  std::vector<uint8_t> head = read("/b", 20);
  EXPECT_TRUE(read("/a").empty());
  std::vector<uint8_t> rest = readAll("/b");
  head.insert(head.end(), rest.begin(), rest.end());
  EXPECT_EQ(greyOf(head), 10);
  EXPECT_EQ(m_capturer->captures, 1);
  // Once b is through, a is captured.
  EXPECT_EQ(greyOf(readAll("/a")), 20);
}

TEST_F(ScreenshotStream, ADroppedImageLetsTheNextPathBeCaptured) {
  read("/dropped", 20);
  // Dropping another path, or one already read, changes nothing.
  m_stream.drop("/other");
  EXPECT_TRUE(read("/next").empty());
  m_stream.drop("/dropped");
  EXPECT_EQ(greyOf(readAll("/next")), 20);
  m_stream.drop("/next");
  EXPECT_TRUE(read("/next").empty());
  // The dropped path itself may be asked again.
  EXPECT_EQ(greyOf(readAll("/dropped")), 30);
}

TEST_F(ScreenshotStream, NoFrameIsAnEmptyBodyThatEndsAtOnce) {
  m_capturer->failing = true;
  EXPECT_TRUE(read("/1").empty());
  m_capturer->failing = false;
  EXPECT_EQ(greyOf(readAll("/2")), 20);
}

}  // namespace
