/*
 * Checks OFrameCpu, the frame that keeps its pixels in memory: how it is built and sized, how
 * other frames become memory copies through toCpu, clone and crop, and how brushes, overlays,
 * fills, polygons, lassos, Bézier lines and textured polygons change its pixels. The helpers build
 * four-byte frames (bytes B, G, R, A) of one colour, or one-byte frames counting up from 1, and
 * read them back as pixels, flat value lists or pictures of '#' and '.'. pixel(0, 0) points at the
 * start of the buffer and row y = 0 comes first, so one-byte frames are read as plain arrays in
 * memory order. Refusals are checked through the lines a LogCapture collects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/frame_cpu.h"
#include "support/log_capture.h"

namespace {

using Pixel = std::array<uint8_t, 4>;  // B, G, R, A
using Picture = std::vector<std::string>;

// A quiet NaN, used to check that a NaN coordinate or thickness is refused or draws nothing.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// pixel(x, y) points at the pixel's first byte; four bytes are copied there for every pixel, so
// this is only for four-byte formats.
std::shared_ptr<OFrameCpu> bgraFrame(int width, int height, Pixel pixel) {
  auto frame = std::make_shared<OFrameCpu>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::copy(pixel.begin(), pixel.end(), frame->pixel(x, y));
    }
  }
  return frame;
}

// Reads four bytes, so only meaningful on four-byte frames; the order is B, G, R, A as in Pixel.
Pixel at(OFrameCpu& frame, int x, int y) {
  const uint8_t* p = frame.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// A one-byte frame whose pixels are 1, 2, 3, ... in memory order (row 0,
// the bottom row, first), or all `value`.
std::shared_ptr<OFrameCpu> grayFrame(int width, int height, int value = -1) {
  // Writes through pixel(0, 0)[i], treating the rows as one contiguous run: pixel (x, y) is i = y
  // × width + x. Values are cast to a byte, so the counting pattern only stays distinct up to 255
  // pixels; the counting frames here have at most 16.
  auto frame = std::make_shared<OFrameCpu>(width, height, 0, OFrame::TypeCpu, OFrame::FormatGray8);
  for (int i = 0; i < width * height; ++i) {
    frame->pixel(0, 0)[i] = static_cast<uint8_t>(value < 0 ? i + 1 : value);
  }
  return frame;
}

// Same flat order as grayFrame: for a 3 × 2 frame, row 0's three values then row 1's.
std::vector<int> grayRows(OFrameCpu& frame) {
  std::vector<int> values;
  for (int i = 0; i < frame.getWidth() * frame.getHeight(); ++i) {
    values.push_back(frame.pixel(0, 0)[i]);
  }
  return values;
}

// '#' where a one-byte frame holds `ink`, '.' elsewhere; rows from y = 0
// (the bottom row) up.
Picture picture(OFrameCpu& frame, uint8_t ink = 0xFF) {
  Picture rows;
  for (int y = 0; y < frame.getHeight(); ++y) {
    std::string row;
    for (int x = 0; x < frame.getWidth(); ++x) {
      row += *frame.pixel(x, y) == ink ? '#' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// Blue 0xFF: what a colour writes to a one-byte pixel.
constexpr uint32_t kInk = 0x0000FFFF;

// The colour is read as 0xRRGGBBAA: copying 0x11223344 gives the B, G, R, A bytes 0x33, 0x22,
// 0x11, 0x44. factor only matters for BrushMix.
OBrush colorBrush(int mode, uint32_t color, uint8_t factor = 0) {
  OBrush brush;
  brush.mode = mode;
  brush.color = color;
  brush.factor = factor;
  return brush;
}

// The brush keeps the addresses of the texture pointer and the part, not copies, so both must
// outlive every draw made with it.
OBrush textureBrush(const std::shared_ptr<OFrame>* texture, const ORectBase<int>* part = nullptr,
                    int mode = OBrush::BrushCopy) {
  OBrush brush;
  brush.mode = mode;
  brush.texture = texture;
  brush.textureRect = part;
  return brush;
}

// --- Construction and pixel access ------------------------------------------

TEST(FrameCpu, ConstructionCopiesOrLeavesPixels) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  // The pixels are passed as their address in an int64_t; the frame then reports its own pixel
  // address as its data handle.
  OFrameCpu gray(3, 2, reinterpret_cast<int64_t>(data), OFrame::TypeCpu, OFrame::FormatGray8);
  EXPECT_EQ(grayRows(gray), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(gray.getType(), OFrame::TypeCpu);
  EXPECT_EQ(gray.getDataHandle(), reinterpret_cast<int64_t>(gray.pixel(0, 0)));

  OFrameCpu bgra(4, 3);
  EXPECT_EQ(bgra.getFormat(), OFrame::FormatBgra8);
  uint32_t size = 0;
  // readData hands the callback the frame's own buffer and its size in bytes: 4 × 3 pixels of 4
  // bytes is 48.
  EXPECT_TRUE(bgra.readData([&](const uint8_t* bytes, uint32_t n) {
    EXPECT_EQ(bytes, bgra.pixel(0, 0));
    size = n;
  }));
  EXPECT_EQ(size, 4u * 3 * 4);
}

// A new frame takes the heap block its same-sized predecessor left, noise
// and all, unless its pixels are made defined; a one-colour screen built on
// it would then not be one colour.
TEST(FrameCpu, NewFramesAreTransparentBlackWhateverTheHeapHeld) {
  struct Case {
    const char* name;
    int format;
    int width;
    int height;
  } cases[] = {
      {"small four-byte frame", OFrame::FormatBgra8, 5, 3},
      {"small one-byte frame", OFrame::FormatGray8, 7, 5},
      {"screen-sized frame", OFrame::FormatBgra8, 640, 480},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      {
        // The noisy frame is filled with 0xA5 and freed at the end of this block, before the fresh
        // frame of the same size is allocated.
        OFrameCpu noisy(c.width, c.height, 0, OFrame::TypeCpu, c.format);
        std::fill(noisy.pixel(0, 0), noisy.pixel(0, 0) + noisy.byteSize(), uint8_t{0xA5});
      }
      OFrameCpu fresh(c.width, c.height, 0, OFrame::TypeCpu, c.format);
      ASSERT_EQ(fresh.getWidth(), c.width) << c.name;
      const uint8_t* bytes = fresh.pixel(0, 0);
      // Every byte of the new frame must be zero, so colour and alpha alike start at 0.
      std::size_t nonZero = std::count_if(bytes, bytes + fresh.byteSize(), [](uint8_t b) { return b != 0; });
      EXPECT_EQ(nonZero, 0u) << c.name << ", round " << round;
    }
  }
}

TEST(FrameCpu, RefusedSizesMakeAnEmptyFrame) {
  struct Case {
    const char* name;
    int width;
    int height;
  } cases[] = {
      {"negative width", -1, 4},
      {"negative height", 4, INT_MIN},
      {"more bytes than readData can count", 65536, 65536},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // The third size needs 65536 × 65536 × 4 = 2^34 bytes, more than the uint32_t byte count
    // readData passes. Each refused size logs exactly one line and leaves a 0 × 0 frame, on which
    // a full fill has nothing to do and still succeeds.
    OFrameCpu frame(c.width, c.height);
    EXPECT_EQ(frame.getWidth(), 0) << c.name;
    EXPECT_EQ(frame.getHeight(), 0) << c.name;
    EXPECT_EQ(log.lines().size(), 1u) << c.name;
    EXPECT_TRUE(frame.fillColor(0xFFFFFFFF, nullptr, false)) << c.name;
  }
}

TEST(FrameCpu, CreateCompatibleTakesThisFramesSizeAndFormatForZeroAndSame) {
  auto gray = grayFrame(5, 3);
  struct Case {
    int width;
    int height;
    int format;
    int wantWidth;
    int wantHeight;
    int wantFormat;
  } cases[] = {
      {0, 0, OFrame::FormatSame, 5, 3, OFrame::FormatGray8},
      {2, 0, OFrame::FormatBgra8, 2, 3, OFrame::FormatBgra8},
      {0, 7, OFrame::FormatGray8, 5, 7, OFrame::FormatGray8},
  };
  for (const auto& c : cases) {
    // A width or height of 0 takes this frame's value and FormatSame its format: asking for 2 × 0
    // in BGRA from the 5 × 3 gray frame gives 2 × 3 BGRA.
    auto made = gray->createCompatible(c.width, c.height, c.format);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getType(), OFrame::TypeCpu);
    EXPECT_EQ(made->getWidth(), c.wantWidth);
    EXPECT_EQ(made->getHeight(), c.wantHeight);
    EXPECT_EQ(made->getFormat(), c.wantFormat);
  }
}

TEST(FrameCpu, SetDataTakesNewSizeAndKeepsFormat) {
  auto frame = bgraFrame(1, 1, {9, 9, 9, 9});
  const uint8_t bgra[2 * 1 * 4] = {1, 2, 3, 4, 5, 6, 7, 8};
  // setData takes the new size but keeps BGRA, so it reads 2 × 1 × 4 = 8 bytes; pixel (1, 0) is
  // bytes 4 to 7.
  frame->setData(bgra, 2, 1);
  EXPECT_EQ(frame->getWidth(), 2);
  EXPECT_EQ(frame->getHeight(), 1);
  EXPECT_EQ(at(*frame, 1, 0), (Pixel{5, 6, 7, 8}));

  LogCapture log;
  frame->setData(nullptr, 3, 3);
  EXPECT_EQ(frame->getWidth(), 2);  // refused, unchanged
  EXPECT_TRUE(log.contains("No pixels to set"));
}

TEST(FrameCpu, ToCpuCopiesWhatAnotherFrameDelivers) {
  // A device frame that hands its pixels over through readData.
  class DeviceFrame : public OFrame {
   public:
    DeviceFrame() : OFrame(2, 1, FormatBgra8) {}
    int getType() override { return TypeHpu; }
    // DeviceFrame reports TypeHpu and gives up its pixels only through readData, so toCpu has to
    // copy them into a new memory frame.
    bool readData(DataCallback fn) override {
      fn(m_bytes, sizeof m_bytes);
      return true;
    }
    uint8_t m_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  };
  auto device = std::make_shared<DeviceFrame>();
  auto cpu = OFrame::toCpu(device);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->getType(), OFrame::TypeCpu);
  auto* frame = dynamic_cast<OFrameCpu*>(cpu.get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(at(*frame, 0, 0), (Pixel{1, 2, 3, 4}));
  EXPECT_EQ(at(*frame, 1, 0), (Pixel{5, 6, 7, 8}));

  // Fewer bytes than the frame needs are refused, never overread.
  LogCapture log;
  const uint8_t few[4] = {};
  // A 2 × 1 BGRA frame needs 8 bytes; offered 4, _makeCpuFrame returns null and logs one line.
  EXPECT_EQ(OFrame::_makeCpuFrame(2, 1, few, sizeof few), nullptr);
  EXPECT_EQ(log.lines().size(), 1u);
  // An empty frame needs no bytes at all.
  auto empty = OFrame::_makeCpuFrame(0, 3, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getHeight(), 3);
}

TEST(FrameCpu, CloneAndCropOfMemoryFrames) {
  auto gray = grayFrame(3, 2);
  // The clone is a distinct frame with the same format and values.
  auto copy = OFrame::clone(gray);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, gray);
  EXPECT_EQ(copy->getFormat(), OFrame::FormatGray8);
  EXPECT_EQ(grayRows(static_cast<OFrameCpu&>(*copy)), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  // Past the source's right and top edges: the uncovered pixels are cleared.
  LogCapture log;
  // The rectangle is x1, y1, x2, y2 with x2 and y2 excluded, so {1, 1, 4, 3} asks for 3 × 2 from
  // (1, 1). Of the 3 × 2 source only row 1 from x = 1 exists (5, 6); the rest is 0, and no log
  // line is written.
  auto crop = OFrame::crop(gray, {1, 1, 4, 3});
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(grayRows(static_cast<OFrameCpu&>(*crop)), (std::vector<int>{5, 6, 0, 0, 0, 0}));
  EXPECT_TRUE(log.lines().empty());
}

// --- Painting through a brush -------------------------------------------------

TEST(FrameCpu, ColorBrushCombinesEachPixel) {
  // Worked blend: 0xDDDD5555 has alpha 85, so over black the blue byte 0x55 gives 85 × 85 / 255 =
  // 28 and the green and red 0xDD give 85 × 221 / 255 = 73.
  struct Case {
    const char* name;
    OBrush brush;
    Pixel target;
    Pixel want;
  } cases[] = {
      // Each colour byte (85 x src) / 255; the target's alpha is kept.
      {"blend 0xDDDD5555 over black", colorBrush(OBrush::BrushBlend, 0xDDDD5555), {0, 0, 0, 255},
       {28, 73, 73, 255}},
      {"blend alpha 0 leaves", colorBrush(OBrush::BrushBlend, 0xFFFFFF00), {10, 20, 30, 40},
       {10, 20, 30, 40}},
      {"blend alpha 255 keeps the target alpha", colorBrush(OBrush::BrushBlend, 0x112233FF),
       {10, 20, 30, 40}, {0x33, 0x22, 0x11, 40}},
      {"copy", colorBrush(OBrush::BrushCopy, 0x11223344), {10, 20, 30, 40},
       {0x33, 0x22, 0x11, 0x44}},
      // (100 + 128) x 128 / 255 = 114.
      {"mix", colorBrush(OBrush::BrushMix, 0x80808080, 128), {100, 100, 100, 100},
       {114, 114, 114, 114}},
      // (255 + 255) x 128 / 255 = 256: held at 255 rather than wrapped to 0.
      {"mix held at 255", colorBrush(OBrush::BrushMix, 0xFFFFFFFF, 128), {255, 255, 255, 255},
       {255, 255, 255, 255}},
      {"mix by 0", colorBrush(OBrush::BrushMix, 0xFFFFFFFF, 0), {1, 2, 3, 4}, {0, 0, 0, 0}},
  };
  // Each case paints only pixel (1, 1) of a fresh 2 × 2 frame; pixel (0, 0) shows the brush stayed
  // inside the rectangle.
  for (auto& c : cases) {
    auto frame = bgraFrame(2, 2, c.target);
    ORectBase<int> one{1, 1, 2, 2};
    EXPECT_TRUE(frame->drawRect(&c.brush, &one)) << c.name;
    EXPECT_EQ(at(*frame, 1, 1), c.want) << c.name;
    EXPECT_EQ(at(*frame, 0, 0), c.target) << c.name << ": outside the rectangle";
  }
}

// Blend by the texture's alpha 128 over black: blue 128 × 200 / 255 = 100, green 50, red 25, and
// the target's alpha 255 is kept.
TEST(FrameCpu, TextureBrushBlendsByTheTextureAlpha) {
  std::shared_ptr<OFrame> texture = bgraFrame(1, 1, {200, 100, 50, 128});
  auto frame = bgraFrame(1, 1, {0, 0, 0, 255});
  OBrush brush = textureBrush(&texture, nullptr, OBrush::BrushBlend);
  EXPECT_TRUE(frame->drawRect(&brush, nullptr));
  EXPECT_EQ(at(*frame, 0, 0), (Pixel{100, 50, 25, 255}));
}

TEST(FrameCpu, TextureBrushMapsByIntegerFactors) {
  // Texture: rows 1 2 3 4 / 5 6 7 8 (bottom row first); target starts at 0.
  struct Case {
    const char* name;
    ORectBase<int> rect;
    bool hasPart;
    ORectBase<int> part;
    std::vector<int> want;
  } cases[] = {
      {"whole texture, one block", {0, 0, 4, 2}, false, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"halved: every second pixel", {0, 0, 2, 1}, false, {}, {1, 3, 0, 0, 0, 0, 0, 0}},
      {"part onto a shifted rectangle", {1, 0, 3, 2}, true, {0, 0, 2, 2}, {0, 1, 2, 0, 0, 5, 6, 0}},
      // 2 / 4 and 1 / 2 are 0 as integers: a smaller part repeats its first
      // pixel instead of stretching.
      {"smaller part repeats one pixel", {0, 0, 4, 2}, true, {1, 0, 3, 1}, {2, 2, 2, 2, 2, 2, 2, 2}},
      // The clip is the whole texture, not the part.
      {"part past the texture", {0, 0, 4, 2}, true, {2, 0, 6, 2}, {3, 4, 0, 0, 7, 8, 0, 0}},
      {"rectangle of no width", {1, 0, 1, 2}, false, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"rectangle past every edge", {-1, -1, 5, 3}, true, {-1, -1, 5, 3}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"extreme rectangle", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, false, {}, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  // Each case starts from a fresh counting texture and an all-zero target. Worked case, halved: a
  // 2 × 1 rectangle over the 4 × 2 texture gives factors 4 / 2 = 2 and 2 / 1 = 2, so pixel (0, 0)
  // takes texture (0, 0) = 1 and pixel (1, 0) takes texture (2, 0) = 3.
  for (const auto& c : cases) {
    std::shared_ptr<OFrame> texture = grayFrame(4, 2);
    auto frame = grayFrame(4, 2, 0);
    OBrush brush = textureBrush(&texture, c.hasPart ? &c.part : nullptr);
    EXPECT_TRUE(frame->drawRect(&brush, &c.rect)) << c.name;
    EXPECT_EQ(grayRows(*frame), c.want) << c.name;
  }
}

TEST(FrameCpu, PaintingWithoutAUsableSourceFails) {
  // none is an empty pointer, windowLike a plain OFrame with no memory pixels, and gray a one-byte
  // frame painted onto a four-byte one.
  std::shared_ptr<OFrame> none;
  std::shared_ptr<OFrame> windowLike = std::make_shared<OFrame>(2, 2, OFrame::FormatBgra8);
  std::shared_ptr<OFrame> gray = grayFrame(2, 2);
  struct Case {
    const char* name;
    OBrush brush;
    const char* logged;
  } cases[] = {
      {"no texture", textureBrush(&none), "OASSERT failed on _info->cpuFrame!"},
      {"texture without memory pixels", textureBrush(&windowLike),
       "OASSERT failed on _info->cpuFrame!"},
      {"texture of the other format", textureBrush(&gray), "cannot paint a frame of format 0"},
      {"unknown mode", colorBrush(7, 0xFFFFFFFF), "Unknown brush mode 7"},
  };
  for (const auto& c : cases) {
    auto frame = bgraFrame(2, 2, {1, 2, 3, 4});
    LogCapture log;
    // drawRect and drawCircle refuse each source alike, log the reason and leave the frame
    // untouched.
    EXPECT_FALSE(frame->drawRect(&c.brush, nullptr)) << c.name;
    EXPECT_FALSE(frame->drawCircle(&c.brush, {1, 1}, 2)) << c.name;
    EXPECT_TRUE(log.contains(c.logged)) << c.name;
    EXPECT_EQ(at(*frame, 0, 0), (Pixel{1, 2, 3, 4})) << c.name;
  }
  auto frame = bgraFrame(1, 1, {});
  // A null brush is refused too.
  EXPECT_FALSE(frame->drawRect(nullptr, nullptr));
  EXPECT_FALSE(frame->drawCircle(nullptr, {0, 0}, 1));
}

TEST(FrameCpu, ColorBrushOnOneBytePixelsWritesTheBlueByte) {
  auto frame = grayFrame(3, 1, 100);
  OBrush copy = colorBrush(OBrush::BrushCopy, 0x11223344);
  ORectBase<int> first{0, 0, 1, 1};
  EXPECT_TRUE(frame->drawRect(&copy, &first));
  // Blend by the colour's alpha 0x80: (127 x 100 + 128 x 0xFF) / 255 = 177.
  OBrush blend = colorBrush(OBrush::BrushBlend, 0x0000FF80);
  ORectBase<int> rest{1, 0, 3, 1};
  EXPECT_TRUE(frame->drawRect(&blend, &rest));
  EXPECT_EQ(grayRows(*frame), (std::vector<int>{0x33, 177, 177}));
}

TEST(FrameCpu, DrawCircleRows) {
  struct Case {
    const char* name;
    OPointBase<float> center;
    float diameter;
    Picture want;
  } cases[] = {
      // Rows are measured from y to the centre, so the disc leans toward
      // the origin.
      {"diameter 5", {2, 2}, 5, {"####..", "#####.", "#####.", "#####.", "####..", "......"}},
      {"diameter 3 between pixels", {3.5f, 3.5f}, 3,
       {"......", "......", "...#..", "..###.", "..###.", "...#.."}},
      {"past the corner", {0, 0}, 4, {"###...", "##....", "#.....", "......", "......", "......"}},
      {"negative diameter", {2, 2}, -4, Picture(6, "......")},
      {"far larger than the frame", {3, 3}, 1e30f, Picture(6, "######")},
      {"far away", {-1e30f, 1e30f}, 1e30f, Picture(6, "......")},
  };
  // Each case draws on a fresh 6 × 6 zero frame; the pictures list rows from y = 0 up. A diameter
  // of 1e30 covers every pixel and one far away covers none, both without failing.
  for (const auto& c : cases) {
    auto frame = grayFrame(6, 6, 0);
    OBrush brush = colorBrush(OBrush::BrushCopy, kInk);
    EXPECT_TRUE(frame->drawCircle(&brush, c.center, c.diameter)) << c.name;
    EXPECT_EQ(picture(*frame), c.want) << c.name;
  }
  auto frame = grayFrame(6, 6, 0);
  OBrush brush = colorBrush(OBrush::BrushCopy, kInk);
  LogCapture log;
  // A NaN centre and an infinite diameter are refused with one log line each and draw nothing.
  EXPECT_FALSE(frame->drawCircle(&brush, {kNaN, 1}, 3));
  EXPECT_FALSE(frame->drawCircle(&brush, {1, 1}, INFINITY));
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(picture(*frame), Picture(6, "......"));
}

// --- Overlay and fill ---------------------------------------------------------

TEST(FrameCpu, OverlayCopiesOrBlendsEachPixel) {
  // Worked blend at alpha 128: blue (127 × 10 + 128 × 200) / 255 = 105, green (127 × 20 + 128 ×
  // 100) / 255 = 60, red (127 × 30 + 128 × 50) / 255 = 40.
  struct Case {
    const char* name;
    Pixel source;
    bool blend;
    Pixel want;
  } cases[] = {
      {"copy", {1, 2, 3, 0}, false, {1, 2, 3, 0}},
      {"blend alpha 0 leaves", {1, 2, 3, 0}, true, {10, 20, 30, 40}},
      {"blend alpha 255 copies all four", {1, 2, 3, 255}, true, {1, 2, 3, 255}},
      // ((255 - 128) x dst + 128 x src) / 255, and the source's alpha.
      {"blend alpha 128", {200, 100, 50, 128}, true, {105, 60, 40, 128}},
  };
  // Destination {1, 0, 2, 1} is pixel (1, 0) alone; with no source region the whole 1 × 1 source
  // is used.
  for (const auto& c : cases) {
    auto frame = bgraFrame(2, 1, {10, 20, 30, 40});
    ORectBase<int> dest{1, 0, 2, 1};
    EXPECT_TRUE(frame->overlay(bgraFrame(1, 1, c.source), &dest, nullptr, c.blend)) << c.name;
    EXPECT_EQ(at(*frame, 1, 0), c.want) << c.name;
    EXPECT_EQ(at(*frame, 0, 0), (Pixel{10, 20, 30, 40})) << c.name;
  }
}

TEST(FrameCpu, OverlayMapsRegionsByIntegerFactors) {
  // Source: rows 1 2 3 4 / 5 6 7 8; target starts at 0.
  struct Case {
    const char* name;
    bool hasDest;
    ORectBase<int> dest;
    bool hasSrc;
    ORectBase<int> src;
    std::vector<int> want;
  } cases[] = {
      {"whole onto whole", false, {}, false, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"halved", true, {0, 0, 2, 1}, false, {}, {1, 3, 0, 0, 0, 0, 0, 0}},
      {"moved", true, {1, 1, 3, 2}, true, {0, 0, 2, 1}, {0, 0, 0, 0, 0, 1, 2, 0}},
      // 3 / 2 is 1 as an integer: no scaling.
      {"three onto two columns", true, {0, 0, 2, 2}, true, {0, 0, 3, 2}, {1, 2, 0, 0, 5, 6, 0, 0}},
      {"past the right edge", true, {2, 0, 6, 2}, false, {}, {0, 0, 1, 2, 0, 0, 5, 6}},
      {"past the left edge", true, {-2, 0, 2, 2}, false, {}, {3, 4, 0, 0, 7, 8, 0, 0}},
      {"source region past the source", true, {0, 0, 4, 2}, true, {2, 0, 6, 2},
       {3, 4, 0, 0, 7, 8, 0, 0}},
      {"destination of no width", true, {1, 0, 1, 2}, false, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"extreme destination", true, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, false, {},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {"extreme source region", true, {0, 0, 4, 2}, true, {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
       {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Worked cases: moved lays source row 0, columns 0 and 1, onto row 1 at x = 1 and 2, so values 1
  // and 2 land at flat positions 5 and 6; past the left edge starts at x = -2, so source columns 2
  // and 3 (3, 4 and 7, 8) land on columns 0 and 1.
  for (const auto& c : cases) {
    auto frame = grayFrame(4, 2, 0);
    EXPECT_TRUE(frame->overlay(grayFrame(4, 2), c.hasDest ? &c.dest : nullptr,
                               c.hasSrc ? &c.src : nullptr, false))
        << c.name;
    EXPECT_EQ(grayRows(*frame), c.want) << c.name;
  }
}

TEST(FrameCpu, OverlayRefusesSourcesItCannotCopy) {
  auto frame = bgraFrame(2, 2, {1, 2, 3, 4});
  LogCapture log;
  // A null source, a plain OFrame without memory pixels and a one-byte source onto this four-byte
  // frame are each refused, leaving the pixels as they were.
  EXPECT_FALSE(frame->overlay(nullptr, nullptr, nullptr, false));
  EXPECT_FALSE(frame->overlay(std::make_shared<OFrame>(2, 2, 0), nullptr, nullptr, false));
  EXPECT_TRUE(log.contains("no pixels in memory"));
  EXPECT_FALSE(frame->overlay(grayFrame(2, 2), nullptr, nullptr, false));
  EXPECT_TRUE(log.contains("cannot be overlaid"));
  EXPECT_EQ(at(*frame, 1, 1), (Pixel{1, 2, 3, 4}));
  // A frame laid over itself stays as it is.
  EXPECT_TRUE(frame->overlay(frame, nullptr, nullptr, false));
  EXPECT_EQ(at(*frame, 1, 1), (Pixel{1, 2, 3, 4}));
}

TEST(FrameCpu, FillColorCases) {
  const Pixel white{255, 255, 255, 255};
  // Worked blend of 0x0000FF80 over white: blue (127 × 255 + 128 × 255) / 255 = 255, green and red
  // (127 × 255) / 255 = 127, and alpha becomes the colour's 128.
  struct Case {
    const char* name;
    uint32_t color;
    bool blend;
    Pixel want;
  } cases[] = {
      {"half-transparent blue blended", 0x0000FF80, true, {255, 127, 127, 128}},
      {"alpha 0 blended leaves the frame", 0x11223300, true, white},
      {"alpha 0 not blended sets the colour", 0x11223300, false, {0x33, 0x22, 0x11, 0}},
      {"opaque blended sets the colour", 0x112233FF, true, {0x33, 0x22, 0x11, 255}},
  };
  for (const auto& c : cases) {
    auto frame = bgraFrame(3, 2, white);
    EXPECT_TRUE(frame->fillColor(c.color, nullptr, c.blend)) << c.name;
    // i % 3 and i / 3 walk all six pixels of the 3 × 2 frame.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(at(*frame, i % 3, i / 3), c.want) << c.name << " pixel " << i;
    }
  }
}

TEST(FrameCpu, FillColorTakesNoRectangle) {
  auto frame = bgraFrame(2, 2, {1, 2, 3, 4});
  ORectBase<float> part{0, 0, 1, 1};
  LogCapture log;
  EXPECT_FALSE(frame->fillColor(0xFFFFFFFF, &part, false));
  EXPECT_TRUE(log.contains("XXXXXXXX"));
  EXPECT_TRUE(log.contains("OASSERT failed on !_rect!"));
  EXPECT_EQ(at(*frame, 0, 0), (Pixel{1, 2, 3, 4}));
}

TEST(FrameCpu, FillColorOnOneBytePixelsStaysInside) {
  struct Case {
    uint32_t color;
    bool blend;
    int want;
  } cases[] = {
      {0x112233FF, false, 0x33},
      {0x0000FF80, true, 177},  // (127 x 100 + 128 x 255) / 255
      {0x0000FF00, true, 100},
  };
  // On one-byte pixels the blue byte is used: 0x33 copied, 177 blended, and alpha 0 leaves 100.
  for (const auto& c : cases) {
    auto frame = grayFrame(3, 3, 100);
    EXPECT_TRUE(frame->fillColor(c.color, nullptr, c.blend));
    EXPECT_EQ(grayRows(*frame), std::vector<int>(9, c.want));
  }
}

// --- Polygons and lines -------------------------------------------------------

TEST(FrameCpu, FillPolygonRows) {
  using Points = std::vector<OPointBase<float>>;
  const Picture square = {"###########.", "###########.", "###########.", "###########.",
                          "###########.", "###########.", "###########.", "###########.",
                          "###########.", "###########.", "###########.", "............"};
  struct Case {
    const char* name;
    Points points;
    Picture want;
  } cases[] = {
      // Spans include both ends.
      {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, square},
      {"square turning the other way", {{0, 10}, {10, 10}, {10, 0}, {0, 0}}, square},
      {"triangle",
       {{0, 0}, {4, 0}, {0, 4}},
       {"#####.......", "####........", "###.........", "##..........", "#...........",
        "............", "............", "............", "............", "............",
        "............", "............"}},
      {"flat triangle", {{0, 3}, {5, 3}, {9, 3}}, Picture(12, "............")},
      // The notch of a U must stay empty.
      {"concave U",
       {{0, 0}, {9, 0}, {9, 9}, {6, 9}, {6, 3}, {3, 3}, {3, 9}, {0, 9}},
       {"##########..", "##########..", "##########..", "##########..", "####..####..",
        "####..####..", "####..####..", "####..####..", "####..####..", "####..####..",
        "............", "............"}},
      {"far outside", {{1e9f, 1e9f}, {2e9f, 1e9f}, {1e9f, 2e9f}}, Picture(12, "............")},
      {"covering the frame from far away",
       {{-1e9f, -1e9f}, {1e9f, -1e9f}, {0, 1e9f}},
       Picture(12, "############")},
      {"beyond float's range", {{-3e38f, -3e38f}, {3e38f, -3e38f}, {0, 3e38f}},
       Picture(12, "............")},
      {"a NaN corner", {{0, 0}, {kNaN, 0}, {0, 4}}, Picture(12, "............")},
  };
  // Each case starts from a fresh 12 × 12 zero frame; a polygon that covers no pixel, including a
  // flat, far, out-of-range or NaN one, still returns true.
  for (const auto& c : cases) {
    auto frame = grayFrame(12, 12, 0);
    EXPECT_TRUE(frame->fillPolygon(kInk, c.points)) << c.name;
    EXPECT_EQ(picture(*frame), c.want) << c.name;
  }
  auto frame = grayFrame(4, 4, 0);
  // Two points make no polygon and are refused.
  EXPECT_FALSE(frame->fillPolygon(kInk, {{0, 0}, {3, 3}}));
}

TEST(FrameCpu, FillPolygonWritesTheColourBytes) {
  auto frame = bgraFrame(3, 3, {0, 0, 0, 0});
  // The square's far corner (2, 2) is inside, and takes the colour's B, G, R, A bytes.
  EXPECT_TRUE(frame->fillPolygon(0x11223344, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  EXPECT_EQ(at(*frame, 2, 2), (Pixel{0x33, 0x22, 0x11, 0x44}));
}

// A star of `count` corners turning one way or the other: concave at every
// second corner, like a lasso drawn by hand.
std::vector<OPointBase<float>> star(int count, bool reversed) {
  std::vector<OPointBase<float>> points;
  // Even corners sit at radius 28; odd ones at 11 + 6 sin(0.7 i), between 5 and 17, so every
  // second corner dents inward. Reversed walks the angles backwards: i = 0 takes 2π, the same
  // point as angle 0, and the rest run the other way round the centre (32, 32).
  for (int i = 0; i < count; ++i) {
    double angle = 2 * M_PI * (reversed ? count - i : i) / count;
    double radius = i % 2 == 0 ? 28 : 11 + 6 * std::sin(i * 0.7);
    points.push_back({static_cast<float>(32 + radius * std::cos(angle)),
                      static_cast<float>(32 + radius * std::sin(angle))});
  }
  return points;
}

// Even-odd test: counts edges that cross the horizontal line through y to the right of x; an odd
// count means inside. An edge is only used when its ends lie on opposite sides of y, so its height
// is never zero in the division.
bool insidePolygon(const std::vector<OPointBase<float>>& points, double x, double y) {
  bool inside = false;
  for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    const auto& a = points[i];
    const auto& b = points[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

// Distance to the nearest edge: t is the projection of the point onto each edge, held to 0..1 so
// the closest point stays on the segment.
double distanceToEdges(const std::vector<OPointBase<float>>& points, double x, double y) {
  double best = 1e9;
  for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    double ax = points[j].x, ay = points[j].y, bx = points[i].x, by = points[i].y;
    double t = ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
               ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))));
  }
  return best;
}

TEST(FrameCpu, ConcaveLassoFillsExactlyItsInside) {
  for (bool reversed : {false, true}) {
    auto points = star(40, reversed);
    auto frame = grayFrame(64, 64, 0);
    ASSERT_TRUE(frame->fillPolygon(kInk, points));
    int checked = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Pixels on the outline go either way.
        if (distanceToEdges(points, x, y) < 1.5) {
          continue;
        }
        ++checked;
        EXPECT_EQ(*frame->pixel(x, y) == 0xFF, insidePolygon(points, x, y))
            << "pixel " << x << ", " << y << (reversed ? " (reversed)" : "");
      }
    }
    // Requiring over 1000 checked pixels keeps the outline margin from skipping nearly the whole
    // frame.
    EXPECT_GT(checked, 1000);
  }
}

int inkedPixels(OFrameCpu& frame, uint8_t ink = 0xFF) {
  int count = 0;
  for (int y = 0; y < frame.getHeight(); ++y) {
    for (int x = 0; x < frame.getWidth(); ++x) {
      count += *frame.pixel(x, y) == ink ? 1 : 0;
    }
  }
  return count;
}

// An L drawn by hand: the cuts leave three corners in a line, and a lasso
// often passes the same point twice. Both the colour fill and the lasso's
// cut-out (drawPolygon) must cover it whichever way it was drawn: rows 0 to
// 10 of columns 0 to 20 (231 pixels) and rows 11 to 20 of columns 0 to 10
// (110).
TEST(FrameCpu, LShapedLassoIsFilledWhicheverWayItTurns) {
  using Points = std::vector<OPointBase<float>>;
  Points l = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
  // Repeats the corner (20, 10) and closes on the starting point (0, 0).
  Points repeated = {{0, 0}, {20, 0}, {20, 10}, {20, 10}, {10, 10}, {10, 20}, {0, 20}, {0, 0}};
  // Adds (10, 0), (15, 10) and (0, 10), each on the line between its neighbours.
  Points collinear = {{0, 0}, {10, 0}, {20, 0}, {20, 10}, {15, 10}, {10, 10}, {10, 20}, {0, 20}, {0, 10}};
  struct Case {
    const char* name;
    Points points;
  } cases[] = {{"L", l}, {"L with repeated corners", repeated}, {"L with corners in a line", collinear}};
  for (const auto& c : cases) {
    for (bool reversed : {false, true}) {
      Points points = reversed ? Points(c.points.rbegin(), c.points.rend()) : c.points;
      std::string name = std::string(c.name) + (reversed ? ", reversed" : "");
      auto filled = grayFrame(24, 24, 0);
      EXPECT_TRUE(filled->fillPolygon(kInk, points)) << name;
      EXPECT_EQ(inkedPixels(*filled), 341) << name;
      auto cut = grayFrame(24, 24, 0);
      // The cut-out copies an all-0xFF texture at no offset, so its copied pixels count as inked
      // and must match the 341 of the fill.
      EXPECT_TRUE(cut->drawPolygon(grayFrame(24, 24, 0xFF), points, {0, 0})) << name;
      EXPECT_EQ(inkedPixels(*cut), 341) << name;
    }
  }
}

// Lassos as a hand draws them: a wobbly loop of whole-pixel corners (the
// pointer's positions), some passed twice and some on the line between their
// neighbours, in both windings. Away from the outline, each must fill as an
// even-odd scanline test says. The corners are even, so that those halfway
// along an edge are whole pixels too: the rasteriser starts an edge at a
// corner's row, which a corner between rows would shift.
TEST(FrameCpu, RandomLassosFillAsTheEvenOddRuleSays) {
  // A fixed seed makes every run draw the same lassos.
  std::mt19937 random(20261212);
  for (int lasso = 0; lasso < 24; ++lasso) {
    int corners = std::uniform_int_distribution<int>(5, 24)(random);
    std::vector<OPointBase<float>> points;
    for (int i = 0; i < corners; ++i) {
      double angle = 2 * M_PI * (i + std::uniform_real_distribution<double>(0, 0.6)(random)) / corners;
      double radius = std::uniform_int_distribution<int>(9, 30)(random);
      // Halving, rounding and doubling keeps coordinates even: a radius of at most 30 puts them
      // between 2 (16 − 15, doubled) and 62 (16 + 15, doubled), inside the 64 × 64 frame.
      points.push_back({static_cast<float>(2 * std::lround(16 + radius * std::cos(angle) / 2)),
                        static_cast<float>(2 * std::lround(16 + radius * std::sin(angle) / 2))});
    }
    std::vector<OPointBase<float>> drawn;
    for (std::size_t i = 0; i < points.size(); ++i) {
      drawn.push_back(points[i]);
      // Each corner is, at random, drawn twice, followed by the midpoint to the next corner
      // (whole, since both are even), or left alone in the other two outcomes.
      switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0:
          drawn.push_back(points[i]);
          break;
        case 1: {
          const auto& after = points[(i + 1) % points.size()];
          drawn.push_back({(points[i].x + after.x) / 2, (points[i].y + after.y) / 2});
          break;
        }
        default:
          break;
      }
    }
    for (bool reversed : {false, true}) {
      auto corners = reversed ? std::vector<OPointBase<float>>(drawn.rbegin(), drawn.rend()) : drawn;
      auto frame = grayFrame(64, 64, 0);
      ASSERT_TRUE(frame->fillPolygon(kInk, corners)) << "lasso " << lasso;
      int wrong = 0;
      for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
          // Only pixels at least 1.5 from the outline are judged, and mismatches are counted so
          // one report per lasso gives the total.
          if (distanceToEdges(corners, x, y) >= 1.5 &&
              (*frame->pixel(x, y) == 0xFF) != insidePolygon(corners, x, y)) {
            ++wrong;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << "lasso " << lasso << (reversed ? " (reversed)" : "") << " of "
                          << corners.size() << " corners";
    }
  }
}

TEST(FrameCpu, DrawBezierIsAThickLine) {
  using Points = std::vector<OPointBase<float>>;
  struct Case {
    const char* name;
    Points points;
    float thickness;
    bool result;
    Picture want;
  } cases[] = {
      {"across", {{0, 5}, {10, 5}}, 2, true,
       {"............", "............", "............", "............", "###########.",
        "###########.", "###########.", "............", "............", "............",
        "............", "............"}},
      {"three points", {{0, 5}, {10, 5}, {10, 8}}, 2, false, Picture(12, "............")},
      {"one point", {{0, 5}}, 2, false, Picture(12, "............")},
      {"both points equal", {{4, 4}, {4, 4}}, 3, true, Picture(12, "............")},
      {"NaN thickness", {{0, 5}, {10, 5}}, kNaN, false, Picture(12, "............")},
  };
  // A two-point Bézier is a straight line: from (0, 5) to (10, 5) at thickness 2 it covers rows 4
  // to 6 and columns 0 to 10. Three points, one point and NaN thickness are refused; two equal
  // points succeed but draw nothing.
  for (const auto& c : cases) {
    auto frame = grayFrame(12, 12, 0);
    EXPECT_EQ(frame->drawBezier(c.thickness, c.points.data(), static_cast<int>(c.points.size()),
                                kInk),
              c.result)
        << c.name;
    EXPECT_EQ(picture(*frame), c.want) << c.name;
  }
}

TEST(FrameCpu, DrawPolygonCopiesTheDisplacedTexture) {
  // Texture values 1..16; pixel (x, y) of the square takes texture pixel
  // (x, y) + offset, and positions past the texture become 0.
  const int u = 0xEE;  // untouched
  struct Case {
    const char* name;
    OPointBase<int> offset;
    std::vector<int> want;
  } cases[] = {
      {"up and right", {2, 1}, {7, 8, 0, u, 11, 12, 0, u, 15, 16, 0, u, u, u, u, u}},
      {"down and left", {-1, -1}, {0, 0, 0, u, 0, 1, 2, u, 0, 5, 6, u, u, u, u, u}},
      {"all past the texture", {10, 0}, {0, 0, 0, u, 0, 0, 0, u, 0, 0, 0, u, u, u, u, u}},
  };
  // Worked case, up and right: square pixel (0, 0) takes texture (2, 1), value 1 × 4 + 2 + 1 = 7,
  // and pixel (2, 0) would take (4, 1), past the texture, so 0. The square covers (0, 0) to (2,
  // 2), three by three; the remaining row and column keep 0xEE.
  for (const auto& c : cases) {
    auto frame = grayFrame(4, 4, u);
    EXPECT_TRUE(frame->drawPolygon(grayFrame(4, 4), {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, c.offset))
        << c.name;
    EXPECT_EQ(grayRows(*frame), c.want) << c.name;
  }

  auto frame = grayFrame(4, 4, u);
  LogCapture log;
  // A null texture and a four-byte texture for this one-byte frame are both refused, one log line
  // each.
  EXPECT_FALSE(frame->drawPolygon(nullptr, {{0, 0}, {2, 0}, {0, 2}}, {0, 0}));
  EXPECT_FALSE(frame->drawPolygon(bgraFrame(4, 4, {}), {{0, 0}, {2, 0}, {0, 2}}, {0, 0}));
  EXPECT_EQ(log.lines().size(), 2u);
  // Fewer than three points draw nothing and still succeed.
  EXPECT_TRUE(frame->drawPolygon(grayFrame(4, 4), {{0, 0}, {2, 0}}, {0, 0}));
  EXPECT_EQ(frame->pixel(3, 3)[0], 0xEE);
}

}  // namespace
