#include "frame/geometry_utils.h"

namespace {

// The turn at `cur` between its neighbours, with a small slack so that
// corners in a straight line count as turning the first way. The products
// are taken in float, as the coordinates are.
bool turnTest(const OPointBase<float>& prev, const OPointBase<float>& cur,
              const OPointBase<float>& next) {
  float lhs = (cur.y - prev.y) * (next.x - prev.x);
  float rhs = (next.y - prev.y) * (cur.x - prev.x);
  return lhs >= rhs - 1e-6;
}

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
  while (true) {
    int prev = current;
    int cur = next[prev];
    int after = next[cur];
    bool isEar = turnTest(points[prev], points[cur], points[after]) == orientation &&
                 !earHoldsCorner(points, next, prev, cur, after);
    if (!isEar) {
      current = cur;
      if (++failures >= count) {
        return false;
      }
      continue;
    }
    out.insert(out.end(), {prev, cur, after});
    next[prev] = after;
    if (--remaining == 2) {
      return true;
    }
    current = after;
    failures = 0;
  }
}
