#pragma once
// The languages of the editor page; their codes are the values of the
// "language" setting.

#include <array>

namespace OQNAppData {

// Plain texts only, so that the table is constant data, ready before any
// other static of the program is built and whatever order they run in.
struct LanguageInfo {
  // Two ASCII letters, then zeros.
  char code[4];
  // UTF-8.
  const char* nativeName;
  const char* englishName;
};

extern constinit const std::array<LanguageInfo, 7> kLanguageTable;

}  // namespace OQNAppData
