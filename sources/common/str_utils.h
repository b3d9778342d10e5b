#pragma once
// Text helpers over UTF-8 in std::string. Number text is always read and
// written in the classic "C" form, whatever locale the process has set.

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// For each byte, the letter written after a backslash in its place, or 0
// when the byte is copied as it is.
struct OEscapeTable {
  char letters[256] = {};
  constexpr OEscapeTable(std::initializer_list<std::pair<char, char>> rows) {
    for (auto [byte, letter] : rows) {
      letters[static_cast<unsigned char>(byte)] = letter;
    }
  }
};

class OStrUtils {
 public:
  // Rows (pattern, replacement) tried in order; the first match wins.
  // Patterns are never empty.
  using ReplaceTable = std::vector<std::pair<std::string, std::string>>;

  // The first position of `text` whose byte is not in `set` (the NUL at the
  // end when every byte is).
  static const char* skipChars(const char* text, const char* set);

  // Moves *cursor past `prefix` when the text begins with it.
  static bool matchPrefix(const char** cursor, const char* prefix);

  // strtoll in base 10; 0 for a null pointer or text without a number.
  static int64_t toInt64(const char* text);
  // The run of decimal digits at `at` of `text`, read whole: `at` moves past
  // all of it. None when there is no digit, or when the number is beyond
  // `max` (`at` then stands past the run, which tells the two apart). No
  // sign, no blanks, no locale.
  static std::optional<uint64_t> readDecimal(std::string_view text, std::size_t& at, uint64_t max = UINT64_MAX);
  // The same after an optional "-": any number an int64_t holds (its least
  // included), none beyond. A "-" without a digit is left unread.
  static std::optional<int64_t> readSignedDecimal(std::string_view text, std::size_t& at);
  // The value of one hexadecimal digit, -1 for a character that is none.
  static constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  }
  // strtod in the classic locale; 0.0 for a null pointer.
  static double toDouble(const char* text);
  // strtod in the classic locale, with the end of what was read.
  static double toDouble(const char* text, const char** end);

  // Appends `value` as printf's "%f" would in the classic locale.
  static void appendFixed6(double value, std::string& out);
  // "%f" for finite values; infinity as 1e999 (which reads back as infinity
  // in JSON and in JavaScript) and NaN as null, since "inf" and "nan" are
  // neither JSON nor script.
  static void appendJsonDouble(double value, std::string& out);

  // Table-driven replacement. Where no row matches, one UTF-8 sequence is
  // copied unchanged: its lead byte and the continuation bytes that follow,
  // at most as many as the lead byte announces.
  static std::string replace(const char* text, const ReplaceTable& table);

  // Expands "%1".."%N" to the arguments, then "%%" to "%".
  static std::string formatTemplate(const char* templ, const std::vector<std::string>& args);

  // printf into a string of any length; empty on an encoding error.
  static std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static std::string formatV(const char* fmt, va_list args);

  // UTF-8 <-> UTF-16. Ill-formed input gives U+FFFD for each maximal
  // ill-formed subsequence; a null pointer gives an empty result.
  static std::string toUtf8(const char16_t* text);
  static std::u16string toUtf16(const char* text);

  // Reads one code point at *cursor (before `end`) and moves past it. An
  // ill-formed sequence yields U+FFFD, consumes its maximal subpart and
  // returns false.
  static bool decodeUtf8(const char** cursor, const char* end, char32_t* codePoint);
  // The text with each ill-formed sequence replaced by U+FFFD.
  static std::string toValidUtf8(std::string_view text);
  static void appendUtf8(char32_t codePoint, std::string& out);
  // Removes the UTF-8 byte order mark (EF BB BF) that some editors write at
  // the start of a file; true when there was one.
  static bool dropByteOrderMark(std::string& text);

  // Escapes backslash, double quote, apostrophe, line feed, tab and carriage
  // return, so the text can stand in a JavaScript string literal of either
  // quote.
  static std::string escapeJsString(const char* text);

  static constexpr OEscapeTable kJsEscapes{
      {'\\', '\\'}, {'"', '"'}, {'\'', '\''}, {'\n', 'n'}, {'\t', 't'}, {'\r', 'r'}};

  // Appends `text` up to its first NUL, escaping its bytes by `table`. Equal
  // to `replace` with the single-byte rows the table stands for, only faster.
  static void appendEscaped(std::string_view text, const OEscapeTable& table, std::string& out);
};
