#pragma once
// A command line read into a program and its arguments the way a POSIX shell
// reads words, without running a shell: nothing in it is expanded, so no
// variable, glob, redirection or second command can be slipped in.
//
//   blanks (space, tab, line feed)  separate words
//   '...'                           everything literal up to the next '
//   "..."                           literal, except that \ before " \ $ ` or a
//                                   line feed gives that character
//   \c outside quotes               the character c itself; \ and a line
//                                   feed together are nothing
//
// Quotes join with their neighbours into one word ("a"'b'c is abc), and ""
// alone is an empty word.

#include <string>
#include <vector>

class OCommandLine {
 public:
  // False, with `error` set, for an unfinished quote or a trailing backslash;
  // `words` then holds nothing.
  static bool split(const std::string& text, std::vector<std::string>& words, std::string* error = nullptr);
};
