#pragma once
// Where the user's own folders are, as the desktop (XDG) defines them.

#include <string>

class OSysInfo {
 public:
  enum KnownFolder {
    // $XDG_DATA_HOME, else ~/.local/share; it need not exist yet.
    FolderLocalAppData,
    // The XDG user directories; each is given only when it exists and is
    // not the home folder itself (the desktop's mark for "not wanted").
    FolderDocuments,
    FolderDesktop,
    FolderDownloads,
    FolderLocalVideos,
    FolderLocalMusic,
    // Has no counterpart on this desktop; always "", without a report.
    FolderObjects3D,
  };

  // The folder's path, or "" (logged) when the system has none.
  static std::string getKnownFolderPath(KnownFolder id);
  // The program's own folders, each "quennel" in its XDG base folder
  // (relative when there is no home to find it in): the options the person
  // sets ($XDG_CONFIG_HOME), what the program keeps for them (the page's
  // stores, $XDG_DATA_HOME), and what a next start picks up again (the
  // editor's state, recovery copies, the debug log, $XDG_STATE_HOME).
  enum class ProgramFolder { Settings, Data, State };
  static std::string getProgramFolder(ProgramFolder kind);
  // getProgramFolder(ProgramFolder::Data).
  static std::string getProgramDataFolder();
  // Where older builds kept everything, <XDG data home>/Ombrix/
  // VelquorAssistant, and their fallback for recovery copies under the XDG
  // state home (kind State); "" without a home.
  static std::string getOldProgramFolder(ProgramFolder kind);
};
