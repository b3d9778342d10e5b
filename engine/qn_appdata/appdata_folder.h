#pragma once
// Where the program keeps its per-user files:
// <local application data>/Ombrix/VelquorAssistant.

#include <string>

namespace OQNAppData {

// Worked out on the first call and kept; nothing here creates the folder
// (the first save does).
std::string getAppDataFolder();
// `fileName` inside that folder.
std::string getAppDataPath(const char* fileName);

}  // namespace OQNAppData
