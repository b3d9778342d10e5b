#include "sysinfo/sysinfo.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/log.h"
#include "file/filesystem_base.h"

namespace {

std::string getHomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return home;
  }
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return "";
  }
  return found->pw_dir;
}

// Read on every call, not cached like GLib's copy, so that a changed
// environment is seen. `fallback` lies in the home folder.
std::string getXdgHome(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is invalid and must be ignored.
  if (value != nullptr && value[0] == '/') {
    return value;
  }
  std::string home = getHomeFolder();
  return home.empty() ? home : home + fallback;
}

std::string getDataHome() { return getXdgHome("XDG_DATA_HOME", "/.local/share"); }

bool isSameFolder(const struct stat& folder, const std::string& other) {
  struct stat info;
  return !other.empty() && ::stat(other.c_str(), &info) == 0 && info.st_dev == folder.st_dev &&
         info.st_ino == folder.st_ino;
}

// The desktop's user directory, when it exists. One set to the home folder
// itself is how the desktop marks it as not wanted, so it counts as missing.
std::string getUserDirectory(GUserDirectory directory) {
  const char* path = g_get_user_special_dir(directory);
  struct stat info;
  if (path == nullptr || ::stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "";
  }
  if (isSameFolder(info, getHomeFolder())) {
    return "";
  }
  return path;
}

std::string lookUp(OSysInfo::KnownFolder id) {
  switch (id) {
    case OSysInfo::FolderLocalAppData:
      return getDataHome();
    case OSysInfo::FolderDocuments:
      return getUserDirectory(G_USER_DIRECTORY_DOCUMENTS);
    case OSysInfo::FolderDesktop:
      return getUserDirectory(G_USER_DIRECTORY_DESKTOP);
    case OSysInfo::FolderDownloads:
      return getUserDirectory(G_USER_DIRECTORY_DOWNLOAD);
    case OSysInfo::FolderLocalVideos:
      return getUserDirectory(G_USER_DIRECTORY_VIDEOS);
    case OSysInfo::FolderLocalMusic:
      return getUserDirectory(G_USER_DIRECTORY_MUSIC);
    case OSysInfo::FolderObjects3D:
      return "";
  }
  return "";
}

}  // namespace

std::string OSysInfo::getKnownFolderPath(KnownFolder id) {
  // This desktop has no such folder at all; there is nothing to report.
  if (id == FolderObjects3D) {
    return "";
  }
  std::string path = lookUp(id);
  if (path.empty()) {
    OLOG_ERROR("Known folder %d is not available", static_cast<int>(id));
  }
  return path;
}

std::string OSysInfo::getProgramFolder(ProgramFolder kind) {
  std::string base;
  switch (kind) {
    case ProgramFolder::Settings:
      base = getXdgHome("XDG_CONFIG_HOME", "/.config");
      break;
    case ProgramFolder::Data:
      base = getKnownFolderPath(FolderLocalAppData);
      break;
    case ProgramFolder::State:
      base = getXdgHome("XDG_STATE_HOME", "/.local/state");
      break;
  }
  return OFilesystemBase::joinPath(base.c_str(), "quennel");
}

std::string OSysInfo::getProgramDataFolder() { return getProgramFolder(ProgramFolder::Data); }

std::string OSysInfo::getOldProgramFolder(ProgramFolder kind) {
  std::string base = kind == ProgramFolder::State ? getXdgHome("XDG_STATE_HOME", "/.local/state") : getDataHome();
  if (base.empty()) {
    return "";
  }
  return base + "/Ombrix/VelquorAssistant";
}
