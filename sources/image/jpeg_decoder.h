#pragma once
// JPEG pictures decoded by libjpeg itself rather than through FreeImage,
// whose reader allocates for the pixels as soon as it has read a header of
// its own reading. Here the size that libjpeg read is compared with the
// claim that judged the picture (image_header.h) before anything is
// allocated for its pixels, libjpeg may allocate no more than the bounds
// allow, and its progress is watched: a scan beyond the bounds, or a stop
// (OImageStop), ends the decoding at once.
//
// Stateless; any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "frame/frame.h"
#include "image/image_header.h"

class OJpegDecoder {
 public:
  struct Bounds {
    uint32_t maxScans = 0;
    // Pixels times scans begun.
    uint64_t maxScanPixels = 0;
    // What libjpeg may allocate for its own buffers.
    uint64_t maxDecoderBytes = 0;
  };

  enum class Status { Ok, Refused, Failed, Stopped };
  struct Result {
    Status status = Status::Failed;
    // Ok: a FormatBgra8 frame, bottom row first.
    std::shared_ptr<OFrame> frame;
    // Refused or Failed: why, for the caller's line.
    std::string why;
  };

  // Decodes the picture of `bytes`, whose header gave `claim`.
  static Result decode(OImageBytes& bytes, const OImageClaim& claim, const Bounds& bounds);
};
