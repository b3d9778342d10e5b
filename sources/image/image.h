#pragma once
// The image codec the rest of the system calls, from any thread: each call
// works on a codec object of its own, so no thread can free one that
// another is still using.

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/frame.h"

class OImage {
 public:
  // See OImageBase for what each returns.
  static bool save(std::shared_ptr<OFrame> frame, const char* path);
  static std::shared_ptr<OFrame> load(const char* path);
  static bool saveToMemory(std::shared_ptr<OFrame> frame, const char* extension,
                           std::vector<uint8_t>& out);
  static std::shared_ptr<OFrame> loadFromMemory(const std::vector<uint8_t>& data,
                                                const char* extension);
};
