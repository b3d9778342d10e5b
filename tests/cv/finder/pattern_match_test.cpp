// Where a pattern with transparency lies on a screen frame: the search of
// the image focus block.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "cv/finder/image_finder.h"
#include "finder_fixture.h"

namespace {

// The search as the focus block calls it, on whole frames.
std::vector<OPoint> match(OFrameCpu& screen, OFrameCpu& pattern) {
  std::vector<OPoint> found;
  // Bytes per row of 4-byte screen pixels; the search walks the screen as one flat buffer.
  std::ptrdiff_t stride = screen.getWidth() * 4;
  // Start offsets below bound leave room for the pattern's remaining rows; for a 64x32 screen and
  // an 8x6 pattern, 8192 - 5 * 256 = 6912, i.e. starts in rows 0 to 26.
  std::ptrdiff_t bound =
      static_cast<std::ptrdiff_t>(screen.byteSize()) - (pattern.getHeight() - 1) * stride;
  // The search gets raw pointers and byte sizes rather than frames, and appends what it finds to
  // found.
  OImageFinder::_matchPatternCpu(screen.pixel(0, 0), static_cast<int>(stride), 4, bound,
                                 pattern.pixel(0, 0), pattern.byteSize(), pattern.getWidth() * 4,
                                 pattern.getWidth(), found);
  return found;
}

// The definition, pixel by pixel, in scan order.
std::optional<OPoint> firstMatchByDefinition(OFrameCpu& screen, OFrameCpu& pattern) {
  // Tries every top-left position where the pattern fits, row by row, and returns the first where
  // all pattern pixels agree.
  for (int y = 0; y + pattern.getHeight() <= screen.getHeight(); ++y) {
    for (int x = 0; x + pattern.getWidth() <= screen.getWidth(); ++x) {
      bool all = true;
      for (int py = 0; all && py < pattern.getHeight(); ++py) {
        for (int px = 0; all && px < pattern.getWidth(); ++px) {
          const uint8_t* p = pattern.pixel(px, py);
          const uint8_t* s = screen.pixel(x + px, y + py);
          // An opaque pixel allows 275 - 255 = 20 per channel and alpha 100 allows 175; pixels
          // with alpha 20 or less fail the loop condition and match anything.
          int allowed = 275 - p[3];
          // Only bytes 0 to 2, B, G and R, are compared; the screen's alpha byte never is.
          for (int c = 0; p[3] > 20 && c < 3; ++c) {
            all = all && std::abs(s[c] - p[c]) <= allowed;
          }
        }
      }
      if (all) {
        return OPoint{x, y};
      }
    }
  }
  return std::nullopt;
}

// The pattern gets r's size and the screen's bytes row by row, alpha included; r must lie inside
// screen.
std::shared_ptr<OFrameCpu> cut(OFrameCpu& screen, const ORect& r) {
  auto pattern = std::make_shared<OFrameCpu>(r.getWidth(), r.getHeight());
  for (int y = 0; y < r.getHeight(); ++y) {
    std::memcpy(pattern->pixel(0, y), screen.pixel(r.left, r.top + y), r.getWidth() * 4);
  }
  return pattern;
}

TEST(MatchPattern, AgreesWithTheDefinitionOnBusyScreens) {
  // Two colours of noise: partial matches everywhere, the probes learn,
  // and many patterns occur more than once.
  std::mt19937 random(7);
  // The fixed seed 7 makes the 60 rounds repeat exactly from run to run.
  for (int round = 0; round < 60; ++round) {
    int width = 5 + static_cast<int>(random() % 40);
    int height = 3 + static_cast<int>(random() % 20);
    auto screen = makeFrame(width, height, kLight);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        putPixel(*screen, x, y, random() % 3 == 0 ? kDark : kLight);
      }
    }
    int pw = 1 + static_cast<int>(random() % 6);
    int ph = 1 + static_cast<int>(random() % 4);
    // Rounds whose pattern does not fit are skipped after their size has been drawn.
    if (pw > width || ph > height) {
      continue;
    }
    int px = static_cast<int>(random() % (width - pw + 1));
    int py = static_cast<int>(random() % (height - ph + 1));
    auto pattern = cut(*screen, {px, py, px + pw, py + ph});
    // round % 3 picks the variant: 0 keeps the cut as it is, 1 gives its first pixel alpha 5 so it
    // is ignored, 2 puts an opaque grey 0x80 per channel, 96 away from both noise colours.
    if (round % 3 == 1) {
      putPixel(*pattern, 0, 0, 0x05000000u);  // a transparent first pixel
    }
    if (round % 3 == 2) {
      putPixel(*pattern, pw - 1, ph - 1, 0xFF808080u);  // likely nowhere
    }
    // Definition and search must agree both on whether any match exists and on where the first one
    // is.
    std::optional<OPoint> expected = firstMatchByDefinition(*screen, *pattern);
    std::vector<OPoint> found = match(*screen, *pattern);
    if (!expected) {
      EXPECT_TRUE(found.empty()) << "round " << round;
      continue;
    }
    // The search reports a single position, the earliest in scan order.
    ASSERT_EQ(found.size(), 1u) << "round " << round;
    EXPECT_EQ(found[0], *expected) << "round " << round;
    // A plain cut matches at its own place (px, py), so the first match cannot come later in scan
    // order.
    if (round % 3 == 0) {
      EXPECT_TRUE(found[0].y < py || (found[0].y == py && found[0].x <= px));
    }
  }
}

// Each pattern rect includes a light border around the dark block at (30, 12), so its match lands
// above and left of the block.
TEST(MatchPattern, Cases) {
  struct Case {
    ORect patternRect;       // cut from the screen below
    uint32_t firstPixel;     // 0: as cut
    std::vector<OPoint> expected;
    const char* why;
  };
  // A dark block at (30, 12) and an identical one later in scan order.
  auto makeScreen = [] {
    auto screen = makeFrame(64, 32, kLight);
    fillRect(*screen, {30, 12, 36, 16}, kDark);
    fillRect(*screen, {8, 20, 14, 24}, kDark);
    // The coloured pixel sits at offset (1, 1) inside both blocks, so the blocks stay identical;
    // the search still reports only the cut's own place, the earlier in scan order.
    putPixel(*screen, 31, 13, 0xFF4080C0u);
    putPixel(*screen, 9, 21, 0xFF4080C0u);
    return screen;
  };
  // Worked numbers: 0x40 is 64, 160 below the light grey's 224 and inside alpha 100's 175; black
  // is 224 below and outside it. An opaque black first pixel allows only 20, so no place matches.
  const Case cases[] = {
      {{29, 11, 37, 17}, 0, {{29, 11}}, "an opaque cut at its own place, the earlier of two"},
      {{28, 10, 37, 17}, 0x10000000u, {{28, 10}}, "a transparent first pixel"},
      {{29, 11, 37, 17}, 0xFF000000u, {}, "a first pixel found nowhere"},
      {{29, 11, 37, 17}, 0x64404040u, {{29, 11}}, "alpha 100: 160 off the light grey passes"},
      {{29, 11, 37, 17}, 0x64000000u, {}, "alpha 100: black is 224 off the light grey"},
  };
  for (const Case& c : cases) {
    auto screen = makeScreen();
    auto pattern = cut(*screen, c.patternRect);
    // A firstPixel of 0 means the cut is used unchanged.
    if (c.firstPixel) {
      putPixel(*pattern, 0, 0, c.firstPixel);
    }
    EXPECT_EQ(match(*screen, *pattern), c.expected) << c.why;
  }
}

TEST(MatchPattern, TransparentPatternsMatchAtTheFirstCandidate) {
  auto screen = makeFrame(10, 8, kDark);
  // Every pixel has alpha 20, the highest that is still skipped, so nothing is compared and the
  // first candidate, (0, 0), is the only result.
  auto pattern = makeFrame(3, 2, 0x14FFFFFFu);  // alpha 20
  EXPECT_EQ(match(*screen, *pattern), (std::vector<OPoint>{{0, 0}}));
}

TEST(MatchPattern, SemiTransparentPixelsAllowTheirSlack) {
  // Alpha 100 allows 175 per channel.
  struct Case {
    uint32_t screenColour;
    bool found;
  };
  const Case cases[] = {
      {0xFFAF0000u, true},   // red 175 away
      {0xFFB00000u, false},  // 176 away
      {0xFF00AFAFu, true},
      {0xFF0000B0u, false},
  };
  for (const Case& c : cases) {
    auto screen = makeFrame(6, 4, c.screenColour);
    // The pattern is black at alpha 100, so each of B, G and R may be at most 175 above 0 on the
    // screen; 0xAF is 175 and 0xB0 is 176.
    auto pattern = makeFrame(2, 2, 0x64000000u);
    EXPECT_EQ(match(*screen, *pattern).size(), c.found ? 1u : 0u) << std::hex << c.screenColour;
  }
}

// The all-transparent pattern would match anywhere it fits, so an empty result shows that oversize
// patterns are never searched; a screen-sized pattern has exactly one position, (0, 0).
TEST(MatchPattern, PatternsLargerThanTheScreenAreNotSearched) {
  auto screen = makeFrame(8, 8, kLight);
  const OPoint sizes[] = {{9, 2}, {2, 9}, {9, 9}};
  for (OPoint size : sizes) {
    auto pattern = makeFrame(size.x, size.y, 0x00000000u);
    EXPECT_TRUE(match(*screen, *pattern).empty()) << size.x << "x" << size.y;
  }
  auto same = makeFrame(8, 8, kLight);
  EXPECT_EQ(match(*screen, *same), (std::vector<OPoint>{{0, 0}}));
}

}  // namespace

namespace {

// Every match of the definition, in scan order.
std::vector<OPoint> allMatchesByDefinition(OFrameCpu& screen, OFrameCpu& pattern) {
  // Cuts each window of the pattern's size and asks the definition about it; the window is as
  // large as the pattern, so a match can only be at (0, 0).
  std::vector<OPoint> all;
  for (int y = 0; y + pattern.getHeight() <= screen.getHeight(); ++y) {
    for (int x = 0; x + pattern.getWidth() <= screen.getWidth(); ++x) {
      auto part = cut(screen, {x, y, x + pattern.getWidth(), y + pattern.getHeight()});
      if (firstMatchByDefinition(*part, pattern) == OPoint{0, 0}) {
        all.push_back({x, y});
      }
    }
  }
  return all;
}

// Keeps only the positions, so results compare directly with the definition's points.
std::vector<OPoint> positions(const std::vector<OImageFinder::PatternMatch>& matches) {
  std::vector<OPoint> at;
  for (const auto& match : matches) {
    at.push_back(match.at);
  }
  return at;
}

}  // namespace

TEST(MatchPatternEverywhere, AgreesWithTheDefinitionOnBusyScreens) {
  // Seed 11 repeats the 40 rounds exactly; patterns are cut from the top-left corner, so (0, 0) is
  // always among the matches.
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    int width = 5 + static_cast<int>(random() % 30);
    int height = 3 + static_cast<int>(random() % 16);
    auto screen = makeFrame(width, height, kLight);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        putPixel(*screen, x, y, random() % 3 == 0 ? kDark : kLight);
      }
    }
    int pw = 1 + static_cast<int>(random() % 4);
    int ph = 1 + static_cast<int>(random() % 3);
    if (pw > width || ph > height) {
      continue;
    }
    auto pattern = cut(*screen, {0, 0, pw, ph});
    std::vector<OPoint> expected = allMatchesByDefinition(*screen, *pattern);
    // The limit 100000 exceeds the 34 * 18 = 612 windows of the largest screen, so no match is cut
    // off.
    EXPECT_EQ(positions(OImageFinder::findPatternEverywhere(*screen, *pattern, 100000)), expected) << "round "
                                                                                                   << round;
    if (expected.size() > 2) {
      // With a limit of 2 the search returns the first two matches in scan order and stops.
      EXPECT_EQ(positions(OImageFinder::findPatternEverywhere(*screen, *pattern, 2)),
                (std::vector<OPoint>{expected[0], expected[1]}))
          << "the limit ends the search, round " << round;
    }
  }
}

// A glyph that two keys show (the "+" alone, in "+" and in "+/-") leads to
// no one place; one copy that looks alike but not the same leads to the
// exact one only when it differs clearly.
TEST(MatchPatternEverywhere, DistinctPlacesAreThoseMatchedEquallyWell) {
  // 0x2C is 12 levels above kDark's 0x20, within the 20 an opaque pixel allows, so
  // findPatternEverywhere still returns that copy; slack 1.0 drops it as matched less well, slack
  // 1e9 keeps it. The light copy differs by 192 and is never matched.
  struct Case {
    uint32_t secondCopy;     // the colour of the second block's face
    double slack;
    std::vector<OPoint> expected;
    const char* why;
  };
  const Case cases[] = {
      {kDark, 1.0, {{30, 12}, {8, 20}}, "two identical copies are two places, the earlier in scan order first"},
      {0xFF2C2C2Cu, 1.0, {{30, 12}}, "a copy some levels off is matched less well: one place"},
      {0xFF2C2C2Cu, 1e9, {{30, 12}, {8, 20}}, "with any slack, every copy that matches is a place"},
      {kLight, 1.0, {{30, 12}}, "a copy that does not match is no place"},
  };
  for (const Case& c : cases) {
    auto screen = makeFrame(64, 32, kLight);
    fillRect(*screen, {30, 12, 36, 16}, kDark);
    fillRect(*screen, {8, 20, 14, 24}, c.secondCopy);
    auto pattern = cut(*screen, {30, 12, 36, 16});
    auto matches = OImageFinder::findPatternEverywhere(*screen, *pattern, 1000);
    auto places = OImageFinder::distinctPlaces(matches, pattern->getWidth(), pattern->getHeight(), c.slack);
    EXPECT_EQ(positions(places), c.expected) << c.why;
  }
  // A blank pattern on a blank screen: places all over, none overlapping.
  auto blank = makeFrame(40, 10, kLight);
  auto pattern = makeFrame(6, 4, kLight);
  auto places = OImageFinder::distinctPlaces(OImageFinder::findPatternEverywhere(*blank, *pattern, 1000), 6, 4, 1.0);
  EXPECT_GT(places.size(), 2u);
  for (std::size_t i = 0; i < places.size(); ++i) {
    for (std::size_t j = i + 1; j < places.size(); ++j) {
      EXPECT_FALSE(std::abs(places[i].at.x - places[j].at.x) < 6 && std::abs(places[i].at.y - places[j].at.y) < 4);
    }
  }
}
