#pragma once
// Frames to and from encoded images, in files and in memory. The format is
// chosen by the exact extension, dot included (".png", not ".PNG").
// Decoded images become 32-bit memory frames, rows bottom-up like every
// frame.

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/frame.h"

class OImageBase {
 public:
  virtual ~OImageBase() = default;

  // Replaces the file at `path` with the encoded frame, atomically; false
  // when the path, the extension, the encoding or the write fails.
  virtual bool save(std::shared_ptr<OFrame> frame, const char* path) = 0;
  // A memory frame, or empty when the file cannot be read or decoded.
  virtual std::shared_ptr<OFrame> load(const char* path) = 0;
  // out holds the encoded frame. An extension outside the table gives true
  // and an empty out (callers look at out's size); a null or empty
  // extension, a frame without pixels or a failed encoding gives false.
  virtual bool saveToMemory(std::shared_ptr<OFrame> frame, const char* extension,
                            std::vector<uint8_t>& out) = 0;
  // Without an extension the format is recognised from the bytes. Empty for
  // an unknown format or absurd dimensions; a 0 x 0 frame when the bytes of
  // a known format do not decode.
  virtual std::shared_ptr<OFrame> loadFromMemory(const std::vector<uint8_t>& data,
                                                 const char* extension) = 0;
};
