// Text drawn with the installed Latin and CJK faces: measures, frames that
// fit, the font list tried per character, and the faults of bad input.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "frame/frame_cpu.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "text_drawer/system_fonts.h"
#include "text_drawer/text_drawer.h"

namespace {

constexpr uint32_t kBlack = 0x000000FF;
constexpr uint32_t kGreen = 0x55DD55AA;
// CJK, in the CJK face only.
const char* const kZhong = "\xE4\xB8\xAD";

OTextDrawerBase::FontInfo fontsOf(std::initializer_list<std::string> fonts, int size = 36,
                                  bool wrap = false) {
  OTextDrawerBase::FontInfo info;
  for (const auto& font : fonts) {
    info.addFont(font.c_str());
  }
  info.size = size;
  info.color = kBlack;
  info.backColor = kGreen;
  info.wrap = wrap;
  return info;
}

OTextDrawerBase::TextOutput measure(const std::string& text, const OTextDrawerBase::FontInfo& info,
                                    ORect rect = {0, 0, 4000, 4000}) {
  OTextDrawerBase::TextOutput out;
  EXPECT_TRUE(OTextDrawerBase::get()->drawText(text.c_str(), &info, &out, rect, 0));
  return out;
}

bool isColor(OFrameCpu& frame, int x, int y, uint32_t color) {
  const uint8_t* p = frame.pixel(x, y);
  return p[0] == uint8_t(color >> 8) && p[1] == uint8_t(color >> 16) &&
         p[2] == uint8_t(color >> 24) && p[3] == uint8_t(color);
}

// Pixels of the text's own colour in image row y (counted from the top).
int inkInRow(OFrameCpu& frame, int y) {
  int count = 0;
  for (int x = 0; x < frame.getWidth(); ++x) {
    count += isColor(frame, x, frame.getHeight() - 1 - y, kBlack);
  }
  return count;
}

class TextDrawerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    latin = OSystemFonts::latinSansFont();
    cjk = OSystemFonts::cjkFont();
  }
  void SetUp() override {
    ASSERT_FALSE(latin.empty()) << "scripts/setup installs a Latin sans face";
    ASSERT_FALSE(cjk.empty()) << "scripts/setup installs a CJK face";
  }
  static std::string latin;
  static std::string cjk;
};
std::string TextDrawerTest::latin;
std::string TextDrawerTest::cjk;

TEST_F(TextDrawerTest, SystemFontsAreTheFacesAskedFor) {
  EXPECT_NE(latin, cjk);
  EXPECT_TRUE(std::ifstream(latin).good());
  EXPECT_TRUE(std::ifstream(cjk).good());
}

TEST_F(TextDrawerTest, FittingTextGivesAFrameOfItsMeasureFilledAndUpright) {
  auto info = fontsOf({latin, cjk});
  OTextDrawerBase::TextOutput out = measure("Tjy", info);
  EXPECT_FALSE(out.overflow);
  EXPECT_GT(out.width, 0);

  auto frame = OTextDrawerBase::renderText("Tjy", info, {800, 400});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->getWidth(), out.width);
  EXPECT_EQ(frame->getHeight(), out.height);
  EXPECT_EQ(frame->getFormat(), OFrame::FormatBgra8);
  // Background where no glyph is, text colour where a stem is.
  EXPECT_TRUE(isColor(*frame, frame->getWidth() - 1, 0, kGreen));
  int ink = 0;
  for (int y = 0; y < frame->getHeight(); ++y) {
    ink += inkInRow(*frame, y);
  }
  EXPECT_GT(ink, 20);
  // Upright: the bar of the T is near the top of the image, the tails of
  // j and y below the baseline reach the bottom half.
  int top = 0, bottom = 0;
  for (int y = 0; y < frame->getHeight(); ++y) {
    (y < frame->getHeight() / 2 ? top : bottom) += inkInRow(*frame, y);
  }
  int barRow = 0;
  for (int y = 1; y < frame->getHeight(); ++y) {
    if (inkInRow(*frame, y) > inkInRow(*frame, barRow)) {
      barRow = y;
    }
  }
  EXPECT_LT(barRow, frame->getHeight() / 2);
  EXPECT_GT(bottom, 0);
}

TEST_F(TextDrawerTest, TooWideTextShrinksUntilItFitsOneLine) {
  auto info = fontsOf({latin}, 36, false);
  const std::string text = "Select an area of the screen";
  OTextDrawerBase::TextOutput full = measure(text, info);
  ASSERT_GT(full.width, 200);

  auto frame = OTextDrawerBase::renderText(text.c_str(), info, {200, 400});
  ASSERT_TRUE(frame);
  EXPECT_LE(frame->getWidth(), 200);
  EXPECT_LT(frame->getHeight(), full.height);
  // One size larger would not have fitted, so the text uses the room.
  EXPECT_GT(frame->getWidth(), 150);

  // Too low a room shrinks the text as well: the frame is never larger.
  auto low = OTextDrawerBase::renderText("Hello", info, {800, 20});
  ASSERT_TRUE(low);
  EXPECT_LE(low->getHeight(), 20);
  EXPECT_GT(low->getHeight(), 10);
}

TEST_F(TextDrawerTest, WrappedTextGoesOnNewLinesInsteadOfShrinking) {
  auto info = fontsOf({latin}, 20, true);
  OTextDrawerBase::TextOutput line = measure("ab", info);
  OTextDrawerBase::TextOutput wrapped = measure("abababababab", info, {0, 0, line.width, 4000});
  EXPECT_FALSE(wrapped.overflow);
  EXPECT_LE(wrapped.width, line.width);
  EXPECT_GE(wrapped.height, 5 * (line.height - line.topPad) / 2);

  // A last line of one glyph is a line of its own, inside the frame and
  // drawn.
  LogCapture log;
  auto twoLines = OTextDrawerBase::renderText("abab", info, {line.width, 400});
  auto threeLines = OTextDrawerBase::renderText("ababa", info, {line.width, 400});
  ASSERT_TRUE(twoLines && threeLines);
  EXPECT_GT(threeLines->getHeight(), twoLines->getHeight());
  EXPECT_EQ(threeLines->getWidth(), twoLines->getWidth());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(TextDrawerTest, EachCharacterComesFromTheFirstFontThatHasIt) {
  auto both = fontsOf({latin, cjk});
  int latinOnly = measure("AB", fontsOf({latin})).width;
  int cjkOnly = measure(kZhong, fontsOf({cjk})).width;
  ASSERT_GT(cjkOnly, 0);
  // The Latin face has no such glyph.
  EXPECT_EQ(measure(kZhong, fontsOf({latin})).width, 0);
  // A then the CJK glyph then B from the Latin face again.
  EXPECT_EQ(measure(std::string("A") + kZhong + "B", both).width, latinOnly + cjkOnly);

  auto frame = OTextDrawerBase::renderText(kZhong, both, {800, 400});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->getWidth(), cjkOnly);
  int ink = 0;
  for (int y = 0; y < frame->getHeight(); ++y) {
    ink += inkInRow(*frame, y);
  }
  EXPECT_GT(ink, 20);
}

TEST_F(TextDrawerTest, ImpossibleTextsGiveNoFrame) {
  auto info = fontsOf({latin, cjk});
  struct Case {
    const char* name;
    const char* text;
    OPointBase<int> maxSize;
    const char* logged;  // null: nothing
  } cases[] = {
      {"null text", nullptr, {800, 400}, nullptr},
      {"empty text", "", {800, 400}, nullptr},
      // A private-use character no face has: nothing measured.
      {"no face has it", "\xEE\x80\x80", {800, 400},
       "get()->drawText(_text, &fontInfoCur, &textOutput, frameOut->getRect(), negPitch)"},
      // Shrinking ends at one pixel.
      {"too small a room", "Hello", {1, 1}, "does not fit"},
      {"no room", "Hello", {0, 0}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_FALSE(OTextDrawerBase::renderText(c.text, info, c.maxSize));
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

TEST_F(TextDrawerTest, BadFontFilesAreLoggedAndSkipped) {
  TempDir dir;
  std::string notAFont = dir.path() + "/not_a_font.ttf";
  std::ofstream(notAFont) << "plain text, no font";
  struct Case {
    std::string first;
    const char* logged;
  } cases[] = {
      {dir.path() + "/missing.ttf", "Error loading font face: Cannot open font file!"},
      {notAFont, "Error loading font face: Invalid font file!"},
  };
  int expected = measure("Hi", fontsOf({latin})).width;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    LogCapture log;
    EXPECT_EQ(measure("Hi", fontsOf({c.first, latin})).width, expected);
    auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), c.logged), 1);
  }
}

TEST_F(TextDrawerTest, UndecodableBytesAreSkipped) {
  auto info = fontsOf({latin});
  int plain = measure("AB", info).width;
  struct Case {
    const char* name;
    std::string text;
    int logged;
  } cases[] = {
      {"stray continuation byte", "A\x80" "B", 1},
      {"lead byte of five", "A\xF8\x80\x80\x80\x80" "B", 1},
      {"overlong zero", "A\xC0\x80" "B", 1},
      {"cut at the end", "AB\xE4\xB8", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(measure(c.text, info).width, plain);
    auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Failed to decode character"),
              c.logged);
  }
}

TEST_F(TextDrawerTest, EmptyRectangleIsRefused) {
  auto info = fontsOf({latin});
  OTextDrawerBase::TextOutput out;
  EXPECT_FALSE(OTextDrawerBase::get()->drawText("A", &info, &out, {5, 5, 5, 40}, 0));
  EXPECT_EQ(out.width, 0);
}

}  // namespace
