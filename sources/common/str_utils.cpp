#include "common/str_utils.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

locale_t classicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Length of the UTF-8 sequence that `lead` announces: 1 below 0x80, else its
// count of leading one bits (a stray continuation byte counts as 1).
std::size_t announcedLength(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  std::size_t ones = 0;
  // Counts one bits from the top down: 0xE3 (1110 0011) gives 3 and 0xFF gives 8. A lone top bit
  // (0x80 to 0xBF) gives 1, the same as ASCII.
  while (ones < 8 && (lead & (0x80u >> ones))) {
    ++ones;
  }
  return ones == 1 ? 1 : ones;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

const char* OStrUtils::skipChars(const char* text, const char* set) {
  // The *text test is needed because strchr also finds the set's own terminator, so a NUL would
  // otherwise count as a member of every set.
  while (*text && std::strchr(set, *text)) {
    ++text;
  }
  return text;
}

bool OStrUtils::matchPrefix(const char** cursor, const char* prefix) {
  std::size_t length = std::strlen(prefix);
  // strncmp stops at a NUL in either string, so a text shorter than the prefix fails without
  // reading past its end.
  if (std::strncmp(*cursor, prefix, length) != 0) {
    return false;
  }
  *cursor += length;
  return true;
}

int64_t OStrUtils::toInt64(const char* text) {
  if (!text) {
    return 0;
  }
  // strtoll skips leading blanks and accepts a sign. An out-of-range value saturates to INT64_MAX
  // or INT64_MIN.
  return std::strtoll(text, nullptr, 10);
}

std::optional<uint64_t> OStrUtils::readDecimal(std::string_view text, std::size_t& at, uint64_t max) {
  std::size_t start = at;
  uint64_t value = 0;
  bool beyond = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // The next line first tests digit > max so that max - digit cannot wrap. It then compares
    // value with (max - digit) / 10, which is the same as value * 10 + digit > max without the
    // product overflowing. For max 255 and digit 6 the bound is 24, so value 25 (giving 256) is
    // beyond and 24 (giving 246) is not.
    uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Read on to the run's end, so that a long number is never taken for a
    // shorter one followed by digits.
    beyond = beyond || digit > max || value > (max - digit) / 10;
    if (!beyond) {
      value = value * 10 + digit;
    }
  }
  if (at == start || beyond) {
    return std::nullopt;
  }
  return value;
}

std::optional<int64_t> OStrUtils::readSignedDecimal(std::string_view text, std::size_t& at) {
  bool negative = at < text.size() && text[at] == '-';
  std::size_t digits = negative ? at + 1 : at;
  constexpr uint64_t kMost = static_cast<uint64_t>(INT64_MAX);
  // A negative number may reach one past INT64_MAX, the magnitude of INT64_MIN, which uint64_t
  // still holds.
  std::optional<uint64_t> magnitude = readDecimal(text, digits, negative ? kMost + 1 : kMost);
  // Nothing was read after the optional minus, so `at` stays where it was and a lone "-" is left
  // for the caller.
  if (digits == at + (negative ? 1 : 0)) {
    return std::nullopt;
  }
  // From here on `at` stands past the whole digit run, even when that run overflowed, as
  // readDecimal leaves it.
  at = digits;
  if (!magnitude) {
    return std::nullopt;
  }
  // The least int64_t has no positive counterpart to negate.
  if (negative) {
    return *magnitude == kMost + 1 ? INT64_MIN : -static_cast<int64_t>(*magnitude);
  }
  return static_cast<int64_t>(*magnitude);
}

double OStrUtils::toDouble(const char* text) {
  if (!text) {
    return 0.0;
  }
  return strtod_l(text, nullptr, classicLocale());
}

double OStrUtils::toDouble(const char* text, const char** end) {
  char* stop = nullptr;
  // Unlike the one-argument overload, text is not tested for null. strtod_l sets stop to text
  // itself when no number is found, so *end then equals text.
  double value = strtod_l(text, &stop, classicLocale());
  *end = stop;
  return value;
}

void OStrUtils::appendFixed6(double value, std::string& out) {
  // Shortest buffer that holds "%f" of the largest double (309 digits).
  char buffer[400];
  // to_chars with fixed precision 6 gives the digits of "%f" but never reads the locale, so the
  // decimal point is always '.'.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error != std::errc()) {
    return;  // cannot happen with this buffer size
  }
  out.append(buffer, end);
}

void OStrUtils::appendJsonDouble(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "null";
  } else if (std::isinf(value)) {
    out += value > 0 ? "1e999" : "-1e999";
  } else {
    appendFixed6(value, out);
  }
}

std::string OStrUtils::replace(const char* text, const ReplaceTable& table) {
  std::string result;
  if (!text) {
    return result;
  }
  const char* position = text;
  while (*position) {
    bool replaced = false;
    // Rows are tried in table order, so a pattern that begins with another row's pattern only wins
    // if it comes first.
    for (const auto& [pattern, replacement] : table) {
      // An empty pattern would never move on; a text holds no NUL before its
      // end, so a pattern holding one never matches.
      if (pattern.empty() || std::memchr(pattern.data(), 0, pattern.size())) {
        continue;
      }
      // strncmp stops at the text's NUL, so a pattern longer than the rest of the text fails
      // without reading past the end.
      if (std::strncmp(position, pattern.data(), pattern.size()) == 0) {
        result += replacement;
        position += pattern.size();
        replaced = true;
        break;
      }
    }
    if (replaced) {
      continue;
    }
    // A multi-byte sequence is copied whole, but never beyond a byte that
    // cannot continue it: a quote after a broken lead byte must still be seen.
    std::size_t length = announcedLength(static_cast<unsigned char>(*position));
    const char* stop = position + 1;
    // The *stop test keeps the copy inside the string when a lead byte sits right before the
    // terminating NUL.
    while (stop < position + length && *stop && isContinuation(static_cast<unsigned char>(*stop))) {
      ++stop;
    }
    result.append(position, stop);
    position = stop;
  }
  return result;
}

std::string OStrUtils::formatTemplate(const char* templ, const std::vector<std::string>& args) {
  ReplaceTable table;
  table.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string pattern(1, '%');
    // Row i holds "%" followed by i + 1, so "%1" stands for args[0].
    pattern += std::to_string(i + 1);
    table.emplace_back(std::move(pattern), args[i]);
  }
  std::string expanded = replace(templ, table);
  // The second pass runs over the expanded text, so a "%%" that came from an argument also becomes
  // "%".
  return replace(expanded.c_str(), {{"%%", "%"}});
}

std::string OStrUtils::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string result = formatV(fmt, args);
  va_end(args);
  return result;
}

std::string OStrUtils::formatV(const char* fmt, va_list args) {
  // Starts at 255 bytes and doubles until the length vsnprintf reports fits with room for its NUL.
  // The string is then cut to the text's length.
  std::string buffer(255, '\0');
  for (;;) {
    va_list pass;
    // vsnprintf consumes the va_list it is given, so each try needs a fresh copy. Passing args
    // itself would read past the arguments on a second try.
    va_copy(pass, args);
    int length = std::vsnprintf(buffer.data(), buffer.size(), fmt, pass);
    va_end(pass);
    if (length < 0) {
      return {};
    }
    // A length equal to the buffer size means the NUL did not fit, so that case also retries: a
    // 255-character result takes a second try at 510 bytes.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool OStrUtils::decodeUtf8(const char** cursor, const char* end, char32_t* codePoint) {
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  const auto* stop = reinterpret_cast<const unsigned char*>(end);
  // *p is read before it is compared with end, so callers must pass a cursor that is before end.
  unsigned char lead = *p++;
  // On failure the cursor stops after the last byte that was accepted. The byte that broke the
  // sequence is read again by the next call, where it gets its own U+FFFD or decodes normally.
  auto fail = [&] {
    *cursor = reinterpret_cast<const char*>(p);
    *codePoint = 0xFFFD;
    return false;
  };
  if (lead < 0x80) {
    *cursor = reinterpret_cast<const char*>(p);
    *codePoint = lead;
    return true;
  }
  std::size_t extra;
  char32_t value;
  // Bounds of the first continuation byte exclude overlong forms, surrogates
  // and values above U+10FFFF, so a maximal subpart ends at the first byte
  // that breaks them.
  unsigned char low = 0x80, high = 0xBF;
  // Leads 0xC0, 0xC1 and 0xF5 to 0xFF can only start overlong or out-of-range forms, and 0x80 to
  // 0xBF are continuations. All of them reach fail() after consuming only the lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F;
    // E0 followed by 80 to 9F would be an overlong three-byte form, so it fails at the second
    // byte.
    if (lead == 0xE0) low = 0xA0;
    // ED followed by A0 to BF would encode the surrogates U+D800 to U+DFFF.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return fail();
  }
  for (std::size_t i = 0; i < extra; ++i) {
    if (p >= stop || *p < low || *p > high) {
      return fail();
    }
    // Example: E2 82 AC. value starts at 2, then becomes (2 << 6) | 2 = 130, then (130 << 6) | 44
    // = 8364, which is U+20AC.
    value = (value << 6) | (*p++ & 0x3F);
    // Only the first continuation byte gets the narrowed bounds; later ones accept 80 to BF.
    low = 0x80, high = 0xBF;
  }
  *cursor = reinterpret_cast<const char*>(p);
  *codePoint = value;
  return true;
}

bool OStrUtils::dropByteOrderMark(std::string& text) {
  if (!text.starts_with("\xEF\xBB\xBF")) {
    return false;
  }
  text.erase(0, 3);
  return true;
}

std::string OStrUtils::toValidUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  while (cursor < end) {
    const char* start = cursor;
    char32_t codePoint;
    if (decodeUtf8(&cursor, end, &codePoint)) {
      // A well-formed sequence is copied as its own bytes rather than being encoded again.
      result.append(start, cursor);
    } else {
      // The bytes the failed decode consumed are dropped, and the three bytes of U+FFFD take their
      // place.
      appendUtf8(0xFFFD, result);
    }
  }
  return result;
}

void OStrUtils::appendUtf8(char32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::u16string OStrUtils::toUtf16(const char* text) {
  std::u16string result;
  if (!text) {
    return result;
  }
  const char* end = text + std::strlen(text);
  while (text < end) {
    char32_t codePoint;
    // The result is ignored: a failed decode still leaves U+FFFD in codePoint and moves the cursor
    // forward, so the loop always advances.
    decodeUtf8(&text, end, &codePoint);
    if (codePoint >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800 + 0x3D = 0xD83D and the
      // low unit is 0xDC00 + 0x200 = 0xDE00.
      codePoint -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (codePoint >> 10));
      result += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
      result += static_cast<char16_t>(codePoint);
    }
  }
  return result;
}

std::string OStrUtils::toUtf8(const char16_t* text) {
  std::string result;
  if (!text) {
    return result;
  }
  for (; *text; ++text) {
    char32_t unit = *text;
    // text[1] is read only while *text is non-zero, so at worst it is the terminating zero, which
    // fails the low-surrogate range test.
    if (unit >= 0xD800 && unit <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      ++text;
      // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (*text - 0xDC00), result);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(0xFFFD, result);  // a surrogate without its partner
    } else {
      appendUtf8(unit, result);
    }
  }
  return result;
}

void OStrUtils::appendEscaped(std::string_view text, const OEscapeTable& table, std::string& out) {
  const char* runStart = text.data();
  const char* end = text.data() + text.size();
  // Bytes that need no escape are appended in runs, with one append per escape rather than one per
  // byte.
  for (const char* p = runStart; p < end; ++p) {
    char letter = table.letters[static_cast<unsigned char>(*p)];
    if (letter == 0) {
      // In kJsEscapes a NUL has letter 0. A table that gives NUL a letter would escape it instead
      // of stopping there.
      if (*p == 0) {
        // end is pulled back to the NUL so that the final append stops there too.
        end = p;  // the text ends at its first NUL
        break;
      }
      continue;
    }
    out.append(runStart, p);
    out += '\\';
    out += letter;
    runStart = p + 1;
  }
  out.append(runStart, end);
}

std::string OStrUtils::escapeJsString(const char* text) {
  std::string result;
  if (text) {
    // The conversion to string_view measures the text with strlen, so the NUL check in
    // appendEscaped never fires on this path.
    appendEscaped(text, kJsEscapes, result);
  }
  return result;
}
