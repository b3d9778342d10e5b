// The object around a point: what the capture tools and the recorder pick
// with a click.

#include <gtest/gtest.h>

#include "cv/finder/image_finder.h"
#include "finder_fixture.h"
#include "support/log_capture.h"

namespace {

// True when inner lies within outer on all four edges, equal edges included; used where the test
// bounds the result instead of pinning it down.
bool covers(const ORect& outer, const ORect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// A frame with nothing in it still counts as a success: the call returns true and zeroes the
// output, replacing the seed {1, 2, 3, 4}.
TEST(FindFocus, UniformFrameGivesTheEmptyRectangle) {
  auto frame = makeFrame(80, 60, kLight);
  ORect out{1, 2, 3, 4};
  ASSERT_TRUE(OImageFinder::findFocus(frame, {40, 30}, out));
  EXPECT_EQ(out, (ORect{0, 0, 0, 0}));
}

TEST(FindFocus, SquareAroundTheCentreIsFoundWithItsMargin) {
  struct Case {
    ORect square;
    OPoint center;
    const char* why;
  };
  const Case cases[] = {
      {{20, 30, 30, 40}, {25, 35}, "centre in the middle"},
      {{20, 30, 30, 40}, {20, 30}, "centre on a corner pixel"},
      {{6, 6, 16, 16}, {9, 12}, "six pixels from the frame's edges"},
  };
  for (const Case& c : cases) {
    auto frame = makeFrame(64, 64, kLight);
    fillRect(*frame, c.square, kDark);
    ORect out;
    ASSERT_TRUE(OImageFinder::findFocus(frame, c.center, out)) << c.why;
    // The square widened by two pixels on every side, e.g. {20, 30, 30, 40} gives {18, 28, 32,
    // 42}; in the third case the margin still fits, 4 pixels from the frame's edges.
    ORect expected{c.square.left - 2, c.square.top - 2, c.square.right + 2, c.square.bottom + 2};
    EXPECT_EQ(out, expected) << c.why;
  }
}

// The large square surrounds the centre, yet the result must be the 8x8 small square with its
// margin, 12x12, which the limits of 20 allow and the large square would not.
TEST(FindFocus, LargeRegionIsPassedOverForASmallObjectBeyond) {
  auto frame = makeFrame(400, 300, kLight);
  ORect large{100, 75, 300, 225};  // a border of 700 pixels
  ORect small{320, 140, 328, 148};
  fillRect(*frame, large, kDark);
  fillRect(*frame, small, kDark);
  ORect out;
  ASSERT_TRUE(OImageFinder::findFocus(frame, {200, 150}, out));
  EXPECT_TRUE(covers(out, small)) << out.left << "," << out.top << "," << out.right << ","
                                  << out.bottom;
  EXPECT_LT(out.getWidth(), 20);
  EXPECT_LT(out.getHeight(), 20);
}

TEST(FindFocus, NeighboursMergeOnlyWhileTheUnionStaysSmall) {
  {
    auto frame = makeFrame(100, 80, kLight);
    ORect first{30, 30, 40, 40};
    ORect second{43, 30, 53, 40};  // three pixels to the right
    fillRect(*frame, first, kDark);
    fillRect(*frame, second, kDark);
    ORect out;
    ASSERT_TRUE(OImageFinder::findFocus(frame, {35, 35}, out));
    // The second square comes in as the ring of light pixels around it.
    EXPECT_EQ(out, (ORect{28, 27, 56, 43}));
  }
  {
    auto frame = makeFrame(100, 300, kLight);
    ORect square{30, 140, 40, 150};
    ORect bar{43, 50, 53, 250};  // its union with the square has a border of 420
    fillRect(*frame, square, kDark);
    fillRect(*frame, bar, kDark);
    ORect out;
    ASSERT_TRUE(OImageFinder::findFocus(frame, {35, 145}, out));
    // The result is the square alone with its two-pixel margin, so the bar three pixels away is
    // left out.
    EXPECT_EQ(out, (ORect{28, 138, 42, 152}));
  }
}

// (40, 30) equals the frame's width and height and is accepted, so the inside check includes the
// right and bottom edges; each point past them, or left of zero, fails and logs the check's text.
TEST(FindFocus, CentreMayLieOnTheFarEdgesButNotBeyond) {
  auto frame = makeFrame(40, 30, kLight);
  fillRect(*frame, {10, 10, 20, 20}, kDark);
  ORect out;
  EXPECT_TRUE(OImageFinder::findFocus(frame, {40, 30}, out));
  EXPECT_TRUE(out.left >= 0 && out.top >= 0 && out.right <= 40 && out.bottom <= 30);
  const OPoint outside[] = {{41, 0}, {-1, 0}, {0, 31}};
  for (OPoint center : outside) {
    LogCapture capture;
    EXPECT_FALSE(OImageFinder::findFocus(frame, center, out));
    EXPECT_TRUE(capture.contains("frameRect.isInside(_center)"));
  }
}

TEST(FindFocus, ObjectsTouchingTheEdgeStayInsideTheFrame) {
  // The border walk steps off the frame around them.
  auto frame = makeFrame(50, 40, kLight);
  fillRect(*frame, {0, 0, 8, 6}, kDark);
  fillRect(*frame, {44, 35, 50, 40}, kDark);
  // One centre in each dark corner object and one in the light middle; whichever object is picked,
  // the result must stay within 0..50 by 0..40.
  const OPoint centers[] = {{2, 2}, {47, 38}, {25, 20}};
  for (OPoint center : centers) {
    ORect out;
    ASSERT_TRUE(OImageFinder::findFocus(frame, center, out));
    EXPECT_TRUE(out.left >= 0 && out.top >= 0 && out.right <= 50 && out.bottom <= 40)
        << center.x << "," << center.y;
  }
}

// A null frame and a one-byte gray frame both return false; the log is shared by both calls, so
// the expected text needs to appear only once.
TEST(FindFocus, FramesWithoutFourBytePixelsAreRefused) {
  LogCapture capture;
  ORect out;
  EXPECT_FALSE(OImageFinder::findFocus(nullptr, {0, 0}, out));
  auto gray = std::make_shared<OFrameCpu>(10, 10, 0, OFrame::TypeCpu, OFrame::FormatGray8);
  EXPECT_FALSE(OImageFinder::findFocus(gray, {5, 5}, out));
  EXPECT_TRUE(capture.contains("4-byte pixels"));
}

}  // namespace
