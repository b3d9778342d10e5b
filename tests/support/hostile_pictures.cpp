/*
 * Builds PNG and WebP files that decode to many pixels from few bytes. A PNG is put together chunk
 * by chunk: the IHDR, a single IDAT deflating an all-zero buffer the exact size libpng inflates,
 * then IEND. rawSize works out that size, with or without Adam7. The WebP comes from libwebp's
 * lossless encoder writing into memory. The tagged variants add a chunk so that equal pictures
 * differ: for PNG it goes just before IEND, and for WebP it goes at the end, with the RIFF size
 * patched to match.
 */
#include "support/hostile_pictures.h"

#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

namespace HostilePictures {
namespace {

void putBig32(Bytes& out, uint32_t value) {
  out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

void appendPngChunk(Bytes& out, const char type[4], const Bytes& data) {
  putBig32(out, static_cast<uint32_t>(data.size()));
  std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, so it starts at typeAt.
  putBig32(out, static_cast<uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(data.size() + 4))));
}

// The bytes of the rows libpng inflates: each row of each pass with its
// filter byte.
std::size_t rawSize(uint32_t width, uint32_t height, uint8_t depth, bool interlaced) {
  struct Pass {
    uint32_t x, y, dx, dy;
  };
  // Each pass as start column, start row, column step and row step.
  constexpr std::array<Pass, 7> kAdam7 = {
      {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
  auto bytes = [&](const Pass& p) -> std::size_t {
    // An image smaller than a pass's start leaves that pass empty: no rows and no filter bytes.
    if (width <= p.x || height <= p.y) {
      return 0;
    }
    // Ceiling division: at width 8192, pass 1 (x 0, step 8) has 1024 columns, which at depth 1 is
    // 128 bytes plus one filter byte per row.
    std::size_t columns = (width - p.x + p.dx - 1) / p.dx;
    std::size_t rows = (height - p.y + p.dy - 1) / p.dy;
    return rows * ((columns * depth + 7) / 8 + 1);
  };
  if (!interlaced) {
    return bytes({0, 0, 1, 1});
  }
  std::size_t total = 0;
  for (const Pass& pass : kAdam7) {
    total += bytes(pass);
  }
  return total;
}

}  // namespace

Bytes zeroPng(uint32_t width, uint32_t height, uint8_t depth, bool interlaced) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  putBig32(header, width);
  putBig32(header, height);
  // Bit depth, colour type 0 (greyscale), compression 0, filter 0, then the interlace method.
  header.insert(header.end(), {depth, 0, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
  appendPngChunk(out, "IHDR", header);
  Bytes raw(rawSize(width, height, depth, interlaced), 0);
  // compressBound gives the worst case, and compress2 at level 9 lowers `size` to the bytes it
  // actually wrote.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes data(size);
  compress2(data.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  data.resize(size);
  appendPngChunk(out, "IDAT", data);
  appendPngChunk(out, "IEND", {});
  return out;
}

Bytes taggedPng(const Bytes& png, uint32_t tag) {
  // An empty chunk is 12 bytes (length, type, CRC), so everything before it is kept and the text
  // chunk goes in just ahead of it.
  constexpr std::size_t kEnd = 12;  // the IEND chunk
  Bytes out(png.begin(), png.end() - kEnd);
  // tEXt holds a keyword, a NUL separator, then the text: here the tag in decimal.
  std::string text = "Comment";
  text += '\0';
  text += std::to_string(tag);
  appendPngChunk(out, "tEXt", Bytes(text.begin(), text.end()));
  out.insert(out.end(), png.end() - kEnd, png.end());
  return out;
}

Bytes blackLosslessWebP(int width, int height) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    return {};
  }
  config.lossless = 1;
  // Lossless with method 1 and quality 0: the least effort the encoder spends.
  config.method = 1;
  config.quality = 0;
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  Bytes out;
  if (WebPPictureAlloc(&picture)) {
    // Fills every word of stride times height rows with opaque black ARGB.
    std::fill(picture.argb, picture.argb + static_cast<std::size_t>(picture.argb_stride) * height, 0xFF000000u);
    if (WebPEncode(&config, &picture)) {
      out.assign(writer.mem, writer.mem + writer.size);
    }
  }
  // Both are freed on every path; `out` stays empty when allocation or encoding failed.
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return out;
}

Bytes taggedWebP(const Bytes& webp, uint32_t tag) {
  Bytes out = webp;
  // An unknown chunk after the image, which decoders step over.
  out.insert(out.end(), {'T', 'A', 'G', ' ', 4, 0, 0, 0});
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(tag >> (8 * i)));
  }
  // The RIFF size at bytes 4..7 counts everything after the first 8 bytes: a 1400-byte WebP grows
  // to 1412, so the size becomes 1404.
  auto riffSize = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
  }
  return out;
}

}  // namespace HostilePictures
