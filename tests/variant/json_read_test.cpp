/*
 * Tests how OVariant reads JSON and var statements: values and nulls, literals, numbers,
 * leniencies, cut-off detection, failures, string escapes, the depth cap and hostile input. Most
 * cases go through expectReads, which assigns the text and then compares the success flag and the
 * value written back by toJson(). It also checks that the end-of-JSON notice is logged exactly
 * when reading fails. Each case gets its own LogCapture, so one case's notices never count for the
 * next. Cases that need the element's type, exact integers or the cursor call OVariant or
 * OParserJson directly.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "parsers/parser_json/parser_json.h"
#include "support/log_capture.h"
#include "variant/variant.h"

namespace {

// The start of the notice that is logged when reading stops before the end of the text;
// expectReads treats it as the sign of a failure.
const char* kEndedNotice = "JSON ended at: ";

struct ReadCase {
  const char* json;
  bool ok;
  // toJson's form: 2.5 is written 2.500000, and a value with nothing left in it is written null.
  const char* written;  // the value read, written back as JSON
};

void expectReads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    LogCapture capture;
    OVariant value;
    EXPECT_EQ(value.assign(c.json, OVariant::SourceJson), c.ok) << c.json;
    EXPECT_EQ(value.toJson(), c.written) << c.json;
    // "[1] x" must return false, log the notice and still write [1].
    EXPECT_EQ(capture.contains(kEndedNotice), !c.ok) << c.json;
  }
}

TEST(JsonRead, ValuesAndNulls) {
  // In the first case null drops out of b, leaving [true, 2.500000], and the empty map under c
  // leaves no member at all.
  expectReads({
      {"{\"a\": 1, \"b\": [true, null, 2.5], \"c\": {}}", true, "{\"a\": 1, \"b\": [true, 2.500000]}"},
      {"[1, 2]", true, "[1, 2]"},
      {"[]", true, "null"},
      {"{}", true, "null"},
      {"", true, "null"},
      {"  \n\t", true, "null"},
      {"[[], {}, [null], 3]", true, "[3]"},          // empty elements take no index
      {"{\"a\": [], \"b\": {\"c\": null}}", true, "[]"},  // removals leave an empty map
      {"{\"a\": 1, \"a\": 2}", true, "{\"a\": 2}"},  // a later member replaces
      {"{\"a\": 1, \"a\": null}", true, "[]"},       // and null removes it
  });
}

TEST(JsonRead, LiteralsAndQuotedLiterals) {
  // Unquoted words and numbers can be keys. The written map lists null, true, the integer and then
  // the double, not the order in which they were read.
  expectReads({
      {"[true, false, null]", true, "[true, false]"},
      {"{\"x\": \"true\"}", true, "{\"x\": true}"},  // the quoted word reads as the literal
      {"[\"false\", \"null\", \"trueish\"]", true, "[false, \"trueish\"]"},
      {"{true: 1, null: 2, 3: 4, 2.5: 5}", true, "{null: 2, true: 1, 3: 4, 2.500000: 5}"},
  });
}

// A decimal point, an exponent or a hex prefix each make a double; plain digits make an int,
// saturated at the int64 limits.
TEST(JsonRead, Numbers) {
  struct Case {
    const char* json;
    int type;
    double value;
  };
  for (const Case& c : std::vector<Case>{
           {"[10]", OVariant::TypeInt, 10},
           {"[-7]", OVariant::TypeInt, -7},
           {"[10.0]", OVariant::TypeDouble, 10},
           {"[1e3]", OVariant::TypeDouble, 1000},
           {"[0x10]", OVariant::TypeDouble, 16},
           {"[1.]", OVariant::TypeDouble, 1},
           {"[-.5]", OVariant::TypeDouble, -0.5},
           {"[2.5e-3]", OVariant::TypeDouble, 0.0025},
           {"[9223372036854775807]", OVariant::TypeInt, 9223372036854775807.0},
           {"[99999999999999999999]", OVariant::TypeInt, 9223372036854775807.0},   // saturated like strtoll
           {"[-99999999999999999999]", OVariant::TypeInt, -9223372036854775808.0},
           {"[1e999]", OVariant::TypeDouble, HUGE_VAL},
           {"[1e-999]", OVariant::TypeDouble, 0},
       }) {
    OVariant value;
    ASSERT_TRUE(value.assign(c.json, OVariant::SourceJson)) << c.json;
    const OVariant& element = value.get(0);
    EXPECT_EQ(element.getType(), c.type) << c.json;
    EXPECT_EQ(element.toDouble(), c.value) << c.json;
  }
  OVariant exact;
  exact.assign("[-9223372036854775808, 9007199254740993]", OVariant::SourceJson);
  // These two are checked with toInt() because 9007199254740993 is 2^53 + 1, which a double cannot
  // hold exactly.
  EXPECT_EQ(exact.get(0).toInt(), INT64_MIN);
  EXPECT_EQ(exact.get(1).toInt(), 9007199254740993);
  // In "[1e]" the 1 is kept and the dangling e fails the read. In "[-]" nothing is read at all.
  expectReads({{"[-]", false, "null"}, {"[1e]", false, "[1]"}});  // "e" then fits nowhere
}

TEST(JsonRead, NumbersIgnoreTheProcessLocale) {
  std::string saved = std::setlocale(LC_ALL, nullptr);
  // The German locale writes the decimal point as a comma, so a conversion that followed the
  // process locale would stop at the point; 0x1p1 is the hex float 1 times 2, that is 2.
  ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8")) << "locales-all is installed by scripts/setup";
  OVariant value;
  EXPECT_TRUE(value.assign("[2.5, 0x1p1]", OVariant::SourceJson));
  EXPECT_EQ(value.get(0).toDouble(), 2.5);
  EXPECT_EQ(value.get(1).toDouble(), 2.0);
  EXPECT_EQ(value.toJson(), "[2.500000, 2.000000]");
  EXPECT_EQ(OVariant("3.75").toDouble(), 3.75);
  // If the ASSERT above fails, the locale was never changed, so an early return leaves nothing to
  // restore.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(JsonRead, Leniencies) {
  // In the merge case the arrays become a map keyed 0 and 1 once a later object is read into the
  // same value.
  expectReads({
      {"[1, 2,]", true, "[1, 2]"},                    // a comma before "]"
      {"[1 2 \"x\"]", true, "[1, 2, \"x\"]"},         // scalars need no comma
      {"[{\"a\": 1} 2]", true, "[{\"a\": 1}, 2]"},
      {"{\"a\": , \"b\": 1}", true, "{\"b\": 1}"},     // ":" without a value leaves no member
      {"{\"a\": }", true, "null"},
      {"[1, 2", true, "[1, 2]"},                      // the end of the text closes
      {"{\"a\": 1, \"b\": 2", true, "{\"a\": 1}"},    // an unfinished member is not kept
      {"{\"a\": {\"b\": 1", true, "null"},
      {"[\"abc", true, "[\"abc\"]"},                  // an unclosed string takes the rest
      {"[1] [2] {\"k\": 3}", true, "{0: 1, 1: 2, \"k\": 3}"},  // later containers merge
      {"\r\n{ \"a\" :\t1 }\r\n", true, "{\"a\": 1}"},
  });
}

// The reader lets the end of the text close what is open; whoever must have
// the whole text asks whether that happened.
TEST(JsonRead, ACutOffTextIsToldFromAWholeOne) {
  struct Case {
    const char* json;
    bool cutOff;
  } cases[] = {
      {R"({"type": "group", "children": [{"id": 2}]})", false},
      {R"({"type": "group", "children": [{"id": 2}]}   )", false},
      {R"([1, 2] {"a": 3})", false},
      {"", false},
      {"{}", false},
      {R"({"type": "group", "children": [{"id": 2}])", true},   // without its last "}"
      {R"({"type": "group", "children": [{"id": 2})", true},    // without "]}"
      {R"({"type": "group", "children": [{"id": 2}, {"ty)", true},
      {R"({"type": "group", "children": [{"id": 2}, {"type": "e)", true},  // inside a text
      {R"({"type": "group", "id": )", true},
      {"[1, 2", true},
      {"[1, 2] [3", true},
      {"{{{", false},                        // no JSON at all: not cut off, broken
      {R"({"a": 1 x })", false},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    EXPECT_EQ(OVariant::isCutOffJson(c.json), c.cutOff) << c.json;
  }
  // A null pointer counts as not cut off.
  EXPECT_FALSE(OVariant::isCutOffJson(nullptr));
}

TEST(JsonRead, Failures) {
  // What was read before the failure stays: "[1,,2]" keeps [1] and "{\"a\": 1,}" keeps its member.
  // A fault in an object before any member is complete leaves null.
  expectReads({
      {"5", false, "null"},                         // a top-level scalar
      {"[1] x", false, "[1]"},                      // what was read stays
      {"{\"a\" 1}", false, "null"},
      {"{\"a\", \"b\": 1}", false, "null"},         // a key without ":"
      {"{\"a\": 1}}", false, "{\"a\": 1}"},
      {"{\"a\":: 1}", false, "null"},
      {"{\"a\": 1 : 2}", false, "null"},
      {"{, \"a\": 1}", false, "null"},
      {"{\"a\": 1,, \"b\": 2}", false, "{\"a\": 1}"},
      {"{\"a\": 1,}", false, "{\"a\": 1}"},
      {"{[1]: 2}", false, "null"},                  // a container as key
      {"{\"a\": 1 \"b\": 2}", false, "null"},
      {"[,1]", false, "null"},
      {"[1,,2]", false, "[1]"},
      {"[1 [2]]", false, "[1]"},                    // a container needs a comma before it
      {"[tru]", false, "null"},
      {"[\"a\" : 1]", false, "[\"a\"]"},
      {"var x = [1];", false, "null"},
  });
}

TEST(JsonRead, FailureNoticeQuotesTheRestOfTheText) {
  LogCapture capture;
  OVariant value;
  const char* text = "[1] tail";
  const char* cursor = text;
  // The cursor is left where reading stopped, here at the t of "tail" past the space, and the
  // message quotes the text from there.
  EXPECT_FALSE(value.assignJson(&cursor, false));
  EXPECT_STREQ(cursor, "tail");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].rfind("======== ", 0), 0u);
  EXPECT_EQ(capture.messages()[0], "JSON ended at: tail. It is a bug if entire string is JSON");
}

TEST(JsonRead, StringsAndEscapes) {
  struct Case {
    const char* json;
    std::string text;
    bool logged;
  };
  // logged marks the cases where an OASSERT fires. The string then keeps only what came before the
  // bad escape, while assign still returns true.
  for (const Case& c : std::vector<Case>{
           {R"(["a\\"])", "a\\", false},                          // ends at the quote after an escaped backslash
           {R"(["\"\/\\\b\f\n\r\t"])", "\"/\\\b\f\n\r\t", false},
           {R"(["\u00e9\u00C9"])", "\xC3\xA9\xC3\x89", false},
           {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80", false},
           {R"(["x\u0000y"])", "x", true},                        // code point 0 fails, text so far kept
           // A lone surrogate is no character: it becomes U+FFFD and the
           // rest of the text stays.
           {R"(["x\ude00y"])", "x\xEF\xBF\xBDy", false},              // a low surrogate alone
           {R"(["x\ud83dy"])", "x\xEF\xBF\xBDy", false},              // a high surrogate alone
           {R"(["x\ud83d\u0041"])", "x\xEF\xBF\xBD" "A", false},      // followed by no low surrogate
           {R"(["x\ud83d\ud83d\ude00y"])", "x\xEF\xBF\xBD\xF0\x9F\x98\x80y", false},  // then a whole pair
           {R"(["x\ude00\ud83d"])", "x\xEF\xBF\xBD\xEF\xBF\xBD", false},  // low before high, at the end
           {R"(["x\ud83d\u12G4"])", "x\xEF\xBF\xBD", true},            // the escape after it is bad
           {R"(["x\u12"])", "x", true},                           // fewer than four digits
           {R"(["x\u12G4"])", "x", true},
           {R"(["x\qy"])", "x", true},
           {R"(["it\'s"])", "it", true},                          // the apostrophe escape is JavaScript only
           {"[\"\xC3\xA9\xFF raw\"]", "\xC3\xA9\xFF raw", false},  // bytes pass as they are
       }) {
    LogCapture capture;
    OVariant value;
    EXPECT_TRUE(value.assign(c.json, OVariant::SourceJson)) << c.json;
    EXPECT_EQ(value.get(0).getString(), c.text) << c.json;
    EXPECT_EQ(capture.contains("OASSERT failed on"), c.logged) << c.json;
  }
  OVariant next;
  // An escaped backslash just before the closing quote must not hide that quote, or b would be
  // swallowed into a's string.
  next.assign(R"({"a": "x\\", "b": 2})", OVariant::SourceJson);
  EXPECT_EQ(next.get("a").getString(), "x\\");
  EXPECT_EQ(next.get("b").toInt(), 2);

  const char* js = R"(["it\'s"])";
  OVariant jsValue;
  // With true as the second argument, assignJson accepts the apostrophe escape that the SourceJson
  // path refused above.
  EXPECT_TRUE(jsValue.assignJson(&js, true));
  EXPECT_EQ(jsValue.get(0).getString(), "it's");
}

TEST(JsonRead, TrailingBackslashInAnUnclosedStringIsDropped) {
  std::string text = "[\"ab\\";
  OVariant value;
  EXPECT_TRUE(value.assign(text.c_str(), OVariant::SourceJson));
  EXPECT_EQ(value.get(0).getString(), "ab");
}

TEST(JsonRead, HexDigits) {
  LogCapture capture;
  // Both letter cases are accepted, and a non-hex character anywhere makes the whole result -1
  // with one logged line.
  EXPECT_EQ(OParserJson<OVariant>::_parseHex4("00aF"), 0xAF);
  EXPECT_EQ(OParserJson<OVariant>::_parseHex4("FFFF"), 0xFFFF);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(OParserJson<OVariant>::_parseHex4("12x4"), -1);
  EXPECT_EQ(capture.lines().size(), 1u);
}

// Whatever the text, reading ends with a value or a logged failure.
TEST(JsonRead, HostileInputNeverCrashes) {
  // The bracket and brace runs reach far past kMaxJsonDepth. The short strings stop inside
  // escapes, numbers and raw bytes.
  std::vector<std::string> inputs = {
      std::string(100000, '['),
      std::string(100000, '[') + std::string(100000, ']'),
      std::string(100000, '{'),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "{\"a\":";
        return s + "1" + std::string(100000, '}');
      }(),
      "[\"\\",
      "[\"\\u",
      "[\"\\ud800\\",
      "{\"a\":\"\\u12",
      "[" + std::string(5000, '9') + "]",
      "[-" + std::string(400, '1') + ".5e99999]",
      "[\xFF\xFE\x80]",
      "{\"\xC3\":\"\xED\xA0\x80\"}",
      "[1e+, 2e-, .e1]",
      std::string("[1,\0 2]", 7),
  };
  // Every prefix of this text, from empty to whole, is read, so the reader is cut inside keys,
  // strings, numbers and literals.
  std::string truncations = R"({"type": "group", "children": [{"type": "move", "props": {"pos": [[1, 2], true]}, "id": 5}]})";
  for (std::size_t cut = 0; cut <= truncations.size(); ++cut) {
    inputs.push_back(truncations.substr(0, cut));
  }
  std::string statements = "var a = {\"k\": [1, \"x\"]}; /* c */ var b = [2]; // end";
  for (std::size_t cut = 0; cut <= statements.size(); ++cut) {
    inputs.push_back(statements.substr(0, cut));
  }
  inputs.push_back("var a = " + std::string(100000, '[') + ";");
  LogCapture capture;
  for (const std::string& input : inputs) {
    // Each input goes through both sources and the results are ignored; only a crash or a hang
    // fails this test.
    for (int source : {OVariant::SourceJson, OVariant::SourceJsVars}) {
      OVariant value;
      value.assign(input.c_str(), source);
      value.toJson();
    }
  }
  SUCCEED();
}

TEST(JsonRead, DepthBeyondTheCapIsRefused) {
  LogCapture capture;
  OVariant value;
  // One bracket more than the cap fails with the depth notice. Exactly kMaxJsonDepth brackets
  // around 1 are read, closed by the end of the text and written back in full.
  std::string deep(OVariant::kMaxJsonDepth + 1, '[');
  EXPECT_FALSE(value.assign(deep.c_str(), OVariant::SourceJson));
  EXPECT_TRUE(capture.contains("JSON nested deeper than"));
  EXPECT_TRUE(capture.contains(kEndedNotice));

  std::string atCap(OVariant::kMaxJsonDepth, '[');
  atCap += "1";
  EXPECT_TRUE(value.assign(atCap.c_str(), OVariant::SourceJson));
  std::string written = value.toJson();
  EXPECT_EQ(written, std::string(OVariant::kMaxJsonDepth, '[') + "1" + std::string(OVariant::kMaxJsonDepth, ']'));
}

TEST(JsonRead, VarStatements) {
  struct Case {
    const char* text;
    bool ok;
    const char* written;
    bool onlyVarsNotice;
  };
  for (const Case& c : std::vector<Case>{
           {"var a = {\"x\": 1};\n/* between */ var b = [1, 2];", true, "{\"a\": {\"x\": 1}, \"b\": [1, 2]}", false},
           {"// lead\nvar\t_b2 = [\"it\\'s\"];  // tail", true, "{\"_b2\": [\"it's\"]}", false},
           {"var/**/a=[1];", true, "{\"a\": [1]}", false},
           {"var a = 5;", false, "null", false},
           {"var a = [1]; var a = [2];", false, "{\"a\": [1]}", false},
           {"let a = [1];", false, "null", true},
           {"", false, "null", true},
           {"vara = [1];", false, "null", false},
           {"var 1a = [1];", false, "null", false},
           {"var a [1];", false, "null", false},
           {"var a = [1]", false, "null", false},
           {"var a = [1]; /* open", false, "null", false},
       }) {
    LogCapture capture;
    OVariant value;
    EXPECT_EQ(value.assign(c.text, OVariant::SourceJsVars), c.ok) << c.text;
    EXPECT_EQ(value.toJson(), c.written) << c.text;
    EXPECT_EQ(capture.contains("Variant can parse only vars!"), c.onlyVarsNotice) << c.text;
  }
}

}  // namespace
