/*
 * Splits a command line into words with a one-pass scanner. Reader walks the text with m_at and
 * builds m_word; m_inWord marks that a word has begun even while it is empty, so quotes can yield
 * an empty word. split clears the output both before reading and on any error.
 */
#include "process/command_line.h"

namespace {

// Only these three separate words; a carriage return, for one, becomes part of a word.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Inside double quotes, a backslash before any other character is kept along with that character.
bool escapesInDoubleQuotes(char c) { return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n'; }

class Reader {
 public:
  explicit Reader(const std::string& text) : m_text(text) {}

  bool run(std::vector<std::string>& words, std::string& error) {
    while (m_at < m_text.size()) {
      char c = m_text[m_at++];
      if (isBlank(c)) {
        // Runs of blanks add nothing: the second blank finds m_inWord false.
        _endWord(words);
      } else if (c == '\'') {
        if (!_singleQuoted(error)) {
          return false;
        }
      } else if (c == '"') {
        if (!_doubleQuoted(error)) {
          return false;
        }
      } else if (c == '\\') {
        if (m_at >= m_text.size()) {
          error = "Command line ends with a backslash";
          return false;
        }
        char next = m_text[m_at++];
        // A backslash before a line feed joins the lines and does not start a word: "ab\<LF>cd"
        // reads as abcd.
        if (next != '\n') {
          _append(next);
        }
      } else {
        _append(c);
      }
    }
    _endWord(words);
    return true;
  }

 private:
  void _append(char c) {
    m_word += c;
    m_inWord = true;
  }

  void _endWord(std::vector<std::string>& words) {
    if (m_inWord) {
      // The move leaves m_word in an unspecified state, hence the clear below.
      words.push_back(std::move(m_word));
    }
    m_word.clear();
    m_inWord = false;
  }

  bool _singleQuoted(std::string& error) {
    std::size_t end = m_text.find('\'', m_at);
    if (end == std::string::npos) {
      error = "Command line has an unfinished single quote";
      return false;
    }
    // 'a b' appends "a b" as it stands, and m_at then moves past the closing quote.
    m_word.append(m_text, m_at, end - m_at);
    m_inWord = true;
    m_at = end + 1;
    return true;
  }

  bool _doubleQuoted(std::string& error) {
    // Set before the loop so that "" alone still gives an empty word.
    m_inWord = true;
    while (m_at < m_text.size()) {
      char c = m_text[m_at++];
      if (c == '"') {
        return true;
      }
      // "a\"b" gives a"b, while "a\x" keeps both characters and gives a\x.
      if (c == '\\' && m_at < m_text.size() && escapesInDoubleQuotes(m_text[m_at])) {
        char next = m_text[m_at++];
        if (next != '\n') {
          m_word += next;
        }
        continue;
      }
      m_word += c;
    }
    error = "Command line has an unfinished double quote";
    return false;
  }

  const std::string& m_text;
  std::size_t m_at = 0;
  std::string m_word;
  bool m_inWord = false;
};

}  // namespace

bool OCommandLine::split(const std::string& text, std::vector<std::string>& words, std::string* error) {
  words.clear();
  std::string message;
  if (!Reader(text).run(words, message)) {
    // Drops the words that were finished before the error was found.
    words.clear();
    if (error) {
      *error = message;
    }
    return false;
  }
  return true;
}
