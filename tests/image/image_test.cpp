/*
 * Encodes and decodes OImage frames through memory and through files, then compares them pixel by
 * pixel. A patterned OFrameCpu is saved in each format of a table, loaded back with the extension
 * named and with the format sniffed from the bytes, and checked against a per-format tolerance.
 * Alpha is compared only where the format keeps it. Row 0 of a frame is the image's bottom row,
 * and the PNG and BMP tests fix that order against the bytes in the file. Other tests pin down
 * failure results: false or emptied output, null versus 0 x 0 frames, and the lines LogCapture
 * collects. They also check TGA header screening, leftovers after a failed save, and four threads
 * encoding at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_cpu.h"
#include "image/image.h"
#include "png_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Pixel = std::array<uint8_t, 4>;  // B, G, R, A

// Every pixel differs, the rows most of all, so a frame turned upside down
// is far off even after lossy encoding: B = 16 x, G = 32 y, R = 128,
// A = 255 - 8 x.
std::shared_ptr<OFrameCpu> pattern(int width = 16, int height = 8) {
  auto frame = std::make_shared<OFrameCpu>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = frame->pixel(x, y);
      // With the default 16 x 8 frame no byte wraps: B runs 0 to 240, G 0 to 224 and A 255 down to
      // 135. A width over 16 would wrap B through the cast.
      p[0] = static_cast<uint8_t>(16 * x);
      p[1] = static_cast<uint8_t>(32 * y);
      p[2] = 128;
      p[3] = static_cast<uint8_t>(255 - 8 * x);
    }
  }
  return frame;
}

// The dynamic_cast to a reference throws std::bad_cast unless the frame is an OFrameCpu, which
// fails the test, so this only reads frames whose pixels are in memory.
Pixel at(OFrame& frame, int x, int y) {
  const uint8_t* p = dynamic_cast<OFrameCpu&>(frame).pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// A file that cannot be opened reads as an empty vector, which is how the save test checks that
// nothing was written to frame.gif.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
// the caller's next line reads them. Write errors are not checked.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One row of the format table; extension keeps its leading dot and is handed to OImage unchanged.
struct Format {
  const char* extension;
  // Largest difference allowed in a colour byte; 0 for lossless formats.
  int tolerance;
  // False means the decoded alpha must be exactly 255, whatever the source alpha was.
  bool keepsAlpha;
  // Whether the bytes tell their format without an extension.
  bool sniffed;
};

// JPEG drops alpha while WebP keeps it. Both lossy formats share a tolerance of 40, so a flipped
// frame still fails: row 0 and row 7 differ by 224 in G.
const Format kFormats[] = {
    {".png", 0, true, true},   {".bmp", 0, true, true},  {".tga", 0, true, true},
    {".jpg", 40, false, true}, {".jpeg", 40, false, true}, {".webp", 40, true, true},
};

// ASSERT in a void helper returns only from the helper, so the caller's loop goes on with the next
// format. The largest colour difference over the whole frame is compared once, giving one message
// per format, and how tells which load path failed.
void expectSamePixels(OFrame& source, const std::shared_ptr<OFrame>& loaded, const Format& format,
                      const std::string& how) {
  ASSERT_NE(loaded, nullptr) << format.extension << how;
  ASSERT_EQ(loaded->getWidth(), source.getWidth()) << format.extension << how;
  ASSERT_EQ(loaded->getHeight(), source.getHeight()) << format.extension << how;
  EXPECT_EQ(loaded->getFormat(), OFrame::FormatBgra8);
  int worst = 0;
  for (int y = 0; y < source.getHeight(); ++y) {
    for (int x = 0; x < source.getWidth(); ++x) {
      Pixel want = at(source, x, y);
      Pixel got = at(*loaded, x, y);
      for (int c = 0; c < 3; ++c) {
        // The uint8_t operands are promoted to int, so the difference can go negative before
        // std::abs.
        worst = std::max(worst, std::abs(want[c] - got[c]));
      }
      if (format.keepsAlpha) {
        worst = std::max(worst, std::abs(want[3] - got[3]));
      } else {
        EXPECT_EQ(got[3], 255) << format.extension << how;
      }
    }
  }
  EXPECT_LE(worst, format.tolerance) << format.extension << how;
}

// Each format is decoded twice from the same bytes: once with the extension named, and once with a
// null extension so the loader must tell the format from the bytes.
TEST(Image, RoundTripsThroughMemoryKeepBottomUpRows) {
  auto frame = pattern();
  for (const Format& format : kFormats) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(OImage::saveToMemory(frame, format.extension, bytes)) << format.extension;
    ASSERT_FALSE(bytes.empty()) << format.extension;
    expectSamePixels(*frame, OImage::loadFromMemory(bytes, format.extension), format, "");
    if (format.sniffed) {
      expectSamePixels(*frame, OImage::loadFromMemory(bytes, nullptr), format, " (sniffed)");
    }
  }
}

// The same round trip as the memory test, through a file in a TempDir whose extension chooses the
// encoder.
TEST(Image, RoundTripsThroughFilesKeepBottomUpRows) {
  TempDir dir;
  auto frame = pattern();
  for (const Format& format : kFormats) {
    std::string path = dir / (std::string("frame") + format.extension);
    ASSERT_TRUE(OImage::save(frame, path.c_str())) << format.extension;
    expectSamePixels(*frame, OImage::load(path.c_str()), format, " (file)");
  }
}

// Frame row 0 is the bottom row and PNG stores the top row first, so the decoded bytes must start
// with row 1's pixels {7, 8, 9, 200}. The alphas 200 and 100 show that alpha survives too.
TEST(Image, SavedPngHoldsTheTopRowFirst) {
  // Read back with libpng, which knows nothing of bottom-up frames.
  auto frame = std::make_shared<OFrameCpu>(2, 2);
  const Pixel bottom[2] = {{1, 2, 3, 255}, {4, 5, 6, 255}};
  const Pixel top[2] = {{7, 8, 9, 200}, {10, 11, 12, 100}};
  for (int x = 0; x < 2; ++x) {
    std::copy(bottom[x].begin(), bottom[x].end(), frame->pixel(x, 0));
    std::copy(top[x].begin(), top[x].end(), frame->pixel(x, 1));
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(OImage::saveToMemory(frame, ".png", bytes));
  DecodedPng png = readPng(bytes);
  ASSERT_EQ(png.width, 2);
  ASSERT_EQ(png.height, 2);
  EXPECT_EQ(png.bgra, (std::vector<uint8_t>{7, 8, 9, 200, 10, 11, 12, 100,  //
                                             1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(Image, OneBytePixelsSaveAsGrey) {
  // A 3 x 2 grey frame of one byte per pixel.
  auto gray = std::make_shared<OFrameCpu>(3, 2, 0, OFrame::TypeCpu, OFrame::FormatGray8);
  for (int i = 0; i < 6; ++i) {
    // Writing six bytes from pixel (0, 0) relies on the two 3-byte rows lying back to back, which
    // gives values 0, 40, ..., 200.
    gray->pixel(0, 0)[i] = static_cast<uint8_t>(40 * i);
  }
  for (const char* extension : {".png", ".bmp", ".tga", ".webp", ".jpg"}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(OImage::saveToMemory(gray, extension, bytes)) << extension;
    auto loaded = OImage::loadFromMemory(bytes, extension);
    ASSERT_NE(loaded, nullptr) << extension;
    bool lossless = std::string(extension) != ".webp" && std::string(extension) != ".jpg";
    for (int i = 0; i < 6; ++i) {
      // Pixel i lies at (i % 3, i / 3): for example, i = 4 is (1, 1) with value 160. The loaded
      // frame has four bytes per pixel, equal B and R, and opaque alpha.
      Pixel got = at(*loaded, i % 3, i / 3);
      EXPECT_NEAR(got[0], 40 * i, lossless ? 0 : 40) << extension << " pixel " << i;
      EXPECT_EQ(got[0], got[2]) << extension;
      EXPECT_EQ(got[3], 255) << extension;
    }
  }
}

// The output vector starts as {1, 2, 3}, so each case proves it is cleared, on success as on
// failure. ".gif" and ".PNG" return true with nothing written, so callers must check the size
// rather than the result.
TEST(Image, SaveToMemoryByExtension) {
  auto frame = pattern(2, 2);
  struct Case {
    const char* name;
    std::shared_ptr<OFrame> frame;
    const char* extension;
    bool result;
    bool empty;
  } cases[] = {
      // Callers look at the size of what they get.
      {"a format outside the table", frame, ".gif", true, true},
      {"upper case", frame, ".PNG", true, true},
      {"no extension", frame, "", false, true},
      {"null extension", frame, nullptr, false, true},
      {"no frame", nullptr, ".png", false, true},
      {"a frame without memory pixels", std::make_shared<OFrame>(2, 2, 0), ".png", false, true},
      {"an empty frame", std::make_shared<OFrameCpu>(0, 0), ".png", false, true},
  };
  // Each case, including the two that return true, must log at least one line.
  for (const auto& c : cases) {
    std::vector<uint8_t> out = {1, 2, 3};
    LogCapture log;
    EXPECT_EQ(OImage::saveToMemory(c.frame, c.extension, out), c.result) << c.name;
    EXPECT_EQ(out.empty(), c.empty) << c.name;
    EXPECT_FALSE(log.lines().empty()) << c.name;
  }
}

// A GIF of one pixel: a format FreeImage knows that is not in the table.
const std::vector<uint8_t> kGif = {
    'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02,
    0x02, 0x44, 0x01, 0x00, 0x3B};

// Results come in three kinds. Frame is decoded bytes. ZeroFrame is a non-null 0 x 0 frame, given
// when a known extension is named but the bytes do not decode. Empty is null, given when no format
// of the table is chosen: upper case, unknown or unsniffable bytes, or GIF.
TEST(Image, LoadFromMemoryChoosesTheFormat) {
  std::vector<uint8_t> png;
  ASSERT_TRUE(OImage::saveToMemory(pattern(2, 2), ".png", png));
  std::vector<uint8_t> random(300);
  for (std::size_t i = 0; i < random.size(); ++i) {
    // Bytes fixed by a formula, so runs repeat; uint8_t keeps only the low byte of i * 7919 + 13.
    random[i] = static_cast<uint8_t>(i * 7919 + 13);
  }
  enum Result { Frame, ZeroFrame, Empty };
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    const char* extension;
    Result result;
  } cases[] = {
      {"PNG, sniffed", &png, nullptr, Frame},
      {"PNG named as PNG", &png, ".png", Frame},
      {"PNG named upper case", &png, ".PNG", Empty},
      {"random bytes, sniffed", &random, nullptr, Empty},
      {"random bytes named as PNG", &random, ".png", ZeroFrame},
      {"GIF, sniffed: not a format of the table", &kGif, nullptr, Empty},
      {"GIF named as GIF", &kGif, ".gif", Empty},
      {"nothing, sniffed", nullptr, nullptr, Empty},
      {"nothing named as BMP", nullptr, ".bmp", ZeroFrame},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> none;
    // A null bytes pointer stands for an empty input vector; empty input is null when sniffed but
    // a 0 x 0 frame when named ".bmp".
    auto frame = OImage::loadFromMemory(c.bytes ? *c.bytes : none, c.extension);
    switch (c.result) {
      case Frame:
        ASSERT_NE(frame, nullptr) << c.name;
        EXPECT_EQ(frame->getWidth(), 2) << c.name;
        break;
      case ZeroFrame:
        ASSERT_NE(frame, nullptr) << c.name;
        EXPECT_EQ(frame->getWidth(), 0) << c.name;
        EXPECT_EQ(frame->getHeight(), 0) << c.name;
        break;
      case Empty:
        EXPECT_EQ(frame, nullptr) << c.name;
        break;
    }
  }
}

// A 2 x 2 BMP of 24-bit pixels, written by hand: its rows lie bottom-up in
// the file and are padded to 4 bytes.
std::vector<uint8_t> bmp24() {
  // bmpClaiming relies on the width and height fields of this header starting at bytes 18 and 22.
  std::vector<uint8_t> file = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                               40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
                               0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0};
  // Each row holds 2 pixels of 3 bytes plus 2 bytes of padding, so 8 bytes in all.
  const uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0,     // bottom row, B G R
                            7, 8, 9, 10, 11, 12, 0, 0};  // top row
  file.insert(file.end(), rows, rows + 16);
  return file;
}

// A 24-bit BMP carries no alpha, so each loaded pixel comes back with alpha 255. The file's first
// row lands in frame row 0 unchanged.
TEST(Image, A24BitBmpLoadsOpaque) {
  TempDir dir;
  std::string path = dir / "small.bmp";
  writeBytes(path, bmp24());
  auto frame = OImage::load(path.c_str());
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->getWidth(), 2);
  EXPECT_EQ(at(*frame, 0, 0), (Pixel{1, 2, 3, 255}));
  EXPECT_EQ(at(*frame, 1, 0), (Pixel{4, 5, 6, 255}));
  EXPECT_EQ(at(*frame, 0, 1), (Pixel{7, 8, 9, 255}));
  EXPECT_EQ(at(*frame, 1, 1), (Pixel{10, 11, 12, 255}));
}

// Only the exact lower-case extension at the very end selects a format. The five loads here,
// including a missing file and a null path, each return null and log exactly four lines between
// them.
TEST(Image, LoadTakesTheExactExtension) {
  TempDir dir;
  std::vector<uint8_t> png;
  ASSERT_TRUE(OImage::saveToMemory(pattern(2, 2), ".png", png));
  for (const char* name : {"upper.PNG", "none", "dotted.png.gif"}) {
    writeBytes(dir / name, png);
  }
  LogCapture log;
  EXPECT_EQ(OImage::load((dir / "upper.PNG").c_str()), nullptr);
  EXPECT_EQ(OImage::load((dir / "none").c_str()), nullptr);
  EXPECT_EQ(OImage::load((dir / "dotted.png.gif").c_str()), nullptr);
  EXPECT_EQ(OImage::load((dir / "missing.png").c_str()), nullptr);
  EXPECT_EQ(OImage::load(nullptr), nullptr);
  EXPECT_EQ(log.lines().size(), 4u);
}

// Headers that claim images far larger than any screen: refused before a
// pixel is allocated.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
  // Width and height go in big-endian, 4 bytes each: 100000 is 0x000186A0, so its bytes are 00 01
  // 86 A0.
  std::vector<uint8_t> file(pngSignature().begin(), pngSignature().end());
  std::vector<uint8_t> header;
  for (uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      header.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  appendChunk(file, "IHDR", header);
  appendChunk(file, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  appendChunk(file, "IEND", {});
  return file;
}

// Fields are written little-endian, and the cast through uint32_t keeps the two's-complement bits
// of a negative value: 70000 is 0x00011170, so its bytes are 70 11 01 00.
std::vector<uint8_t> bmpClaiming(int32_t width, int32_t height) {
  std::vector<uint8_t> file = bmp24();
  for (int i = 0; i < 4; ++i) {
    file[18 + i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
    file[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
  }
  return file;
}

// 40000 x 1 is refused although it holds only 40000 pixels, so one dimension alone can trip the
// limit; the 20000 x 20000 case is refused when sniffed as well.
TEST(Image, AbsurdDimensionsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* extension;
  } cases[] = {
      {"PNG 100000 x 100000", pngClaiming(100000, 100000), ".png"},
      {"PNG 40000 x 1", pngClaiming(40000, 1), ".png"},
      {"PNG 20000 x 20000", pngClaiming(20000, 20000), nullptr},
      {"BMP 70000 x 70000", bmpClaiming(70000, 70000), ".bmp"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(OImage::loadFromMemory(c.bytes, c.extension), nullptr) << c.name;
    EXPECT_TRUE(log.contains("is refused")) << c.name;
  }
}

// A TGA header of 18 bytes: no ID, the given colour map, image type, size
// and depth, rows bottom-up.
std::vector<uint8_t> tgaHeader(uint8_t imageType, uint16_t width, uint16_t height, uint8_t depth,
                               uint8_t mapType = 0, uint16_t mapFirst = 0, uint16_t mapLength = 0,
                               uint8_t mapBits = 0, uint8_t idLength = 0) {
  // A 16-bit field, low byte first.
  auto word = [](uint16_t value) {
    return std::vector<uint8_t>{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  };
  // Order of the 18 bytes: ID length, map type, image type, map start, map length, map entry bits,
  // origin, width, height, depth and a zero descriptor byte (3 + 4 + 1 + 4 + 4 + 2).
  std::vector<uint8_t> header = {idLength, mapType, imageType};
  for (uint16_t value : {mapFirst, mapLength}) {
    auto bytes = word(value);
    header.insert(header.end(), bytes.begin(), bytes.end());
  }
  header.push_back(mapBits);
  header.insert(header.end(), {0, 0, 0, 0});  // origin
  for (uint16_t value : {width, height}) {
    auto bytes = word(value);
    header.insert(header.end(), bytes.begin(), bytes.end());
  }
  header.insert(header.end(), {depth, 0});
  return header;
}

// a is taken by value, so the caller's vector is copied or moved in and extended in place.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// FreeImage's TGA reader trusts the header: the first of these (found by a
// fuzzer, kept as a file) made it allocate a negative size and hand back a
// freed bitmap. Each is refused before FreeImage sees it, from a file and
// from memory, with a logged reason; TGAs whose headers are sound still
// load. (Headers that claim more pixels than their bytes hold are among the
// hostile pictures of every format.)
TEST(Image, HostileTgaHeadersAreRefusedBeforeDecoding) {
  // QN_IMAGE_FIXTURES must expand to a string literal, which the compiler joins with the file
  // name.
  std::vector<uint8_t> crashing = readFile(QN_IMAGE_FIXTURES "/crashing_header.tga");
  // The file is exactly one header long, with no pixel bytes after it.
  ASSERT_EQ(crashing.size(), 18u);
  // Twelve bytes: four 24-bit pixels for a 2 x 2 image.
  std::vector<uint8_t> fourPixels(12, 0x40);
  // Worked limits among these cases: an ID of 200 bytes exceeds the 12 bytes that follow; a map
  // starting at 250 with 10 entries reaches 260, past 256; a map of 200 entries of 24 bits needs
  // 600 bytes but only 12 follow.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } refused[] = {
      {"the fuzzer's header", crashing},
      {"shorter than a header", std::vector<uint8_t>(crashing.begin(), crashing.begin() + 10)},
      {"an ID past the end", concat(tgaHeader(2, 2, 2, 24, 0, 0, 0, 0, 200), fourPixels)},
      {"an unknown colour-map type", concat(tgaHeader(2, 2, 2, 24, 7), fourPixels)},
      {"a mapped image without a map", concat(tgaHeader(1, 2, 2, 8), fourPixels)},
      {"a map beyond 256 entries", concat(tgaHeader(1, 2, 2, 8, 1, 250, 10, 24), std::vector<uint8_t>(40, 1))},
      {"a map past the end", concat(tgaHeader(1, 2, 2, 8, 1, 0, 200, 24), fourPixels)},
      {"map entries of 12 bits", concat(tgaHeader(1, 2, 2, 8, 1, 0, 2, 12), fourPixels)},
      {"no image", concat(tgaHeader(0, 2, 2, 24), fourPixels)},
      {"an image type of 33", concat(tgaHeader(33, 2, 2, 24), fourPixels)},
      {"a depth of 13", concat(tgaHeader(2, 2, 2, 13), fourPixels)},
      {"no width", concat(tgaHeader(2, 0, 2, 24), fourPixels)},
  };
  TempDir dir;
  for (const auto& c : refused) {
    for (const char* extension : {".tga", static_cast<const char*>(nullptr)}) {
      LogCapture log;
      auto frame = OImage::loadFromMemory(c.bytes, extension);
      // Either a null frame or an empty frame counts as refused from memory; the TGA reason is
      // only required when ".tga" is named, since sniffing need not take these bytes for a TGA.
      EXPECT_TRUE(frame == nullptr || frame->getWidth() == 0) << c.name;
      if (extension) {
        EXPECT_TRUE(log.contains("is not read as a TGA image")) << c.name;
      }
    }
    LogCapture log;
    std::string path = dir / "hostile.tga";
    writeBytes(path, c.bytes);
    // From a file a refusal is null with the reason logged.
    EXPECT_EQ(OImage::load(path.c_str()), nullptr) << c.name;
    EXPECT_TRUE(log.contains("is not read as a TGA image")) << c.name;
  }

  // 2 x 2 pixels: bottom row blue, green; top row red, white.
  std::vector<uint8_t> trueColour = concat(tgaHeader(2, 2, 2, 24), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  // A colour map of four 24-bit BGR entries (blue, green, red, white), followed by the four
  // indices 0 to 3.
  std::vector<uint8_t> mapped = concat(concat(tgaHeader(1, 2, 2, 8, 1, 0, 4, 24),
                                              {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}),
                                       {0, 1, 2, 3});
  // Two run-length packets: two blue, then two raw pixels.
  std::vector<uint8_t> runLength =
      concat(tgaHeader(10, 2, 2, 24), {0x81, 255, 0, 0, 0x01, 0, 0, 255, 255, 255, 255});
  // In the run-length data, 0x81 has the high bit set: one pixel repeated (0x81 & 0x7F) + 1 = 2
  // times. 0x01 starts a raw packet of 2 pixels, red then white. The expected pixels are read at
  // the bottom-right (1, 0) and the top-left (0, 1).
  struct Sound {
    const char* name;
    std::vector<uint8_t> bytes;
    Pixel bottomRight;
    Pixel topLeft;
  } sound[] = {
      {"true colour", trueColour, {0, 255, 0, 255}, {0, 0, 255, 255}},
      {"colour-mapped", mapped, {0, 255, 0, 255}, {0, 0, 255, 255}},
      {"run-length", runLength, {255, 0, 0, 255}, {0, 0, 255, 255}},
      {"true colour naming an empty colour map",
       concat(tgaHeader(2, 2, 2, 24, 1), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}),
       {0, 255, 0, 255},
       {0, 0, 255, 255}},
  };
  for (const auto& c : sound) {
    auto frame = OImage::loadFromMemory(c.bytes, ".tga");
    ASSERT_NE(frame, nullptr) << c.name;
    ASSERT_EQ(frame->getWidth(), 2) << c.name;
    EXPECT_EQ(at(*frame, 1, 0), c.bottomRight) << c.name;
    EXPECT_EQ(at(*frame, 0, 1), c.topLeft) << c.name;
  }
}

// kept.png is saved first and its bytes recorded, so the failed save over it can be checked for
// leaving it unchanged. plain is an ordinary file, so no folder can be made below it.
TEST(Image, SaveReportsWhatHappened) {
  TempDir dir;
  auto frame = pattern(4, 4);
  std::string existing = dir / "kept.png";
  ASSERT_TRUE(OImage::save(frame, existing.c_str()));
  std::vector<uint8_t> before = readFile(existing);
  writeBytes(dir / "plain", {1});

  struct Case {
    const char* name;
    std::shared_ptr<OFrame> frame;
    std::string path;
    bool result;
  } cases[] = {
      {"unknown extension", frame, dir / "frame.gif", false},
      {"no path", frame, "", false},
      {"below a file", frame, dir / "plain/frame.png", false},
      {"a frame that does not encode, over a kept file", std::make_shared<OFrameCpu>(0, 0),
       existing, false},
      {"missing folders are made", frame, dir / "new/folder/frame.png", true},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(OImage::save(c.frame, c.path.c_str()), c.result) << c.name;
    // A successful save logs nothing and each failing one logs at least a line.
    EXPECT_EQ(log.lines().empty(), c.result) << c.name;
  }
  EXPECT_EQ(readFile(existing), before);
  // The refused ".gif" save leaves no bytes at frame.gif.
  EXPECT_EQ(readFile(dir / "frame.gif").size(), 0u);
  EXPECT_NE(OImage::load((dir / "new/folder/frame.png").c_str()), nullptr);
  EXPECT_FALSE(OImage::save(frame, nullptr));
  struct stat info;
  // stat failing means no kept.png.tmp is left behind by the save that failed over kept.png.
  EXPECT_NE(::stat((dir / "kept.png.tmp").c_str(), &info), 0);
}

// Four threads, 20 rounds each, alternate PNG and BMP by (i + t) % 2. Each round decodes by
// sniffing and compares pixel (15, 7), the last pixel of the 16 x 8 pattern.
TEST(Image, ThreadsUseTheCodecAtOnce) {
  auto frame = pattern();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // frame and failures are captured by reference and t by value; each thread writes only its own
    // failures slot, so no count is shared.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> bytes;
        const char* extension = (i + t) % 2 == 0 ? ".png" : ".bmp";
        auto loaded = OImage::saveToMemory(frame, extension, bytes)
                          ? OImage::loadFromMemory(bytes, nullptr)
                          : nullptr;
        if (!loaded || at(*loaded, 15, 7) != at(*frame, 15, 7)) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Checking the whole vector shows in its message which thread failed and how often.
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
