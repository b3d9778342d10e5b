#pragma once
// Small PNG and WebP files of the most pixels, for the tests of decodings
// that a stop must end wherever they are: a few KB that take a decoder
// hundreds of milliseconds.

#include <cstdint>
#include <vector>

namespace HostilePictures {

using Bytes = std::vector<uint8_t>;

// A PNG of width x height grey pixels of `depth` bits, all zero, its rows
// (Adam7's passes when `interlaced`) deflated as tightly as zlib can into
// one IDAT: 8192 x 8192 at one bit is some 8 KB.
Bytes zeroPng(uint32_t width, uint32_t height, uint8_t depth, bool interlaced);

// A lossless WebP of width x height opaque black pixels as libwebp's fast
// lossless encoder writes it: 6000 x 6000 is some 1.4 KB.
Bytes blackLosslessWebP(int width, int height);

// The same picture with `tag` in a chunk of its own, so that otherwise
// equal pictures differ: a PNG's text chunk, a WebP's unknown chunk.
Bytes taggedPng(const Bytes& png, uint32_t tag);
Bytes taggedWebP(const Bytes& webp, uint32_t tag);

}  // namespace HostilePictures
