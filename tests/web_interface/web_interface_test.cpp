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

}  // namespace
