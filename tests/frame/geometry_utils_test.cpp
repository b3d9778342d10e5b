/*
 * Tests polygon triangulation by checking, on the host, that the returned index triples cover each
 * polygon exactly. The check compares signed areas computed in double, so it holds whichever way
 * the polygon winds. Regular polygons, concave shapes and corners that do not turn are each tried
 * in both vertex orders. One test pins the exact cut order of a square and that triangles are
 * appended after existing indices. Another shows that refused input leaves the output vector as it
 * was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frame/geometry_utils.h"

namespace {

using Points = std::vector<OPointBase<float>>;

double signedArea(const OPointBase<float>& a, const OPointBase<float>& b,
                  const OPointBase<float>& c) {
  // Half the cross product of b - a and c - a. Its sign gives the triangle's turning direction,
  // and it is zero for points on one line. The coordinates are widened to double before
  // multiplying so that float products lose no precision.
  return ((static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
          (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y)) /
         2;
}

double signedArea(const Points& points) {
  double area = 0;
  // Shoelace sum over each edge j -> i, where j starts at the last point so the closing edge is
  // included. The vector must not be empty, because size() - 1 would wrap.
  for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    area += (static_cast<double>(points[j].x) * points[i].y -
             static_cast<double>(points[i].x) * points[j].y) /
            2;
  }
  return area;
}

Points regular(int count, bool reversed) {
  Points points;
  for (int i = 0; i < count; ++i) {
    // When reversed, index i takes the angle of count - i. Point 0 lands at 2*pi, the same place
    // as angle 0, and the rest follow in the opposite direction.
    double angle = 2 * M_PI * (reversed ? count - i : i) / count;
    points.push_back({static_cast<float>(10 * std::cos(angle)),
                      static_cast<float>(10 * std::sin(angle))});
  }
  return points;
}

Points reversedOf(Points points) { return Points(points.rbegin(), points.rend()); }

// A triangulation covers the polygon exactly when every triangle turns the
// polygon's way and their areas add up to the polygon's: a triangle outside
// the polygon, or two that overlap, would break one or the other.
void expectExactCover(const Points& points, const std::vector<int>& indices, const char* name) {
  // n points must give n - 2 triangles of 3 indices each; a square gives 6 indices.
  ASSERT_EQ(indices.size(), 3 * (points.size() - 2)) << name;
  double polygon = signedArea(points);
  double sum = 0;
  for (std::size_t i = 0; i < indices.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_GE(indices[i + k], 0) << name;
      ASSERT_LT(indices[i + k], static_cast<int>(points.size())) << name;
    }
    double area = signedArea(points[indices[i]], points[indices[i + 1]], points[indices[i + 2]]);
    // The small negative tolerance lets triangles without area pass, since their computed area can
    // be a rounding step below zero. The product with the polygon's area is negative only for a
    // triangle that turns the other way.
    EXPECT_GE(area * polygon, -1e-9) << name << ": triangle " << i / 3 << " turns the other way";
    sum += area;
  }
  // The tolerance is relative to the polygon's area. For the radius-10 polygons, with areas up to
  // about 314, the sum may be off by about 0.0003.
  EXPECT_NEAR(sum, polygon, 1e-6 * std::fabs(polygon)) << name;
}

TEST(GeometryUtils, ConvexPolygonsGiveNMinusTwoTrianglesEitherWay) {
  for (int count = 3; count <= 12; ++count) {
    for (bool reversed : {false, true}) {
      Points points = regular(count, reversed);
      std::vector<int> indices;
      // count is both the number of points built and the number passed, so the index bound is
      // checked against the same size.
      ASSERT_TRUE(OGeometryUtils::triangulate(points.data(), count, indices)) << count;
      expectExactCover(points, indices, reversed ? "reversed" : "forward");
    }
  }
}

TEST(GeometryUtils, SquareIsCutAtItsLastCornerFirst) {
  Points square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<int> indices = {7};  // appended after what is there
  ASSERT_TRUE(OGeometryUtils::triangulate(square.data(), 4, indices));
  // The 7 already present stays first. The triangles are (3, 0, 1) and then (1, 2, 3), so the
  // first ear is cut at corner 3, and what remains is the last triangle.
  EXPECT_EQ(indices, (std::vector<int>{7, 3, 0, 1, 1, 2, 3}));
}

TEST(GeometryUtils, ConcaveShapesAreCoveredExactly) {
  Points arrow = {{0, 4}, {6, 4}, {6, 0}, {12, 6}, {6, 12}, {6, 8}, {0, 8}};
  Points u = {{0, 0}, {9, 0}, {9, 9}, {6, 9}, {6, 3}, {3, 3}, {3, 9}, {0, 9}};
  // A comb: many reflex corners in a row, the case where cutting every
  // convex turn without looking inside the ear cuts across the teeth.
  Points comb = {{0, 0}, {20, 0}, {20, 10}};
  // Going right to left, each step cuts a slot into the top edge: down from y 10 to 2 at left + 3,
  // across to left + 1, and back up. This gives slots 2 wide and 8 deep at x = 17, 13, 9, 5 and 1.
  for (int tooth = 4; tooth >= 0; --tooth) {
    float left = tooth * 4.0f;
    comb.push_back({left + 3, 10});
    comb.push_back({left + 3, 2});
    comb.push_back({left + 1, 2});
    comb.push_back({left + 1, 10});
  }
  comb.push_back({0, 10});
  Points star;
  for (int i = 0; i < 60; ++i) {
    double angle = 2 * M_PI * i / 60;
    // Even indices lie at radius 30 and odd ones between 3 and 13 (8 plus or minus 5). The result
    // is 30 spikes with inner corners at uneven depths, which makes many reflex corners.
    double radius = i % 2 == 0 ? 30 : 8 + 5 * std::sin(i);
    star.push_back({static_cast<float>(radius * std::cos(angle)),
                    static_cast<float>(radius * std::sin(angle))});
  }
  struct Case {
    const char* name;
    Points points;
  } cases[] = {{"arrow", arrow}, {"U", u}, {"comb", comb}, {"star", star}};
  for (const auto& c : cases) {
    // Every shape is also tried with its points in reverse order, so both windings must be
    // covered.
    for (const Points& points : {c.points, reversedOf(c.points)}) {
      std::vector<int> indices;
      ASSERT_TRUE(OGeometryUtils::triangulate(points.data(), static_cast<int>(points.size()),
                                              indices))
          << c.name;
      expectExactCover(points, indices, c.name);
    }
  }
}

// Corners that do not turn (repeated, or on the line between their
// neighbours, also those that the cuts leave so) are cut as triangles
// without area; the rest still covers the polygon exactly, whichever way it
// turns.
TEST(GeometryUtils, CornersThatDoNotTurnAreCutWithoutArea) {
  struct Case {
    const char* name;
    Points points;
  } cases[] = {
      {"L", {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}},
      {"repeated corner", {{0, 0}, {20, 0}, {20, 10}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}},
      {"closed by its first corner", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
      {"corner on an edge", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"spike back along an edge", {{0, 0}, {10, 0}, {14, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"all in a line", {{0, 0}, {5, 5}, {10, 10}, {2, 2}}},
      {"one point four times", {{3, 3}, {3, 3}, {3, 3}, {3, 3}}},
  };
  for (const auto& c : cases) {
    for (bool reversed : {false, true}) {
      Points points = reversed ? reversedOf(c.points) : c.points;
      std::string name = std::string(c.name) + (reversed ? ", reversed" : "");
      std::vector<int> indices;
      ASSERT_TRUE(OGeometryUtils::triangulate(points.data(), static_cast<int>(points.size()), indices))
          << name;
      expectExactCover(points, indices, name.c_str());
    }
  }
}

TEST(GeometryUtils, TooFewPointsAreNoPolygon) {
  Points two = {{0, 0}, {1, 1}};
  // The 5 is a sentinel: the final check shows that neither refused call (two points, or a null
  // point array) appended anything.
  std::vector<int> indices = {5};
  EXPECT_FALSE(OGeometryUtils::triangulate(two.data(), 2, indices));
  EXPECT_FALSE(OGeometryUtils::triangulate(nullptr, 3, indices));
  EXPECT_EQ(indices, (std::vector<int>{5}));
}

}  // namespace
