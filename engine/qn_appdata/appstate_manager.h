#pragma once
// What the editor remembers between runs ("state.json").

#include "qn_appdata/appdata_manager.h"

namespace OQNAppData {

class AppstateManager final : public AppdataManager {
 public:
  AppstateManager() : AppdataManager("state", ProgramFolder::State) {}

  // Adds "show_intro" = true when the file lacks it.
  void load(OVariant& value) override;
};

}  // namespace OQNAppData
