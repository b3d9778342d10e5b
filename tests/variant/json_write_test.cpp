/*
 * Tests how OVariant writes itself as text. toJson has two forms; the flag set also escapes the
 * apostrophe, for use inside scripts. toStandardJson is the form for other programs, appendJson
 * takes a choice for NaN, and writeVar appends a var statement. Most cases write a value and read
 * it back through fromJson, or assign with SourceJson or SourceJsVars, then compare with ==. A
 * written form that the reader takes differently therefore fails here. The escape helper of
 * OParserJson is checked on its own at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "parsers/parser_json/parser_json.h"
#include "support/json.h"
#include "support/log_capture.h"
#include "variant/variant.h"

namespace {

TEST(JsonWrite, Scalars) {
  struct Case {
    OVariant value;
    const char* json;
    const char* js;
  };
  for (const Case& c : std::vector<Case>{
           {OVariant(), "null", "null"},
           {OVariant(true), "true", "true"},
           {OVariant(false), "false", "false"},
           {OVariant(-42), "-42", "-42"},
           {OVariant(INT64_MIN), "-9223372036854775808", "-9223372036854775808"},
           {OVariant(0.1), "0.100000", "0.100000"},
           {OVariant(0.0000004), "0.000000", "0.000000"},
           {OVariant(-0.0000004), "-0.000000", "-0.000000"},
           {OVariant("line\nfeed"), "\"line\\nfeed\"", "\"line\\nfeed\""},
           {OVariant("it's \"q\" \\ \t\r"), "\"it's \\\"q\\\" \\\\ \\t\\r\"", "\"it\\'s \\\"q\\\" \\\\ \\t\\r\""},
           {OVariant("\xE2\x82\xAC\f\x01"), "\"\xE2\x82\xAC\\u000c\\u0001\"", "\"\xE2\x82\xAC\\u000c\\u0001\""},
           {OVariant("true"), "\"\\u0074rue\"", "\"\\u0074rue\""},
       }) {
    EXPECT_EQ(c.value.toJson(false), c.json);
    EXPECT_EQ(c.value.toJson(true), c.js);
  }
}

// Whatever the reader makes, the writer writes text that reads back.
TEST(JsonWrite, InfinityAndNanReadBack) {
  // 1e999 is beyond a double and is read as an infinity; -nan is read as a NaN.
  OVariant value = fromJson("{\"a\": 1e999, \"b\": -1e999, \"c\": -nan, \"d\": 2}");
  // The infinities are written as 1e999 and -1e999, which read back to plus and minus HUGE_VAL,
  // and the NaN is written as null.
  EXPECT_EQ(value.toJson(), "{\"a\": 1e999, \"b\": -1e999, \"c\": null, \"d\": 2}");
  OVariant back;
  EXPECT_TRUE(back.assign(value.toJson().c_str(), OVariant::SourceJson));
  EXPECT_EQ(back.get("a").toDouble(), HUGE_VAL);
  EXPECT_EQ(back.get("b").toDouble(), -HUGE_VAL);
  // A member read as null is not stored, so c is absent rather than null.
  EXPECT_FALSE(back.has("c"));
  EXPECT_EQ(back.get("d").toInt(), 2);
}

// A map whose integer keys run 0, 1, 2 with no gap is written as an array. One whose keys start at
// 1 is written as an object with bare integer keys.
TEST(JsonWrite, MapsAndArrays) {
  OVariant array;
  array.set(0, OVariant("a"));
  array.set(1, OVariant(1));
  array.set(2, OVariant(true));
  EXPECT_EQ(array.toJson(), "[\"a\", 1, true]");

  OVariant gapped;
  gapped.set(1, OVariant("x"));
  gapped.set(2, OVariant("y"));
  EXPECT_EQ(gapped.toJson(), "{1: \"x\", 2: \"y\"}");
  EXPECT_TRUE(fromJson(gapped.toJson().c_str()) == gapped);  // bare integer keys read back

  OVariant empty = fromJson("[1]");
  // Setting index 0 to null removes it, and the map left empty is written as [].
  empty.set(0, OVariant());
  EXPECT_EQ(empty.toJson(), "[]");
  // Reading [] gives null, not an empty map.
  EXPECT_EQ(fromJson("[]").getType(), OVariant::TypeNull);

  OVariant mixed;
  mixed.set("s", OVariant(1));
  mixed.set(0, OVariant(2));
  mixed.set(OVariant(), OVariant(3));
  // Keys come out in their sort order, null before int before string, not in the order they were
  // set.
  EXPECT_EQ(mixed.toJson(), "{null: 3, 0: 2, \"s\": 1}");
}

// For other programs every key is a text; arrays and values stay as they
// are, and the page's own form keeps bare keys.
TEST(JsonWrite, StandardJsonQuotesEveryKey) {
  OVariant gapped = fromJson("{1: \"x\", 7: \"y\", \"name\": \"z\"}");
  OVariant keyed;
  keyed.set(OVariant(), OVariant(3));
  keyed.set(true, OVariant(1.5));
  // Null, bool and double keys are written bare in the page form and quoted in the standard one;
  // the double key keeps six decimals in both.
  keyed.set(2.5, OVariant(false));
  OVariant nested;
  nested.set("list", fromJson("[1, [2, 3]]"));
  nested.set("table", gapped);
  struct Case {
    const char* what;
    OVariant value;
    const char* standard;
    const char* page;
  };
  const Case cases[] = {
      {"integer keys", gapped, R"({"1": "x", "7": "y", "name": "z"})", R"({1: "x", 7: "y", "name": "z"})"},
      {"null, boolean and number keys", keyed, R"({"null": 3, "true": 1.500000, "2.500000": false})",
       R"({null: 3, true: 1.500000, 2.500000: false})"},
      {"nested", nested, R"({"list": [1, [2, 3]], "table": {"1": "x", "7": "y", "name": "z"}})",
       R"({"list": [1, [2, 3]], "table": {1: "x", 7: "y", "name": "z"}})"},
      {"a scalar", OVariant(4), "4", "4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.toStandardJson(), c.standard) << c.what;
    EXPECT_EQ(c.value.toJson(), c.page) << c.what;
  }
}

// The reader takes a quoted "true", "false" or "null" for the literal, so
// the writer must not write those texts in that form anywhere.
TEST(JsonWrite, TextsSpelledLikeLiteralsReadBackAsTexts) {
  // Each case is checked three ways: the exact page form, a round trip through fromJson, and a
  // round trip through a var statement read with SourceJsVars.
  struct Case {
    const char* json;
    const char* written;
  };
  for (const Case& c : std::vector<Case>{
           {R"(["\u0074rue"])", R"(["\u0074rue"])"},
           {R"({"a": "\u0066alse", "b": ["x", "\u006eull"]})", R"({"a": "\u0066alse", "b": ["x", "\u006eull"]})"},
           {R"({"\u0074rue": 1})", R"({"\u0074rue": 1})"},
           {R"(["truer", "nul"])", R"(["truer", "nul"])"},
       }) {
    OVariant value = fromJson(c.json);
    EXPECT_EQ(value.toJson(), c.written) << c.json;
    EXPECT_TRUE(fromJson(value.toJson().c_str()) == value) << c.json;
    std::string js;
    value.writeVar("v", js);
    OVariant statements;
    EXPECT_TRUE(statements.assign(js.c_str(), OVariant::SourceJsVars)) << js;
    EXPECT_TRUE(statements.get("v") == value) << js;
  }
  // The reverse case: a quoted "true" in the input becomes a bool. This is why the writer escapes
  // the first letter of such texts.
  EXPECT_EQ(fromJson(R"({"k": "true"})").get("k").getType(), OVariant::TypeBool);
}

// By default a NaN inside an array is written as null. With NanForm::LoggedZero it is written as
// 0.000000 and exactly one log line is produced.
TEST(JsonWrite, NanIsNullOrALoggedZero) {
  OVariant value = fromJson("[1, -nan, 2]");
  // The NaN keeps index 1, so the array has three members and is still written as an array.
  ASSERT_EQ(value.getMap().size(), 3u);
  EXPECT_EQ(value.toJson(), "[1, null, 2]");
  LogCapture log;
  std::string out;
  value.appendJson(out, false, OVariant::NanForm::LoggedZero);
  EXPECT_EQ(out, "[1, 0.000000, 2]");
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(JsonWrite, RoundTripOfADocument) {
  const char* text =
      R"({"type": "group", "id": 1, "children": [{"type": "move", "props": {"pos": [[10, 20], true], )"
      R"("time": [0.500000, true]}, "id": 2}, {"type": "echo", "props": {"text": ["say \"hi\"\n", true]}}]})";
  OVariant value = fromJson(text);
  std::string written = value.toJson();
  // Writing is stable: the text reads back to an equal value, and writing that value again gives
  // the same text.
  EXPECT_TRUE(fromJson(written.c_str()) == value);
  EXPECT_EQ(fromJson(written.c_str()).toJson(), written);
}

// writeVar appends rather than replaces, so the head line stays, and it uses the script form with
// the escaped apostrophe. With a null name only the value, the semicolon and the newline are
// appended.
TEST(JsonWrite, WriteVar) {
  OVariant value = fromJson("{\"a\": [1, \"it's\"]}");
  std::string out = "// head\n";
  value.writeVar("g_x", out);
  EXPECT_EQ(out, "// head\nvar g_x = {\"a\": [1, \"it\\'s\"]};\n");
  std::string bare;
  value.writeVar(nullptr, bare);
  EXPECT_EQ(bare, "{\"a\": [1, \"it\\'s\"]};\n");

  OVariant statements;
  // SourceJsVars reads the statements, comment line included, into a map keyed by variable name.
  EXPECT_TRUE(statements.assign(out.c_str(), OVariant::SourceJsVars));
  EXPECT_TRUE(statements.get("g_x") == value);
}

// escape covers backslash, double quote, newline, tab and carriage return, and leaves the
// apostrophe alone. A null pointer gives an empty string.
TEST(JsonWrite, EscapeTable) {
  EXPECT_EQ(OParserJson<OVariant>::escape("a\\b\"c'd\ne\tf\rg"), "a\\\\b\\\"c'd\\ne\\tf\\rg");
  EXPECT_EQ(OParserJson<OVariant>::escape(nullptr), "");
}

}  // namespace
