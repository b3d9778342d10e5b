#pragma once
// The program's own folders in a private home, for tests that start as on
// a fresh account.

#include <filesystem>

#include "qn_appdata/appdata_folder.h"

inline constexpr OQNAppData::ProgramFolder kProgramFolders[] = {
    OQNAppData::ProgramFolder::Settings, OQNAppData::ProgramFolder::Data, OQNAppData::ProgramFolder::State};

// Removes the settings, data and state folders of the program.
inline void removeProgramFolders() {
  for (OQNAppData::ProgramFolder kind : kProgramFolders) {
    std::filesystem::remove_all(OQNAppData::getAppFolder(kind));
  }
}

// The folder of the editor's state and of recovery copies.
inline std::string stateFolder() { return OQNAppData::getAppFolder(OQNAppData::ProgramFolder::State); }
