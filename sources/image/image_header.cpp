#include "image/image_header.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

// Each reader asks only what any reader of its format needs, and keeps its
// bounds generous: a sound picture is never refused for a bound, since a
// bound counts what the format's best compression could do, not what
// encoders do.

namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

uint64_t times(uint64_t a, uint64_t b) {
  return b != 0 && a > kSaturated / b ? kSaturated : a * b;
}

uint64_t plus(uint64_t a, uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }

uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

unsigned le16(const uint8_t* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
uint32_t le24(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(p[2]) << 16; }
uint32_t le32(const uint8_t* p) { return le24(p) | static_cast<uint32_t>(p[3]) << 24; }
unsigned be16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The picture's bytes with its size asked once.
struct Bytes {
  OImageBytes& source;
  uint64_t size;

  // Whether all `count` bytes from `at` are there.
  bool get(uint64_t at, void* to, std::size_t count) {
    return at <= size && count <= size - at && source.read(at, to, count) == count;
  }
  uint64_t after(uint64_t at) const { return at < size ? size - at : 0; }
};

OImageClaim fault(const char* format, const char* why) {
  OImageClaim claim;
  claim.format = format;
  claim.fault = why;
  return claim;
}

OImageClaim sized(const char* format, uint32_t width, uint32_t height) {
  OImageClaim claim;
  claim.format = format;
  claim.width = width;
  claim.height = height;
  return claim;
}

// --- TGA ------------------------------------------------------------------

// FreeImage's TGA loader trusts its header: an ID or colour map longer than
// the file, a colour map beyond the 256 entries it keeps, or a type it does
// not know make it allocate a negative size or write past its palette.
OImageClaim readTga(Bytes& bytes) {
  constexpr const char* kTga = "TGA";
  uint8_t h[18];
  if (!bytes.get(0, h, sizeof h)) {
    return fault(kTga, "it is shorter than a TGA header");
  }
  unsigned idLength = h[0];
  unsigned mapType = h[1];
  unsigned imageType = h[2];
  unsigned mapFirst = le16(h + 3);
  unsigned mapLength = le16(h + 5);
  unsigned mapEntryBits = h[7];
  unsigned width = le16(h + 12);
  unsigned height = le16(h + 14);
  unsigned depth = h[16];

  bool mapped = imageType == 1 || imageType == 9;
  bool trueColour = imageType == 2 || imageType == 10;
  bool grey = imageType == 3 || imageType == 11;
  bool runLength = imageType >= 9;
  if (!mapped && !trueColour && !grey) {
    return fault(kTga, "its image type is none that is read");
  }
  if (mapType > 1) {
    return fault(kTga, "its colour-map type is unknown");
  }
  if (mapped && mapType != 1) {
    return fault(kTga, "its colour-mapped image has no colour map");
  }
  uint64_t mapBytes = 0;
  // A true-colour or grey image may name a colour map with no entries,
  // whose entry size then means nothing.
  if (mapType == 1 && (mapped || mapLength != 0)) {
    if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32) {
      return fault(kTga, "its colour-map entries have an unknown size");
    }
    if (mapLength == 0 || (mapped && mapFirst + mapLength > 256)) {
      return fault(kTga, "its colour map does not fit 256 entries");
    }
    mapBytes = static_cast<uint64_t>(mapLength) * ((mapEntryBits + 7) / 8);
  }
  if ((mapped && depth != 8) || (grey && depth != 8) ||
      (trueColour && depth != 15 && depth != 16 && depth != 24 && depth != 32)) {
    return fault(kTga, "its pixel depth does not go with its image type");
  }
  if (width == 0 || height == 0) {
    return fault(kTga, "it holds no pixels");
  }
  uint64_t pixelsAt = sizeof h + idLength + mapBytes;
  if (pixelsAt > bytes.size) {
    return fault(kTga, "its ID or colour map runs past its end");
  }
  OImageClaim claim = sized(kTga, width, height);
  uint64_t pixelBytes = (depth + 7) / 8;
  // A run-length packet (one count byte and one pixel) stands for at most
  // 128 pixels.
  claim.leastBytes = runLength ? ceilDiv(claim.pixels(), 128) * (1 + pixelBytes)
                               : claim.pixels() * pixelBytes;
  claim.presentBytes = bytes.after(pixelsAt);
  claim.decoderBytes = claim.pixels() * pixelBytes;
  return claim;
}

// --- PNG ------------------------------------------------------------------

// Deflate writes at best a match of 258 bytes in two bits (a one-bit
// length code and a one-bit distance code): 1032 bytes a byte.
constexpr uint64_t kDeflateMostRatio = 1032;

// FreeImage's bitmap for each colour type: grey and palette stay one byte
// (two at 16 bits), grey with alpha becomes RGBA.
uint64_t pngBitmapBytesPerPixel(unsigned colourType, unsigned bitDepth) {
  uint64_t sample = bitDepth == 16 ? 2 : 1;
  switch (colourType) {
    case 2:
      return 3 * sample;
    case 4:
    case 6:
      return 4 * sample;
    default:
      return sample;
  }
}

// Samples a pixel for each colour type, or 0 for a depth the type forbids.
unsigned pngChannels(unsigned colourType, unsigned bitDepth) {
  bool wide = bitDepth == 8 || bitDepth == 16;
  bool any = wide || bitDepth == 1 || bitDepth == 2 || bitDepth == 4;
  switch (colourType) {
    case 0:
      return any ? 1 : 0;
    case 3:
      return any && bitDepth != 16 ? 1 : 0;
    case 2:
      return wide ? 3 : 0;
    case 4:
      return wide ? 2 : 0;
    case 6:
      return wide ? 4 : 0;
    default:
      return 0;
  }
}

OImageClaim readPng(Bytes& bytes) {
  constexpr const char* kPng = "PNG";
  static const uint8_t kStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                     0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  uint8_t h[29];
  if (!bytes.get(0, h, sizeof h)) {
    return fault(kPng, "it is shorter than a PNG header");
  }
  if (!std::equal(kStart, kStart + sizeof kStart, h)) {
    return fault(kPng, "it does not start with a PNG header");
  }
  uint32_t width = be32(h + 16);
  uint32_t height = be32(h + 20);
  unsigned bitDepth = h[24];
  unsigned colourType = h[25];
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    return fault(kPng, "its size is none that PNG allows");
  }
  unsigned channels = pngChannels(colourType, bitDepth);
  if (channels == 0) {
    return fault(kPng, "its bit depth does not go with its colour type");
  }
  if (h[26] != 0 || h[27] != 0 || h[28] > 1) {
    return fault(kPng, "its header names an unknown method");
  }
  // The image data is the IDAT chunks, counted as far as they are there.
  uint64_t data = 0;
  for (uint64_t at = 8 + 8 + 13 + 4; bytes.after(at) >= 8;) {
    uint8_t chunk[8];
    bytes.get(at, chunk, sizeof chunk);
    uint32_t length = be32(chunk);
    if (length > 0x7FFFFFFF || std::equal(chunk + 4, chunk + 8, "IEND")) {
      break;
    }
    if (std::equal(chunk + 4, chunk + 8, "IDAT")) {
      data += std::min<uint64_t>(length, bytes.after(at + 8));
    }
    at += 12 + static_cast<uint64_t>(length);
  }
  OImageClaim claim = sized(kPng, width, height);
  // Filter bytes and row padding only add to the samples, interlaced or not.
  uint64_t raw = ceilDiv(times(claim.pixels(), channels * bitDepth), 8);
  claim.leastBytes = raw / kDeflateMostRatio;
  claim.presentBytes = data;
  claim.decoderBytes = times(claim.pixels(), pngBitmapBytesPerPixel(colourType, bitDepth));
  return claim;
}

// --- BMP ------------------------------------------------------------------

OImageClaim readBmp(Bytes& bytes) {
  constexpr const char* kBmp = "BMP";
  uint8_t h[14 + 40] = {};
  if (!bytes.get(0, h, 18)) {
    return fault(kBmp, "it is shorter than a BMP header");
  }
  // The decoder reads a BMP named so whatever its first two bytes say.
  uint32_t infoSize = le32(h + 14);
  // OS/2 headers of 12 bytes hold 16-bit sizes; every later header starts
  // with the fields of the 40-byte one, the shorter OS/2 2.x ones with some
  // of them.
  if (infoSize != 12 && (infoSize < 16 || infoSize > 1024)) {
    return fault(kBmp, "its info header has an unknown size");
  }
  if (!bytes.get(18, h + 18, std::min<uint32_t>(infoSize, 40) - 4)) {
    return fault(kBmp, "it is shorter than its header");
  }
  int64_t width = 0;
  int64_t height = 0;
  unsigned depth = 0;
  uint32_t compression = 0;
  if (infoSize == 12) {
    width = le16(h + 18);
    height = le16(h + 20);
    depth = le16(h + 24);
  } else {
    width = static_cast<int32_t>(le32(h + 18));
    height = static_cast<int32_t>(le32(h + 22));
    depth = le16(h + 28);
    compression = infoSize >= 20 ? le32(h + 30) : 0;
  }
  // A negative height stores the rows top-down.
  height = height < 0 ? -height : height;
  if (width <= 0 || height <= 0 || height > 0x7FFFFFFF) {
    return fault(kBmp, "it holds no pixels");
  }
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
    return fault(kBmp, "its pixel depth is none that is read");
  }
  // Embedded JPEG or PNG and alpha bit fields are not read. A run-length
  // compression named for another depth is not applied (the decoder reads
  // such pixels as stored, or not at all).
  if (compression > 3) {
    return fault(kBmp, "its compression is none that is read");
  }
  bool runLength = (compression == 1 && depth == 8) || (compression == 2 && depth == 4);
  OImageClaim claim = sized(kBmp, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // Rows of stored pixels are counted without the padding some writers
  // leave out; a run-length code of two bytes stands for at most 255
  // pixels (pixels skipped by a jump or left after an early end are none
  // that the bytes hold).
  claim.leastBytes = runLength ? ceilDiv(claim.pixels(), 255) * 2
                               : times(ceilDiv(static_cast<uint64_t>(width) * depth, 8), height);
  claim.presentBytes = bytes.after(14 + static_cast<uint64_t>(infoSize));
  uint64_t bitmapBytes = times(claim.pixels(), ceilDiv(depth, 8));
  // Run-length pixels may be laid out a byte each before they are packed.
  claim.decoderBytes = runLength ? plus(bitmapBytes, claim.pixels()) : bitmapBytes;
  return claim;
}

// --- JPEG -----------------------------------------------------------------

struct JpegComponent {
  unsigned h;
  unsigned v;
};

// Blocks of 8 x 8 samples of one component; `padded` rounds them up to
// whole MCUs, as the decoder's coefficient buffer holds them.
uint64_t jpegBlocks(const JpegComponent& c, unsigned hMax, unsigned vMax, uint32_t width,
                    uint32_t height, bool padded) {
  uint64_t across = ceilDiv(ceilDiv(static_cast<uint64_t>(width) * c.h, hMax), 8);
  uint64_t down = ceilDiv(ceilDiv(static_cast<uint64_t>(height) * c.v, vMax), 8);
  if (padded) {
    across = ceilDiv(across, c.h) * c.h;
    down = ceilDiv(down, c.v) * c.v;
  }
  return across * down;
}

bool isFrameMarker(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: the restarts and TEM.
bool isLoneMarker(unsigned marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Segments that libjpeg skips or reads by their length, between the start
// of the picture and its scans: DHT, DAC, DNL, DQT, DRI, APPn, COM.
bool isTableMarker(unsigned marker) {
  return marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDC || marker == 0xDD ||
         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// The picture's bytes read forward, a buffer at a time: the scans are
// walked byte by byte.
class JpegCursor {
 public:
  explicit JpegCursor(Bytes& bytes, uint64_t at) : m_bytes(bytes), m_at(at) {}

  uint64_t at() const { return m_at; }
  void skip(uint64_t count) { m_at = plus(m_at, count); }
  // The next byte, or -1 at the end.
  int next() {
    if (m_at - m_bufferAt >= m_bufferSize || m_at < m_bufferAt) {
      m_bufferAt = m_at;
      std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(sizeof m_buffer, m_bytes.after(m_at)));
      m_bufferSize = wanted == 0 ? 0 : m_bytes.source.read(m_at, m_buffer, wanted);
      if (m_bufferSize == 0) {
        return -1;
      }
    }
    return m_buffer[m_at++ - m_bufferAt];
  }

  // The next marker as libjpeg finds it, its code; -1 at the end. Every
  // byte up to a 0xFF is skipped, a run of 0xFF counts as one, and 0xFF
  // 0x00 (a zero stuffed into entropy-coded data) is skipped as well: a
  // reader that took any of these for a segment would walk other segments
  // than the decoder.
  int nextMarker() {
    for (;;) {
      int c = next();
      while (c != 0xFF) {
        if (c < 0) {
          return -1;
        }
        c = next();
      }
      do {
        c = next();
      } while (c == 0xFF);
      if (c != 0) {
        return c;
      }
    }
  }

  // The length of the segment whose marker was just read; 0 when it is cut
  // short or shorter than its own length bytes.
  unsigned segmentLength() {
    int high = next();
    int low = next();
    if (high < 0 || low < 0) {
      return 0;
    }
    unsigned length = static_cast<unsigned>(high) << 8 | static_cast<unsigned>(low);
    return length < 2 ? 0 : length;
  }

 private:
  Bytes& m_bytes;
  uint64_t m_at;
  uint8_t m_buffer[1 << 14];
  uint64_t m_bufferAt = 0;
  std::size_t m_bufferSize = 0;
};

// How many scans follow the first one's header, counted as the decoder
// meets their markers up to the end of the picture; 0 with `fault` set for
// a marker there that the decoder stops at.
uint32_t countFurtherJpegScans(JpegCursor& cursor, const char*& fault) {
  uint32_t scans = 0;
  for (;;) {
    int marker = cursor.nextMarker();
    if (marker < 0 || marker == 0xD9) {
      return scans;
    }
    if (isLoneMarker(static_cast<unsigned>(marker))) {
      continue;
    }
    if (marker != 0xDA && !isTableMarker(static_cast<unsigned>(marker))) {
      fault = "it has a marker among its scans that is not read";
      return 0;
    }
    unsigned length = cursor.segmentLength();
    if (length == 0) {
      fault = "a marker segment is cut short";
      return 0;
    }
    scans += marker == 0xDA ? 1 : 0;
    cursor.skip(length - 2);
  }
}

OImageClaim readJpeg(Bytes& bytes) {
  constexpr const char* kJpeg = "JPEG";
  uint8_t start[2];
  if (!bytes.get(0, start, 2) || start[0] != 0xFF || start[1] != 0xD8) {
    return fault(kJpeg, "it does not start with a JPEG marker");
  }
  // Marker segments up to the frame header, then up to the first scan, as
  // libjpeg reads them: a marker it does not know ends its reading.
  unsigned frameMarker = 0;
  uint64_t frameEnd = 0;
  std::vector<JpegComponent> components;
  uint32_t width = 0;
  uint32_t height = 0;
  bool oneScan = false;
  uint32_t scans = 0;
  JpegCursor cursor(bytes, 2);
  while (true) {
    int found = cursor.nextMarker();
    if (found < 0) {
      if (frameMarker != 0) {
        break;  // no scan header seen: counted as several scans
      }
      return fault(kJpeg, "it ends before its frame header");
    }
    auto marker = static_cast<unsigned>(found);
    if (isLoneMarker(marker)) {
      continue;
    }
    if (marker == 0xD8) {
      return fault(kJpeg, "it has a second start marker");
    }
    if (marker == 0xD9 || (marker == 0xDA && frameMarker == 0)) {
      return fault(kJpeg, "it has no frame header before its data");
    }
    if (marker != 0xDA && !isFrameMarker(marker) && !isTableMarker(marker)) {
      return fault(kJpeg, "it has a marker that is not read");
    }
    uint64_t at = cursor.at() - 2;
    unsigned length = cursor.segmentLength();
    if (length == 0) {
      return fault(kJpeg, "a marker segment is cut short");
    }
    if (marker == 0xDA) {
      uint8_t count;
      oneScan = bytes.get(at + 4, &count, 1) && count == components.size();
      cursor.skip(length - 2);
      const char* scanFault = nullptr;
      scans = 1 + countFurtherJpegScans(cursor, scanFault);
      if (scanFault != nullptr) {
        return fault(kJpeg, scanFault);
      }
      oneScan = oneScan && scans == 1;
      break;
    }
    if (isFrameMarker(marker)) {
      if (frameMarker != 0) {
        return fault(kJpeg, "it has two frame headers");
      }
      // Baseline, extended and progressive, with Huffman or arithmetic
      // coding: the processes the decoder reads.
      if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2 && marker != 0xC9 &&
          marker != 0xCA) {
        return fault(kJpeg, "its coding process is none that is read");
      }
      std::vector<uint8_t> segment(length - 2);
      if (segment.size() < 6 || !bytes.get(at + 4, segment.data(), segment.size())) {
        return fault(kJpeg, "its frame header is cut short");
      }
      height = be16(&segment[1]);
      width = be16(&segment[3]);
      unsigned count = segment[5];
      if (count == 0 || count > 4 || segment.size() != 6 + 3 * count) {
        return fault(kJpeg, "its component count is none that is read");
      }
      for (unsigned i = 0; i < count; ++i) {
        unsigned factors = segment[6 + 3 * i + 1];
        JpegComponent c{factors >> 4, factors & 15};
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) {
          return fault(kJpeg, "its sampling factors are none that is read");
        }
        components.push_back(c);
      }
      if (height == 0) {
        return fault(kJpeg, "its height is given only after its data");
      }
      if (width == 0) {
        return fault(kJpeg, "it holds no pixels");
      }
      frameMarker = marker;
      frameEnd = at + 2 + length;
    }
    cursor.skip(length - 2);
  }
  unsigned hMax = 1;
  unsigned vMax = 1;
  for (const auto& c : components) {
    hMax = std::max(hMax, c.h);
    vMax = std::max(vMax, c.v);
  }
  uint64_t blocks = 0;
  uint64_t bufferedBlocks = 0;
  for (const auto& c : components) {
    blocks += jpegBlocks(c, hMax, vMax, width, height, false);
    bufferedBlocks += jpegBlocks(c, hMax, vMax, width, height, true);
  }
  bool progressive = frameMarker == 0xC2 || frameMarker == 0xCA;
  bool huffman = frameMarker < 0xC8;
  OImageClaim claim = sized(kJpeg, width, height);
  // A Huffman code takes at least one bit: every block has its DC
  // difference and, in a sequential scan, its end of block; progressive AC
  // scans may pass over thousands of blocks in one run. Arithmetic coding
  // can spend far less than a bit a block, so it has no bound: its cost is
  // bounded by its pixels and scans alone.
  claim.leastBytes = huffman ? blocks * (progressive ? 1 : 2) / 8 : 0;
  claim.presentBytes = bytes.after(frameEnd);
  claim.scans = std::max<uint32_t>(scans, 1);
  uint64_t bitmapBytesPerPixel = components.size() == 1 ? 1 : components.size() == 3 ? 3 : 4;
  // Progressive and multi-scan pictures keep every coefficient (64 of two
  // bytes a block) until the last scan.
  uint64_t coefficients = progressive || !oneScan ? bufferedBlocks * 128 : 0;
  claim.decoderBytes = plus(times(claim.pixels(), bitmapBytesPerPixel), coefficients);
  return claim;
}

// --- WebP -----------------------------------------------------------------

OImageClaim readWebP(Bytes& bytes) {
  constexpr const char* kWebP = "WebP";
  uint8_t h[12];
  if (!bytes.get(0, h, sizeof h)) {
    return fault(kWebP, "it is shorter than a WebP header");
  }
  if (!std::equal(h, h + 4, "RIFF") || !std::equal(h + 8, h + 12, "WEBP")) {
    return fault(kWebP, "it does not start with a WebP header");
  }
  // The first image chunk, found at the top level or in the first frame of
  // an animation.
  for (uint64_t at = 12; bytes.after(at) >= 8;) {
    uint8_t chunk[8];
    bytes.get(at, chunk, sizeof chunk);
    uint64_t length = le32(chunk + 4);
    uint64_t payload = at + 8;
    uint64_t present = std::min(length, bytes.after(payload));
    if (std::equal(chunk, chunk + 4, "VP8 ")) {
      uint8_t v[10];
      if (!bytes.get(payload, v, sizeof v)) {
        return fault(kWebP, "its image chunk is cut short");
      }
      if ((v[0] & 1) != 0 || v[3] != 0x9D || v[4] != 0x01 || v[5] != 0x2A) {
        return fault(kWebP, "its image chunk does not start a key frame");
      }
      OImageClaim claim = sized(kWebP, le16(v + 6) & 0x3FFF, le16(v + 8) & 0x3FFF);
      if (claim.pixels() == 0) {
        return fault(kWebP, "it holds no pixels");
      }
      // Each macroblock of 16 x 16 pixels codes at least its two
      // prediction modes, at fixed odds: far more than half a bit.
      claim.leastBytes = ceilDiv(claim.width, 16) * ceilDiv(claim.height, 16) / 16;
      claim.presentBytes = present;
      // An alpha plane is decoded apart, a byte a pixel.
      claim.decoderBytes = claim.pixels() * 5;
      return claim;
    }
    if (std::equal(chunk, chunk + 4, "VP8L")) {
      uint8_t v[5];
      if (!bytes.get(payload, v, sizeof v)) {
        return fault(kWebP, "its image chunk is cut short");
      }
      uint32_t bits = le32(v + 1);
      if (v[0] != 0x2F || (bits >> 29) != 0) {
        return fault(kWebP, "its lossless image chunk has an unknown header");
      }
      OImageClaim claim = sized(kWebP, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
      // A lossless picture of one colour needs no bit a pixel: no bound.
      claim.presentBytes = present;
      // The decoder keeps a pixel of four bytes for each pixel besides the
      // bitmap it writes to.
      claim.decoderBytes = claim.pixels() * 8;
      return claim;
    }
    // A frame's own chunks follow its 16-byte header.
    at = std::equal(chunk, chunk + 4, "ANMF") ? payload + 16 : payload + length + (length & 1);
  }
  return fault(kWebP, "it holds no image chunk");
}

}  // namespace

OImageClaim OImageHeader::read(Format format, OImageBytes& source) {
  Bytes bytes{source, source.size()};
  switch (format) {
    case Format::Bmp:
      return readBmp(bytes);
    case Format::Png:
      return readPng(bytes);
    case Format::Jpeg:
      return readJpeg(bytes);
    case Format::WebP:
      return readWebP(bytes);
    case Format::Tga:
      return readTga(bytes);
  }
  return fault("unknown", "its format is none that is read");
}
