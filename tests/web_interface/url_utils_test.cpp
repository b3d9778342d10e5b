/*
 * Checks OUrlUtils against fixed tables: the special-character map, percent-decoding that restores
 * only escaped printable punctuation, and splitting a URL into scheme, host and path with their
 * defaults. Each case runs its input through the function and compares every output, with the
 * input streamed into the failure message so a failing case names itself.
 */
#include "web_interface/url_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlUtils, SpecialCharsAreThePrintablePunctuation) {
  const auto& chars = OUrlUtils::getSpecialChars();
  // Printable ASCII from 0x20 to 0x7E is 95 characters; taking away 10 digits and 52 letters
  // leaves 33, the space included.
  EXPECT_EQ(chars.size(), 33u);
  for (int c = 0x20; c < 0x7F; ++c) {
    bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    auto found = chars.find(static_cast<char>(c));
    EXPECT_EQ(found != chars.end(), !alphanumeric) << c;
    if (found != chars.end()) {
      // Each entry maps the character to itself.
      EXPECT_EQ(found->second, static_cast<char>(c));
    }
  }
}

TEST(UrlUtils, DecodeUndoesOnlyEscapedPunctuation) {
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"a%20b%2Fc", "a b/c"},
      {"%7e%7E%3a", "~~:"},        // either case of hex digits
      {"%41%C3%A9", "%41%C3%A9"},  // a letter and UTF-8 stay escaped
      {"%0A%7F", "%0A%7F"},        // control characters stay escaped
      {"%zz%2", "%zz%2"},          // not hex; then too short, which ends it
      {"x%2", "x%2"},
      {"x%", "x%"},
      {"%%25", "%%25"},  // "%%2" is no escape; "5" follows
      {"file:///C:/a%20dir/icon.ico", "file:///C:/a dir/icon.ico"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Starting from "<" shows that decode appends to out rather than replacing what is there.
    std::string out = "<";
    OUrlUtils::decode(c.text, out);
    EXPECT_EQ(out, std::string("<") + c.decoded) << c.text;
  }
  std::string out;
  // A null text appends nothing.
  OUrlUtils::decode(nullptr, out);
  EXPECT_EQ(out, "");
}

TEST(UrlUtils, SplitCutsSchemeHostAndPath) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* path;
  } cases[] = {
      {"oblocal://data/shot1.bmp", "oblocal", "data", "/shot1.bmp"},
      {"oblocal://data", "oblocal", "data", "/"},
      {"oblocal://data/", "oblocal", "data", "/"},
      {"data/a", "http", "data", "/a"},
      {"", "http", "", "/"},
      {"http://h/a/b?c://d", "http", "h", "/a/b?c://d"},
      // A "://" starting at position 31 still separates; at 32 it does not.
      {"abcdefghijklmnopqrstuvwxyz01234://h/p", "abcdefghijklmnopqrstuvwxyz01234", "h", "/p"},
      {"abcdefghijklmnopqrstuvwxyz012345://h/p", "http",
       "abcdefghijklmnopqrstuvwxyz012345:", "//h/p"},
  };
  for (const auto& c : cases) {
    // Each output is preset to "x", so every case proves split overwrites all three, even when the
    // host comes out empty.
    std::string host = "x", path = "x", scheme = "x";
    OUrlUtils::split(c.url, host, path, scheme);
    EXPECT_EQ(scheme, c.scheme) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
  }
}

}  // namespace
