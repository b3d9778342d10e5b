#pragma once
// PNG files made and read with libpng, independently of the codec under
// test.

#include <png.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PngLayout {
  int width = 0;
  int height = 0;
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<png_color> palette;
  // Alpha of the first palette entries, or the one transparent grey/colour.
  std::vector<uint8_t> paletteAlpha;
  bool hasTransparentColor = false;
  png_color_16 transparentColor{};
  // The file's gamma; 0 writes no gAMA chunk.
  double gamma = 0;
  // Top row first, packed as PNG stores them (16-bit samples big-endian).
  std::vector<std::vector<uint8_t>> rows;
};

std::vector<uint8_t> writePng(const PngLayout& layout);

// Decoded as B, G, R, A bytes, top row first; empty when libpng refuses.
struct DecodedPng {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
};
DecodedPng readPng(const std::vector<uint8_t>& bytes);

// A chunk with its length and CRC, for files made by hand.
void appendChunk(std::vector<uint8_t>& file, const char type[4], const std::vector<uint8_t>& data);
const std::array<uint8_t, 8>& pngSignature();
