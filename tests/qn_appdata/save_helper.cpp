// Saves the settings over and over, alternating two texts, until it is
// killed. Writes one byte to its standard output once it is about to start,
// and one more after each save.

#include <unistd.h>

#include "qn_appdata/settings_manager.h"
#include "save_texts.h"

int main() {
  OQNAppData::SettingsManager settings;
  const std::string* texts[] = {&newSettingsText(), &oldSettingsText()};
  if (::write(STDOUT_FILENO, "!", 1) != 1) {
    return 1;
  }
  for (unsigned i = 0;; ++i) {
    if (!settings.save(texts[i % 2]->c_str())) {
      return 2;
    }
    if (::write(STDOUT_FILENO, "s", 1) != 1) {
      return 3;
    }
  }
}
