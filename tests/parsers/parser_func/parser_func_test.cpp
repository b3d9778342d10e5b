/*
 * Tests OParserFunc over the OFuncLibrary registry: the exact trees and argument bytes of scripts
 * that parse, the exact messages of scripts that fail, and how one parser's state carries from one
 * parse call to the next. Trees are compared as text through entityText, with kernelKind naming
 * the parser's own kinds and the library's names for the rest. Ids come from one counter per
 * parser, so the first entity made is 2 and later parses go on counting until reset.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "entity_text.h"
#include "parsers/parser_func/func_library.h"
#include "support/log_capture.h"

namespace {

using Parser = OParserFunc<OFuncLibrary>;

// Kinds 1 to 6 belong to the parser itself and library ids start at 10, so the two ranges never
// meet; an unknown id falls to getName, which gives an empty string.
std::string kernelKind(int64_t kind) {
  switch (kind) {
    case 1:
      return "param";
    case 2:
      return "fn";
    case 3:
      return "group";
    case 4:
      return "call";
    case 5:
      return "array";
    case 6:
      return "const";
    default:
      return OFuncLibrary::getName(kind);
  }
}

// The top-level entities of the root scope (after a successful parse).
std::string resultText(Parser& parser) { return entityText(parser.getResult(), kernelKind); }

// y names entity 4, so isub's first argument is a link to 4; the function is 2, its parameter 3,
// and the calls 4 and 5 are its children.
TEST(ParserFunc, WorkedExampleByteForByte) {
  Parser parser;
  ASSERT_TRUE(parser.parse("(_x) => { y = iadd(_x, 1); isub(y, 2); }"));
  EXPECT_TRUE(parser.errors.empty());
  Parser::Entity f = parser.getResult();
  EXPECT_EQ(f.id, 2);
  EXPECT_EQ(f.kind, 2);
  EXPECT_EQ(f.argsSize, 0u);
  ASSERT_EQ(f.childCount, 3u);
  const auto& p = f.children[0];
  const auto& c1 = f.children[1];
  const auto& c2 = f.children[2];
  EXPECT_EQ(p.id, 3);
  EXPECT_EQ(p.kind, 1);
  EXPECT_EQ(c1.id, 4);
  EXPECT_EQ(c1.kind, OFuncLibrary::findId("iadd"));
  // These are iadd's argument bytes, a link to parameter 3 and then the integer 1, printed by
  // hexOf; isub's bytes below differ only in the link target and the integer.
  EXPECT_EQ(hexOf(c1), "05 03 00 00 00 00 00 00 00 01 01 00 00 00 00 00 00 00");
  EXPECT_EQ(c2.id, 5);
  EXPECT_EQ(c2.kind, OFuncLibrary::findId("isub"));
  EXPECT_EQ(hexOf(c2), "05 04 00 00 00 00 00 00 00 01 02 00 00 00 00 00 00 00");
  // After a complete parse only the root stage and the root scope remain.
  EXPECT_EQ(parser.stageCount(), 1u);
  EXPECT_EQ(parser.scopeCount(), 1u);
}

// Scripts that parse, with the tree of their last top-level entity.
TEST(ParserFunc, TreesOfScripts) {
  struct Case {
    const char* text;
    const char* tree;
    const char* why;
  } cases[] = {
      {"iadd(isub(1, 2), 3)", "2:iadd(link 3, int 3)", "f(g(1)): g comes first and f links to it"},
      {"(_x) => iadd(_x, 1)\n  ", "2:fn{3:param, 4:iadd(link 3, int 1)}", "a single expression, blanks after"},
      {"(x) => { iadd(x, 1); }\n", "2:fn{3:param, 4:iadd(link 3, int 1)}", "a function statement, line feed after"},
      {"(a) => (b) => iadd(b, 1);", "2:fn{3:param, 4:fn{5:param, 6:iadd(link 5, int 1)}}",
       "two single-expression functions both close at the ';'"},
      {"iadd(,)", "2:iadd", "empty values between commas are skipped"},
      {"iadd()", "2:iadd", "fewer arguments than declared: the entity holds none"},
      {"add(-.5, .5)", "2:add(float -0.5, float 0.5)", "'-.5' and '.5'"},
      {"add(5., -0)", "2:add(float 5, int 0)", "'5.' is a float, '-0' an integer"},
      {"iadd(99999999999999999999, -99999999999999999999)",
       "2:iadd(int 9223372036854775807, int -9223372036854775808)", "integers clamp like strtoll"},
      {"iadd(KeyA, KeyLeftMouseButton)", "2:iadd(int 136, int 0)", "key constants"},
      {"/* a */ iadd(1, /* b */ 2); // c\n isub(3, 4);", "3:isub(int 3, int 4)", "comments are blanks"},
      {"iadd(1, 2); /* never closed", "2:iadd(int 1, int 2)", "an open comment runs to the end"},
      {"[1, [2.5], 3]", "2:array(int 1, link 3, int 3, end)", "arrays end with the marker"},
      {"foo; iadd(1, 2); foo(5);", "3:call(custom 2, int 5, end)", "a name alone is pending for the next entity"},
      {"f = iadd; f(1, 2);", "6:call(custom 2, int 1, int 2, end)", "a library name without a call is a function"},
      {"(_p, _x) => _x", "2:fn{3:param, 4:param, 5:const(link 4)}", "a symbol as the single expression"},
      {"(x) => { f = (_cp) => iadd(_cp, 1); g = (_cp) => isub(_cp, x); }",
       "2:fn{3:param, 4:fn{5:param, 6:iadd(link 5, int 1)}, 7:fn{8:param, 9:isub(link 8, link 3)}}",
       "sibling functions may reuse a parameter name"},
      {"(x) => { y = iadd(x, 1); y; }", "2:fn{3:param, 4:iadd(link 3, int 1), 5:const(link 4)}",
       "a symbol standing alone is a constant"},
      {"iadd(1, 2); \xc3\xa9 anything", "2:iadd(int 1, int 2)", "a byte 0x80-0xFF where a value starts ends the text"},
      {"iadd(1, 2); // \xc3\xa9\n isub(1, 2);", "2:iadd(int 1, int 2)", "and ends a comment, then the text"},
      {"iadd(1,2)", "2:iadd(int 1, int 2)", "a call statement without ';' at the very end"},
  };
  // Each case runs on a fresh parser. Where a tree's id is above 2, earlier entities took the
  // lower ids: in "f = iadd; f(1, 2);" the function is 2, its parameters 3 and 4, iadd 5, and the
  // call 6 with custom 2.
  for (const auto& c : cases) {
    Parser parser;
    EXPECT_TRUE(parser.parse(c.text)) << c.why;
    EXPECT_TRUE(parser.errors.empty()) << c.why << ": " << (parser.errors.empty() ? "" : parser.errors[0]);
    EXPECT_EQ(resultText(parser), c.tree) << c.why;
  }
}

// iadd named without a call inside select becomes function 5, with two parameters and the call;
// select took id 4 first, yet the function is listed before it so that select can link to it.
TEST(ParserFunc, AReferenceLinksIntoTheCallAroundIt) {
  Parser parser;
  ASSERT_TRUE(parser.parse("(v) => { select(1, iadd, v); }"));
  EXPECT_EQ(resultText(parser), "2:fn{3:param, 5:fn{6:param, 7:param, 8:iadd(link 6, link 7)}, "
                                "4:select(int 1, link 5, link 3)}");
}

// An empty text, blanks only, a comment only, a UTF-8 byte-order mark before a call, and a lone
// 0x80 byte each parse to an empty group, since a byte of 0x80 or above where a value starts ends
// the text.
TEST(ParserFunc, EmptyTextsGiveAnEmptyGroup) {
  for (const char* text : {"", " \t\n ", "// only a comment", "\xef\xbb\xbfiadd(1, 2);", "\x80"}) {
    Parser parser;
    EXPECT_TRUE(parser.parse(text)) << text;
    Parser::Entity empty = parser.getResult();
    EXPECT_EQ(empty.kind, 3);
    EXPECT_EQ(empty.id, 3);  // the counter advances first
    EXPECT_EQ(empty.childCount, 0u);
    // Each getResult on an empty parse makes a new group, so a second call returns id 4.
    EXPECT_EQ(parser.getResult().id, 4);
  }
}

// Scripts that fail, with every message in order.
TEST(ParserFunc, ErrorMessages) {
  // The rest of the text quoted after "@" is cut to 200 bytes followed by "..." when longer; exact
  // has exactly 200 bytes and is quoted whole without the dots.
  std::string longTail(300, 'x');
  std::string longText = "iadd(1 " + longTail;
  std::string longError = "Syntax error: @ \"" + std::string(200, 'x') + "...\"";
  std::string exact = "iadd(1 " + std::string(200, 'x');
  std::string exactError = "Syntax error: @ \"" + std::string(200, 'x') + "\"";
  // The trailing blank and line feed cases contrast with "iadd(1,2)" in TreesOfScripts: a call may
  // end the text without ';' only if nothing follows it at all.
  struct Case {
    std::string text;
    std::vector<std::string> errors;
    const char* why;
  } cases[] = {
      {"iadd(1, 2) ", {"Syntax error: @ \"\""}, "a call followed by a blank meets the end in state 1"},
      {"iadd(1, 2)\n", {"Syntax error: @ \"\""}, "the same with a line feed"},
      {"(a) => (b) => iadd(b, 1)", {"Unexpected end of code"}, "only the inner function closes at the end"},
      {"(a00) => ipermute4_1(a00, 0) > 0 ? x : y", {"Syntax error: @ \"> 0 ? x : y\""}, "no infix operators"},
      {"iadd(1.2.3)", {"Syntax error: @ \".3)\""}, "a second '.'"},
      {"iadd(- 5)", {"Syntax error: @ \"5)\""}, "'-' then a blank is the integer 0"},
      {"iadd(1e5)", {"Syntax error: @ \"e5)\""}, "no exponents"},
      {"iadd(1, 2, 3)", {"Block iadd takes only 2 arguments", "Syntax error: @ \")\""}, "too many arguments"},
      {"iadd(1, iadd(2, 3), 4)", {"Block iadd takes only 2 arguments", "Syntax error: @ \")\""},
       "a nested call is an argument too"},
      {"5;", {"Argument list is not expected for stage #0", "Syntax error: @ \";\""}, "a number as a statement"},
      {"y = 5;", {"Argument list is not expected for stage #4", "Syntax error: @ \";\""}, "a number assigned"},
      {"KeyA;", {"Argument list is not expected for stage #0", "Syntax error: @ \";\""}, "a key as a statement"},
      {"(x) => { y = x; }", {"Incorrect stage for non-callable symbol!", "Syntax error: @ \"; }\""},
       "only calls, functions and arrays can be assigned"},
      {"nosuch(1)", {"Unexpected identifier: \"nosuch\"", "Syntax error: @ \"(1)\""}, "an unknown call"},
      {"iadd(KeyUnknown)", {"Syntax error: @ \")\""}, "KeyUnknown is an ordinary name"},
      {"KeyNoSuchKey(1)", {"Unexpected identifier: \"KeyNoSuchKey\"", "Syntax error: @ \"(1)\""},
       "'Key' and a word that is no key name"},
      {"(a) => { (a) => iadd(a, 1); }", {"Parameter a is already used", "Value: \"a\" is declared before"},
       "a visible name cannot be a parameter again"},
      {"a; (a) => iadd(a, 1)", {"Parameter a is already used", "Value: \"a\" is declared before"},
       "the pending name went to the function"},
      {"}", {"Unexpected end of script"}, "a '}' that would close the root"},
      {"iadd(1, 2); }", {"Unexpected end of script"}, "the same after a statement"},
      {"(x) => { iadd(x, 1);", {"Unexpected end of code"}, "an open body"},
      {"iadd(1, (", {"Unexpected end of code"}, "open call and function"},
      {"(x) = iadd(x, 1)", {"Syntax error: @ \"= iadd(x, 1)\""}, "'=>' missing"},
      {"(x,,y) => x", {"Syntax error: @ \",y) => x\""}, "two commas between parameters"},
      {"(1) => x", {"Syntax error: @ \"1) => x\""}, "a parameter must be a name"},
      {"iadd(1 \xc3\xa9)", {"Syntax error: @ \"\xc3\xa9)\""}, "a byte 0x80-0xFF where punctuation is due"},
      {"iadd(1\r)", {"Syntax error: @ \"\r)\""}, "a carriage return is not a blank"},
      {longText, {longError}, "the quoted rest is cut at 200 bytes"},
      {exact, {exactError}, "200 bytes are quoted whole"},
  };
  // errors is compared as a whole, so an extra, missing or reordered message fails the case.
  for (const auto& c : cases) {
    Parser parser;
    EXPECT_FALSE(parser.parse(c.text)) << c.why;
    EXPECT_EQ(parser.errors, c.errors) << c.why;
  }
}

// joinErrors appends each message and a '\n' to the string it is given and keeps what was already
// there; with no errors it appends nothing.
TEST(ParserFunc, JoinedErrorsEndEachWithALineFeed) {
  Parser parser;
  EXPECT_FALSE(parser.parse("iadd(1, 2, 3)"));
  std::string joined = "before\n";
  parser.joinErrors(joined);
  EXPECT_EQ(joined, "before\nBlock iadd takes only 2 arguments\nSyntax error: @ \")\"\n");
  parser.errors.clear();
  std::string none;
  parser.joinErrors(none);
  EXPECT_EQ(none, "");
}

// A further parse goes on from the stacks, with ids still counting.
TEST(ParserFunc, ParsingGoesOnFromWhereItStopped) {
  // A failed parse keeps its stages and scopes, so the next text completes "(a) => {" and the
  // function keeps id 2 with parameter 3.
  Parser parser;
  EXPECT_FALSE(parser.parse("(a) => {"));
  EXPECT_EQ(parser.errors, std::vector<std::string>{"Unexpected end of code"});
  EXPECT_EQ(resultText(parser), "3:param");  // the innermost scope's last value
  EXPECT_TRUE(parser.parse("iadd(a, 1); }"));
  EXPECT_EQ(resultText(parser), "2:fn{3:param, 4:iadd(link 3, int 1)}");
  // The count goes on after the function closes, so isub is 5.
  EXPECT_TRUE(parser.parse("isub(5, 6);"));
  EXPECT_EQ(resultText(parser), "5:isub(int 5, int 6)");
}

// A call to a bound name is a call entity whose custom argument is the bound entity's id: 2 at
// first, 5 after binding again.
TEST(ParserFunc, ATopLevelNameStaysVisibleForLaterTexts) {
  Parser parser;
  ASSERT_TRUE(parser.parse("(x) => iadd(x, 1);"));
  Parser::Entity first = parser.getResult();
  parser.bindGlobal("inc", first);
  ASSERT_TRUE(parser.parse("(y) => inc(y);"));
  // The first parse used ids 2 to 4, so this one starts at 5.
  EXPECT_EQ(resultText(parser), "5:fn{6:param, 7:call(custom 2, link 6, end)}");
  // Bound again, the name names the new entity.
  parser.bindGlobal("inc", parser.getResult());
  ASSERT_TRUE(parser.parse("inc(1);"));
  EXPECT_EQ(resultText(parser), "8:call(custom 5, int 1, end)");
}

// reset drops the stacks, errors and names and restarts the ids at 2. If the b of the dropped
// stack were still visible, the last parse would fail with "Parameter b is already used".
TEST(ParserFunc, ResetGivesANewParser) {
  Parser parser;
  EXPECT_FALSE(parser.parse("(a) => { (b) => { iadd(a, "));
  EXPECT_FALSE(parser.errors.empty());
  parser.reset();
  EXPECT_TRUE(parser.errors.empty());
  EXPECT_EQ(parser.stageCount(), 1u);
  EXPECT_EQ(parser.scopeCount(), 1u);
  ASSERT_TRUE(parser.parse("(a) => iadd(a, 1)"));
  EXPECT_EQ(resultText(parser), "2:fn{3:param, 4:iadd(link 3, int 1)}");
  // "a" and "b" of the dropped stacks are gone.
  ASSERT_TRUE(parser.parse("; (b) => isub(b, 1);"));
}

// A stray '}' at the root gives "Unexpected end of script" but keeps the root scope, so once the
// errors are cleared the same parser parses again.
TEST(ParserFunc, RootIsKeptAfterAStrayBrace) {
  Parser parser;
  EXPECT_FALSE(parser.parse("iadd(1, 2); }"));
  EXPECT_EQ(resultText(parser), "2:iadd(int 1, int 2)");
  parser.errors.clear();
  EXPECT_TRUE(parser.parse("isub(1, 2);"));
}

// Ten integers at 9 bytes each plus a one-byte end marker make 91 bytes, which is more than the
// inline storage holds.
TEST(ParserFunc, ArgumentsLongerThanTheInlineBytes) {
  Parser parser;
  ASSERT_TRUE(parser.parse("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"));
  Parser::Entity array = parser.getResult();
  EXPECT_EQ(array.argsSize, 10u * 9u + 1u);
  EXPECT_FALSE(array.args.isInline());
  EXPECT_EQ(argsText(array), "int 1, int 2, int 3, int 4, int 5, int 6, int 7, int 8, int 9, int 10, end");
}

// de_DE uses a comma as its decimal separator, so this checks that "1.5" still parses as a float;
// the test is skipped where that locale is not installed.
TEST(ParserFunc, NumbersIgnoreTheLocale) {
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    GTEST_SKIP() << "no de_DE locale";
  }
  Parser parser;
  bool parsed = parser.parse("add(1.5, 2.25)");
  std::setlocale(LC_NUMERIC, "C");  // before the test's own formatting
  EXPECT_TRUE(parsed);
  EXPECT_EQ(resultText(parser), "2:add(float 1.5, float 2.25)");
}

// The first result renders the same after 200 more parses, so a held Entity does not depend on
// storage the parser reuses.
TEST(ParserFunc, ResultsOutliveLaterParses) {
  Parser parser;
  ASSERT_TRUE(parser.parse("(x) => { iadd(x, 1); }"));
  Parser::Entity first = parser.getResult();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(parser.parse("(y) => { isub(y, 1); }"));
  }
  EXPECT_EQ(entityText(first, kernelKind), "2:fn{3:param, 4:iadd(link 3, int 1)}");
}

}  // namespace
