#pragma once
// A frame that looks like a busy desktop, the same for every run: tiles of
// many colours with noise on them, like windows full of text and pictures,
// so that no flat colour lets a search skip ahead.

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/frame_cpu.h"

inline std::shared_ptr<OFrameCpu> makeBusyFrame(int width, int height, uint32_t seed) {
  auto next = [state = seed]() mutable {
    state = state * 1103515245 + 12345;
    return state >> 8;
  };
  auto frame = std::make_shared<OFrameCpu>(width, height);
  int tilesPerRow = width / 16 + 1;
  std::vector<uint32_t> tiles(static_cast<std::size_t>(tilesPerRow) * (height / 12 + 1));
  for (uint32_t& tile : tiles) {
    tile = next();
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t tile = tiles[static_cast<std::size_t>(y / 12) * tilesPerRow + x / 16];
      uint32_t noise = next();
      uint8_t* p = frame->pixel(x, y);
      p[0] = static_cast<uint8_t>((tile & 0xFF) + (noise & 0x1F));
      p[1] = static_cast<uint8_t>(((tile >> 8) & 0xFF) + ((noise >> 5) & 0x1F));
      p[2] = static_cast<uint8_t>(((tile >> 16) & 0xFF) + ((noise >> 10) & 0x1F));
      p[3] = 255;
    }
  }
  return frame;
}
