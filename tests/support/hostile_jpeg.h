#pragma once
// Small JPEG files written byte by byte, for the tests of pictures that try
// to cost more than they look: each is grey-level zero, with quantisation
// and Huffman tables that hold one value each (the DC difference 0 and the
// end of block, a one-bit code each), so that a few bytes of entropy-coded
// data (or none: the decoder then reads zeros) stand for a whole frame.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HostileJpeg {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBaseline = 0xC0;
constexpr uint8_t kProgressive = 0xC2;
constexpr uint8_t kArithmetic = 0xC9;
constexpr uint8_t kArithmeticProgressive = 0xCA;

// A marker segment: the marker, its length and `data`.
void putSegment(Bytes& out, uint8_t marker, const Bytes& data);
// The frame header's segment of `components` 4:4:4 components.
Bytes frameSegment(uint8_t frame, unsigned width, unsigned height, int components);

struct Picture {
  uint8_t frame = kBaseline;
  unsigned width = 16;
  unsigned height = 16;
  int components = 1;
  // Zero bytes of entropy-coded data after the first scan's header.
  std::size_t entropy = 0;
  // Scans after the first, each a header without data: AC scans of the
  // first component for a progressive frame, further sequential scans
  // otherwise.
  unsigned furtherScans = 0;
  // A comment that makes otherwise equal pictures differ.
  uint32_t tag = 0;
};

Bytes picture(const Picture& p);

// The start of a picture whose frame header hides from a reader that takes
// the stuffed zero 0xFF 0x00 for a marker with a length: that reader skips
// the large frame header that follows, and lands on a small one that an
// APP1 segment holds, which the decoder skips. Then the tables and a scan
// of the large frame.
Bytes hiddenFrame(unsigned largeSide, unsigned smallSide);

}  // namespace HostileJpeg
