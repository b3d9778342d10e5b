/*
 * Undoes percent escapes that stand for ASCII punctuation, and cuts a URL into scheme, host and
 * path; decode only appends to the caller's string and split assigns its three, and the only state
 * kept is the table of special characters, built once on first use.
 */
#include "web_interface/url_utils.h"

#include <cstring>
#include <string_view>

#include "common/str_utils.h"

namespace {

constexpr size_t kMaxSchemeLength = 32;

}  // namespace

const std::map<char, char>& OUrlUtils::getSpecialChars() {
  static const std::map<char, char> chars = [] {
    std::map<char, char> made;
    auto add = [&made](char first, char last) {
      for (char c = first; c <= last; ++c) {
        made[c] = c;
      }
    };
    add(0x20, 0x2F);
    add(0x3A, 0x40);
    add(0x5B, 0x60);
    add(0x7B, 0x7E);
    return made;
  }();
  return chars;
}

void OUrlUtils::decode(const char* text, std::string& out) {
  if (!text) {
    return;
  }
  const auto& special = getSpecialChars();
  const char* cursor = text;
  while (*cursor) {
    const char* percent = std::strchr(cursor, '%');
    if (!percent) {
      out.append(cursor);
      return;
    }
    out.append(cursor, percent);
    // Testing percent[1] before percent[2] keeps the read inside the string when the '%' is its
    // last or next to last character.
    if (!percent[1] || !percent[2]) {
      out.append(percent);
      return;
    }
    int high = OStrUtils::hexDigit(percent[1]);
    int low = OStrUtils::hexDigit(percent[2]);
    auto found = special.end();
    if (high >= 0 && low >= 0) {
      // For "%2F", high 2 and low 15 give 47, '/', which the table holds, so '/' is written; "%41"
      // gives 'A', not in the table, and is copied as its three characters; a non-hex digit leaves
      // found at end, so the escape is copied too.
      found = special.find(static_cast<char>(high * 16 + low));
    }
    if (found != special.end()) {
      out.push_back(found->second);
    } else {
      out.append(percent, 3);
    }
    cursor = percent + 3;
  }
}

void OUrlUtils::split(const char* url, std::string& host, std::string& path, std::string& scheme) {
  std::string_view text = url ? url : "";
  std::string_view rest = text;
  size_t separator = text.find("://");
  if (separator != std::string_view::npos && separator < kMaxSchemeLength) {
    scheme.assign(text.substr(0, separator));
    rest = text.substr(separator + 3);
  } else {
    scheme.assign("http");
  }
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    host.assign(rest);
    path.assign(1, '/');
    return;
  }
  host.assign(rest.substr(0, slash));
  path.assign(rest.substr(slash));
}
