#include "qn_appdata/appdata_folder.h"

#include "file/filesystem_base.h"
#include "sysinfo/sysinfo.h"

namespace OQNAppData {

namespace {

std::string computeAppDataFolder() {
  std::string data = OSysInfo::getKnownFolderPath(OSysInfo::FolderLocalAppData);
  std::string company = OFilesystemBase::joinPath(data.c_str(), "Ombrix");
  return OFilesystemBase::joinPath(company.c_str(), "VelquorAssistant");
}

}  // namespace

std::string getAppDataFolder() {
  // Never empty (without a data folder it is the relative
  // "Ombrix/VelquorAssistant"), so computing it once is all there is to do,
  // and the initialisation of a local static is safe when two threads ask
  // first.
  static const std::string folder = computeAppDataFolder();
  return folder;
}

std::string getAppDataPath(const char* fileName) {
  return OFilesystemBase::joinPath(getAppDataFolder().c_str(), fileName);
}

}  // namespace OQNAppData
