// PNG files of every kind a user may pick as a template, written at test
// time with libpng: each must load into the 32-bit pixels it stores.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame_cpu.h"
#include "image/image.h"
#include "png_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Pixel = std::array<uint8_t, 4>;  // B, G, R, A
using Rows = std::vector<std::vector<Pixel>>;  // top row first, like the file

// png_color is libpng's red, green, blue triple; the expected Pixels are BGRA, so kRed shows up as
// {0, 0, 255, a}.
const png_color kRed{255, 0, 0};
const png_color kGreen{0, 255, 0};
const png_color kBlue{0, 0, 255};
const png_color kWhite{255, 255, 255};

// A BGRA pixel whose three colour bytes are equal.
Pixel grey(uint8_t value, uint8_t alpha = 255) { return {value, value, value, alpha}; }

// rows are the packed sample bytes of each row, top row first, at the given bit depth, as writePng
// hands them to libpng.
PngLayout layout(int width, int height, int bitDepth, int colorType,
             std::vector<std::vector<uint8_t>> rows) {
  PngLayout s;
  s.width = width;
  s.height = height;
  s.bitDepth = bitDepth;
  s.colorType = colorType;
  s.rows = std::move(rows);
  return s;
}

// The alpha list may be shorter than the palette: entries past its end come out opaque, as index 2
// (blue) does in the cases with alpha {0, 128}.
PngLayout withPalette(PngLayout s, std::vector<png_color> palette, std::vector<uint8_t> alpha) {
  s.palette = std::move(palette);
  s.paletteAlpha = std::move(alpha);
  return s;
}

struct Case {
  std::string name;
  PngLayout png;
  // Expected pixels, top row first, as rowsOf returns them.
  Rows want;
};

// R = 25 x, G = 30 y, B = x * y: every pixel differs, so a row or pass put
// in the wrong place shows.
Case interlaced() {
  // 9 x 7 is not a multiple of the interlace block size, so some passes are only partly filled.
  Case c{"interlaced RGB", layout(9, 7, 8, PNG_COLOR_TYPE_RGB, {}), {}};
  c.png.interlaced = true;
  for (int y = 0; y < 7; ++y) {
    std::vector<uint8_t> row;
    std::vector<Pixel> want;
    for (int x = 0; x < 9; ++x) {
      // No value wraps: R reaches 200, G 180 and B 48.
      uint8_t r = static_cast<uint8_t>(25 * x);
      uint8_t g = static_cast<uint8_t>(30 * y);
      uint8_t b = static_cast<uint8_t>(x * y);
      row.insert(row.end(), {r, g, b});
      // The file holds RGB while the frame holds BGRA, so the bytes are reversed and alpha is 255.
      want.push_back({b, g, r, 255});
    }
    c.png.rows.push_back(row);
    c.want.push_back(want);
  }
  return c;
}

// Sub-byte samples are unpacked high bits first and scaled to 8 bits. In 1-bit grey, 0x80 gives
// 255 then 0. In 2-bit grey, 0x1B splits into 0, 1, 2, 3, which times 85 gives 0, 85, 170, 255. In
// 4-bit grey, 0x1F gives 1 and 15, which times 17 gives 17 and 255. 16-bit samples keep their high
// byte: 0x1234 becomes 0x12.
std::vector<Case> cases() {
  // The transparent grey value is 0, so the first pixel comes out fully transparent and the one of
  // value 200 stays opaque.
  PngLayout transparentGrey = layout(2, 1, 8, PNG_COLOR_TYPE_GRAY, {{0, 200}});
  transparentGrey.hasTransparentColor = true;
  transparentGrey.transparentColor.gray = 0;
  // Gamma is stored in the file but must not change the samples; gamma 0.3 with alpha checks the
  // same for an RGBA file.
  PngLayout gammaOne = layout(2, 1, 8, PNG_COLOR_TYPE_RGB, {{10, 20, 30, 200, 100, 50}});
  gammaOne.gamma = 1.0;
  PngLayout gammaOdd = layout(1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {{10, 20, 30, 40}});
  gammaOdd.gamma = 0.3;
  // Palette indices map to BGRA: 8-bit rows {0, 1} and {2, 0} give red at alpha 0, green at 128,
  // and opaque blue. 16-bit RGB 0x1234 0x5678 0x9ABC keeps 0x12, 0x56, 0x9A, stored as B = 0x9A.
  // The RGBA case takes its alpha 0xDE the same way.
  return {
      {"1-bit grey", layout(2, 2, 1, PNG_COLOR_TYPE_GRAY, {{0x80}, {0x40}}),
       {{grey(255), grey(0)}, {grey(0), grey(255)}}},
      {"2-bit grey", layout(4, 1, 2, PNG_COLOR_TYPE_GRAY, {{0x1B}}),
       {{grey(0), grey(85), grey(170), grey(255)}}},
      {"4-bit grey", layout(2, 1, 4, PNG_COLOR_TYPE_GRAY, {{0x1F}}), {{grey(17), grey(255)}}},
      {"16-bit grey", layout(2, 1, 16, PNG_COLOR_TYPE_GRAY, {{0x12, 0x34, 0xFF, 0xFF}}),
       {{grey(0x12), grey(0xFF)}}},
      {"grey with alpha", layout(2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {{10, 20, 30, 40}}),
       {{grey(10, 20), grey(30, 40)}}},
      {"grey with a transparent value", transparentGrey, {{grey(0, 0), grey(200)}}},
      {"8-bit palette with transparency",
       withPalette(layout(2, 2, 8, PNG_COLOR_TYPE_PALETTE, {{0, 1}, {2, 0}}), {kRed, kGreen, kBlue},
                   {0, 128}),
       {{{0, 0, 255, 0}, {0, 255, 0, 128}}, {{255, 0, 0, 255}, {0, 0, 255, 0}}}},
      {"4-bit palette with transparency",
       withPalette(layout(2, 1, 4, PNG_COLOR_TYPE_PALETTE, {{0x12}}), {kRed, kGreen, kBlue},
                   {0, 128}),
       {{{0, 255, 0, 128}, {255, 0, 0, 255}}}},
      {"2-bit palette with transparency",
       withPalette(layout(4, 1, 2, PNG_COLOR_TYPE_PALETTE, {{0x1B}}),
                   {kRed, kGreen, kBlue, kWhite}, {0, 128}),
       {{{0, 0, 255, 0}, {0, 255, 0, 128}, {255, 0, 0, 255}, {255, 255, 255, 255}}}},
      {"1-bit palette with transparency",
       withPalette(layout(2, 1, 1, PNG_COLOR_TYPE_PALETTE, {{0x80}}), {kRed, kGreen}, {0, 128}),
       {{{0, 255, 0, 128}, {0, 0, 255, 0}}}},
      {"16-bit RGB", layout(1, 1, 16, PNG_COLOR_TYPE_RGB, {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}),
       {{{0x9A, 0x56, 0x12, 255}}}},
      {"16-bit RGBA",
       layout(1, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA,
            {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}}),
       {{{0x9A, 0x56, 0x12, 0xDE}}}},
      interlaced(),
      // Samples are taken as stored: a template must match the screen's
      // pixels, whatever gamma the file claims.
      {"gamma 1.0", gammaOne, {{{30, 20, 10, 255}, {50, 100, 200, 255}}}},
      {"gamma 0.3 with alpha", gammaOdd, {{{30, 20, 10, 40}}}},
  };
}

// Frame rows are walked from last to first, so the result is top row first and compares directly
// with a case's want. The dynamic_cast throws unless the frame is an OFrameCpu.
Rows rowsOf(OFrame& frame) {
  auto& cpu = dynamic_cast<OFrameCpu&>(frame);
  Rows rows;
  // The frame's last row is the image's top row.
  for (int y = cpu.getHeight() - 1; y >= 0; --y) {
    std::vector<Pixel> row;
    for (int x = 0; x < cpu.getWidth(); ++x) {
      const uint8_t* p = cpu.pixel(x, y);
      row.push_back({p[0], p[1], p[2], p[3]});
    }
    rows.push_back(row);
  }
  return rows;
}

// Each kind is loaded with ".png" named and sniffed, and must come out BGRA8 with exactly the
// expected bytes.
TEST(OddPng, EveryKindLoadsIntoItsStoredPixels) {
  for (const Case& c : cases()) {
    std::vector<uint8_t> bytes = writePng(c.png);
    ASSERT_FALSE(bytes.empty()) << c.name;
    for (const char* extension : {".png", static_cast<const char*>(nullptr)}) {
      auto frame = OImage::loadFromMemory(bytes, extension);
      ASSERT_NE(frame, nullptr) << c.name;
      EXPECT_EQ(frame->getFormat(), OFrame::FormatBgra8) << c.name;
      EXPECT_EQ(rowsOf(*frame), c.want) << c.name << (extension ? "" : " (sniffed)");
    }
  }
}

// A linear congruential generator whose uint32_t state wraps modulo 2^32, keeping bits 16 to 23.
// The noise compresses badly, so a 64 x 64 picture gives an IDAT over 4096 bytes and a 16 x 16 one
// stays under.
std::vector<uint8_t> noisePng(int size) {
  PngLayout s = layout(size, size, 8, PNG_COLOR_TYPE_RGB, {});
  uint32_t state = 12345;
  for (int y = 0; y < size; ++y) {
    std::vector<uint8_t> row;
    for (int i = 0; i < size * 3; ++i) {
      state = state * 1103515245 + 12345;
      row.push_back(static_cast<uint8_t>(state >> 16));
    }
    s.rows.push_back(row);
  }
  return writePng(s);
}

TEST(OddPng, TruncatedAndCorruptFilesFailWithALoggedError) {
  std::vector<uint8_t> whole = noisePng(64);
  std::vector<uint8_t> truncated(whole.begin(), whole.begin() + whole.size() / 2);
  // Twenty bytes hold the 8-byte signature, the IHDR length and type, and the width, with no image
  // data.
  std::vector<uint8_t> headerOnly(whole.begin(), whole.begin() + 20);
  std::vector<uint8_t> corrupt = whole;
  // Bytes inside the image data: its checksum no longer matches.
  for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 16; ++i) {
    corrupt[i] ^= 0x5A;
  }
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
  } bad[] = {{"truncated", truncated}, {"header only", headerOnly}, {"corrupt", corrupt}};
  TempDir dir;
  for (const auto& b : bad) {
    for (const char* extension : {".png", static_cast<const char*>(nullptr)}) {
      LogCapture log;
      // Any of three messages is accepted, since the damage may be caught at different stages.
      auto frame = OImage::loadFromMemory(b.bytes, extension);
      // Bytes of a known format that do not decode give a 0 x 0 frame.
      ASSERT_NE(frame, nullptr) << b.name;
      EXPECT_EQ(frame->getWidth(), 0) << b.name;
      EXPECT_EQ(frame->getHeight(), 0) << b.name;
      EXPECT_TRUE(log.contains("does not decode") || log.contains("is not a readable") ||
                  log.contains("is not read as a PNG image"))
          << b.name;
    }
    std::string path = dir / (std::string(b.name) + ".png");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.bytes.data()),
               static_cast<std::streamsize>(b.bytes.size()));
    LogCapture log;
    EXPECT_EQ(OImage::load(path.c_str()), nullptr) << b.name;
    // The file path must appear in the log, so a user can tell which template failed.
    EXPECT_TRUE(log.contains(path)) << b.name;
  }
}

// Where each chunk of a PNG file starts, by type.
struct Chunk {
  // Offset of the chunk's length field.
  std::size_t at;
  uint32_t length;
  std::string type;
};

// Walks chunks from byte 8, past the signature. Each chunk takes 12 + length bytes (length, type
// and CRC around its data), with the length read big-endian, and the walk stops once fewer than 12
// bytes remain.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& file) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
                      file[at + 3];
    chunks.push_back({at, length, std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                              file.begin() + static_cast<std::ptrdiff_t>(at + 8))});
    // IHDR's 13 data bytes put the next chunk at 8 + 12 + 13 = 33, the offset the helpers below
    // insert at.
    at += 12 + std::size_t{length};
  }
  return chunks;
}

// The first chunk of `type` with its stored CRC made wrong, and nothing
// else changed.
std::vector<uint8_t> withWrongCrc(std::vector<uint8_t> file, const std::string& type) {
  for (const Chunk& chunk : chunksOf(file)) {
    if (chunk.type == type) {
      // The CRC follows the 8 bytes of length and type and the data; flipping its low bit is
      // enough to make it wrong.
      file[chunk.at + 8 + chunk.length] ^= 0x01;
      return file;
    }
  }
  // A non-fatal failure; the file comes back unchanged.
  ADD_FAILURE() << "no " << type << " chunk";
  return file;
}

// `file` with a chunk inserted after its header (IHDR).
std::vector<uint8_t> withChunkAfterHeader(const std::vector<uint8_t>& file, const char type[4],
                                          const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk;
  appendChunk(chunk, type, data);
  // Byte 33 ends the signature and IHDR.
  std::vector<uint8_t> out(file.begin(), file.begin() + 33);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), file.begin() + 33, file.end());
  return out;
}

// libpng refuses a critical chunk whose stored CRC is wrong, and skips an
// ancillary one with a warning; a picture is judged so whatever the size of
// its IDATs, which reach libpng cut into pieces of a few KB.
TEST(OddPng, StoredCrcsAreCheckedAsLibpngChecksThem) {
  std::vector<uint8_t> large = noisePng(64);
  std::vector<uint8_t> small = noisePng(16);
  // Chunk 1 is the chunk right after IHDR, the first IDAT in the pictures writePng makes here.
  ASSERT_GT(chunksOf(large)[1].length, 4096u) << "the large picture's first IDAT is to be cut";
  ASSERT_LT(chunksOf(small)[1].length, 4096u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* logged;  // null: it loads
  } cases[] = {
      {"a wrong CRC of an IDAT over 4 KB", withWrongCrc(large, "IDAT"), "IDAT: CRC error"},
      {"a wrong CRC of a small IDAT", withWrongCrc(small, "IDAT"), "IDAT: CRC error"},
      {"a wrong CRC of the header", withWrongCrc(large, "IHDR"), "IHDR: CRC error"},
      {"a wrong CRC of a text chunk", withWrongCrc(withChunkAfterHeader(large, "tEXt", {'a', 0, 'b'}), "tEXt"),
       nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir / "crc.png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    LogCapture log;
    // Both loads run under one LogCapture, so the expected message may come from either path.
    std::shared_ptr<OFrame> fromMemory = OImage::loadFromMemory(c.bytes, ".png");
    std::shared_ptr<OFrame> fromFile = OImage::load(path.c_str());
    ASSERT_NE(fromMemory, nullptr) << c.name;
    if (!c.logged) {
      // The text-chunk case is built on the 64 x 64 picture, hence width 64.
      EXPECT_EQ(fromMemory->getWidth(), 64) << c.name;
      ASSERT_NE(fromFile, nullptr) << c.name;
      EXPECT_EQ(fromFile->getWidth(), 64) << c.name;
      continue;
    }
    EXPECT_EQ(fromMemory->getWidth(), 0) << c.name;
    EXPECT_EQ(fromFile, nullptr) << c.name;
    EXPECT_TRUE(log.contains(c.logged)) << c.name;
  }
}

// ru_maxrss is the process's peak resident size, counted in kilobytes on Linux; it never falls, so
// a difference measures how far one call raised the peak.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A small picture with a huge chunk of its own beside it: reading the file
// costs nothing of the chunk's size (the file is never held whole).
TEST(OddPng, AHugeAncillaryChunkCostsNoMemoryOfItsSize) {
  // 256 MiB of chunk data.
  constexpr uint32_t kChunkBytes = 256u << 20;
  std::vector<uint8_t> picture = noisePng(64);
  TempDir dir;
  std::string path = dir / "huge.png";
  {
    // The inner scope closes the stream, so every byte is on disk before load reads it.
    std::ofstream file(path, std::ios::binary);
    auto write = [&](const uint8_t* bytes, std::size_t count) {
      file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    };
    // The picture's first 33 bytes, signature and IHDR, go first, and the huge chunk follows.
    write(picture.data(), 33);
    // The length goes in big-endian, then the type; its first letter is lower case, so PNG readers
    // may skip it as ancillary.
    const uint8_t header[8] = {kChunkBytes >> 24, (kChunkBytes >> 16) & 0xFF, (kChunkBytes >> 8) & 0xFF,
                               kChunkBytes & 0xFF, 'h', 'u', 'G', 'e'};
    write(header, sizeof header);
    // The CRC covers type and data but not the length. It is built 1 MiB at a time as the zeros
    // are written, so the test never holds the chunk whole.
    uLong crc = crc32(0, header + 4, 4);
    std::vector<uint8_t> zeros(1 << 20, 0);
    // 256 steps of 1 << 20 reach exactly 2^28, so done does not overflow.
    for (uint32_t done = 0; done < kChunkBytes; done += zeros.size()) {
      write(zeros.data(), zeros.size());
      crc = crc32(crc, zeros.data(), static_cast<uInt>(zeros.size()));
    }
    const uint8_t stored[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                               static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    write(stored, sizeof stored);
    // The rest of the picture: its IDAT and IEND.
    write(picture.data() + 33, picture.size() - 33);
  }
  long before = peakKiB();
  std::shared_ptr<OFrame> frame = OImage::load(path.c_str());
  long grown = peakKiB() - before;
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->getWidth(), 64);
  std::printf("peak grew by %ld KiB for a chunk of %u KiB\n", grown, kChunkBytes >> 10);
  // The bound is a quarter of the chunk: 262144 KiB / 4 = 65536 KiB.
  EXPECT_LT(grown, static_cast<long>(kChunkBytes >> 10) / 4);
}

}  // namespace
