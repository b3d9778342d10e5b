#pragma once
// A lenient JSON reader over NUL-terminated UTF-8, building values through a
// Receiver. It keeps the conventions the stored documents rely on: quoted
// "true", "false" and "null" read as the literals, keys may be any scalar,
// empty containers and nulls are dropped, a trailing comma closes an array,
// and the end of the text closes whatever is open.
//
// Nesting is walked with an explicit stack, so hostile depth costs heap, not
// the thread's stack, and is refused beyond a fixed cap.

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/str_utils.h"

template <class T>
class OParserJson {
 public:
  // Builds values for the reader. Each operation returns true to go on.
  class Receiver {
   public:
    // The raw text between the quotes of a string token.
    virtual bool onString(const char* begin, const char* end, T& out) = 0;
    virtual bool onObjectMember(const T& key, const T& value, T& object) = 0;
    virtual bool onArrayElement(const T& value, T& array) = 0;

   protected:
    ~Receiver() = default;
  };

  // Reads the object or array at *cursor (which is on "{" or "[") into `out`,
  // merging into what `out` already holds. On success the cursor is after the
  // container (or on the NUL when the text ended inside it, which then sets
  // *endedInside when given); on failure it is on the character that broke
  // it.
  static bool parseContainer(const char** cursor, Receiver& receiver, T& out, std::size_t maxDepth,
                             bool* endedInside = nullptr);

  // One scalar: a literal, a string or a number. The cursor ends after it.
  static bool _parseValue(const char** cursor, Receiver& receiver, T& out);

  // Four hexadecimal digits as 0..0xFFFF; -1 (logged) on a bad digit.
  static int _parseHex4(const char* text);

  // Appends the unescaped text of a string token. On a malformed escape it
  // logs, keeps what was unescaped before it and returns false.
  static bool unescape(std::string& out, const char* begin, const char* end, bool jsMode);

  // Escapes backslash, double quote, line feed, tab and carriage return.
  static std::string escape(const char* text);
  static constexpr OEscapeTable kJsonEscapes{
      {'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\t', 't'}, {'\r', 'r'}};

  // Appends `text` (up to its first NUL) as a string token that this reader
  // reads back as the same text: quoted and escaped by `table`. The texts
  // "true", "false" and "null" get their first letter as a \u escape, since
  // their quoted form reads as the literal. Control characters that the
  // table leaves alone are written \u00XX, as a browser's JSON.parse wants
  // them.
  static void appendString(std::string_view text, const OEscapeTable& table, std::string& out);

 private:
  // Whether the four characters are hexadecimal digits; nothing is logged.
  static bool _isHex4(const char* text);

  enum class State { Start, AfterComma, AfterKey, AfterColon, AfterValue };
  // EndOfText: the text ended before the container's own close.
  enum class Step { Closed, EndOfText, Nested, Failed };

  struct Frame {
    bool isObject;
    State state = State::Start;
    T* target;  // the caller's value for the outermost container, else null
    T own;      // the value of a nested container
    T& result() { return target ? *target : own; }
    T key;
    T value;
  };

  static bool _isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static const char* _skipBlanks(const char* p) {
    while (_isBlank(*p)) {
      ++p;
    }
    return p;
  }
  static bool _isEmpty(const T& value) { return value.getType() == T::TypeNull || (value.getType() == T::TypeMap && value.getMap().empty()); }

  static Step _parseObject(Frame& frame, const char** cursor, Receiver& receiver);
  static Step _parseArray(Frame& frame, const char** cursor, Receiver& receiver);
  static bool _parseNumber(const char** cursor, T& out);
};

template <class T>
bool OParserJson<T>::parseContainer(const char** cursor, Receiver& receiver, T& out, std::size_t maxDepth,
                                    bool* endedInside) {
  std::vector<Frame> stack;
  stack.push_back(Frame{**cursor == '{', State::Start, &out, T(), T(), T()});
  ++*cursor;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    Step step = frame.isObject ? _parseObject(frame, cursor, receiver) : _parseArray(frame, cursor, receiver);
    if (step == Step::Failed) {
      return false;
    }
    if (step == Step::Nested) {
      if (stack.size() >= maxDepth) {
        OLOG_ERROR("JSON nested deeper than %zu levels", maxDepth);
        return false;
      }
      bool isObject = **cursor == '{';
      ++*cursor;
      stack.push_back(Frame{isObject, State::Start, nullptr, T(), T(), T()});
      continue;
    }
    if (step == Step::EndOfText && endedInside) {
      *endedInside = true;
    }
    // Closed: hand the finished value to the container around it.
    if (stack.size() == 1) {
      return true;
    }
    T finished = std::move(frame.own);
    stack.pop_back();
    Frame& parent = stack.back();
    if (_isEmpty(finished)) {
      finished = T();
    }
    if (parent.isObject) {
      parent.value = std::move(finished);
      parent.state = State::AfterValue;
    } else {
      if (!_isEmpty(finished) && !receiver.onArrayElement(finished, parent.result())) {
        return false;
      }
      parent.state = State::AfterValue;
    }
  }
  return true;
}

template <class T>
typename OParserJson<T>::Step OParserJson<T>::_parseObject(Frame& frame, const char** cursor, Receiver& receiver) {
  T& object = frame.result();
  for (;;) {
    const char* p = _skipBlanks(*cursor);
    *cursor = p;
    char c = *p;
    if (c == '\0') {
      return Step::EndOfText;  // the end of the text closes it; completed members stay
    }
    switch (frame.state) {
      case State::Start:
      case State::AfterComma:
        if (c == '}' && frame.state == State::Start) {
          ++*cursor;
          return Step::Closed;
        }
        if (c == '}' || c == ',' || c == '{' || c == '[') {
          return Step::Failed;  // empty member, comma before "}", or a container as key
        }
        if (!_parseValue(cursor, receiver, frame.key)) {
          return Step::Failed;
        }
        frame.state = State::AfterKey;
        break;
      case State::AfterKey:
        if (c != ':') {
          return Step::Failed;
        }
        ++*cursor;
        frame.state = State::AfterColon;
        break;
      case State::AfterColon:
        if (c == ',' || c == '}') {
          // ":" without a value leaves no member.
          ++*cursor;
          if (c == '}') {
            return Step::Closed;
          }
          frame.state = State::AfterComma;
          break;
        }
        if (c == ':') {
          return Step::Failed;
        }
        if (c == '{' || c == '[') {
          return Step::Nested;
        }
        if (!_parseValue(cursor, receiver, frame.value)) {
          return Step::Failed;
        }
        frame.state = State::AfterValue;
        break;
      case State::AfterValue:
        if (c != ',' && c != '}') {
          return Step::Failed;
        }
        if (!receiver.onObjectMember(frame.key, frame.value, object)) {
          return Step::Failed;
        }
        frame.key = T();
        frame.value = T();
        ++*cursor;
        if (c == '}') {
          return Step::Closed;
        }
        frame.state = State::AfterComma;
        break;
    }
  }
}

template <class T>
typename OParserJson<T>::Step OParserJson<T>::_parseArray(Frame& frame, const char** cursor, Receiver& receiver) {
  T& array = frame.result();
  for (;;) {
    const char* p = _skipBlanks(*cursor);
    *cursor = p;
    char c = *p;
    if (c == '\0') {
      return Step::EndOfText;
    }
    if (c == ']') {
      ++*cursor;
      return Step::Closed;
    }
    if (c == ',') {
      if (frame.state != State::AfterValue) {
        return Step::Failed;  // a comma first or after another comma
      }
      ++*cursor;
      frame.state = State::AfterComma;
      continue;
    }
    if (c == '{' || c == '[') {
      // A container must come first or right after a comma.
      return frame.state == State::AfterValue ? Step::Failed : Step::Nested;
    }
    // Scalars may follow each other without a comma.
    T element;
    if (!_parseValue(cursor, receiver, element)) {
      return Step::Failed;
    }
    if (element.getType() != T::TypeNull && !receiver.onArrayElement(element, array)) {
      return Step::Failed;
    }
    frame.state = State::AfterValue;
  }
}

template <class T>
bool OParserJson<T>::_parseValue(const char** cursor, Receiver& receiver, T& out) {
  const char* p = *cursor;
  // Literals, the quoted forms included: at most one word can match, chosen
  // by its first letter.
  bool quoted = *p == '"';
  const char* word = p + (quoted ? 1 : 0);
  const char* literal = *word == 't' ? "true" : *word == 'f' ? "false" : *word == 'n' ? "null" : nullptr;
  if (literal) {
    std::size_t length = std::strlen(literal);
    if (std::strncmp(word, literal, length) == 0 && (!quoted || word[length] == '"')) {
      *cursor = word + length + (quoted ? 1 : 0);
      out = *literal == 'n' ? T() : T(*literal == 't');
      return true;
    }
  }
  if (*p == '"') {
    const char* begin = p + 1;
    const char* end = begin;
    // A backslash escapes exactly the one character after it.
    while (*end && *end != '"') {
      end += (*end == '\\' && end[1]) ? 2 : 1;
    }
    *cursor = *end == '"' ? end + 1 : end;  // an unclosed string takes the rest
    return receiver.onString(begin, end, out);
  }
  if ((*p >= '0' && *p <= '9') || *p == '-') {
    return _parseNumber(cursor, out);
  }
  return false;
}

// A number is what strtoll (base 10) and strtod read at the cursor: a double
// when strtod reads further, else an int64. Plain decimal forms are read
// without the C library, which is both locale-free and much faster.
template <class T>
bool OParserJson<T>::_parseNumber(const char** cursor, T& out) {
  const char* start = *cursor;
  const char* p = start;
  bool negative = *p == '-';
  if (negative) {
    ++p;
  }
  const char* digits = p;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (magnitude > (UINT64_MAX - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  const char* integerEnd = p;
  bool hasDigits = integerEnd > digits;
  char next = *p;
  bool mayBeLonger = next == '.' || next == 'e' || next == 'E' || next == 'x' || next == 'X' || !hasDigits;
  if (!mayBeLonger) {
    int64_t value;
    if (negative) {
      value = (overflow || magnitude > uint64_t(INT64_MAX) + 1) ? INT64_MIN : static_cast<int64_t>(0 - magnitude);
    } else {
      value = (overflow || magnitude > uint64_t(INT64_MAX)) ? INT64_MAX : static_cast<int64_t>(magnitude);
    }
    out = T(value);
    *cursor = integerEnd;
    return true;
  }
  double real = 0.0;
  const char* realEnd = start;
  bool plainDecimal = hasDigits && next != 'x' && next != 'X';
  if (plainDecimal) {
    const char* scanEnd = p;
    while ((*scanEnd >= '0' && *scanEnd <= '9') || *scanEnd == '.' || *scanEnd == 'e' || *scanEnd == 'E' ||
           *scanEnd == '+' || *scanEnd == '-') {
      ++scanEnd;
    }
    auto [end, error] = std::from_chars(start, scanEnd, real);
    if (error == std::errc()) {
      realEnd = end;
    } else {
      plainDecimal = false;  // out of range: let strtod pick infinity or zero
    }
  }
  if (!plainDecimal) {
    real = OStrUtils::toDouble(start, &realEnd);
  }
  if (realEnd > integerEnd && realEnd > start) {
    out = T(real);
    *cursor = realEnd;
    return true;
  }
  if (!hasDigits) {
    return false;  // a minus sign alone
  }
  out = T(static_cast<int64_t>(OStrUtils::toInt64(start)));
  *cursor = integerEnd;
  return true;
}

template <class T>
bool OParserJson<T>::_isHex4(const char* text) {
  for (int i = 0; i < 4; ++i) {
    if (OStrUtils::hexDigit(text[i]) < 0) {
      return false;
    }
  }
  return true;
}

template <class T>
int OParserJson<T>::_parseHex4(const char* text) {
  if (!_isHex4(text)) {
    OASSERT(!"Bad hexadecimal digit in \\u escape");
    return -1;
  }
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    value = value * 16 + OStrUtils::hexDigit(text[i]);
  }
  return value;
}

template <class T>
bool OParserJson<T>::unescape(std::string& out, const char* begin, const char* end, bool jsMode) {
  const char* p = begin;
  while (p < end) {
    const char* backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (!backslash) {
      out.append(p, end);
      return true;
    }
    out.append(p, backslash);
    p = backslash + 1;
    if (p == end) {
      return true;  // a trailing backslash is dropped
    }
    char letter = *p++;
    switch (letter) {
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\'':
        if (!OASSERT(jsMode)) {
          return false;
        }
        out += '\'';
        break;
      case 'u': {
        if (!OASSERT(end - p >= 4)) {
          return false;
        }
        int unit = _parseHex4(p);
        if (unit < 0) {
          return false;
        }
        p += 4;
        char32_t codePoint = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          // A surrogate stands for a character only as the high half of a
          // pair. Alone it is no character, but JSON allows it and other
          // writers produce it (a text cut inside a pair): it becomes the
          // replacement character and the rest of the text is kept.
          codePoint = 0xFFFD;
          if (unit <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u' && _isHex4(p + 2)) {
            int low = _parseHex4(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              p += 6;
              codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
            }
          }
        } else if (!OASSERT(unit != 0)) {
          return false;
        }
        OStrUtils::appendUtf8(codePoint, out);
        break;
      }
      default:
        OASSERT(!"Unknown escape letter in JSON string");
        return false;
    }
  }
  return true;
}

template <class T>
std::string OParserJson<T>::escape(const char* text) {
  std::string result;
  if (text) {
    OStrUtils::appendEscaped(text, kJsonEscapes, result);
  }
  return result;
}

template <class T>
void OParserJson<T>::appendString(std::string_view text, const OEscapeTable& table, std::string& out) {
  text = text.substr(0, text.find('\0'));
  out += '"';
  if (text == "true" || text == "false" || text == "null") {
    out += "\\u00";
    out += text[0] == 't' ? "74" : text[0] == 'f' ? "66" : "6e";
    text.remove_prefix(1);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 || table.letters[byte]) {
      continue;
    }
    OStrUtils::appendEscaped(text.substr(start, i - start), table, out);
    out += "\\u00";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
    start = i + 1;
  }
  OStrUtils::appendEscaped(text.substr(start), table, out);
  out += '"';
}
