#pragma once
// Small frames for the finder's tests: a background colour with filled
// rectangles on it, in frame coordinates.

#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/frame_cpu.h"
#include "frame/geometry.h"

// Bytes B, G, R, A.
constexpr uint32_t kLight = 0xFFE0E0E0u;
constexpr uint32_t kDark = 0xFF202020u;

inline void putPixel(OFrameCpu& frame, int x, int y, uint32_t bgra) {
  std::memcpy(frame.pixel(x, y), &bgra, 4);
}

inline void fillRect(OFrameCpu& frame, const ORect& r, uint32_t bgra) {
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      putPixel(frame, x, y, bgra);
    }
  }
}

inline std::shared_ptr<OFrameCpu> makeFrame(int width, int height, uint32_t background) {
  auto frame = std::make_shared<OFrameCpu>(width, height);
  fillRect(*frame, {0, 0, width, height}, background);
  return frame;
}
