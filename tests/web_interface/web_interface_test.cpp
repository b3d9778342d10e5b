#include <gtest/gtest.h>

#include "web_interface/web_interface.h"

namespace {

TEST(WebInterfaceSettings, OnlyARectangleWithAreaCounts) {
  struct Case {
    ORectBase<int> rect;
    bool counts;
  } cases[] = {
      {{0, 0, 0, 0}, false},
      {{10, 10, 10, 500}, false},     // right equal to left
      {{10, 10, 500, 10}, false},     // bottom equal to top
      {{500, 10, 10, 400}, false},    // right before left
      {{10, 400, 500, 10}, false},
      {{0, 0, 1, 1}, true},
      {{-1920, -50, -100, 800}, true},  // a screen left of the primary one
  };
  for (const auto& c : cases) {
    OWebInterfaceSettings settings;
    settings.windowRect = c.rect;
    EXPECT_EQ(settings.hasWindowRect(), c.counts)
        << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
  }
}

// The window is kept to the screen's work area: the default size on a
// small screen, and a rectangle kept on a larger one, would leave its side
// out of sight.
TEST(WebInterfaceSettings, ThePlacementFitsTheWorkArea) {
  const ORectBase<int> small{0, 0, 1366, 768};
  const ORectBase<int> panelled{0, 24, 1280, 1024};
  struct Case {
    const char* reason;
    ORectBase<int> kept;
    ORectBase<int> area;
    ORectBase<int> placed;
  } cases[] = {
      {"default, centred in a large area", {}, {0, 0, 1920, 1080}, {160, 90, 1760, 990}},
      {"default on a small screen", {}, small, {0, 0, 1366, 768}},
      {"default under a panel", {}, panelled, {0, 74, 1280, 974}},
      {"kept and fitting: as it is", {100, 50, 900, 650}, small, {100, 50, 900, 650}},
      {"kept too large", {200, 100, 1800, 1000}, small, {0, 0, 1366, 768}},
      {"kept partly out of sight: moved in", {1000, 500, 1600, 900}, small, {766, 368, 1366, 768}},
      {"kept under the panel: moved below it", {10, 0, 810, 600}, panelled, {10, 24, 810, 624}},
      {"kept on a screen that is gone", {-1920, 0, -320, 900}, small, {0, 0, 1366, 768}},
      {"kept wider than an int spans", {-2000000000, 0, 2000000000, 500}, small, {0, 0, 1366, 500}},
      {"no area: the kept one", {100, 50, 900, 650}, {}, {100, 50, 900, 650}},
      {"no area, nothing kept: the default", {}, {}, {0, 0, 1600, 900}},
  };
  for (const Case& c : cases) {
    OWebInterfaceSettings settings;
    settings.windowRect = c.kept;
    EXPECT_EQ(settings.placementIn(c.area), c.placed) << c.reason;
  }
}

}  // namespace
