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
// Makes the missing levels of `folder`, each one private to the user, as the
// desktop asks of its data folder; a saver would make them readable by all.
// A failure is left to whoever then cannot make its file.
void createPrivateFolders(const std::string& folder);

}  // namespace OQNAppData
