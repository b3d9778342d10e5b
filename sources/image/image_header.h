#pragma once
// What a picture's header claims, read from its bytes before any decoder
// sees them. Decoders trust their headers: a few bytes that claim a huge
// picture make them allocate for every claimed pixel (and JPEG's reader
// does so while it only reads the header), whether or not the bytes could
// ever hold those pixels. So every header is read here first, by rules of
// each format, and the codec refuses a picture whose claim its bytes
// cannot hold or whose decoding would cost too much memory.
//
// Stateless; any thread.

#include <cstddef>
#include <cstdint>

// Random reads over a picture's bytes, from a file or from memory.
class OImageBytes {
 public:
  virtual ~OImageBytes() = default;
  virtual uint64_t size() = 0;
  // Copies up to `count` bytes from offset `at`; how many it copied.
  virtual std::size_t read(uint64_t at, void* to, std::size_t count) = 0;
};

struct OImageClaim {
  // The format's usual name ("PNG").
  const char* format = "";
  // Why the header is not handed to a decoder at all; null when it is read.
  // The fields below mean nothing when it is set.
  const char* fault = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  // The fewest bytes that can hold the claimed pixels in the picture's
  // coding, at its best compression (0 where the coding has no such bound),
  // and the bytes the picture has for them.
  uint64_t leastBytes = 0;
  uint64_t presentBytes = 0;
  // Memory the decoder holds while it decodes: its bitmap and those of its
  // own buffers that grow with the pixels (a row's worth aside).
  uint64_t decoderBytes = 0;
  // The passes a decoder makes over the whole picture's data: a JPEG's
  // scans, as many as its markers say (each may cover every block); 1 for
  // the other formats.
  uint32_t scans = 1;

  uint64_t pixels() const { return static_cast<uint64_t>(width) * height; }
};

class OImageHeader {
 public:
  enum class Format { Bmp, Png, Jpeg, WebP, Tga };

  // The claim of the header of a picture of `format`.
  static OImageClaim read(Format format, OImageBytes& bytes);
};
