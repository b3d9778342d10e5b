// The built-in block scripts, parsed with the block catalogue as library and
// written as the page's palette trees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/parser_func/script_types.h"
#include "qn_blocks/block_library.h"
#include "qn_blocks/bootstrap_data.h"
#include "support/log_capture.h"

using namespace OQNBlocks;

namespace {

// Writes `rows` through `writeBlockScripts` into a new string with a writer starting at depth 0.
// The depth check confirms that every level the writer opened was closed.
std::string blockScripts(const std::vector<BlockScriptInfo>& rows, bool newLines) {
  std::string text;
  OQNAppData::JsWriter writer{0, &text, newLines};
  writeBlockScripts(rows, writer);
  EXPECT_EQ(writer.indent, 0);
  return text;
}

// The record of the one script `source`, parsed by a new parser. (The
// parser's trees and messages over this library are shown with the parser.)
std::string record(const std::string& source) {
  BlockScriptParser parser;
  bool parsed = parser.parse(source);
  // `front()` is read only when errors is non-empty, because calling it on an empty vector is
  // undefined.
  EXPECT_TRUE(parsed) << source << ": " << (parser.errors.empty() ? "" : parser.errors.front());
  // On failure the result is an empty string, so the record comparison also fails, next to the
  // parse error shown above.
  return parsed ? _writeEntityBlock(parser.getResult()) : std::string();
}

// Expected rows for the five built-in scripts in `getBlockScripts` order. Ids continue from one
// script to the next (press 2..5, click 6..10), so no id repeats across the palette. Each row is
// [tree, description], and a script without a description gets "". A literal is written [value,
// true] and a link to another block [id, false]. In click_focus the focus block has id 15 yet is
// written before the move with id 14 that links to it.
const char* const kPalette[] = {
    "\"press\": [{id: \"2\", \"type\": \"function\", \"children\": [{id: \"3\", \"type\": \"argument\"}, {id: \"4\", "
    "\"type\": \"hold\", \"props\": {\"key\": [3, false]}}, {id: \"5\", \"type\": \"release\", \"props\": {\"key\": "
    "[3, false]}}]},\"\"]",
    "\"click\": [{id: \"6\", \"type\": \"function\", \"children\": [{id: \"7\", \"type\": \"argument\"}, {id: \"8\", "
    "\"type\": \"argument\"}, {id: \"9\", \"type\": \"move\", \"props\": {\"position\": [7, false], \"duration\": "
    "[8, false]}}, {id: \"10\", \"type\": \"press\", \"props\": {\"key\": [\"KeyLeftMouseButton\", true]}}]},\"\"]",
    "\"click_focus\": [{id: \"11\", \"type\": \"function\", \"children\": [{id: \"12\", \"type\": \"argument\"}, "
    "{id: \"13\", \"type\": \"argument\"}, {id: \"15\", \"type\": \"focus\", \"props\": {\"area\": [12, false]}}, "
    "{id: \"14\", \"type\": \"move\", \"props\": {\"position\": [15, false], \"duration\": [13, false]}}, {id: "
    "\"16\", \"type\": \"press\", \"props\": {\"key\": [\"KeyLeftMouseButton\", true]}}]},_OT('Clicks on specified "
    "image')]",
    "\"move_focus\": [{id: \"17\", \"type\": \"function\", \"children\": [{id: \"18\", \"type\": \"argument\"}, "
    "{id: \"19\", \"type\": \"argument\"}, {id: \"21\", \"type\": \"focus\", \"props\": {\"area\": [18, false]}}, "
    "{id: \"20\", \"type\": \"move\", \"props\": {\"position\": [21, false], \"duration\": [19, false]}}]},"
    "_OT('Moves to specified image')]",
    "\"wait_for_state\": [{id: \"22\", \"type\": \"function\", \"children\": [{id: \"23\", \"type\": \"argument\"}, "
    "{id: \"24\", \"type\": \"argument\"}, {id: \"25\", \"type\": \"while\", \"children\": [{id: \"28\", \"type\": "
    "\"group\", \"children\": [{id: \"27\", \"type\": \"call\", \"props\": {\"call\": [[23, false]]}}, {id: \"26\", "
    "\"type\": \"not\", \"props\": {\"input\": [27, false]}}]}, {id: \"29\", \"type\": \"wait\", \"props\": "
    "{\"duration\": [24, false]}}]}]},_OT('Waits for a state')]",
};

TEST(BlockScripts, TheFiveBuiltInScriptsParseIntoOnePaletteWithDistinctIds) {
  LogCapture log;
  std::string expected = "g_blockScripts = {";
  for (const char* row : kPalette) {
    // Comparing pointers with `kPalette[4]` finds the last row, so commas go only between rows.
    expected += row + std::string(row == kPalette[4] ? "" : ",");
  }
  expected += "};";
  EXPECT_EQ(blockScripts(getBlockScripts(), false), expected);
  // gtest evaluates the streamed message only on failure, so `front()` is read only when a line
  // exists.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// Takes the first two scripts and gives click a description, so that a non-empty description's
// placement is checked. Row keys sit one tab deep, and each tree and description two tabs deep.
TEST(BlockScripts, WithLineBreaksEachRowIsIndentedOneDeeper) {
  std::vector<BlockScriptInfo> rows(getBlockScripts().begin(), getBlockScripts().begin() + 2);
  rows[1].description = "_OT('Clicks')";
  std::string text = blockScripts(rows, true);
  // 33 is the length of the literal: 18 for the opening assignment, then the newline, tab, quoted
  // key, colon, space, bracket, newline and two tabs.
  EXPECT_EQ(text.substr(0, 33), "g_blockScripts = {\n\t\"press\": [\n\t\t");
  EXPECT_NE(text.find("]},\n\t\t\"\"\n\t],\n\t\"click\": [\n\t\t{id: \"6\""), std::string::npos);
  const std::string end = "}]},\n\t\t_OT('Clicks')\n\t]\n};";
  // The text ends with the row's bracket at one tab and the closing brace at column 0.
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// Each case gives the one-script record. In the first case the bare `x` becomes a constant linked
// to argument 4, and the group holding it gets id 9, after its children 7 and 8.
TEST(BlockScripts, ScriptsThatParse) {
  struct Case {
    const char* what;
    const char* source;
    const char* record;
  } cases[] = {
      {"a visible symbol as a statement in a while body is a constant, followed by its \";\"",
       "(c, x) => { while(c()) { x; wait(1); } }",
       "{id: \"2\", \"type\": \"function\", \"children\": [{id: \"3\", \"type\": \"argument\"}, {id: \"4\", \"type\": "
       "\"argument\"}, {id: \"5\", \"type\": \"while\", \"children\": [{id: \"6\", \"type\": \"call\", \"props\": "
       "{\"call\": [[3, false]]}}, {id: \"9\", \"type\": \"group\", \"children\": [{id: \"7\", \"type\": "
       "\"constant\", \"props\": {\"value\": [4, false]}}, {id: \"8\", \"type\": \"wait\", \"props\": {\"duration\": "
       "[1, true]}}]}]}]}"},
      {"a child without braces starts at its first byte; the while ends with it",
       "(c) => { while(c()) wait(0.25); echo(c); }",
       "{id: \"2\", \"type\": \"function\", \"children\": [{id: \"3\", \"type\": \"argument\"}, {id: \"4\", \"type\": "
       "\"while\", \"children\": [{id: \"5\", \"type\": \"call\", \"props\": {\"call\": [[3, false]]}}, {id: \"6\", "
       "\"type\": \"wait\", \"props\": {\"duration\": [0.250000, true]}}]}, {id: \"7\", \"type\": \"echo\", "
       "\"props\": {\"message\": [3, false]}}]}"},
      {"a script function called with arguments keeps them in its call property",
       "(f) => { f(KeyA, 2, f); }",
       "{id: \"2\", \"type\": \"function\", \"children\": [{id: \"3\", \"type\": \"argument\"}, {id: \"4\", \"type\": "
       "\"call\", \"props\": {\"call\": [[3, false], [136, true], [2, true], [3, false]]}}]}"},
      {"arguments not given leave their properties out", "() => { move(); click(1); }",
       "{id: \"2\", \"type\": \"function\", \"children\": [{id: \"3\", \"type\": \"move\", \"props\": {}}, {id: "
       "\"4\", \"type\": \"click\", \"props\": {\"position\": [1, true]}}]}"},
  };
  // `what` names the case that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(record(c.source), c.record) << c.what;
  }
}

// A script that fails to parse stops the palette at that row, so the valid click after it is also
// dropped, and both the parse error and the cut are logged.
TEST(BlockScripts, AScriptThatFailsIsLeftOutWithTheOnesAfterIt) {
  std::vector<BlockScriptInfo> rows = {
      getBlockScripts()[0],
      {"broken", "(t) => { while(5) { wait(t); } }", ""},
      getBlockScripts()[1],
  };
  LogCapture log;
  std::string text = blockScripts(rows, false);
  // Only press, the row before the broken one, is written.
  EXPECT_EQ(text, "g_blockScripts = {" + std::string(kPalette[0]) + "};");
  EXPECT_TRUE(log.contains("Failed to parse block script: Block while takes only 0 arguments\nSyntax error"));
  EXPECT_TRUE(log.contains("Block script broken and the ones after it are left out of the page"));

  // With the broken row first, no rows are written. The line-break layout still writes a newline
  // and a tab inside the braces.
  rows.erase(rows.begin());
  EXPECT_EQ(blockScripts(rows, false), "g_blockScripts = {};");
  EXPECT_EQ(blockScripts(rows, true), "g_blockScripts = {\n\t\n};");
}

// An entity whose id is left at its default is written without an id member.
TEST(BlockScripts, ARecordWithoutAnIdHasNoIdMember) {
  OParserFuncEntity quit;
  quit.kind = BlockType_quit;
  EXPECT_EQ(_writeEntityBlock(quit), "{\"type\": \"quit\"}");
}

// Each parameter type has its own text. Booleans and integers are written bare, keycodes as the
// quoted key name, floats with six decimals, and text double-quoted with ' and " escaped while
// "</" is left as it is. A call is written as a list whose first pair links to the function.
TEST(BlockScripts, ArgumentTexts) {
  // Builds a value with only the tag set; each case then fills the member that matches its tag.
  auto arg = [](Defs::DataType tag) {
    Defs::ArgValue value;
    value.tag = tag;
    return value;
  };
  struct Case {
    BlockParameterType param;
    Defs::ArgValue arg;
    const char* text;
  } cases[] = {
      {BlockParameter_boolean, [&] { auto a = arg(Defs::TypeBool); a.boolean = true; return a; }(), "true"},
      {BlockParameter_number, [&] { auto a = arg(Defs::TypeInt); a.integer = -12; return a; }(), "-12"},
      {BlockParameter_keycode, [&] { auto a = arg(Defs::TypeInt); a.integer = KeyEnter; return a; }(), "\"KeyEnter\""},
      {BlockParameter_number, [&] { auto a = arg(Defs::TypeFloat); a.real = 1.5; return a; }(), "1.500000"},
      {BlockParameter_text, [&] { auto a = arg(Defs::TypeString); a.text = "it's \"q\"</"; return a; }(),
       "\"it\\'s \\\"q\\\"</\""},
      {BlockParameter_call, [&] { auto a = arg(Defs::TypeCustom); a.integer = 9; return a; }(), "[[9, false]]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_writeEntityParam(c.param, c.arg), c.text);
  }
  LogCapture log;
  // An untagged value has no text: the result is empty, and the `OASSERT` failure lands in the
  // captured log.
  EXPECT_EQ(_writeEntityParam(BlockParameter_number, arg(Defs::TypeNone)), "");
  EXPECT_TRUE(log.contains("OASSERT failed on !\"Unexpected type!\"!"));
}

}  // namespace
