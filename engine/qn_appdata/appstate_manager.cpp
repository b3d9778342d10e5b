/*
 * Loads the state file, then adds "show_intro" as true when the file lacks it.
 */
#include "qn_appdata/appstate_manager.h"

namespace OQNAppData {

void AppstateManager::load(OVariant& value) {
  AppdataManager::load(value);
  if (!value.has("show_intro")) {
    value.set("show_intro", true);
  }
}

}  // namespace OQNAppData
