#include "frame/geometry_utils.h"

namespace {

double cross(const OPointBase<float>& a, const OPointBase<float>& b, const OPointBase<float>& p) {
  return (static_cast<double>(b.x) - a.x) * (static_cast<double>(p.y) - a.y) -
         (static_cast<double>(b.y) - a.y) * (static_cast<double>(p.x) - a.x);
}

// Strictly inside: a corner on an edge of the ear (or at one of its own
// corners) does not stop the cut, so a convex polygon is cut as before.
bool strictlyInside(const OPointBase<float>& a, const OPointBase<float>& b,
                    const OPointBase<float>& c, const OPointBase<float>& p) {
  double ab = cross(a, b, p);
  double bc = cross(b, c, p);
  double ca = cross(c, a, p);
  return (ab > 0 && bc > 0 && ca > 0) || (ab < 0 && bc < 0 && ca < 0);
}

// Whether a corner still in the ring, other than the ear's three, lies
// inside the ear prev-cur-next.
bool earHoldsCorner(const OPointBase<float>* points, const std::vector<int>& next, int prev,
                    int cur, int after) {
  for (int node = next[after]; node != prev; node = next[node]) {
    if (strictlyInside(points[prev], points[cur], points[after], points[node])) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool OGeometryUtils::triangulate(const OPointBase<float>* points, int count,
                                 std::vector<int>& indices) {
  if (points == nullptr || count < 3) {
    return false;
  }
  std::vector<int> result;
  if (!_earClip(points, count, result, true)) {
    result.clear();
    if (!_earClip(points, count, result, false)) {
      return false;
    }
  }
  indices.insert(indices.end(), result.begin(), result.end());
  return true;
}

// A corner that turns neither way (a repeated corner, or one on the line
// between its neighbours, drawn so or made so by the cuts before) is cut
// whichever way the polygon turns: it is no ear of either turn, and waiting
// for it to become one would end in a failure. Its triangle has no area; it
// lies on the outline.
bool OGeometryUtils::_earClip(const OPointBase<float>* points, int count, std::vector<int>& out,
                              bool orientation) {
  // A circular singly linked ring of the corners in order.
  std::vector<int> next(count);
  for (int i = 0; i < count; ++i) {
    next[i] = (i + 1) % count;
  }
  int remaining = count;
  int current = count - 1;
  int failures = 0;
  while (remaining > 2) {
    int prev = current;
    int cur = next[prev];
    int after = next[cur];
    double turn = cross(points[prev], points[cur], points[after]);
    if (turn == 0) {
      out.insert(out.end(), {prev, cur, after});
      next[prev] = after;
      --remaining;
      failures = 0;
      continue;
    }
    bool isEar = (turn < 0) == orientation && !earHoldsCorner(points, next, prev, cur, after);
    if (!isEar) {
      current = cur;
      if (++failures >= remaining) {
        return false;
      }
      continue;
    }
    out.insert(out.end(), {prev, cur, after});
    next[prev] = after;
    --remaining;
    current = after;
    failures = 0;
  }
  return true;
}
