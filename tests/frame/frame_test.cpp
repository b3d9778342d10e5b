/*
 * Checks OFrame's crop, clone and toCpu helpers, and that the base frame refuses every drawing
 * call, by running them over FakeFrame, an in-memory frame whose clearing, copying and reading can
 * each be switched off. Crops and clones are made through createCompatible, so they take on the
 * source's abilities and its shared clear counter, which lets a test count the clears made on the
 * new frame. Fresh FakeFrame pixels hold a marker byte, so any pixel the helpers neither copied
 * nor cleared shows up in the results. grayRamp gives each pixel a distinct value, so copied
 * regions can be traced by number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/frame.h"

namespace {

// A frame in memory with switchable abilities, standing for the memory and
// device frames whose behaviour crop, clone and toCpu build on.
class FakeFrame : public OFrame {
 public:
  // The defaults describe a CPU frame that can clear, copy and be read. Tests turn single flags
  // off to see how the helpers fall back.
  struct Abilities {
    int type = TypeCpu;
    bool canFill = true;
    bool canOverlay = true;
    bool canRead = true;
    // Counts the clears of every frame that shares these abilities.
    std::shared_ptr<int> fills = std::make_shared<int>(0);
  };

  FakeFrame(int width, int height, int format, Abilities abilities)
      : OFrame(width, height, format),
        m_abilities(abilities),
        // Stands for memory that nobody has written yet.
        m_pixels(static_cast<std::size_t>(width) * height * bytesPerPixel(format), 0xCD) {}

  std::vector<uint8_t>& pixels() { return m_pixels; }

  int getType() override { return m_abilities.type; }

  // A zero width or height, or FormatSame, takes the value from this frame. The new frame gets a
  // copy of the abilities, so its clears add to the same counter through the shared pointer.
  std::shared_ptr<OFrame> createCompatible(int width, int height, int format) override {
    return std::make_shared<FakeFrame>(width ? width : m_width, height ? height : m_height,
                                       format == FormatSame ? m_format : format, m_abilities);
  }

  bool readData(DataCallback fn) override {
    if (!m_abilities.canRead) {
      return false;
    }
    // The whole buffer is handed over in one call, and its size is width × height × bytes per
    // pixel.
    fn(m_pixels.data(), static_cast<uint32_t>(m_pixels.size()));
    return true;
  }

  // Like a memory frame, fills only the whole frame.
  bool fillColor(uint32_t color, const ORectBase<float>* rect, bool) override {
    // The count goes up before the checks, so a refused clear still counts. The tests rely on this
    // to see that a clear was tried.
    ++*m_abilities.fills;
    if (!m_abilities.canFill || rect) {
      return false;
    }
    // Only the low byte of the colour is written, into every byte of the buffer.
    std::fill(m_pixels.begin(), m_pixels.end(), static_cast<uint8_t>(color));
    return true;
  }

  // Copies the source region to the bottom-left of this frame, clipped to
  // both frames.
  bool overlay(std::shared_ptr<OFrame> frame, const ORectBase<int>* destReg,
               const ORectBase<int>* srcReg, bool) override {
    // Refusing a destination region means every copy starts at this frame's origin.
    if (!m_abilities.canOverlay || destReg) {
      return false;
    }
    auto* src = dynamic_cast<FakeFrame*>(frame.get());
    if (!src) {
      return false;
    }
    ORectBase<int> region = srcReg ? *srcReg : src->getRect();
    int bpp = bytesPerPixel(m_format);
    // The loops walk only the part of the region that lies inside the source. Each pixel lands at
    // its offset from the region's corner, so a region with left −1 puts source column 0 in target
    // column 1. Pixels beyond this frame are skipped, and target pixels with no source keep their
    // old bytes.
    for (int y = std::max(region.top, 0); y < std::min(region.bottom, src->getHeight()); ++y) {
      for (int x = std::max(region.left, 0); x < std::min(region.right, src->getWidth()); ++x) {
        int tx = x - region.left;
        int ty = y - region.top;
        if (tx >= m_width || ty >= m_height) {
          continue;
        }
        std::copy_n(&src->m_pixels[(y * src->getWidth() + x) * bpp], bpp,
                    &m_pixels[(ty * m_width + tx) * bpp]);
      }
    }
    return true;
  }

 private:
  Abilities m_abilities;
  std::vector<uint8_t> m_pixels;
};

// Pixel i holds i + 1, so a 4×3 ramp reads 1..4, 5..8, 9..12 row by row. Values wrap past 255 in
// larger frames.
std::shared_ptr<FakeFrame> grayRamp(int width, int height, FakeFrame::Abilities abilities = {}) {
  auto frame = std::make_shared<FakeFrame>(width, height, OFrame::FormatGray8, abilities);
  for (std::size_t i = 0; i < frame->pixels().size(); ++i) {
    frame->pixels()[i] = static_cast<uint8_t>(i + 1);
  }
  return frame;
}

// Stays empty if the frame refuses to be read.
std::vector<uint8_t> pixelsOf(const std::shared_ptr<OFrame>& frame) {
  std::vector<uint8_t> out;
  frame->readData([&](const uint8_t* data, uint32_t size) { out.assign(data, data + size); });
  return out;
}

TEST(Frame, TheBaseClassSupportsNothing) {
  OFrame frame(4, 3, OFrame::FormatBgra8);
  auto self = std::make_shared<OFrame>(2, 2, OFrame::FormatBgra8);
  OBrush brush;
  ORectBase<int> rect{0, 0, 1, 1};
  ORectBase<float> rectF{0, 0, 1, 1};
  OPointBase<float> points[2] = {{0, 0}, {1, 1}};
  bool called = false;

  EXPECT_EQ(frame.getRect(), (ORectBase<int>{0, 0, 4, 3}));
  EXPECT_EQ(frame.getDataHandle(), 0);
  EXPECT_FALSE(frame.drawRect(&brush, &rect));
  EXPECT_FALSE(frame.fillCircle(0xFF0000FF, {1, 1}, 1));
  EXPECT_FALSE(frame.drawCircle(&brush, {1, 1}, 2));
  EXPECT_FALSE(frame.overlay(self, nullptr, nullptr, false));
  EXPECT_EQ(frame.getType(), OFrame::TypeUnknown);
  EXPECT_EQ(frame.createCompatible(0, 0, OFrame::FormatSame), nullptr);
  EXPECT_FALSE(frame.readData([&](const uint8_t*, uint32_t) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(frame.fillColor(0, &rectF, false));
  EXPECT_FALSE(frame.setOpacity(128));
  EXPECT_FALSE(frame.fillPolygon(0, {points[0], points[1]}));
  EXPECT_FALSE(frame.drawBezier(2, points, 2, 0));
  EXPECT_FALSE(frame.drawPolygon(self, {points[0], points[1]}, {0, 0}));
  EXPECT_EQ(frame.applyScript({self}, "(a) => {}", {1, 1}), nullptr);
  // A use count of 1 shows that no call kept a reference to the frame passed in.
  EXPECT_EQ(self.use_count(), 1);  // every frame argument was released
}

TEST(Frame, BytesPerPixelOfEachFormat) {
  EXPECT_EQ(OFrame::bytesPerPixel(OFrame::FormatBgra8), 4);
  EXPECT_EQ(OFrame::bytesPerPixel(OFrame::FormatGray8), 1);
  EXPECT_EQ(OFrame::bytesPerPixel(OFrame::FormatSame), 4);
  // Only Gray8 uses one byte. Every other value, unknown ones included, counts as four.
  EXPECT_EQ(OFrame::bytesPerPixel(17), 4);
}

TEST(Frame, CropCopiesTheRegion) {
  auto src = grayRamp(4, 3);  // rows 1..4, 5..8, 9..12
  // The rectangle gives left, top, right and bottom, so {1,1,3,3} is 2×2 and starts at value 6.
  auto crop = OFrame::crop(src, {1, 1, 3, 3});
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->getWidth(), 2);
  EXPECT_EQ(crop->getHeight(), 2);
  EXPECT_EQ(crop->getFormat(), OFrame::FormatGray8);
  EXPECT_EQ(pixelsOf(crop), (std::vector<uint8_t>{6, 7, 10, 11}));
}

TEST(Frame, CropNeverHandsBackUnwrittenPixels) {
  auto src = grayRamp(4, 3);
  // Reaches one column and one row past the source.
  auto crop = OFrame::crop(src, {2, 1, 5, 4});
  ASSERT_NE(crop, nullptr);
  // {2,1,5,4} is 3×3. Columns 2..3 of rows 1..2 give 7, 8 and 11, 12, and the column and row past
  // the source must read 0, not the marker byte.
  EXPECT_EQ(pixelsOf(crop), (std::vector<uint8_t>{7, 8, 0, 11, 12, 0, 0, 0, 0}));
}

TEST(Frame, CropByWhatTheFrameCanDo) {
  struct Case {
    const char* name;
    bool canFill;
    bool canOverlay;
    bool made;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"both", true, true, true, {6, 7}},
      {"overlay only", false, true, true, {6, 7}},
      {"clear only", true, false, true, {0, 0}},
      {"neither", false, false, false, {}},
  };
  // Each case builds a fresh source, so its flags and counter do not carry over to the next case.
  for (const auto& c : cases) {
    FakeFrame::Abilities abilities;
    abilities.canFill = c.canFill;
    abilities.canOverlay = c.canOverlay;
    // {1,1,3,2} is one row of two pixels, 6 and 7. When only clearing works the crop is all zeros,
    // and with neither ability no frame comes back.
    auto crop = OFrame::crop(grayRamp(4, 3, abilities), {1, 1, 3, 2});
    EXPECT_EQ(crop != nullptr, c.made) << c.name;
    if (crop) {
      EXPECT_EQ(pixelsOf(crop), c.pixels) << c.name;
    }
  }
}

TEST(Frame, CropClearsOnlyWhatTheSourceDoesNotFill) {
  const uint8_t unwritten = 0xCD;
  struct Case {
    const char* name;
    ORectBase<int> rect;
    bool canFill;
    bool canOverlay;
    int fills;
    bool made;
    std::vector<uint8_t> pixels;
  } cases[] = {
      // Inside the source: every pixel is copied, and a clone stays one copy.
      {"inside", {1, 1, 3, 3}, true, true, 0, true, {6, 7, 10, 11}},
      {"whole", {0, 0, 4, 3}, true, true, 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"inside, cannot clear", {1, 1, 3, 3}, false, true, 0, true, {6, 7, 10, 11}},
      // Overlay failed, so the copy is cleared after all.
      {"inside, cannot copy", {1, 1, 3, 3}, true, false, 1, true, {0, 0, 0, 0}},
      // Past the source or of no extent: what is not copied must be cleared,
      // and a copy that cannot be cleared is no copy.
      {"past the right", {3, 0, 5, 1}, true, true, 1, true, {4, 0}},
      {"past the left", {-1, 2, 1, 3}, true, true, 1, true, {0, 9}},
      {"zero width", {2, 0, 2, 1}, true, true, 1, true, {0, 0, 0, 0}},
      {"past the top, cannot clear", {0, 2, 1, 4}, false, true, 1, false, {}},
      {"zero width, cannot clear", {2, 0, 2, 1}, false, true, 1, false, {}},
  };
  for (const auto& c : cases) {
    FakeFrame::Abilities abilities;
    abilities.canFill = c.canFill;
    abilities.canOverlay = c.canOverlay;
    auto crop = OFrame::crop(grayRamp(4, 3, abilities), c.rect);
    // This reads the source's counter, which the crop shares. A count of 0 means crop never tried
    // a clear, and 1 means it tried once, whether or not the clear worked.
    EXPECT_EQ(*abilities.fills, c.fills) << c.name;
    ASSERT_EQ(crop != nullptr, c.made) << c.name;
    if (crop) {
      auto pixels = pixelsOf(crop);
      EXPECT_EQ(pixels, c.pixels) << c.name;
      // No byte may keep the marker value, so every pixel was either copied or cleared.
      EXPECT_EQ(std::count(pixels.begin(), pixels.end(), unwritten), 0) << c.name;
    }
  }
}

TEST(Frame, CropOfZeroWidthTakesTheSourceWidth) {
  // A zero width reaches createCompatible as 0, which takes the source width of 4. The height of 1
  // comes from the rectangle.
  auto crop = OFrame::crop(grayRamp(4, 3), {2, 0, 2, 1});
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->getWidth(), 4);
  EXPECT_EQ(crop->getHeight(), 1);
}

TEST(Frame, CropOfNothingIsNothing) {
  EXPECT_EQ(OFrame::crop(nullptr, {0, 0, 1, 1}), nullptr);
  EXPECT_EQ(OFrame::clone(nullptr), nullptr);
  // The base class makes no compatible frame.
  EXPECT_EQ(OFrame::crop(std::make_shared<OFrame>(2, 2, 0), {0, 0, 1, 1}), nullptr);
}

TEST(Frame, CloneIsASeparateEqualCopy) {
  auto src = grayRamp(3, 2);
  auto copy = OFrame::clone(src);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, src);
  EXPECT_EQ(copy->getWidth(), 3);
  EXPECT_EQ(copy->getHeight(), 2);
  EXPECT_EQ(copy->getFormat(), OFrame::FormatGray8);
  EXPECT_EQ(pixelsOf(copy), pixelsOf(src));
  // Writing to the source after cloning must leave the copy's first pixel at its ramp value of 1.
  src->pixels()[0] = 99;
  EXPECT_EQ(pixelsOf(copy)[0], 1);
}

TEST(Frame, ToCpuKeepsMemoryFramesAndRefusesFramesWithoutPixels) {
  auto cpu = grayRamp(2, 2);
  // A frame of CPU type comes back as the same pointer, not a copy.
  EXPECT_EQ(OFrame::toCpu(cpu), cpu);
  EXPECT_EQ(OFrame::toCpu(nullptr), nullptr);
  // A window frame: the base class's readData never calls back.
  EXPECT_EQ(OFrame::toCpu(std::make_shared<OFrame>(2, 2, OFrame::FormatBgra8)), nullptr);
  FakeFrame::Abilities unreadable;
  unreadable.type = OFrame::TypeHpu;
  unreadable.canRead = false;
  // A device-type frame that cannot be read gives no CPU frame.
  EXPECT_EQ(OFrame::toCpu(grayRamp(2, 2, unreadable)), nullptr);
}

}  // namespace
