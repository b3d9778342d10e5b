#pragma once
// The user's options ("settings.json") and the table that describes them to
// the options page.

#include <string>
#include <vector>

#include "qn_appdata/appdata_manager.h"
#include "variant/variant.h"

namespace OQNAppData {

struct SettingInfo {
  std::string name;
  // Texts for the page are translation calls it evaluates: "_OT('...')".
  std::string localName;
  std::string typeName;
  OVariant defaultValue;
  std::string description;
};

class SettingsManager final : public AppdataManager {
 public:
  SettingsManager() : AppdataManager("settings", ProgramFolder::Settings) {}

  // Adds the default of every setting the file lacks. A stored value is
  // kept as it is, even when it does not look like its default.
  void load(OVariant& value) override;

  // "language" and "induction", built on first use.
  static const std::vector<SettingInfo>& getSettingsInfo();
};

// The ISO 639 code of the user's language from the locale environment
// (LC_ALL, then LC_MESSAGES, then LANG); "" for the C locale or when none is
// set.
std::string getSystemLanguage();

}  // namespace OQNAppData
