// Outside text of any shape parses or fails with messages; it never crashes,
// hangs or leaves a tree whose arguments cannot be read back.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "entity_text.h"
#include "parsers/parser_func/func_library.h"
#include "support/log_capture.h"

namespace {

using Parser = OParserFunc<OFuncLibrary>;

// Serves as nesting depth, digit count and repetition count in the tests below, so every hostile
// text runs to hundreds of thousands of characters.
constexpr int kDeep = 100000;

// Appends piece count times after reserving the full length once; for example, repeat(" }", 3)
// gives " } } }", and a count of 0 gives an empty string.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (int i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

// Builds depth nested one-parameter functions whose innermost body adds the outermost and
// innermost parameters; for example, depth 2 gives "(p0) => (p1) => iadd(p0, p1);" without braces
// and "(p0) => { (p1) => { iadd(p0, p1); } }" with them.
std::string functionChain(int depth, bool braces) {
  std::string out;
  for (int i = 0; i < depth; ++i) {
    out += "(p" + std::to_string(i) + ") => " + (braces ? "{ " : "");
  }
  out += "iadd(p0, p" + std::to_string(depth - 1) + ");";
  if (braces) {
    out += repeat(" }", depth);
  }
  return out;
}

// Whatever the outcome, a failure says why and a result reads back whole.
void expectSound(Parser& parser, bool parsed, const std::string& what) {
  // Errors are demanded only on failure; a successful parse is not required to leave the error
  // list empty.
  if (!parsed) {
    EXPECT_FALSE(parser.errors.empty()) << what;
  }
  // Checked even after a failed parse, so whatever partial result the parser holds must still
  // decode.
  EXPECT_TRUE(argumentsDecode(parser.getResult())) << what;
}

TEST(ParserFuncHostile, DeepNesting) {
  // Each case pairs a hostile text with whether it must parse, and a label used in failure
  // messages.
  struct Case {
    std::string text;
    bool parses;
    const char* why;
  } cases[] = {
      {repeat("iadd(", kDeep) + "1" + repeat(")", kDeep), true, "calls inside calls"},
      {repeat("iadd(", kDeep), false, "calls never closed"},
      {repeat("[", kDeep) + repeat("]", kDeep), true, "arrays inside arrays"},
      {repeat("[", kDeep) + "1", false, "arrays never closed"},
      {functionChain(kDeep, false), true, "single-expression functions, each closed by the ';'"},
      {functionChain(kDeep, true), true, "bodies inside bodies"},
      {functionChain(kDeep, true) + "}", false, "one '}' too many"},
      {repeat("(", kDeep), false, "'(' where a parameter is due"},
      {repeat("{", kDeep), false, "'{' is no value"},
      {repeat("(a) => ", 2) + "a", false, "a name reused deep down"},
      {repeat("/* ", kDeep), true, "comment openers inside one comment"},
      {repeat("iadd(1, 2);", kDeep), true, "many statements"},
  };
  // A fresh parser and log capture per case keep one case's state and output out of the next.
  for (const auto& c : cases) {
    LogCapture log;
    Parser parser;
    bool parsed = parser.parse(c.text);
    // Only the first error is shown, cut to 80 characters, to keep the message short on texts this
    // long.
    EXPECT_EQ(parsed, c.parses) << c.why << ": " << (parser.errors.empty() ? "" : parser.errors[0].substr(0, 80));
    expectSound(parser, parsed, c.why);
  }
}

// Out-of-range integers clamp to the 64-bit bounds, a float too large becomes inf, one too small
// keeps its sign as -0, and leading zeros are dropped.
TEST(ParserFuncHostile, HugeNumbers) {
  std::string digits(kDeep, '9');
  struct Case {
    std::string text;
    const char* args;
  } cases[] = {
      {"iadd(" + digits + ", -" + digits + ")", "int 9223372036854775807, int -9223372036854775808"},
      {"add(" + digits + ".5, -0." + std::string(kDeep, '0') + "1)", "float inf, float -0"},
      {"iadd(00000000000000000000000000042, -0000)", "int 42, int 0"},
  };
  // ASSERT stops the test at the first text that fails to parse, since its arguments could not be
  // compared.
  for (const auto& c : cases) {
    Parser parser;
    ASSERT_TRUE(parser.parse(c.text));
    EXPECT_EQ(argsText(parser.getResult()), c.args);
  }
}

TEST(ParserFuncHostile, StrayBytesAnywhere) {
  const char* templates[] = {"%", "iadd(%)", "iadd(1%)", "iadd(1, %2)", "(%) => 1", "(a) => %", "(a) =>% a",
                             "(a) => {%}", "x % = iadd(1, 2);", "[1%]", "/*%*/ iadd(1, 2)", "//%\n iadd(1, 2)",
                             "Key%A", "-%1", "1.%5", "iadd(1, 2)%", "iadd(1, 2);%"};
  // Byte 0 is not tried; bytes 1 to 255 go into each of the 17 templates, 4335 parses in all, and
  // only soundness is checked, not whether each text parses.
  LogCapture log;
  for (int byte = 1; byte < 256; ++byte) {
    for (const char* templ : templates) {
      std::string text = templ;
      // Every template holds exactly one '%', which find locates and replace swaps for the single
      // byte.
      text.replace(text.find('%'), 1, 1, static_cast<char>(byte));
      Parser parser;
      bool parsed = parser.parse(text);
      expectSound(parser, parsed, text);
    }
  }
}

// Each script is cut after every length from 0 to one short of whole, so each prefix stops inside
// some construct.
TEST(ParserFuncHostile, EveryTruncation) {
  const char* scripts[] = {
      ("(_p, _im1, _im2) => {\n  p2 = imul2(_p, int2(2, 2)); // scale\n  c = sample(_im1, p2);\n"
       "  d = sample(_im2, p2);\n  s = sub4(c, d);\n  /* squared */ dot4(s, s);\n}"),
      "(_cv) => iter2(0, (_i) => igreater(10, _i), (_i) => iadd(_i, 1), 0.5, (_i, _a) => add(_a, -.25))",
      "(x) => { f = iadd; g = (y) => f(y, x); a = [1, [2, 3], KeyEnter]; reduce2di(a, 0, g); }",
  };
  LogCapture log;
  for (const char* script : scripts) {
    std::string whole = script;
    Parser full;
    // The whole script must parse, so every prefix is a truncation of valid input rather than of
    // text that is already broken.
    EXPECT_TRUE(full.parse(whole)) << (full.errors.empty() ? "" : full.errors[0]);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      Parser parser;
      std::string prefix = whole.substr(0, cut);
      bool parsed = parser.parse(prefix);
      expectSound(parser, parsed, prefix);
    }
  }
}

// Random token soup, each text in a parser of its own and all of them, one
// after another, in one parser that goes on from whatever state the last text
// left.
TEST(ParserFuncHostile, TokenSoup) {
  const char* tokens[] = {"(",    ")",     "{",     "}",    "[",  "]",     ",",      ";",  "=",  "=>",
                          "iadd", "x",     "y",     "KeyA", "1",  "-2.5",  ".",      "-",  "/*", "*/",
                          "//",   "\n",    " ",     "\xc3", "f",  "iter2", "select", "\r", "\t", "reduce2di"};
  // The fixed seed gives the same token sequence on every run, so any failing text can be
  // reproduced.
  std::mt19937 random(12345);
  LogCapture log;
  Parser longLived;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Each text has 1 to 40 tokens.
    int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      // std::size(tokens) is 30, so each pick is random() % 30.
      text += tokens[random() % std::size(tokens)];
    }
    Parser parser;
    bool parsed = parser.parse(text);
    expectSound(parser, parsed, text);

    // The long-lived parser is fed the same text after whatever earlier rounds, bindings and
    // resets left in it.
    bool parsedAgain = longLived.parse(text);
    expectSound(longLived, parsedAgain, text);
    // Rounds 0, 97, 194 and so on bind the current result, sound or partial, as the global "g" for
    // later texts to use.
    if (round % 97 == 0) {
      longLived.bindGlobal("g", longLived.getResult());
    }
    // Rounds 499, 999 and so on up to 3999 reset the parser, eight times in all.
    if (round % 500 == 499) {
      longLived.reset();
    }
  }
}

}  // namespace
