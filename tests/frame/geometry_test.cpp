/*
 * Checks the integer and float rectangle types against fixed tables: point containment with
 * inclusive edges, emptiness only when one axis has zero extent, signed sizes of reversed
 * rectangles, and scaling about an origin. The scaling cases cover truncation toward zero, an axis
 * without extent and a result beyond int. Each table row streams its coordinates on failure, so
 * the failing case can be found.
 */
#include <gtest/gtest.h>

#include <climits>

#include "frame/geometry.h"

namespace {

TEST(Geometry, PointTestIncludesAllFourEdges) {
  ORect rect{10, 20, 30, 40};
  struct Case {
    OPoint point;
    bool inside;
  } cases[] = {
      {{30, 40}, true},  {{10, 20}, true},  {{31, 40}, false}, {{30, 41}, false},
      {{9, 20}, false},  {{10, 19}, false}, {{20, 30}, true},
  };
  // The rectangle spans 10..30 by 20..40, and both (10,20) and (30,40) are expected inside, so
  // right and bottom count as inclusive; one step past any edge is outside.
  for (const auto& c : cases) {
    EXPECT_EQ(rect.isInside(c.point), c.inside) << c.point.x << "," << c.point.y;
  }
}

TEST(Geometry, OnlyAZeroExtentIsEmpty) {
  struct Case {
    ORect rect;
    bool empty;
  } cases[] = {
      {{5, 5, 5, 9}, true},
      {{0, 3, 7, 3}, true},
      {{0, 0, 1, 1}, false},
      {{10, 0, 5, 4}, false},  // right < left still has an extent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rect.isEmpty(), c.empty) << c.rect.left << " " << c.rect.right;
  }
}

TEST(Geometry, SizesAndMinimumOfAReversedRectangleAreSigned) {
  // Both axes are reversed, so the width is 4 - 10 = -6 and the height 2 - 8 = -6. getMin is
  // expected to give left/top as stored, not the smaller coordinates.
  ORect rect{10, 8, 4, 2};
  EXPECT_EQ(rect.getWidth(), -6);
  EXPECT_EQ(rect.getHeight(), -6);
  EXPECT_EQ(rect.getMin(), (OPoint{10, 8}));
}

TEST(Geometry, ScaleAboutAnOrigin) {
  struct Case {
    ORect rect;
    OPoint size;
    OPoint origin;
    ORect expected;
  } cases[] = {
      {{0, 0, 100, 60}, {50, 30}, {50, 30}, {25, 15, 75, 45}},
      {{0, 0, 100, 60}, {200, 120}, {0, 0}, {0, 0, 200, 120}},
      {{10, 10, 20, 20}, {10, 10}, {0, 0}, {10, 10, 20, 20}},
      {{0, 0, 30, 30}, {10, 10}, {0, 0}, {0, 0, 10, 10}},
      // Truncation toward zero: -7 / 3 = -2.33 gives -2, not -3, and
      // 8 / 3 = 2.67 gives 2.
      {{-7, 0, 8, 3}, {5, 1}, {0, 0}, {-2, 0, 2, 1}},
      // An axis with no extent keeps its edges; the other one still scales.
      {{5, 0, 5, 10}, {4, 20}, {0, 0}, {5, 0, 5, 20}},
      // A result beyond int keeps the axis as it was.
      {{0, 0, 1, 1}, {INT_MAX, 2}, {INT_MIN, 0}, {0, 0, 1, 2}},
  };
  // Each case is copied because scale changes the rectangle in place. The rows fit edge' = origin
  // + (edge - origin) * size / extent: 0..100 scaled to 50 about 50 gives 50 - 25 = 25 and 50 + 25
  // = 75.
  for (auto c : cases) {
    c.rect.scale(c.size, c.origin);
    EXPECT_EQ(c.rect, c.expected) << c.rect.left << "," << c.rect.top << "," << c.rect.right
                                  << "," << c.rect.bottom;
  }
}

TEST(Geometry, FloatRectangleScalesWithoutTruncation) {
  // With the same rule, 0 maps to 1 + (0 - 1) * 0.5 = 0.5 and 10 maps to 1 + 9 * 0.5 = 5.5, halves
  // that the integer type would truncate.
  ORectF rect{0, 0, 10, 10};
  rect.scale({5, 5}, {1, 1});
  EXPECT_FLOAT_EQ(rect.left, 0.5f);
  EXPECT_FLOAT_EQ(rect.right, 5.5f);
}

}  // namespace
