// Pictures whose headers claim more than their bytes can hold, or more than
// a picture to find needs: each is refused from its header, before a
// decoder allocates for its pixels, with one line naming its format and
// size. Pictures right at the bounds still load.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/image_header.h"
#include "image/image_stop.h"
#include "image/jpeg_decoder.h"
#include "png_fixture.h"
#include "support/hostile_jpeg.h"
#include "support/hostile_pictures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putBig16(Bytes& out, unsigned value) {
  out.insert(out.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

void putLittle(Bytes& out, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- JPEG -----------------------------------------------------------------

using HostileJpeg::kArithmetic;
using HostileJpeg::kArithmeticProgressive;
using HostileJpeg::kBaseline;
using HostileJpeg::kProgressive;

// A JPEG of 4:4:4 components whose first scan (a progressive frame's DC
// scan, or a whole sequential one) has `entropy` zero bytes of data, and
// `furtherScans` AC scans without data after it.
Bytes jpeg(uint8_t frame, unsigned width, unsigned height, int components, std::size_t entropy,
           unsigned furtherScans = 0) {
  return HostileJpeg::picture({frame, width, height, components, entropy, furtherScans});
}

// --- BMP ------------------------------------------------------------------

// A BMP with a 40-byte header; pictures of 8 bits or fewer a pixel get a
// grey palette.
Bytes bmp(int32_t width, int32_t height, unsigned depth, uint32_t compression, const Bytes& pixels) {
  Bytes palette;
  for (unsigned i = 0; depth <= 8 && i < (1u << depth); ++i) {
    uint8_t grey = static_cast<uint8_t>(i * 255 / ((1u << depth) - 1));
    palette.insert(palette.end(), {grey, grey, grey, 0});
  }
  Bytes out = {'B', 'M'};
  putLittle(out, static_cast<uint32_t>(54 + palette.size() + pixels.size()), 4);
  putLittle(out, 0, 4);
  putLittle(out, static_cast<uint32_t>(54 + palette.size()), 4);
  putLittle(out, 40, 4);
  putLittle(out, static_cast<uint32_t>(width), 4);
  putLittle(out, static_cast<uint32_t>(height), 4);
  putLittle(out, 1, 2);
  putLittle(out, depth, 2);
  putLittle(out, compression, 4);
  putLittle(out, static_cast<uint32_t>(pixels.size()), 4);
  putLittle(out, 2835, 4);
  putLittle(out, 2835, 4);
  putLittle(out, 0, 4);
  putLittle(out, 0, 4);
  return out + palette + pixels;
}

// --- PNG ------------------------------------------------------------------

// A PNG whose IDAT holds `data` as it stands.
Bytes png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, const Bytes& data) {
  Bytes out(pngSignature().begin(), pngSignature().end());
  Bytes header;
  for (uint32_t value : {width, height}) {
    putBig16(header, value >> 16);
    putBig16(header, value & 0xFFFF);
  }
  header.insert(header.end(), {depth, colourType, 0, 0, 0});
  appendChunk(out, "IHDR", header);
  appendChunk(out, "IDAT", data);
  appendChunk(out, "IEND", {});
  return out;
}

// `rows` rows of `rowBytes` zero samples, each with its filter byte,
// deflated as tightly as zlib can.
Bytes zeroRows(std::size_t rowBytes, std::size_t rows) {
  Bytes raw((rowBytes + 1) * rows, 0);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

Bytes cut(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

// --- WebP -----------------------------------------------------------------

Bytes riff(const char chunk[4], const Bytes& payload) {
  Bytes out = {'R', 'I', 'F', 'F'};
  putLittle(out, static_cast<uint32_t>(4 + 8 + payload.size()), 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), chunk, chunk + 4);
  putLittle(out, static_cast<uint32_t>(payload.size()), 4);
  return out + payload;
}

Bytes webpLossless(unsigned width, unsigned height, std::size_t size) {
  Bytes payload = {0x2F};
  putLittle(payload, (width - 1) | (height - 1) << 14, 4);
  payload.resize(size, 0);
  return riff("VP8L", payload);
}

Bytes webpLossy(unsigned width, unsigned height, std::size_t size) {
  Bytes payload = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A};  // a key frame
  putLittle(payload, width, 2);
  putLittle(payload, height, 2);
  payload.resize(size, 0);
  return riff("VP8 ", payload);
}

// --- TGA ------------------------------------------------------------------

Bytes tga(uint8_t imageType, uint16_t width, uint16_t height, uint8_t depth, const Bytes& pixels) {
  Bytes out = {0, 0, imageType, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  putLittle(out, width, 2);
  putLittle(out, height, 2);
  out.insert(out.end(), {depth, 0});
  return out + pixels;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(HostileImage, EveryClaimItsBytesCannotHoldOrTooLargeToFindIsRefusedFromItsHeader) {
  const std::string kCap = "a picture to find has at most 67108864 pixels";
  const std::string kBytes = "cannot hold them";
  const std::string kMemory = "decoding it would take";
  struct Case {
    const char* name;
    Bytes bytes;
    const char* extension;
    std::string line;
    std::string reason;
    // TGA has no signature to be told by.
    bool sniffed = true;
  } cases[] = {
      // The pictures that were seen to take gigabytes.
      {"a 550-byte progressive JPEG of 65500 x 65500", jpeg(kProgressive, 65500, 65500, 3, 400),
       ".jpeg", "a JPEG image of 65500 x 65500 pixels is refused", kCap},
      {"a 550-byte progressive JPEG of 32768 x 4096", jpeg(kProgressive, 32768, 4096, 3, 400),
       ".jpg", "a JPEG image of 32768 x 4096 pixels is refused", kCap},
      {"a 54-byte BMP header of 32768 x 4096 x 32", bmp(32768, 4096, 32, 0, {}), ".bmp",
       "a BMP image of 32768 x 4096 pixels is refused", kCap},
      {"a PNG of 32768 x 4096 cut short at 322 bytes",
       cut(png(32768, 4096, 8, 6, Bytes(400, 0)), 322), ".png",
       "a PNG image of 32768 x 4096 pixels is refused", kCap},
      {"a lossless WebP of 16383 x 8192", webpLossless(16383, 8192, 5000), ".webp",
       "a WebP image of 16383 x 8192 pixels is refused", kCap},
      {"a PNG RGBA16 of 32768 x 4096", png(32768, 4096, 16, 6, Bytes(1 << 20, 0)), ".png",
       "a PNG image of 32768 x 4096 pixels is refused", kCap},
      // Under the cap, more pixels than the bytes can hold.
      {"a frame header hidden behind a stuffed zero", HostileJpeg::hiddenFrame(16000, 16), ".jpeg",
       "a JPEG image of 16000 x 16000 pixels is refused", kCap},
      // Each scan is a pass over the whole frame, however few its bytes.
      {"9000 empty arithmetic scans in 90 KB", jpeg(kArithmeticProgressive, 4096, 4096, 1, 0, 8999),
       ".jpeg", "a JPEG image of 4096 x 4096 pixels is refused", "it has 9000 scans, more than 500"},
      {"5000 empty Huffman scans in 58 KB", jpeg(kProgressive, 2048, 2048, 1, 8192, 4999), ".jpeg",
       "a JPEG image of 2048 x 2048 pixels is refused", "it has 5000 scans, more than 500"},
      {"100 arithmetic scans of 4096 x 4096", jpeg(kArithmeticProgressive, 4096, 4096, 1, 0, 99),
       ".jpeg", "a JPEG image of 4096 x 4096 pixels is refused",
       "its 100 scans would pass over 1677721600 pixels, more than 1073741824"},
      {"a progressive JPEG of 8000 x 8000 in 519 bytes", jpeg(kProgressive, 8000, 8000, 3, 369),
       ".jpeg", "a JPEG image of 8000 x 8000 pixels is refused", kBytes},
      {"a baseline JPEG with less than two bits a block", jpeg(kBaseline, 256, 256, 1, 100),
       ".jpeg", "a JPEG image of 256 x 256 pixels is refused", kBytes},
      {"a BMP of 8000 x 8000 x 32 without pixels", bmp(8000, 8000, 32, 0, {}), ".bmp",
       "a BMP image of 8000 x 8000 pixels is refused", kBytes},
      {"a BMP a row short", bmp(100, 100, 24, 0, Bytes(300 * 99, 0)), ".bmp",
       "a BMP image of 100 x 100 pixels is refused", kBytes},
      {"a top-down BMP without pixels", bmp(4000, -4000, 8, 0, {}), ".bmp",
       "a BMP image of 4000 x 4000 pixels is refused", kBytes},
      {"a run-length BMP of 8000 x 8000 in 100 bytes", bmp(8000, 8000, 8, 1, Bytes(100, 0)),
       ".bmp", "a BMP image of 8000 x 8000 pixels is refused", kBytes},
      {"a PNG of 8000 x 8000 with 250 bytes of data", png(8000, 8000, 8, 6, Bytes(250, 0)), ".png",
       "a PNG image of 8000 x 8000 pixels is refused", kBytes},
      {"a lossy WebP of 16383 x 4000 in 100 bytes", webpLossy(16383, 4000, 100), ".webp",
       "a WebP image of 16383 x 4000 pixels is refused", kBytes},
      {"a TGA of 60000 x 60000 in 30 bytes", tga(2, 60000, 60000, 32, Bytes(12, 0x40)), ".tga",
       "a TGA image of 60000 x 60000 pixels is refused", kCap, false},
      {"a TGA of 4000 x 4000 in 30 bytes", tga(2, 4000, 4000, 24, Bytes(12, 0x40)), ".tga",
       "a TGA image of 4000 x 4000 pixels is refused", kBytes, false},
      {"a run-length TGA of 4000 x 4000 in 30 bytes", tga(10, 4000, 4000, 24, Bytes(12, 0x40)),
       ".tga", "a TGA image of 4000 x 4000 pixels is refused", kBytes, false},
      // Under the cap and within the bytes, too costly to decode.
      {"an arithmetic progressive JPEG of 8000 x 8000",
       jpeg(kArithmeticProgressive, 8000, 8000, 3, 400), ".jpeg",
       "a JPEG image of 8000 x 8000 pixels is refused", kMemory},
      {"a PNG RGBA16 of 7000 x 7000", png(7000, 7000, 16, 6, Bytes(400000, 0)), ".png",
       "a PNG image of 7000 x 7000 pixels is refused", kMemory},
      {"a lossless WebP of 8000 x 8000", webpLossless(8000, 8000, 100), ".webp",
       "a WebP image of 8000 x 8000 pixels is refused", kMemory},
  };
  TempDir dir;
  for (const auto& c : cases) {
    for (const char* extension : {c.extension, static_cast<const char*>(nullptr)}) {
      if (extension == nullptr && !c.sniffed) {
        continue;
      }
      LogCapture log;
      EXPECT_EQ(OImage::loadFromMemory(c.bytes, extension), nullptr)
          << c.name << (extension ? "" : " (sniffed)");
      EXPECT_EQ(log.linesHolding(c.line), 1) << c.name;
      EXPECT_TRUE(log.contains(c.reason)) << c.name;
      // Refused from the header: no decoder said a word.
      EXPECT_FALSE(log.contains("FreeImage (")) << c.name;
    }
    std::string path = dir / (std::string("hostile") + c.extension);
    writeBytes(path, c.bytes);
    LogCapture log;
    EXPECT_EQ(OImage::load(path.c_str()), nullptr) << c.name;
    EXPECT_TRUE(log.contains(path + ": " + c.line)) << c.name;
  }
}

TEST(HostileImage, PicturesRightAtTheirBoundsLoad) {
  // The JPEGs spend a bit a block (progressive DC) or two (baseline DC and
  // end of block), the fewest their codes allow; the BMP's runs are whole.
  Bytes bmpRuns;
  for (int row = 0; row < 4; ++row) {
    bmpRuns.insert(bmpRuns.end(), {255, 7});  // 255 pixels of index 7
    // The end of a line, or of the picture after its last line.
    bmpRuns.insert(bmpRuns.end(), {0, static_cast<uint8_t>(row < 3 ? 0 : 1)});
  }
  struct Case {
    const char* name;
    Bytes bytes;
    const char* extension;
    int width;
    int height;
  } cases[] = {
      {"a progressive JPEG at a bit a block", jpeg(kProgressive, 512, 256, 3, 512 * 256 / 64 * 3 / 8),
       ".jpeg", 512, 256},
      {"a baseline JPEG at two bits a block", jpeg(kBaseline, 256, 256, 1, 256 * 256 / 64 * 2 / 8),
       ".jpeg", 256, 256},
      {"500 scans", jpeg(kArithmeticProgressive, 256, 256, 3, 0, 499), ".jpeg", 256, 256},
      {"the most pixels in one arithmetic scan", jpeg(kArithmetic, 8192, 8192, 1, 0), ".jpeg", 8192, 8192},
      {"a PNG deflated as tightly as zlib can", png(2048, 2048, 8, 0, zeroRows(2048, 2048)), ".png",
       2048, 2048},
      {"a run-length BMP of whole runs", bmp(255, 4, 8, 1, bmpRuns), ".bmp", 255, 4},
      {"a BMP whose last row lacks its padding", bmp(3, 2, 24, 0, Bytes(12 + 9, 0x20)), ".bmp", 3, 2},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto frame = OImage::loadFromMemory(c.bytes, c.extension);
    ASSERT_NE(frame, nullptr) << c.name;
    EXPECT_EQ(frame->getWidth(), c.width) << c.name;
    EXPECT_EQ(frame->getHeight(), c.height) << c.name;
    EXPECT_FALSE(log.contains("is refused")) << c.name;
  }
}

// The header reader finds its way from marker to marker as libjpeg does:
// bytes other than 0xFF, runs of 0xFF and stuffed zeros between segments are
// skipped, so both read the same frame header.
TEST(HostileImage, TheJpegReaderWalksTheMarkersAsTheDecoderDoes) {
  Bytes plain = jpeg(kBaseline, 24, 8, 1, 64);
  // Inserts `bytes` just before the frame header, after the start marker.
  auto beforeFrame = [&](const Bytes& bytes) {
    Bytes out(plain.begin(), plain.begin() + 2);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), plain.begin() + 2, plain.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* logged;  // null: it loads as 24 x 8
  } cases[] = {
      {"fill bytes before a marker", beforeFrame({0xFF, 0xFF, 0xFF}), nullptr},
      {"stray bytes between segments", beforeFrame({0x00, 0x19, 0xAB}), nullptr},
      {"a stuffed zero between segments", beforeFrame({0xFF, 0x00, 0x00, 0x19}), nullptr},
      {"a marker that the decoder does not know", beforeFrame({0xFF, 0x02, 0x00, 0x02}),
       "is not read as a JPEG image: it has a marker that is not read"},
      {"a second start marker", beforeFrame({0xFF, 0xD8}),
       "is not read as a JPEG image: it has a second start marker"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto frame = OImage::loadFromMemory(c.bytes, ".jpeg");
    if (c.logged == nullptr) {
      ASSERT_NE(frame, nullptr) << c.name;
      EXPECT_EQ(frame->getWidth(), 24) << c.name;
      EXPECT_EQ(frame->getHeight(), 8) << c.name;
    } else {
      ASSERT_NE(frame, nullptr) << c.name;
      EXPECT_EQ(frame->getWidth(), 0) << c.name;
      EXPECT_TRUE(log.contains(c.logged)) << c.name;
    }
  }
}

// A picture's bytes in memory, for the decoder itself.
class MemoryBytes : public OImageBytes {
 public:
  explicit MemoryBytes(const Bytes& bytes) : m_bytes(bytes) {}
  uint64_t size() override { return m_bytes.size(); }
  std::size_t read(uint64_t at, void* to, std::size_t count) override {
    if (at >= m_bytes.size()) {
      return 0;
    }
    count = std::min<std::size_t>(count, m_bytes.size() - at);
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(at), count, static_cast<uint8_t*>(to));
    return count;
  }

 private:
  const Bytes& m_bytes;
};

// Whatever a header reader was made to believe, the decoder checks its own
// reading: the frame size before it allocates for a pixel, and each scan as
// it begins. Each claim here is one that a fooled reader could give.
TEST(HostileImage, TheJpegDecoderChecksItsOwnReadingOfThePicture) {
  const OJpegDecoder::Bounds bounds{500, uint64_t{1} << 30, uint64_t{448} << 20};
  struct Case {
    const char* name;
    Bytes bytes;
    // Turns the true claim into the fooled one.
    void (*fool)(OImageClaim&);
    std::string why;
  } cases[] = {
      {"a hidden frame of 16000 x 16000 read as 16 x 16", HostileJpeg::hiddenFrame(16000, 16),
       [](OImageClaim& c) { c.width = c.height = 16; }, "its decoder reads 16000 x 16000"},
      {"600 scans counted as one", jpeg(kArithmeticProgressive, 64, 64, 1, 0, 599),
       [](OImageClaim& c) { c.scans = 1; }, "it has more than 500 scans"},
      {"100 scans of 4096 x 4096 counted as one", jpeg(kArithmeticProgressive, 4096, 4096, 1, 0, 99),
       [](OImageClaim& c) { c.scans = 1; }, "its scans pass over more than 1073741824 pixels"},
  };
  for (auto& c : cases) {
    MemoryBytes bytes(c.bytes);
    OImageClaim claim = OImageHeader::read(OImageHeader::Format::Jpeg, bytes);
    c.fool(claim);
    OJpegDecoder::Result result = OJpegDecoder::decode(bytes, claim, bounds);
    EXPECT_EQ(result.status, OJpegDecoder::Status::Refused) << c.name;
    EXPECT_EQ(result.frame, nullptr) << c.name;
    EXPECT_EQ(result.why, c.why) << c.name;
  }
}

// A run-length BMP of whole runs, read a byte at a time.
Bytes bmpOfRuns(unsigned width, unsigned height) {
  Bytes runs;
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned left = width; left > 0;) {
      uint8_t count = static_cast<uint8_t>(std::min(left, 255u));
      runs.insert(runs.end(), {count, 7});
      left -= count;
    }
    runs.insert(runs.end(), {0, static_cast<uint8_t>(row + 1 < height ? 0 : 1)});
  }
  return bmp(static_cast<int32_t>(width), static_cast<int32_t>(height), 8, 1, runs);
}

// A decoding that its thread's stop watches ends as one that failed, at
// once when the stop was set before, and in the middle when another thread
// sets it: a JPEG through libjpeg's progress, a PNG through the reads of
// its pieces (one IDAT of a few KB inflates to the whole picture), a BMP
// even though its reader goes on past reads that found nothing, a WebP
// left to its own thread. The stop has said why: no line is logged. The
// pictures take far longer to decode than the stop takes to come; the time
// from the stop to the end is printed.
TEST(HostileImage, AStoppedDecodingEndsWithoutItsPicture) {
  using HostilePictures::zeroPng;
  struct Picture {
    const char* name;
    Bytes bytes;
    const char* extension;
    int width;
  } pictures[] = {
      {"an arithmetic JPEG of 8192 x 8192", jpeg(kArithmetic, 8192, 8192, 3, 0), ".jpeg", 8192},
      {"a PNG of 8192 x 8192", png(8192, 8192, 8, 0, zeroRows(8192, 8192)), ".png", 8192},
      {"a one-bit PNG of 8192 x 8192 in one IDAT", zeroPng(8192, 8192, 1, false), ".png", 8192},
      {"an interlaced PNG of 8192 x 8192", zeroPng(8192, 8192, 8, true), ".png", 8192},
      {"a run-length BMP of 8192 x 8192", bmpOfRuns(8192, 8192), ".bmp", 8192},
      {"a lossless WebP of 6000 x 6000", HostilePictures::blackLosslessWebP(6000, 6000), ".webp", 6000},
  };
  using Clock = std::chrono::steady_clock;
  for (const auto& picture : pictures) {
    for (auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
      std::atomic<bool> flag{delay.count() == 0};
      std::atomic<Clock::rep> stoppedAt{Clock::now().time_since_epoch().count()};
      std::thread stopper([&] {
        std::this_thread::sleep_for(delay);
        stoppedAt = Clock::now().time_since_epoch().count();
        flag = true;
      });
      std::shared_ptr<OFrame> frame;
      LogCapture log;
      {
        OImageStop stop(flag);
        frame = OImage::loadFromMemory(picture.bytes, picture.extension);
      }
      auto ended = Clock::now();
      stopper.join();
      if (delay.count() != 0) {
        std::printf("%s (%zu bytes): ended %.1f ms after the stop\n", picture.name, picture.bytes.size(),
                    std::chrono::duration<double, std::milli>(ended - Clock::time_point(Clock::duration(stoppedAt)))
                        .count());
      }
      ASSERT_NE(frame, nullptr) << picture.name;
      EXPECT_EQ(frame->getWidth(), 0) << picture.name << " stopped after " << delay.count() << " ms";
      EXPECT_TRUE(log.lines().empty()) << picture.name << " stopped after " << delay.count()
                                       << " ms logged " << log.lines().front();
    }
    // Without a stop it decodes whole.
    auto start = Clock::now();
    auto frame = OImage::loadFromMemory(picture.bytes, picture.extension);
    std::printf("%s: decoded whole in %.1f ms\n", picture.name,
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ASSERT_NE(frame, nullptr) << picture.name;
    EXPECT_EQ(frame->getWidth(), picture.width) << picture.name;
  }
}

}  // namespace
