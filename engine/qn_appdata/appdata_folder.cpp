#include "qn_appdata/appdata_folder.h"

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

}  // namespace OQNAppData
