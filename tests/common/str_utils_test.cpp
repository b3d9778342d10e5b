/*
 * Tests the string helpers of OStrUtils. replace walks text one unit at a time and tries the table
 * rows in order at each unit. A unit is a UTF-8 sequence as long as its lead byte announces, or a
 * single stray byte. escapeJsString must agree with replace using the six-row escape table.
 * Further cases cover %N templates, formatting of long results, scanning helpers, number reading
 * that saturates or refuses values beyond range, locale-independent fixed-point output, and
 * UTF-8/UTF-16 conversion that turns ill-formed input into U+FFFD.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "common/str_utils.h"

namespace {

TEST(StrUtils, ReplaceTable) {
  struct Case {
    const char* text;
    OStrUtils::ReplaceTable table;
    std::string expected;
  };
  // Trace of the first case: at position 0 only "a" matches, giving Z; at position 1 "ab" is
  // listed first and wins over "a", giving X.
  const std::vector<Case> cases = {
      {"aab", {{"ab", "X"}, {"a", "Z"}}, "ZX"},                       // first matching row wins
      {"abab", {{"a", "ab"}}, "abbabb"},                              // replacements are not rescanned
      {"ab", {{"abc", "X"}}, "ab"},                                   // a pattern past the end never matches
      {"\xC3\xA9x", {{"\xA9", "!"}}, "\xC3\xA9x"},                    // continuation bytes stay in their character
      {"\xE2\x82\xAC\xA9", {{"\xA9", "!"}}, "\xE2\x82\xAC!"},         // a stray continuation byte is its own unit
      {"\xF0\x9F", {{"x", "y"}}, "\xF0\x9F"},                          // a sequence cut short by the end
      {"\xC3\"", {{"\"", "\\\""}}, "\xC3\\\""},                       // a broken lead byte never hides a quote
      {"\xFF\xBF\xBF", {{"\xBF", "?"}}, "\xFF\xBF\xBF"},              // 0xFF announces eight bytes
      {"", {{"a", "b"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OStrUtils::replace(c.text, c.table), c.expected) << c.text;
  }
  // A null text gives an empty result, just as an empty text does.
  EXPECT_EQ(OStrUtils::replace(nullptr, {{"a", "b"}}), "");
  // Rows that could never move on or could read past the text are skipped.
  EXPECT_EQ(OStrUtils::replace("ab", {{"", "X"}, {"b", "Y"}}), "aY");
  // The embedded zero makes the pattern six bytes long, more than the text holds, so this row
  // never applies.
  EXPECT_EQ(OStrUtils::replace("a", {{std::string("a\0zzzz", 6), "X"}}), "a");
}

TEST(StrUtils, EscapeJsStringEscapesTheSixBytesInPlace) {
  // Backslash, double quote, single quote, line feed, tab and carriage return each become a
  // backslash sequence.
  EXPECT_EQ(OStrUtils::escapeJsString("a\\b\"c'd\ne\tf\rg"), "a\\\\b\\\"c\\'d\\ne\\tf\\rg");
  // Form feed, other control bytes and multibyte sequences pass through unchanged.
  EXPECT_EQ(OStrUtils::escapeJsString("\f\x01 \xE2\x82\xAC"), "\f\x01 \xE2\x82\xAC");
  EXPECT_EQ(OStrUtils::escapeJsString(nullptr), "");
  // A broken UTF-8 lead byte must not swallow the quote after it.
  EXPECT_EQ(OStrUtils::escapeJsString("\xC3'"), "\xC3\\'");
}

TEST(StrUtils, FastEscapeMatchesTableReplacement) {
  const OStrUtils::ReplaceTable jsTable = {{"\\", "\\\\"}, {"\"", "\\\""}, {"'", "\\'"},
                                           {"\n", "\\n"},  {"\t", "\\t"},  {"\r", "\\r"}};
  // The texts mix the escaped bytes with valid, truncated and stray lead or continuation bytes, so
  // both functions must split units the same way.
  const char* texts[] = {"plain", "'\"\\\n\t\r", "\xC3\xA9\xC3'", "\xF0\x9F\x98\x80\"", "\x80\x80'", "\xFF'\"x"};
  for (const char* text : texts) {
    EXPECT_EQ(OStrUtils::escapeJsString(text), OStrUtils::replace(text, jsTable)) << text;
  }
}

TEST(StrUtils, Templates) {
  struct Case {
    const char* templ;
    std::vector<std::string> args;
    std::string expected;
  };
  // Arguments are substituted first and "%%" becomes "%" afterwards, so the third case shows the
  // second pass reaches substituted text. A lone "%" or a number with no argument is kept as it
  // is.
  const std::vector<Case> cases = {
      {"f(%1, %1)%%", {"7"}, "f(7, 7)%"},
      {"%2-%1", {"a", "b"}, "b-a"},
      {"%1", {"%%"}, "%"},              // the second pass sees the argument's text
      {"%3 %1", {"x"}, "%3 x"},         // a missing argument stays
      {"%1%", {"y"}, "y%"},
      {"100%%", {}, "100%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OStrUtils::formatTemplate(c.templ, c.args), c.expected) << c.templ;
  }
}

TEST(StrUtils, FormatGrowsForLongResults) {
  // Results of 600, 254 and 255 characters must all come back whole.
  std::string long600(600, 'z');
  EXPECT_EQ(OStrUtils::format("%s", long600.c_str()), long600);
  EXPECT_EQ(OStrUtils::format("%d-%s", 42, "x"), "42-x");
  std::string exact254(254, 'q');
  EXPECT_EQ(OStrUtils::format("%s", exact254.c_str()), exact254);
  EXPECT_EQ(OStrUtils::format("%s%s", exact254.c_str(), "w"), exact254 + "w");
}

TEST(StrUtils, ScanningHelpers) {
  const char* text = " \t \tx";
  // The four leading blanks and tabs are skipped to reach 'x'. Text made only of skipped
  // characters ends at its terminator.
  EXPECT_EQ(OStrUtils::skipChars(text, " \t"), text + 4);
  const char* all = "   ";
  EXPECT_EQ(*OStrUtils::skipChars(all, " "), '\0');

  const char* cursor = "true,";
  // The cursor moves past the prefix only on a match. A failed match leaves it where it was, and
  // an empty prefix matches without moving it.
  EXPECT_TRUE(OStrUtils::matchPrefix(&cursor, "true"));
  EXPECT_STREQ(cursor, ",");
  cursor = "true,";
  EXPECT_FALSE(OStrUtils::matchPrefix(&cursor, "truth"));
  EXPECT_STREQ(cursor, "true,");
  EXPECT_TRUE(OStrUtils::matchPrefix(&cursor, ""));
  EXPECT_STREQ(cursor, "true,");
}

TEST(StrUtils, NumbersFromText) {
  struct IntCase {
    const char* text;
    int64_t expected;
  };
  // toInt64 skips leading blanks, reads a leading number and ignores the rest. Text with no digits
  // or a null pointer gives 0, and overflow saturates at INT64_MAX or INT64_MIN.
  for (const IntCase& c : std::vector<IntCase>{{"12abc", 12},
                                               {nullptr, 0},
                                               {"  -7", -7},
                                               {"abc", 0},
                                               {"99999999999999999999", INT64_MAX},
                                               {"-99999999999999999999", INT64_MIN}}) {
    EXPECT_EQ(OStrUtils::toInt64(c.text), c.expected) << (c.text ? c.text : "null");
  }
  EXPECT_EQ(OStrUtils::toDouble("1e3"), 1000.0);
  EXPECT_EQ(OStrUtils::toDouble(nullptr), 0.0);
  EXPECT_EQ(OStrUtils::toDouble("x"), 0.0);
  EXPECT_EQ(OStrUtils::toDouble(" 0.25"), 0.25);
}

// The readers of file headers and journals: a number is read whole, and one
// beyond its type is refused rather than wrapped or cut short.
TEST(StrUtils, DecimalsAreReadWholeAndRefusedBeyondTheirRange) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
    std::size_t end;  // where the cursor stops
  };
  // Only an optional minus and digits are accepted at the cursor, with no plus or blank. The
  // cursor stops after the digits: "42:7" at 2, and "-18446400.0" at 9, before the point. A number
  // beyond range is still read to its end, while text with no digit leaves the cursor at 0.
  const std::vector<Case> cases = {
      {"0", 0, 1},
      {"42:7", 42, 2},
      {"-18446400.0", -18446400, 9},
      {"9223372036854775807", INT64_MAX, 19},
      {"-9223372036854775808", INT64_MIN, 20},
      {"9223372036854775808", std::nullopt, 19},
      {"-9223372036854775809", std::nullopt, 20},
      {"99999999999999999999999", std::nullopt, 23},
      {"-", std::nullopt, 0},
      {"-x", std::nullopt, 0},
      {"+5", std::nullopt, 0},
      {" 5", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    std::size_t at = 0;
    EXPECT_EQ(OStrUtils::readSignedDecimal(c.text, at), c.expected) << c.text;
    EXPECT_EQ(at, c.end) << c.text;
  }
  std::size_t at = 0;
  // 2^64 − 1 is the largest value accepted; one more is refused after all 20 digits are read.
  EXPECT_EQ(OStrUtils::readDecimal("18446744073709551615", at), UINT64_MAX);
  at = 0;
  EXPECT_EQ(OStrUtils::readDecimal("18446744073709551616", at), std::nullopt);
  EXPECT_EQ(at, 20u) << "a number beyond its type is read to its end";
  at = 0;
  // The third argument is an inclusive upper bound: 999999999 passes, while 1000000000, and 7
  // against a bound of 5, are refused.
  EXPECT_EQ(OStrUtils::readDecimal("999999999", at, 999999999), 999999999u);
  at = 0;
  EXPECT_EQ(OStrUtils::readDecimal("1000000000", at, 999999999), std::nullopt);
  at = 0;
  EXPECT_EQ(OStrUtils::readDecimal("7", at, 5), std::nullopt);
}

// Number text must not follow the process locale: GTK sets it from the
// environment, and a decimal comma would corrupt files and scripts.
TEST(StrUtils, NumbersIgnoreTheProcessLocale) {
  // The locale name is copied, since a later setlocale call may overwrite the text it returned.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous ? previous : "C";
  // Tries two locales that write a decimal comma. The checks run even when neither exists, and the
  // skip comes only after the saved locale is restored.
  bool haveCommaLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
  EXPECT_EQ(OStrUtils::toDouble("2.5"), 2.5);
  std::string written;
  OStrUtils::appendFixed6(2.5, written);
  EXPECT_EQ(written, "2.500000");
  std::setlocale(LC_ALL, saved.c_str());
  if (!haveCommaLocale) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
}

TEST(StrUtils, FixedSixDigitsLikePrintf) {
  struct Case {
    double value;
    const char* expected;
  };
  // appendFixed6 must match "%f": six rounded decimals, a minus kept on a result that rounds to
  // zero, and no exponent for large values.
  for (const Case& c : std::vector<Case>{{0.1, "0.100000"},
                                         {0.5, "0.500000"},
                                         {-2.0, "-2.000000"},
                                         {0.0000004, "0.000000"},
                                         {-0.0000004, "-0.000000"},
                                         {1e20, "100000000000000000000.000000"},
                                         {2.0000005, "2.000001"}}) {
    std::string out;
    OStrUtils::appendFixed6(c.value, out);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out, OStrUtils::format("%f", c.value));
  }
}

TEST(StrUtils, Utf8Utf16Conversion) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  for (const Case& c : std::vector<Case>{{"", u""},
                                         {"abc", u"abc"},
                                         {"w\xC3\xB6rld \xE2\x82\xAC", u"w\u00F6rld \u20AC"},
                                         {"\xF0\x9F\x98\x80", u"\U0001F600"}}) {
    // Each case checks both directions. The last one is a four-byte sequence that becomes a
    // surrogate pair in UTF-16.
    EXPECT_EQ(OStrUtils::toUtf16(c.utf8), c.utf16);
    EXPECT_EQ(OStrUtils::toUtf8(c.utf16.c_str()), c.utf8);
  }
  EXPECT_EQ(OStrUtils::toUtf8(nullptr), "");
  EXPECT_EQ(OStrUtils::toUtf16(nullptr), u"");
}

TEST(StrUtils, ToValidUtf8) {
  EXPECT_EQ(OStrUtils::toValidUtf8("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
  // The lone 0xFF and the sequence cut short at the end each become one replacement character,
  // written as three bytes.
  EXPECT_EQ(OStrUtils::toValidUtf8("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(OStrUtils::toValidUtf8(""), "");
}

TEST(StrUtils, IllFormedTextBecomesReplacementCharacters) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  // A truncated but otherwise valid prefix gives one mark. A byte that cannot belong to any valid
  // sequence at its place, such as an overlong lead, a surrogate range, a value above U+10FFFF or
  // a five-byte lead, gives one mark per byte.
  for (const Case& c : std::vector<Case>{
           {"a\x80" "b", u"a\uFFFDb"},                     // stray continuation byte
           {"\xC3", u"\uFFFD"},                             // truncated at the end
           {"\xE2\x82" "x", u"\uFFFDx"},                    // one maximal subpart, one mark
           {"\xC0\xAF", u"\uFFFD\uFFFD"},                   // overlong
           {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},         // encoded surrogate
           {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
           {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
       }) {
    EXPECT_EQ(OStrUtils::toUtf16(c.utf8), c.utf16) << c.utf8;
  }
  const char16_t loneHigh[] = {0xD83D, u'x', 0};
  const char16_t loneLow[] = {0xDE00, 0};
  // An unpaired high or low surrogate becomes one replacement character, and the character after
  // it is kept.
  EXPECT_EQ(OStrUtils::toUtf8(loneHigh), "\xEF\xBF\xBDx");
  EXPECT_EQ(OStrUtils::toUtf8(loneLow), "\xEF\xBF\xBD");
}

}  // namespace
