#pragma once
// The image codec on FreeImage. An object holds no state, so every call can
// have its own (see OImage); FreeImage itself is set up once per process.
//
// Formats by exact extension: ".bmp", ".png", ".jpg", ".jpeg", ".webp",
// ".tga". Before a decoder runs, the picture's header is read (see
// image_header.h): a picture is refused, with a logged line that names its
// format and size, when it is larger than kMaxSide on a side or kMaxPixels
// in all (no screen to search is larger), when its bytes cannot hold the
// pixels it claims, when decoding it would take more than
// kMaxDecodingBytes with its frame, or when its scans (a JPEG's passes over
// its data) are more than kMaxScans or pass over more than kMaxScanPixels
// in all. JPEG pictures are decoded by libjpeg itself (see jpeg_decoder.h),
// which checks its own reading of the header against the claim before it
// allocates for the pixels, and its scans as it meets them. A decoding on
// a thread that an OImageStop watches ends, as one that failed, once the
// stop is set, within milliseconds whatever the picture: PNG pictures reach
// libpng in IDATs of a few KB, so that it reads (and the reads look at the
// stop) after every few MB of rows; WebP pictures are decoded by libwebp
// on a thread of their own, which a stop leaves to end by itself (at most
// one such at a time: the next WebP decoding waits for it); the rows'
// conversion looks at the stop row by row. Decoding turns every depth
// into B, G, R, A pixels (16 bits a channel keep their high byte; palettes
// keep their transparency) and reads PNG samples as stored, without gamma
// correction, so that loaded pixels compare equal to captured ones. What
// FreeImage reports about a bad file is logged; a PNG's stored CRCs are
// judged as libpng judges them (a critical chunk's refuses the picture),
// cut IDATs included. Reading a file costs no more memory than the limits
// allow its decoding: a PNG is read a piece at a time as libpng asks, a
// WebP file (which libwebp reads from memory) counts with its decoding,
// and memory that runs out is a picture that does not decode.

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image_base.h"

struct FIBITMAP;

class OFreeImage : public OImageBase {
 public:
  static constexpr unsigned kMaxSide = 32768;
  static constexpr uint64_t kMaxPixels = uint64_t{1} << 26;
  // A picture of kMaxPixels at three bytes a pixel, with its frame, still
  // fits; what a run holds besides (the program, a screen capture) stays
  // within the rest of 600 MB.
  static constexpr uint64_t kMaxDecodingBytes = uint64_t{448} << 20;
  // Sound progressive JPEGs have about ten scans; thousands of empty ones
  // cost a pass over the whole frame each, whatever few bytes they take.
  static constexpr uint32_t kMaxScans = 500;
  // The largest picture may have sixteen scans, a smaller one more.
  static constexpr uint64_t kMaxScanPixels = kMaxPixels * 16;

  OFreeImage();

  bool save(std::shared_ptr<OFrame> frame, const char* path) override;
  std::shared_ptr<OFrame> load(const char* path) override;
  bool saveToMemory(std::shared_ptr<OFrame> frame, const char* extension,
                    std::vector<uint8_t>& out) override;
  std::shared_ptr<OFrame> loadFromMemory(const std::vector<uint8_t>& data,
                                         const char* extension) override;

 private:
  // The FreeImage format of an extension, FIF_UNKNOWN (-1) for any other
  // text, null included.
  static int _formatFromExtension(const char* extension);
  // A bitmap with the frame's rows, bottom row first, for the caller to
  // unload; null when the frame has no memory pixels or the bitmap cannot
  // be made.
  static FIBITMAP* _frameToBitmap(const std::shared_ptr<OFrame>& frame);
  // A FormatBgra8 frame of the bitmap's pixels; empty when they cannot be
  // converted.
  static std::shared_ptr<OFrame> _bitmapToFrame(FIBITMAP* bitmap);
  // The frame encoded in `format` into out; false (out empty) on failure.
  static bool _encode(const std::shared_ptr<OFrame>& frame, int format, std::vector<uint8_t>& out);
};
