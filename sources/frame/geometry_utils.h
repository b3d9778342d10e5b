#pragma once
// Polygon operations on drawing coordinates. A triangulation is a list of
// corner indices, three per triangle.

#include <vector>

#include "frame/geometry.h"

class OGeometryUtils {
 public:
  // Appends a triangulation of the simple polygon `points[0..count)` to
  // indices, whichever way it turns; false (indices untouched) when none is
  // found. Ears are cut only where no other corner lies inside them, so
  // concave shapes, such as a lasso drawn by hand, are covered exactly.
  // Repeated corners and corners in a straight line are cut as triangles
  // without area, so a polygon of n corners always gives n - 2 triangles.
  static bool triangulate(const OPointBase<float>* points, int count, std::vector<int>& indices);

 private:
  // Cuts ears that turn the way `orientation` names (true: clockwise in
  // x-right, y-up axes) until two corners remain, and corners that do not
  // turn; false once every corner left in a row is no ear.
  static bool _earClip(const OPointBase<float>* points, int count, std::vector<int>& out,
                       bool orientation);
};
