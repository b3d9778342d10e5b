// The parser's hooks for a library whose calls have child slots, shown with
// the block scripts' library: block type numbers as kinds, the catalogue's
// parameters as argument limits and its named slots ("condition", "loop") as
// typed children.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "entity_text.h"
#include "parsers/parser_func/parser_func.h"
#include "qn_blocks/block_catalogue.h"
#include "qn_blocks/block_library.h"
#include "support/log_capture.h"

namespace {

using namespace OQNBlocks;

using Parser = BlockScriptParser;

// Maps an entity kind to its block type's catalogue name, so tree strings read as "while", "wait"
// and so on.
std::string blockKind(int64_t kind) { return getBlockTypeInfo(static_cast<BlockType>(kind)).name; }

// Renders the parser's current result using block names as the kinds.
std::string resultText(Parser& parser) { return entityText(parser.getResult(), blockKind); }

// Ids count from 2 in the order entities are made: the not takes 6 before the call inside it takes
// 7, yet group 8 lists the call first so the not can link back to it.
TEST(BlockScriptHooks, WaitForStateByteForByte) {
  Parser parser;
  ASSERT_TRUE(parser.parse("(_checkFn, _checkTime) => { while(not(_checkFn())) { wait(_checkTime); } }"));
  EXPECT_TRUE(parser.errors.empty());
  Parser::Entity f = parser.getResult();
  EXPECT_EQ(entityText(f, blockKind),
            "2:function{3:argument, 4:argument, 5:while{8:group{7:call(custom 3, end), 6:not(link 7)}, "
            "9:wait(link 4)}}");
  // children[2] is the while, its first child is the condition group, and that group's first child
  // is the call.
  const auto& call = f.children[2].children[0].children[0];
  // These are the call's raw argument bytes as hexOf prints them, so a change in the encoding
  // shows up here even where entityText would render the same text.
  EXPECT_EQ(hexOf(call), "06 03 00 00 00 00 00 00 00 07");
  // The while has no arguments of its own; its condition sits in its first child slot.
  EXPECT_EQ(f.children[2].argsSize, 0u);
}

// The five built-in block scripts, parsed in turn by one parser, each name
// bound at the top level after its row, as the page's bootstrap does.
TEST(BlockScriptHooks, BuiltInScriptsInOneParser) {
  // name is the global the result is bound to, source is the script, and tree is the expected
  // rendering.
  struct Row {
    const char* name;
    const char* source;
    const char* tree;
  } rows[] = {
      {"press", "(_x) => {hold(_x); release(_x);}", "2:function{3:argument, 4:hold(link 3), 5:release(link 3)}"},
      {"click", "(_pos, _time) => {move(_pos, _time); press(KeyLeftMouseButton);}",
       "6:function{7:argument, 8:argument, 9:move(link 7, link 8), 10:press(int 0)}"},
      {"click_focus", "(_image, _time) => { move(focus(_image), _time); press(KeyLeftMouseButton);}",
       "11:function{12:argument, 13:argument, 15:focus(link 12), 14:move(link 15, link 13), 16:press(int 0)}"},
      {"move_focus", "(_image, _time) => { move(focus(_image), _time); }",
       "17:function{18:argument, 19:argument, 21:focus(link 18), 20:move(link 21, link 19)}"},
      {"wait_for_state", "(_checkFn, _checkTime) => { while(not(_checkFn())) { wait(_checkTime); } }",
       "22:function{23:argument, 24:argument, 25:while{28:group{27:call(custom 23, end), 26:not(link 27)}, "
       "29:wait(link 24)}}"},
  };
  // One capture covers the whole loop, so the final check requires that none of the five scripts
  // logs anything.
  LogCapture log;
  Parser parser;
  // Ids keep counting across parses on one parser: press ends at 5 and click's function starts at
  // 6. Nesting gives outer calls the lower id, so in click_focus move is 14 and the focus inside
  // it is 15, listed first.
  for (const auto& row : rows) {
    EXPECT_TRUE(parser.parse(row.source)) << row.name;
    EXPECT_TRUE(parser.errors.empty()) << row.name;
    EXPECT_EQ(resultText(parser), row.tree) << row.name;
    // Binds the name at the top level before the next row's parse, since later sources may name
    // earlier scripts.
    parser.bindGlobal(row.name, parser.getResult());
  }
  EXPECT_TRUE(log.lines().empty());
}

// Each case's why is printed on failure together with the parser's first error, if there is one.
TEST(BlockScriptHooks, TreesOfBlockScripts) {
  struct Case {
    const char* text;
    const char* tree;
    const char* why;
  } cases[] = {
      {"(c) => { while(c()) wait(1); }", "2:function{3:argument, 4:while{5:call(custom 3, end), 6:wait(int 1)}}",
       "a child without braces; one entity is not wrapped in a group"},
      {"(x, c) => { while(c()) { x; } }",
       "2:function{3:argument, 4:argument, 5:while{6:call(custom 4, end), 7:constant(link 3)}}",
       "a symbol in a loop body is a constant followed by its ';'"},
      {"(c) => { while(c()) { wait(1); wait(2); } wait(3); }",
       "2:function{3:argument, 4:while{5:call(custom 3, end), 8:group{6:wait(int 1), 7:wait(int 2)}}, "
       "9:wait(int 3)}",
       "a body of several statements is one group; the while needs no ';'"},
      {"(_x) => { f = press; f(_x); }",
       "2:function{3:argument, 4:function{5:argument, 6:press(link 5)}, 7:call(custom 4, link 3, end)}",
       "a block named without a call is a function of its parameters"},
      {"(_p, _t) => click(_p, _t)", "2:function{3:argument, 4:argument, 5:click(link 3, link 4)}",
       "block type 0 is callable"},
      {"(c) => while(c()) { wait(1); }", "2:function{3:argument, 4:while{5:call(custom 3, end), 6:wait(int 1)}}",
       "a while as a single expression"},
  };
  for (const auto& c : cases) {
    // A fresh log and parser for each case, so every tree starts again at id 2.
    LogCapture log;
    Parser parser;
    // The ternary keeps the message from indexing an empty errors list when the parse failed
    // without a message.
    EXPECT_TRUE(parser.parse(c.text)) << c.why << ": " << (parser.errors.empty() ? "" : parser.errors[0]);
    EXPECT_EQ(resultText(parser), c.tree) << c.why;
  }
}

// errors lists every message in order, and assertsDiff says whether the parser logs its diff
// assertion; only the if whose child is a single expression expects it.
TEST(BlockScriptHooks, ErrorMessages) {
  struct Case {
    const char* text;
    std::vector<std::string> errors;
    bool assertsDiff;
    const char* why;
  } cases[] = {
      {"(c) => { while(5) { } }", {"Block while takes only 0 arguments", "Syntax error: @ \") { } }\""}, false,
       "a while takes no argument of its own"},
      {"[1]", {"Arrays are not supported", "Syntax error: @ \"[1]\""}, false, "no arrays"},
      {"(c) => { wait([1]); }", {"Arrays are not supported", "Syntax error: @ \"[1]); }\""}, false,
       "not as an argument either"},
      {"(c) => { repeat(3) { wait(1); } }",
       {"Block repeat cannot be called in a script", "Syntax error: @ \"(3) { wait(1); } }\""}, false,
       "a block of any number of children cannot be called"},
      {"(c) => { if() { wait(1); } }", {"Syntax error: @ \") { wait(1); } }\""}, false,
       "a block with child slots but without its arguments"},
      {"(x) => { if(x) wait(1); }", {"Syntax error: @ \"; }\""}, true,
       "an if whose child is one expression still wants a slot: no progress"},
      {"(c) => { if(c()) { wait(1); } { wait(2); } }", {"Syntax error: @ \"{ wait(2); } }\""}, false,
       "a brace after an if's last slot is no value"},
      {"(c) => { while(c()) { wait(1); }", {"Unexpected end of code"}, false, "the function is never closed"},
      {"(c) => { nosuch(1); }", {"Unexpected identifier: \"nosuch\"", "Syntax error: @ \"(1); }\""}, false,
       "a name that is no block"},
      {"(c) => { wait(1, 2); }", {"Block wait takes only 1 arguments", "Syntax error: @ \"); }\""}, false,
       "too many arguments name the block"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Parser parser;
    EXPECT_FALSE(parser.parse(c.text)) << c.why;
    EXPECT_EQ(parser.errors, c.errors) << c.why;
    // The flag must match both ways: a case that does not expect the assertion fails if the
    // message appears in the log.
    EXPECT_EQ(log.contains("OASSERT failed on diff > 0!"), c.assertsDiff) << c.why;
  }
}

// An if: the entities made inside its parentheses fill its first slot, the
// next group is written after the first group's "}" up to the next "}".
TEST(BlockScriptHooks, IfSlotsFollowTheGroupingRule) {
  LogCapture log;
  Parser parser;
  // The not and the call inside the if's parentheses become group 7 in its first slot, the braced
  // body fills the second slot, and the if's own argument links to the not (5).
  ASSERT_TRUE(parser.parse("(c) => { if(not(c())) { wait(1); } }"));
  EXPECT_EQ(resultText(parser),
            "2:function{3:argument, 4:if(link 5){7:group{6:call(custom 3, end), 5:not(link 6)}, 8:wait(int 1)}}");
}

}  // namespace
