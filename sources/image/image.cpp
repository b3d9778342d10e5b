/*
 * Each static OImage call is passed to an OFreeImage made for that call alone and destroyed when
 * it returns, so concurrent callers never share a codec object.
 */
#include "image/image.h"

#include <utility>

#include "image/free_image.h"

bool OImage::save(std::shared_ptr<OFrame> frame, const char* path) {
  // The frame pointer is moved into the codec's call rather than copied, so no extra reference is
  // taken.
  return OFreeImage().save(std::move(frame), path);
}

std::shared_ptr<OFrame> OImage::load(const char* path) { return OFreeImage().load(path); }

bool OImage::saveToMemory(std::shared_ptr<OFrame> frame, const char* extension,
                          std::vector<uint8_t>& out) {
  return OFreeImage().saveToMemory(std::move(frame), extension, out);
}

std::shared_ptr<OFrame> OImage::loadFromMemory(const std::vector<uint8_t>& data,
                                               const char* extension) {
  return OFreeImage().loadFromMemory(data, extension);
}
