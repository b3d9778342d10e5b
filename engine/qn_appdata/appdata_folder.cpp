#include "qn_appdata/appdata_folder.h"

#include <sys/stat.h>

#include "file/filesystem_base.h"
#include "sysinfo/sysinfo.h"

namespace OQNAppData {

std::string getAppDataFolder() {
  // Never empty (without a data folder it is the relative
  // "Ombrix/VelquorAssistant"), so computing it once is all there is to do,
  // and the initialisation of a local static is safe when two threads ask
  // first.
  static const std::string folder = OSysInfo::getProgramDataFolder();
  return folder;
}

std::string getAppDataPath(const char* fileName) {
  return OFilesystemBase::joinPath(getAppDataFolder().c_str(), fileName);
}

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

}  // namespace OQNAppData
