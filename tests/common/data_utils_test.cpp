/*
 * Tests the Base64 helpers of ODataUtils. encodeBase64 appends the text for a byte range to a
 * string. decodeBase64 appends the decoded bytes to a vector and returns whether every character
 * was accepted. The cases fix padding, lenient decoding of short groups, and the output left
 * behind when decoding fails; a round trip covers many sizes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/data_utils.h"

namespace {

// Turns text into the byte vector that decodeBase64 fills, so expected results can be written as
// strings.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodeGroupsAndPadding) {
  struct Case {
    std::string data;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"M", "TQ=="},
                                         {"Ma", "TWE="},
                                         {"Man", "TWFu"},
                                         {"Many", "TWFueQ=="},
                                         {std::string("\xFF\xFE\x00", 3), "//4A"}}) {
    // Starts with text so the check shows that encoding is appended behind it.
    std::string out = "prefix:";
    ODataUtils::encodeBase64(reinterpret_cast<const uint8_t*>(c.data.data()), static_cast<unsigned>(c.data.size()), out);
    EXPECT_EQ(out, "prefix:" + c.expected);  // appended, never cleared
  }
}

TEST(Base64, DecodeCases) {
  struct Case {
    const char* text;
    bool ok;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"", true, ""},
           {"TWFu", true, "Man"},
           {"TQ==", true, "M"},
           {"TQ", true, "M"},                            // missing padding counts as "="
           {"TWE", true, "Ma"},
           {"T", true, std::string(1, char(19 << 2))},  // one letter: its value shifted left by two
           {"TQ==TWFu", true, std::string("M\0\0Man", 6)},  // "=" inside the text is the value 0
           {"TW Fu", false, ""},                         // a blank is foreign
           {"TWFu*AAA", false, "Man"},                   // earlier groups stay
           {"TWFu\n", false, "Man"},
       }) {
    // The '>' already in the vector must survive, which shows decoding appends rather than
    // replaces.
    std::vector<uint8_t> out = {'>'};
    EXPECT_EQ(ODataUtils::decodeBase64(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, bytes(">" + c.expected)) << c.text;
  }
}

TEST(Base64, NullTextIsEmpty) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(ODataUtils::decodeBase64(nullptr, out));
  EXPECT_TRUE(out.empty());
}

TEST(Base64, RoundTripOfEveryByteValue) {
  std::vector<uint8_t> data;
  // Gives 769 bytes of i*7 modulo 256. Because 7 is odd, every byte value appears in each run of
  // 256 consecutive entries.
  for (int i = 0; i < 256 * 3 + 1; ++i) {
    data.push_back(static_cast<uint8_t>(i * 7));
  }
  // Sizes 0, 97, 194, … 679 fall on all three remainders modulo 3 (0, 1, 2), so every padding form
  // is encoded and decoded back.
  for (std::size_t size = 0; size < data.size(); size += 97) {
    std::string text;
    ODataUtils::encodeBase64(data.data(), static_cast<unsigned>(size), text);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ODataUtils::decodeBase64(text.c_str(), back));
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(size)));
  }
}

}  // namespace
