// The pattern search. Candidates are rejected by a few probes, the pattern
// pixels that made earlier candidates fail, before any full comparison; the
// first probe, the pattern's first pixel, is tested along a whole screen
// row at once, and a full comparison runs pattern row by pattern row, both
// four pixels at a time.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/log.h"
#include "cv/finder/image_finder.h"

namespace {

constexpr int kAnyAlpha = 20;
constexpr int kAlphaSlack = 275;
constexpr std::size_t kMaxProbes = 10;

struct Probe {
  int screenOffset;   // bytes from the candidate's first pixel on the screen
  int patternOffset;  // bytes from the pattern's start
  const uint8_t* patternPixel;
  const uint8_t* tolerance;  // the pixel's four allowed differences
};

// How far each byte of a screen pixel may stray from the pattern pixel: 255
// for the alpha byte and for a pixel that matches anything.
void toleranceOf(const uint8_t* patternPixel, uint8_t* tolerance) {
  int alpha = patternPixel[3];
  auto colour = static_cast<uint8_t>(alpha <= kAnyAlpha ? 255 : kAlphaSlack - alpha);
  tolerance[0] = tolerance[1] = tolerance[2] = colour;
  tolerance[3] = 255;
}

bool pixelMatches(const uint8_t* screen, const uint8_t* pattern, const uint8_t* tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(screen[i] - pattern[i]) > tolerance[i]) {
      return false;
    }
  }
  return true;
}

#if defined(__SSE2__)
// One bit per pixel of the four at `screen`, set where it matches.
inline int matchMask(__m128i screen, __m128i pattern, __m128i tolerance) {
  __m128i difference = _mm_or_si128(_mm_subs_epu8(screen, pattern), _mm_subs_epu8(pattern, screen));
  __m128i excess = _mm_subs_epu8(difference, tolerance);
  __m128i clean = _mm_cmpeq_epi32(excess, _mm_setzero_si128());
  return _mm_movemask_ps(_mm_castsi128_ps(clean));
}
#endif

// The index of the first of `count` pattern pixels that refuses its screen
// pixel, or count.
int firstMismatch(const uint8_t* screen, const uint8_t* pattern, const uint8_t* tolerance,
                  int count) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    auto load = [i](const uint8_t* p) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 4));
    };
    int mask = matchMask(load(screen), load(pattern), load(tolerance));
    if (mask != 0xF) {
      return i + __builtin_ctz(~mask & 0xF);
    }
  }
#endif
  for (; i < count; ++i) {
    if (!pixelMatches(screen + i * 4, pattern + i * 4, tolerance + i * 4)) {
      return i;
    }
  }
  return count;
}

class PatternSearch {
 public:
  PatternSearch(const uint8_t* pattern, int patternStride, int width, int height)
      : m_pattern(pattern), m_patternStride(patternStride), m_width(width), m_height(height),
        m_tolerance(static_cast<std::size_t>(width) * height * 4) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        toleranceOf(pattern + y * patternStride + x * 4, _tolerance(x, y));
      }
    }
    m_probes.reserve(kMaxProbes);
    m_probes.push_back({0, 0, pattern, m_tolerance.data()});
  }

  // The first x of the row, from firstX up to lastX, where the pattern
  // matches; -1 when none does.
  int findInRow(const uint8_t* row, int screenStride, int lastX, int firstX = 0) {
    // A copy: learning a probe may move the list.
    const Probe first = m_probes.front();
    int x = firstX;
#if defined(__SSE2__)
    __m128i pattern = _mm_set1_epi32(_load32(first.patternPixel));
    __m128i tolerance = _mm_set1_epi32(_load32(first.tolerance));
    for (; x + 3 <= lastX; x += 4) {
      __m128i screen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4));
      int mask = matchMask(screen, pattern, tolerance);
      while (mask) {
        int candidate = x + __builtin_ctz(mask);
        mask &= mask - 1;
        if (_matchesAt(row + candidate * 4, screenStride)) {
          return candidate;
        }
      }
    }
#endif
    for (; x <= lastX; ++x) {
      const uint8_t* candidate = row + x * 4;
      if (pixelMatches(candidate, first.patternPixel, first.tolerance) &&
          _matchesAt(candidate, screenStride)) {
        return x;
      }
    }
    return -1;
  }

 private:
  static uint32_t _load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
  }

  uint8_t* _tolerance(int x, int y) {
    return m_tolerance.data() + (static_cast<std::size_t>(y) * m_width + x) * 4;
  }

  // The candidate whose first probe passed: the other probes, then the
  // whole pattern; the pixel that fails it may become a probe.
  bool _matchesAt(const uint8_t* candidate, int screenStride) {
    for (std::size_t i = 1; i < m_probes.size(); ++i) {
      const Probe& probe = m_probes[i];
      if (!pixelMatches(candidate + probe.screenOffset, probe.patternPixel, probe.tolerance)) {
        return false;
      }
    }
    for (int y = 0; y < m_height; ++y) {
      const uint8_t* patternRow = m_pattern + y * m_patternStride;
      int x = firstMismatch(candidate + y * screenStride, patternRow, _tolerance(0, y), m_width);
      if (x < m_width) {
        _learn(x, y, screenStride);
        return false;
      }
    }
    return true;
  }


 public:
  // The mean difference of the colour bytes of the pattern's opaque pixels
  // from the screen's at a candidate that matches.
  double difference(const uint8_t* candidate, int screenStride) const {
    int64_t sum = 0;
    int64_t bytes = 0;
    for (int y = 0; y < m_height; ++y) {
      const uint8_t* screenRow = candidate + static_cast<std::ptrdiff_t>(y) * screenStride;
      const uint8_t* patternRow = m_pattern + static_cast<std::ptrdiff_t>(y) * m_patternStride;
      for (int x = 0; x < m_width; ++x) {
        const uint8_t* p = patternRow + x * 4;
        if (p[3] <= kAnyAlpha) {
          continue;
        }
        const uint8_t* s = screenRow + x * 4;
        sum += std::abs(s[0] - p[0]) + std::abs(s[1] - p[1]) + std::abs(s[2] - p[2]);
        bytes += 3;
      }
    }
    return bytes ? static_cast<double>(sum) / static_cast<double>(bytes) : 0.0;
  }

 private:
  void _learn(int x, int y, int screenStride) {
    const uint8_t* pixel = m_pattern + y * m_patternStride + x * 4;
    if (m_probes.size() < kMaxProbes &&
        OImageFinder::_isPatternPixelDifferent(m_probes.back().patternPixel, pixel)) {
      m_probes.push_back({y * screenStride + x * 4, y * m_patternStride + x * 4, pixel,
                          _tolerance(x, y)});
    }
  }

  const uint8_t* m_pattern;
  int m_patternStride;
  int m_width;
  int m_height;
  std::vector<uint8_t> m_tolerance;
  std::vector<Probe> m_probes;
};

}  // namespace

bool OImageFinder::_isPatternPixelDifferent(const uint8_t* a, const uint8_t* b) {
  int alpha = b[3];
  if (alpha <= kAnyAlpha) {
    return false;
  }
  int allowed = kAlphaSlack - alpha;
  return std::abs(a[0] - b[0]) > allowed || std::abs(a[1] - b[1]) > allowed ||
         std::abs(a[2] - b[2]) > allowed;
}

std::vector<OImageFinder::PatternMatch> OImageFinder::findPatternEverywhere(OFrame& screen, OFrame& pattern,
                                                                          std::size_t limit) {
  std::vector<PatternMatch> found;
  const int width = screen.getWidth();
  const int patternWidth = pattern.getWidth();
  const int patternHeight = pattern.getHeight();
  if (limit == 0 || patternWidth < 1 || patternHeight < 1 || width < patternWidth ||
      screen.getHeight() < patternHeight) {
    return found;
  }
  const int screenStride = 4 * width;
  const int patternStride = 4 * patternWidth;
  screen.readData([&](const uint8_t* screenData, uint32_t screenSize) {
    pattern.readData([&](const uint8_t* patternData, uint32_t patternSize) {
      if (!OASSERT(static_cast<int64_t>(patternSize) >= int64_t{patternStride} * patternHeight) ||
          !OASSERT(static_cast<int64_t>(screenSize) >= int64_t{screenStride} * screen.getHeight())) {
        return;
      }
      PatternSearch search(patternData, patternStride, patternWidth, patternHeight);
      const int lastX = width - patternWidth;
      const int lastRow = screen.getHeight() - patternHeight;
      for (int y = 0; y <= lastRow; ++y) {
        const uint8_t* row = screenData + static_cast<std::ptrdiff_t>(y) * screenStride;
        for (int x = search.findInRow(row, screenStride, lastX); x >= 0;
             x = x < lastX ? search.findInRow(row, screenStride, lastX, x + 1) : -1) {
          found.push_back({{x, y}, search.difference(row + x * 4, screenStride)});
          if (found.size() >= limit) {
            return;
          }
        }
      }
    });
  });
  return found;
}

namespace {

bool overlaps(OPointBase<int> a, OPointBase<int> b, int width, int height) {
  return std::abs(a.x - b.x) < width && std::abs(a.y - b.y) < height;
}

}  // namespace

std::vector<OImageFinder::PatternMatch> OImageFinder::distinctPlaces(const std::vector<PatternMatch>& matches,
                                                                     int width, int height, double slack) {
  std::vector<PatternMatch> places;
  if (matches.empty()) {
    return places;
  }
  auto best = std::min_element(matches.begin(), matches.end(), [](const PatternMatch& a, const PatternMatch& b) {
    return a.difference < b.difference;
  });
  places.push_back(*best);
  std::vector<PatternMatch> others;
  for (const PatternMatch& match : matches) {
    if (match.difference - best->difference <= slack) {
      others.push_back(match);
    }
  }
  // The nearest to the best match first: a place of its own is any that
  // overlaps none taken before it.
  std::stable_sort(others.begin(), others.end(), [](const PatternMatch& a, const PatternMatch& b) {
    return a.difference < b.difference;
  });
  for (const PatternMatch& match : others) {
    if (std::none_of(places.begin(), places.end(),
                     [&](const PatternMatch& place) { return overlaps(place.at, match.at, width, height); })) {
      places.push_back(match);
    }
  }
  return places;
}

bool OImageFinder::leadsBackAlone(OFrame& screen, OFrame& pattern, OPointBase<int> place, Place shows) {
  // Matches beyond these are a picture found all over.
  constexpr std::size_t kMostMatchesLooked = 64;
  constexpr int kBeside = 2;
  std::vector<PatternMatch> matches = findPatternEverywhere(screen, pattern, kMostMatchesLooked);
  if (matches.size() >= kMostMatchesLooked) {
    return false;
  }
  bool there = false;
  for (const PatternMatch& match : matches) {
    if (std::abs(match.at.x - place.x) > kBeside || std::abs(match.at.y - place.y) > kBeside) {
      return false;
    }
    there = true;
  }
  return there || shows == Place::MayBeGone;
}

std::vector<OPointBase<int>> OImageFinder::findPattern(OFrame& screen, OFrame& pattern) {
  std::vector<OPointBase<int>> found;
  int64_t screenStride = 4 * static_cast<int64_t>(screen.getWidth());
  int patternStride = 4 * pattern.getWidth();
  screen.readData([&](const uint8_t* screenData, uint32_t screenSize) {
    pattern.readData([&](const uint8_t* patternData, uint32_t patternSize) {
      int64_t bound = static_cast<int64_t>(screenSize) - (pattern.getHeight() - 1) * screenStride;
      _matchPatternCpu(screenData, static_cast<int>(screenStride), 4, bound, patternData, patternSize,
                       patternStride, pattern.getWidth(), found);
    });
  });
  return found;
}

void OImageFinder::_matchPatternCpu(const uint8_t* screen, int screenStride, int pixelSize,
                                    std::ptrdiff_t rowStartBound, const uint8_t* pattern,
                                    std::size_t patternSize, int patternStride, int patternWidth,
                                    std::vector<OPointBase<int>>& out) {
  if (!OASSERT(pixelSize == 4) || !OASSERT(screenStride > 0 && screenStride % 4 == 0) ||
      !OASSERT(patternWidth >= 0 && patternStride >= patternWidth * 4)) {
    return;
  }
  int lastX = screenStride / 4 - patternWidth;
  if (lastX < 0 || rowStartBound <= 0) {
    return;
  }
  int patternHeight = patternStride > 0 ? static_cast<int>(patternSize / patternStride) : 0;
  if (patternWidth == 0 || patternHeight == 0) {
    out.push_back({0, 0});
    return;
  }
  PatternSearch search(pattern, patternStride, patternWidth, patternHeight);
  for (std::ptrdiff_t rowStart = 0; rowStart < rowStartBound; rowStart += screenStride) {
    int x = search.findInRow(screen + rowStart, screenStride, lastX);
    if (x >= 0) {
      out.push_back({x, static_cast<int>(rowStart / screenStride)});
      return;
    }
  }
}
