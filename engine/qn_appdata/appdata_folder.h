#pragma once
// Where the program keeps its per-user files, each kind in its XDG base
// folder: the settings under $XDG_CONFIG_HOME/quennel, the page's stores and
// the observer's files under $XDG_DATA_HOME/quennel, the editor's state,
// recovery copies and the debug log under $XDG_STATE_HOME/quennel.

#include <string>

#include "sysinfo/sysinfo.h"

namespace OQNAppData {

using ProgramFolder = OSysInfo::ProgramFolder;

// Worked out on the first call and kept; nothing here creates the folder
// (the first save does).
std::string getAppFolder(ProgramFolder kind);
// `fileName` inside that folder.
std::string getAppPath(ProgramFolder kind, const char* fileName);
// The data folder and a file in it.
std::string getAppDataFolder();
std::string getAppDataPath(const char* fileName);
// The usual folder of recovery copies, "recovery" in the state folder.
std::string getRecoveryFolder();
// Makes the missing levels of `folder`, each one private to the user, as the
// desktop asks of its data folder; a saver would make them readable by all.
// A failure is left to whoever then cannot make its file.
void createPrivateFolders(const std::string& folder);

// Opens "debug.log" in the state folder for the rest of the process and
// makes it the log's debug log (OLog::setDebugLog): every tagged line goes
// there, while the person reads the messages meant for them alone. A log
// that has grown past a few MiB starts again empty. Without it, nothing
// changes.
void openDebugLog();

// Moves what an older build kept under <XDG data home>/Ombrix/
// VelquorAssistant (and its fallback for recovery copies under the XDG
// state home) to where it belongs now, once: what is moved is gone from
// the old folder, which is removed when nothing is left in it. A file that
// is already in its new place stays where it is in the old folder, never
// over the new one. Returns the number of entries moved; every failure is
// logged.
int moveOldFiles();

}  // namespace OQNAppData
