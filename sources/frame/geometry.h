#pragma once
// Points and rectangles of pixels and drawing coordinates. Right and bottom
// are exclusive where a size is measured and inclusive for the point test, so
// a frame's rectangle {0, 0, width, height} also accepts its far corner.

#include <cmath>
#include <limits>

template <typename T>
struct OPointBase {
  T x{};
  T y{};

  bool operator==(const OPointBase&) const = default;
};

template <typename T>
struct ORectBase {
  T left{};
  T top{};
  T right{};
  T bottom{};

  bool operator==(const ORectBase&) const = default;

  T getLeft() const { return left; }
  T getTop() const { return top; }
  T getRight() const { return right; }
  T getBottom() const { return bottom; }
  T getWidth() const { return right - left; }
  T getHeight() const { return bottom - top; }
  OPointBase<T> getMin() const { return {left, top}; }

  bool isInside(const OPointBase<T>& p) const {
    return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom;
  }

  // Only a zero extent counts: a rectangle with right < left is not empty.
  bool isEmpty() const { return left == right || top == bottom; }

  // Scales each axis about `origin` so that its extent becomes `size`. An
  // axis with no extent has no scale factor and stays as it is; so does an
  // axis whose result would not fit the coordinate type.
  void scale(const OPointBase<int>& size, const OPointBase<int>& origin) {
    _scaleAxis(left, right, size.x, origin.x);
    _scaleAxis(top, bottom, size.y, origin.y);
  }

 private:
  static void _scaleAxis(T& low, T& high, int size, int origin) {
    double extent = static_cast<double>(high) - static_cast<double>(low);
    if (extent == 0) {
      return;
    }
    double factor = size / extent;
    double newLow = low * factor + origin * (1 - factor);
    double newHigh = high * factor + origin * (1 - factor);
    if (!_fits(newLow) || !_fits(newHigh)) {
      return;
    }
    low = static_cast<T>(newLow);
    high = static_cast<T>(newHigh);
  }

  static bool _fits(double value) {
    if (!std::isfinite(value)) {
      return false;
    }
    // Conversion truncates toward zero, so an integer accepts up to one less
    // than the next value past either end.
    double slack = std::numeric_limits<T>::is_integer ? 1 : 0;
    double lowest = static_cast<double>(std::numeric_limits<T>::lowest()) - slack;
    double highest = static_cast<double>(std::numeric_limits<T>::max()) + slack;
    return std::numeric_limits<T>::is_integer ? (value > lowest && value < highest)
                                              : (value >= lowest && value <= highest);
  }
};

using OPoint = OPointBase<int>;
using OPointF = OPointBase<float>;
using ORect = ORectBase<int>;
using ORectF = ORectBase<float>;
