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
  // Where the program keeps its per-user files: <local app data>/Ombrix/
  // VelquorAssistant (relative when there is no local app data folder).
  static std::string getProgramDataFolder();
};
