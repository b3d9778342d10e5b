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
  static bool triangulate(const OPointBase<float>* points, int count, std::vector<int>& indices);

 private:
  // Cuts ears that turn the way `orientation` names (true: the turn test
  // below holds) until two corners remain; false after `count` corners in a
  // row are no ear.
  static bool _earClip(const OPointBase<float>* points, int count, std::vector<int>& out,
                       bool orientation);
};
