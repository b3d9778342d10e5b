#pragma once
// The languages of the editor page; their codes are the values of the
// "language" setting.

#include <array>
#include <string>

namespace OQNAppData {

struct LanguageInfo {
  // Two ASCII letters, then zeros.
  char code[4];
  std::string nativeName;
  std::string englishName;
};

extern const std::array<LanguageInfo, 7> kLanguageTable;

}  // namespace OQNAppData
