// The rectangle in which two frames differ: what the motion capture tool
// crops.

#include <gtest/gtest.h>

#include <vector>

#include "cv/finder/image_finder.h"
#include "finder_fixture.h"
#include "support/log_capture.h"

namespace {

// Each case paints its pixels into b only, so a stays plain light and every difference comes from
// the listed points; rect is seeded with {3, 4, 50, 60} to show which seed edges the result keeps.
TEST(DiffRect, SpansTheDifferingPixels) {
  struct Case {
    std::vector<OPoint> changed;
    uint32_t colour;
    ORect expected;
    const char* why;
  };
  // Traced for the "further left" case: (9, 9) comes first in scan order and gives {9, 9, 10, 10};
  // (2, 12) then lowers left to 2 and sets bottom to 12, while right stays 10.
  const Case cases[] = {
      {{}, kDark, {3, 4, 3, 4}, "identical frames: collapsed to the top-left corner"},
      {{{5, 7}}, kDark, {5, 7, 6, 8}, "one pixel"},
      {{{5, 7}, {9, 9}}, kDark, {5, 7, 9, 9}, "later pixels move the edges to their own x, y"},
      {{{9, 9}, {2, 12}}, kDark, {2, 9, 10, 12}, "a later pixel further left"},
      {{{5, 7}}, kLight - 0x141414, {3, 4, 3, 4}, "a difference of 20 counts as the same"},
      {{{5, 7}}, kLight - 0x15, {5, 7, 6, 8}, "21 in blue alone is different"},
      {{{5, 7}}, kLight - 0x15000000, {3, 4, 3, 4}, "alpha is not compared"},
  };
  for (const Case& c : cases) {
    auto a = makeFrame(16, 16, kLight);
    auto b = makeFrame(16, 16, kLight);
    for (OPoint p : c.changed) {
      putPixel(*b, p.x, p.y, c.colour);
    }
    // When nothing differs, every expected value keeps the seed's left and top; the seed's right
    // and bottom, 50 and 60, never survive in any case.
    ORect rect{3, 4, 50, 60};
    OImageFinder::getDiffRect(a, b, rect);
    EXPECT_EQ(rect, c.expected) << c.why;
  }
}

// a is 20x10 and b is 12x16, so only their 12x10 overlap is compared; (11, 9) is the last pixel of
// that overlap and gives {11, 9, 12, 10}.
TEST(DiffRect, ComparesTheAreaBothFramesCover) {
  auto a = makeFrame(20, 10, kLight);
  auto b = makeFrame(12, 16, kLight);
  putPixel(*a, 15, 2, kDark);  // beyond b's width
  putPixel(*b, 2, 13, kDark);  // beyond a's height
  putPixel(*b, 11, 9, kDark);
  ORect rect;
  OImageFinder::getDiffRect(a, b, rect);
  EXPECT_EQ(rect, (ORect{11, 9, 12, 10}));
}

TEST(DiffRect, MissingFramesAndOtherPixelSizesLeaveTheEmptyRectangle) {
  auto a = makeFrame(8, 8, kLight);
  auto gray = std::make_shared<OFrameCpu>(8, 8, 0, OFrame::TypeCpu, OFrame::FormatGray8);
  std::memset(gray->pixel(0, 0), 0, gray->byteSize());
  const std::pair<std::shared_ptr<OFrame>, std::shared_ptr<OFrame>> pairs[] = {
      {a, nullptr}, {nullptr, a}, {a, gray}, {gray, a}};
  for (const auto& [first, second] : pairs) {
    // A fresh capture on each pass makes the expected single log line belong to that one call.
    LogCapture capture;
    ORect rect{1, 2, 5, 6};
    OImageFinder::getDiffRect(first, second, rect);
    EXPECT_EQ(rect, (ORect{1, 2, 1, 2}));
    EXPECT_EQ(capture.lines().size(), 1u);
  }
}

}  // namespace
