// Command lines read into words as a shell reads them, without a shell.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/command_line.h"

namespace {

// A label for failure messages, the command line, and the words split must produce.
struct SplitCase {
  const char* why;
  std::string text;
  std::vector<std::string> words;
};

TEST(CommandLine, SplitsLikeAShellWithoutExpandingAnything) {
  const std::vector<SplitCase> cases = {
      {"blanks of every kind separate", " a\tb \n c  ", {"a", "b", "c"}},
      {"nothing but blanks", " \t ", {}},
      {"double quotes keep blanks", R"("/tmp/dir with spaces/prog" --x)", {"/tmp/dir with spaces/prog", "--x"}},
      {"single quotes keep everything", R"('a "b" \c $d')", {R"(a "b" \c $d)"}},
      {"escapes inside double quotes", R"("q\"b\\s\$v\`t \n")", {R"(q"b\s$v`t \n)"}},
      {"a backslash outside quotes takes the next character", R"(a\ b \"c \\)", {"a b", "\"c", "\\"}},
      {"a backslash and a line feed join", "ab\\\ncd", {"abcd"}},
      {"quotes join their neighbours", R"(x"a b"'c d'y)", {"xa bc dy"}},
      {"empty quotes are an empty word", R"(prog "" '')", {"prog", "", ""}},
      {"no expansion, redirection or second command", "echo $HOME *.txt > f; rm -rf ~ && x | y",
       {"echo", "$HOME", "*.txt", ">", "f;", "rm", "-rf", "~", "&&", "x", "|", "y"}},
      {"UTF-8 passes through", "\"r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC\"", {"r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC"}},
  };
  for (const SplitCase& c : cases) {
    // Seeding the output with "stale" shows that split replaces the vector's contents instead of
    // appending to them.
    std::vector<std::string> words = {"stale"};
    std::string error;
    // The error text is printed only to explain a split that failed when it should not have.
    EXPECT_TRUE(OCommandLine::split(c.text, words, &error)) << c.why << ": " << error;
    EXPECT_EQ(words, c.words) << c.why;
  }
}

TEST(CommandLine, UnfinishedQuotesAndTrailingBackslashesAreRefused) {
  // An unclosed double quote, an unclosed single quote, a backslash at the end, and "a\" where the
  // backslash escapes the closing quote, so the double quote is left open.
  for (const char* text : {"prog \"open", "prog 'open", "prog \\", "\"a\\\""}) {
    std::vector<std::string> words = {"stale"};
    std::string error;
    EXPECT_FALSE(OCommandLine::split(text, words, &error)) << text;
    // On refusal the words are cleared rather than left holding "stale", and the error says why.
    EXPECT_TRUE(words.empty()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
