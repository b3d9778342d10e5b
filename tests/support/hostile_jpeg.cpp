/*
 * Builds JPEG byte streams out of marker segments. putSegment writes 0xFF, the marker, a
 * big-endian length that counts its own two bytes, and then the data. picture() lays out SOI, an
 * optional comment, the frame header, the tables and first scan header, zero entropy bytes, the
 * headers of any further scans, and EOI. hiddenFrame uses the same pieces but puts a stuffed zero
 * with a false length in front of the frame header.
 */
#include "support/hostile_jpeg.h"

namespace HostileJpeg {

namespace {

void putBig16(Bytes& out, unsigned value) {
  out.insert(out.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// Frame markers from 0xC8 up are taken as arithmetic-coded, so no Huffman tables are written for
// them.
bool isArithmetic(uint8_t frame) { return frame >= 0xC8; }
bool isProgressive(uint8_t frame) { return frame == kProgressive || frame == kArithmeticProgressive; }

// The tables, then the first scan's header for the frame.
void putTablesAndScan(Bytes& out, uint8_t frame, int components) {
  // DQT payload: a leading 0 (8-bit precision, table 0) followed by 64 entries of 1.
  Bytes quantisation = {0};
  quantisation.insert(quantisation.end(), 64, 1);
  putSegment(out, 0xDB, quantisation);
  if (!isArithmetic(frame)) {
    for (uint8_t tableClass : {0x00, 0x10}) {
      // DHT payload: class (0x00 DC, 0x10 AC) with table 0, sixteen code counts where only length
      // 1 has one code, then the single symbol 0.
      Bytes huffman = {tableClass, 1};
      huffman.insert(huffman.end(), 15, 0);
      huffman.push_back(0);
      putSegment(out, 0xC4, huffman);
    }
  }
  Bytes scan = {static_cast<uint8_t>(components)};
  for (int i = 0; i < components; ++i) {
    scan.insert(scan.end(), {static_cast<uint8_t>(i + 1), 0});
  }
  // Spectral start 0, end 63 for a sequential scan or 0 for a progressive DC-only first scan, then
  // approximation 0.
  scan.insert(scan.end(), {0, static_cast<uint8_t>(isProgressive(frame) ? 0 : 63), 0});
  putSegment(out, 0xDA, scan);
}

}  // namespace

void putSegment(Bytes& out, uint8_t marker, const Bytes& data) {
  out.insert(out.end(), {0xFF, marker});
  // The length includes its own two bytes: a 64-byte payload gets 66.
  putBig16(out, static_cast<unsigned>(data.size() + 2));
  out.insert(out.end(), data.begin(), data.end());
}

Bytes frameSegment(uint8_t frame, unsigned width, unsigned height, int components) {
  Bytes header = {8};
  putBig16(header, height);
  putBig16(header, width);
  header.push_back(static_cast<uint8_t>(components));
  for (int i = 0; i < components; ++i) {
    // Component id i+1, sampling 0x11 (1x1, which gives 4:4:4), quantisation table 0.
    header.insert(header.end(), {static_cast<uint8_t>(i + 1), 0x11, 0});
  }
  Bytes out;
  putSegment(out, frame, header);
  return out;
}

Bytes picture(const Picture& p) {
  Bytes out = {0xFF, 0xD8};
  if (p.tag != 0) {
    Bytes comment;
    // The 32-bit tag is written as two big-endian 16-bit halves, high half first.
    putBig16(comment, p.tag >> 16);
    putBig16(comment, p.tag & 0xFFFF);
    putSegment(out, 0xFE, comment);
  }
  Bytes frame = frameSegment(p.frame, p.width, p.height, p.components);
  out.insert(out.end(), frame.begin(), frame.end());
  putTablesAndScan(out, p.frame, p.components);
  out.insert(out.end(), p.entropy, 0);
  bool progressive = isProgressive(p.frame);
  for (unsigned i = 0; i < p.furtherScans; ++i) {
    // One component (id 1, tables 0); a progressive frame scans AC 1..63, and a sequential one
    // rescans 0..63.
    Bytes scan = {1, 1, 0};
    scan.insert(scan.end(), {static_cast<uint8_t>(progressive ? 1 : 0), 63, 0});
    putSegment(out, 0xDA, scan);
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Bytes hiddenFrame(unsigned largeSide, unsigned smallSide) {
  Bytes large = frameSegment(kBaseline, largeSide, largeSide, 3);
  Bytes small = frameSegment(kBaseline, smallSide, smallSide, 3);
  // The stuffed zero's "length" reaches from its own length bytes past the
  // large frame header and the APP1 marker and length, to the small one.
  Bytes out = {0xFF, 0xD8, 0xFF, 0x00};
  // For 3 components the large frame segment is 19 bytes (2 marker, 2 length, 15 data), so the
  // false length is 2 + 19 + 4 = 25, which ends exactly where the small frame segment inside APP1
  // begins.
  putBig16(out, static_cast<unsigned>(2 + large.size() + 4));
  out.insert(out.end(), large.begin(), large.end());
  putSegment(out, 0xE1, small);
  putTablesAndScan(out, kBaseline, 3);
  // 512 zero bytes of entropy-coded data for the large frame's scan.
  out.insert(out.end(), 512, 0);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace HostileJpeg
