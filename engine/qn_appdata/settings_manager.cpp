#include "qn_appdata/settings_manager.h"

#include <cstdlib>
#include <map>

namespace OQNAppData {

namespace {

// Maps are shared between copies, so a default handed out as it is would
// change the table when the settings are edited in place.
OVariant copyDeep(const OVariant& value) {
  if (value.getType() != OVariant::TypeMap) {
    return value;
  }
  OVariant copy;
  for (const auto& [key, member] : value.getMap()) {
    copy.set(key, copyDeep(member));
  }
  return copy;
}

std::vector<SettingInfo> makeSettingsInfo() {
  std::map<std::string, OVariant> induction{{"value", 1}, {"min", 0}, {"max", 5}, {"pitch", 1}};
  OVariant inductionDefault;
  inductionDefault.assign(induction);
  return {
      {"language", "_OT('Language')", "language", OVariant(getSystemLanguage()), "_OT('Program language')"},
      {"induction", "_OT('Induction')", "induction", inductionDefault,
       "_OT('How much the recorder makes of what you do: from your input as it was (0) to clicks that find what "
       "was clicked by its picture (2 and above).')"},
  };
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void SettingsManager::load(OVariant& value) {
  AppdataManager::load(value);
  for (const SettingInfo& row : getSettingsInfo()) {
    if (!value.has(row.name)) {
      value.set(row.name, copyDeep(row.defaultValue));
    }
  }
}

const std::vector<SettingInfo>& SettingsManager::getSettingsInfo() {
  static const std::vector<SettingInfo> rows = makeSettingsInfo();
  return rows;
}

std::string getSystemLanguage() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = std::getenv(name);
    if (locale != nullptr && *locale != '\0') {
      break;
    }
  }
  if (locale == nullptr) {
    return "";
  }
  // "language[_territory][.codeset][@modifier]"; the language is two or
  // three letters, which rules out "C" and "POSIX".
  std::string language;
  for (const char* c = locale; *c != '\0' && *c != '_' && *c != '.' && *c != '@'; ++c) {
    if (!isAsciiLetter(*c)) {
      return "";
    }
    language += static_cast<char>(*c | 0x20);
  }
  return language.size() == 2 || language.size() == 3 ? language : "";
}

}  // namespace OQNAppData
