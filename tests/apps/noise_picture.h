#pragma once
// A PNG of noise, which does not compress (about 4 bytes a pixel), in
// base64: the pictures that make a document large for the keystroke test
// and its benchmark. Empty when the PNG cannot be written.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/data_utils.h"
#include "frame/frame_cpu.h"
#include "image/image.h"

inline std::string noisePictureBase64(int width, int height, uint32_t seed) {
  auto frame = std::make_shared<OFrameCpu>(width, height);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t bits = random();
      uint8_t* pixel = frame->pixel(x, y);
      pixel[0] = static_cast<uint8_t>(bits);
      pixel[1] = static_cast<uint8_t>(bits >> 8);
      pixel[2] = static_cast<uint8_t>(bits >> 16);
      pixel[3] = 255;
    }
  }
  std::vector<uint8_t> png;
  if (!OImage::saveToMemory(frame, ".png", png)) {
    return "";
  }
  std::string base64;
  ODataUtils::encodeBase64(png.data(), static_cast<unsigned>(png.size()), base64);
  return base64;
}
