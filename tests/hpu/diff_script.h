#pragma once
// The desktop observer's block-difference script, as its template stands
// ("%1" is the block size), and the same formula computed on the host.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/str_utils.h"

inline const char* kBlockDifferenceTemplate = R"(
(_p, _im1, _im2) => {
	p2 = imul2(_p, int2(%1, %1));
	lastIdx = isub(%1, 1);
	iter2(
		int2(0, 0),
		(_cp) => ineq(ipermute2_1(_cp, 1), %1),
		(_cp) => {
			cpx = ipermute2_1(_cp, 0);
			cpy = ipermute2_1(_cp, 1);
			select(ieq(cpx, lastIdx), int2(0, iadd(cpy, 1)), int2(iadd(cpx, 1), cpy));
		},
		int4(0, 0, 0, 0),
		(_cp, _cv) => {
			tp = iadd2(p2, _cp);
			if(
				greater(dot4(abs4(sub4(sample(_im1, tp), sample(_im2, tp))), float4(1.0, 1.0, 1.0, 0.0)), 0.5),
				() => {
					cpx = ipermute2_1(_cp, 0);
					cpy = ipermute2_1(_cp, 1);
					cvx = ipermute4_1(_cv, 0);
					int4(select(ieq(cvx, 0), imin(cpx, cvx), 0), select(ieq(ipermute4_1(_cv, 1), 0), cpy, 0), imax(cpx, cvx), cpy);
				},
				() => _cv
			);
		}
	);
}
)";

inline std::string blockDifferenceScript(int block = 4) {
  return OStrUtils::formatTemplate(kBlockDifferenceTemplate, {std::to_string(block)});
}

// The formula of the script for result pixels [rowBegin, rowEnd) of a
// (width / 2 rounded up) x (height / 2 rounded up) result, on BGRA frames of
// one size: for each result pixel, the 4 x 4 block at four times its
// position (reads beyond the frame clamp to its edge), walked row by row; a
// block position whose red, green and blue differ by more than 0.5 in sum
// (normalised) updates the accumulator as the script does. Out: 4 bytes a
// result pixel.
inline void blockDifferenceRows(const uint8_t* a, const uint8_t* b, int width, int height, int outWidth,
                                int rowBegin, int rowEnd, uint8_t* out) {
  for (int y = rowBegin; y < rowEnd; ++y) {
    for (int x = 0; x < outWidth; ++x) {
      int cv[4] = {0, 0, 0, 0};
      for (int cpy = 0; cpy < 4; ++cpy) {
        int sy = std::clamp(y * 4 + cpy, 0, height - 1);
        for (int cpx = 0; cpx < 4; ++cpx) {
          int sx = std::clamp(x * 4 + cpx, 0, width - 1);
          const uint8_t* pa = a + (static_cast<std::size_t>(sy) * width + sx) * 4;
          const uint8_t* pb = b + (static_cast<std::size_t>(sy) * width + sx) * 4;
          int sum = std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]);
          if (sum * 2 > 255) {  // sum / 255 > 0.5
            int cvx = cv[0];
            cv[0] = cvx == 0 ? std::min(cpx, cvx) : 0;
            cv[1] = cv[1] == 0 ? cpy : 0;
            cv[2] = std::max(cpx, cvx);
            cv[3] = cpy;
          }
        }
      }
      uint8_t* o = out + (static_cast<std::size_t>(y) * outWidth + x) * 4;
      for (int c = 0; c < 4; ++c) {
        o[c] = static_cast<uint8_t>(cv[c]);
      }
    }
  }
}

// Two 1920 x 1080 BGRA pictures that differ in scattered pixels: some by a
// lot, some just below the threshold.
struct DifferencePair {
  int width = 1920;
  int height = 1080;
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;

  DifferencePair() {
    std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    a.resize(bytes);
    uint32_t state = 12345;
    for (auto& byte : a) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(state >> 24);
    }
    b = a;
    for (std::size_t pixel = 0; pixel < bytes / 4; pixel += 37) {
      state = state * 1664525u + 1013904223u;
      uint8_t* p = &b[pixel * 4];
      int amount = (state >> 24) % 2 == 0 ? 100 : 42;  // 3 x 42 = 126: not above the threshold
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<uint8_t>(p[c] < 128 ? p[c] + amount : p[c] - amount);
      }
    }
  }

  std::vector<uint8_t> expected() const {
    int outWidth = (width + 1) / 2;
    int outHeight = (height + 1) / 2;
    std::vector<uint8_t> out(static_cast<std::size_t>(outWidth) * outHeight * 4);
    blockDifferenceRows(a.data(), b.data(), width, height, outWidth, 0, outHeight, out.data());
    return out;
  }
};
