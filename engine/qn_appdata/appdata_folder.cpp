#include "qn_appdata/appdata_folder.h"

#include "file/filesystem_base.h"
#include "sysinfo/sysinfo.h"

namespace OQNAppData {

std::string getAppDataFolder() {
  static std::string folder;
  if (folder.empty()) {
    std::string data = OSysInfo::getKnownFolderPath(OSysInfo::FolderLocalAppData);
    std::string company = OFilesystemBase::joinPath(data.c_str(), "Ombrix");
    folder = OFilesystemBase::joinPath(company.c_str(), "VelquorAssistant");
  }
  return folder;
}

std::string getAppDataPath(const char* fileName) {
  return OFilesystemBase::joinPath(getAppDataFolder().c_str(), fileName);
}

}  // namespace OQNAppData
