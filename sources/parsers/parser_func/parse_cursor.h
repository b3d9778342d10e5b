#pragma once
// Byte-level reading shared by the script parsers. Texts are zero-terminated;
// only bytes 1 to 127 are code. A comment stops in front of any other byte
// (the terminating zero, or a byte of a multi-byte UTF-8 sequence), which
// stays under the cursor for the caller to decide on.

namespace OParseUtils {

inline bool isCode(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 127;
}
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isIdentifierPart(char c) { return isIdentifierStart(c) || isDigit(c); }

// The end of the identifier that starts at `text`; `text` itself when no
// identifier starts there.
inline const char* scanIdentifier(const char* text) {
  if (!isIdentifierStart(*text)) {
    return text;
  }
  const char* end = text + 1;
  while (isIdentifierPart(*end)) {
    ++end;
  }
  return end;
}

}  // namespace OParseUtils

struct OParseCursor {
  const char* pos = nullptr;

  char current() const { return *pos; }

  // Skips blanks (space, tab, line feed; not a carriage return), "//"
  // comments up to the line feed and "/*" comments up to and including "*/"
  // (or to the end of the code).
  void skipBlanks() {
    for (;;) {
      if (OParseUtils::isBlank(*pos)) {
        ++pos;
      } else if (pos[0] == '/' && pos[1] == '/') {
        pos += 2;
        while (OParseUtils::isCode(*pos) && *pos != '\n') {
          ++pos;
        }
      } else if (pos[0] == '/' && pos[1] == '*') {
        pos += 2;
        while (OParseUtils::isCode(*pos) && !(pos[0] == '*' && pos[1] == '/')) {
          ++pos;
        }
        if (*pos == '*') {
          pos += 2;
        }
      } else {
        return;
      }
    }
  }
};
