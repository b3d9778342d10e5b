/*
 * Builds PNG byte streams from a PngLayout through libpng's write API and decodes PNG bytes back
 * to BGRA pixels through libpng's simplified read API, both entirely in memory. writePng sends
 * libpng's output through appendBytes into a local vector, and readPng reads straight from the
 * given buffer. appendChunk and pngSignature let a test assemble a file chunk by chunk, including
 * files that libpng itself would not write.
 */
#include "png_fixture.h"

#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace {

// libpng calls this for each piece of encoded output; the io pointer is the vector that writePng
// registered with png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Output goes to a vector in memory, so there is nothing to flush.
void flushNothing(png_structp) {}

// PNG stores lengths and CRCs most significant byte first: 13 is written as 00 00 00 0D.
void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

}  // namespace

std::vector<uint8_t> writePng(const PngLayout& layout) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here; both structs are freed and an empty vector is
  // returned, which callers can tell apart from a written file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  }
  // The tRNS chunk holds either palette alphas or one transparent colour, and the part that is
  // absent is passed as null.
  if (!layout.paletteAlpha.empty() || layout.hasTransparentColor) {
    // This is a local copy because the call takes a pointer to a modifiable colour while layout is
    // const.
    png_color_16 color = layout.transparentColor;
    png_set_tRNS(png, info, layout.paletteAlpha.empty() ? nullptr : layout.paletteAlpha.data(),
                 static_cast<int>(layout.paletteAlpha.size()),
                 layout.hasTransparentColor ? &color : nullptr);
  }
  if (layout.gamma > 0) {
    png_set_gAMA(png, info, layout.gamma);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // png_write_image wants one row pointer per image row, top first, so layout.rows must hold
  // height rows that are already packed.
  for (const auto& row : layout.rows) {
    rows.push_back(const_cast<png_bytep>(row.data()));
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

DecodedPng readPng(const std::vector<uint8_t>& bytes) {
  png_image image;
  // The simplified API needs a zeroed png_image with its version set before begin_read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return {};
  }
  // The format is set after the header is read and before finish_read, so libpng converts any
  // colour type and bit depth to four bytes per pixel in B, G, R, A order.
  image.format = PNG_FORMAT_BGRA;
  DecodedPng decoded{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  // PNG_IMAGE_SIZE uses the format chosen above, so a 3×2 image needs 24 bytes; a stride of 0 in
  // finish_read means the rows are packed with no gaps.
  decoded.bgra.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  return decoded;
}

void appendChunk(std::vector<uint8_t>& file, const char type[4], const std::vector<uint8_t>& data) {
  putBigEndian(file, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so the position where the type starts
  // is kept.
  std::size_t typeAt = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  // zlib's crc32 started from 0 gives the CRC that PNG uses; for an empty chunk it covers only the
  // four type bytes.
  uLong crc = crc32(0, file.data() + typeAt, static_cast<uInt>(4 + data.size()));
  putBigEndian(file, static_cast<uint32_t>(crc));
}

const std::array<uint8_t, 8>& pngSignature() {
  // These are the eight bytes that begin every PNG file; the array is static so the returned
  // reference stays valid.
  static const std::array<uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return signature;
}
