#include "qn_appdata/appdata_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "common/log.h"
#include "common/posix_utils.h"
#include "file/filesystem_base.h"

namespace OQNAppData {

namespace {

// Moves `from` to `to` unless `to` is there already; a move across file
// systems copies and removes. True when it moved.
bool moveEntry(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::symlink_status(to, error).type() != fs::file_type::not_found) {
    return false;
  }
  createPrivateFolders(to.parent_path().string());
  fs::rename(from, to, error);
  if (error == std::errc::cross_device_link) {
    error.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) {
      fs::remove_all(from, error);
    }
  }
  if (error) {
    OLOG_ERROR("Cannot move %s to %s: %s", from.c_str(), to.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

// Moves each entry of the folder `from` into the folder `to`, but for those
// named in `kept`; then the folder `from` goes when nothing is left in it.
int moveFolderEntries(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::initializer_list<const char*> kept = {}) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::symlink_status(from, error).type() != fs::file_type::directory) {
    return 0;
  }
  int moved = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
    std::string name = entry.path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
      continue;
    }
    moved += moveEntry(entry.path(), to / name) ? 1 : 0;
  }
  fs::remove(from, error);  // only when empty
  return moved;
}

}  // namespace

std::string getAppFolder(ProgramFolder kind) {
  // Never empty (without a home they are the relative "quennel"), so
  // computing them once is all there is to do, and the initialisation of
  // a local static is safe when two threads ask first.
  static const std::string folders[] = {OSysInfo::getProgramFolder(ProgramFolder::Settings),
                                        OSysInfo::getProgramFolder(ProgramFolder::Data),
                                        OSysInfo::getProgramFolder(ProgramFolder::State)};
  return folders[static_cast<int>(kind)];
}

std::string getAppPath(ProgramFolder kind, const char* fileName) {
  return OFilesystemBase::joinPath(getAppFolder(kind).c_str(), fileName);
}

std::string getAppDataFolder() { return getAppFolder(ProgramFolder::Data); }

std::string getAppDataPath(const char* fileName) { return getAppPath(ProgramFolder::Data, fileName); }

std::string getRecoveryFolder() { return getAppPath(ProgramFolder::State, "recovery"); }

void createPrivateFolders(const std::string& folder) {
  struct stat info;
  if (folder.empty() || ::stat(folder.c_str(), &info) == 0) {
    return;
  }
  for (std::size_t next = folder.find('/', 1);; next = folder.find('/', next + 1)) {
    std::string part = folder.substr(0, next);
    if (::stat(part.c_str(), &info) != 0 && ::mkdir(part.c_str(), 0700) != 0) {
      return;
    }
    if (next == std::string::npos) {
      return;
    }
  }
}

void openDebugLog() {
  constexpr off_t kLargestKept = 4 << 20;
  std::string folder = getAppFolder(ProgramFolder::State);
  createPrivateFolders(folder);
  std::string path = OFilesystemBase::joinPath(folder.c_str(), "debug.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    OLOG_ERROR("Cannot open the debug log %s: %s", path.c_str(), OPosixUtils::errorText(errno).c_str());
    return;
  }
  struct stat info;
  if (::fstat(fd, &info) == 0 && info.st_size > kLargestKept && ::ftruncate(fd, 0) != 0) {
    OLOG_ERROR("Cannot empty the debug log %s: %s", path.c_str(), OPosixUtils::errorText(errno).c_str());
  }
  OLog::setDebugLog(fd);
}

int moveOldFiles() {
  namespace fs = std::filesystem;
  std::string old = OSysInfo::getOldProgramFolder(ProgramFolder::Data);
  std::string oldState = OSysInfo::getOldProgramFolder(ProgramFolder::State);
  if (old.empty()) {
    return 0;
  }
  const fs::path settings = getAppFolder(ProgramFolder::Settings);
  const fs::path data = getAppFolder(ProgramFolder::Data);
  const fs::path state = getAppFolder(ProgramFolder::State);
  const fs::path from = old;
  std::error_code error;
  if (fs::symlink_status(from, error).type() != fs::file_type::directory &&
      fs::symlink_status(fs::path(oldState), error).type() != fs::file_type::directory) {
    return 0;
  }
  int moved = 0;
  if (fs::symlink_status(from / "settings.json", error).type() == fs::file_type::regular) {
    moved += moveEntry(from / "settings.json", settings / "settings.json") ? 1 : 0;
  }
  if (fs::symlink_status(from / "state.json", error).type() == fs::file_type::regular) {
    moved += moveEntry(from / "state.json", state / "state.json") ? 1 : 0;
  }
  // Copies of both old folders are offered from the new one.
  moved += moveFolderEntries(from / "recovery", state / "recovery");
  if (!oldState.empty()) {
    moved += moveFolderEntries(fs::path(oldState) / "recovery", state / "recovery");
    fs::remove(fs::path(oldState), error);
    fs::remove(fs::path(oldState).parent_path(), error);
  }
  // The rest (the page's stores, the observer's files) is data.
  moved += moveFolderEntries(from, data, {"settings.json", "state.json", "recovery"});
  fs::remove(from.parent_path(), error);  // "Ombrix", when nothing else is in it
  if (moved > 0) {
    OLOG_NOTICE("Moved %d files of an older version from %s to the folders of quennel", moved, old.c_str());
  }
  return moved;
}

}  // namespace OQNAppData
