// The page's file dialog is drawn by the page; the program only lists what
// is on disk. Every name and path goes into a single-quoted string of the
// answer exactly as the system holds it, escaped so that the page reads back
// the same text: a name is how the page asks for the entry again.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/singleton.h"
#include "file/filesystem_posix.h"
#include "file/posix_fd.h"
#include "qn_main/app_quennel.h"
#include "sysinfo/sysinfo.h"
#include "web_interface/web_interface.h"

namespace {

OFilesystemPosix& fileSystem() { return OSingleton<OFilesystemPosix>::val(); }

// The drive list names the root "//": the root without its separator would
// be "", which asks for the drive list, and "/" asks for the documents.
constexpr const char* kRootDrive = "//";

// The folder the page means by "/": the documents folder, or the home folder
// where the desktop keeps documents there (it then reports no documents
// folder of its own).
std::string getDocumentsFolder() {
  std::string documents = OSysInfo::getKnownFolderPath(OSysInfo::FolderDocuments);
  if (!documents.empty()) {
    return documents;
  }
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

// The desktop's name for a file's type, looked up by its extension only. A
// "\" is a character of a name here, but a separator to the lookup, so only
// what follows the last one is asked about.
std::string getFileType(const std::string& name) {
  std::string tail = name.substr(name.find_last_of('\\') + 1);
  if (OFilesystemBase::getExtension(tail.c_str()) == nullptr) {
    return "";
  }
  return fileSystem().getFileAssociation(tail.c_str());
}

// The details of `name` in the open folder, following a link to what it
// names; an entry that cannot be read keeps the empty record (a file of no
// size and no time).
OFilesystemBase::FileInfo getEntryInfo(int folderFd, const std::string& name, bool& known) {
  OFilesystemBase::FileInfo info;
  struct statx details;
  known = ::statx(folderFd, name.c_str(), 0, STATX_BASIC_STATS, &details) == 0;
  if (known) {
    info.size = details.stx_size;
    info.writeTime = details.stx_mtime.tv_sec;
    info.accessTime = details.stx_atime.tv_sec;
    info.creationTime = details.stx_ctime.tv_sec;
    info.isDirectory = S_ISDIR(details.stx_mode);
  }
  return info;
}

// "DD.MM.YYYY HH:MM" in local time; "???" when the time has no such form.
std::string formatWriteTime(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[64];
  if (localtime_r(&time, &local) == nullptr || std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &local) == 0) {
    return "???";
  }
  return text;
}

void appendSeparated(std::string& list, const std::string& entry, bool first) {
  if (!first) {
    list += ", ";
  }
  list += entry;
}

std::string makeEntry(const std::string& name, const std::string& type, const std::string& size,
                      const std::string& date) {
  return "['" + name + "', '" + type + "', '" + size + "', '" + date + "']";
}

}  // namespace

std::string OAppQuennel::_escapePathForJs(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // U+2028 and U+2029 end a line in older script engines, inside a
    // string literal too.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string OAppQuennel::_formatFileSize(const OFilesystemBase::FileInfo& info) {
  if (info.isDirectory) {
    return "";
  }
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  uint64_t n = info.size;
  std::size_t unit = 0;
  while (n >= 1024) {
    n >>= 10;
    if (++unit == std::size(units)) {
      return "???";
    }
  }
  return std::to_string(n) + " " + units[unit];
}

bool OAppQuennel::_appendDriveEntry(FileListing& listing, const char* drive) {
  std::string name = drive;
  if (name == "/") {
    name = kRootDrive;
  }
  appendSeparated(listing.folders, makeEntry(_escapePathForJs(name), "Device", "", ""), listing.folders.empty());
  return true;
}

bool OAppQuennel::_appendFileEntry(FileListing& listing, int folderFd, const std::string& name) {
  bool known = false;
  OFilesystemBase::FileInfo info = getEntryInfo(folderFd, name, known);
  // A folder is a folder whatever its name: "a.b" is no file of type ".b".
  std::string type = info.isDirectory ? "<DIR>" : _escapePathForJs(getFileType(name));
  if (type.empty()) {
    type = "???";
  }
  std::string date = known ? formatWriteTime(info.writeTime) : "???";
  std::string entry = makeEntry(_escapePathForJs(name), type, _formatFileSize(info), date);
  std::string& group = info.isDirectory ? listing.folders : listing.files;
  appendSeparated(group, entry, group.empty());
  return true;
}

bool OAppQuennel::_listFolder(FileListing& listing, const std::string& folder) {
  // The path is opened as it stands: a "\" in it belongs to a name that an
  // earlier listing gave.
  OPosixFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.isValid()) {
    OLOG_ERROR("Cannot open the folder %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<std::string> names;
  bool complete = readFolderNames(fd.get(), names);
  if (!complete) {
    OLOG_ERROR("Cannot read the whole folder %s: %s", folder.c_str(), std::strerror(errno));
  }
  for (const std::string& name : names) {
    _appendFileEntry(listing, fd.get(), name);
  }
  return complete;
}

void OAppQuennel::_onFillFd(const std::vector<std::string>& args) {
  FileListing listing;
  std::string folder = args[1];
  bool ok = false;
  if (folder.empty()) {
    ok = fileSystem().getDrives([&](const char* drive) { return _appendDriveEntry(listing, drive); });
  } else {
    if (folder == "/") {
      folder = getDocumentsFolder();
    }
    ok = _listFolder(listing, folder);
    // Whichever way the root was asked for, it is answered as "/", so that
    // the paths the page builds in it are plain ones.
    if (!folder.empty() && folder.find_first_not_of('/') == std::string::npos) {
      folder = "/";
    }
  }
  std::string js = "var files = [" + listing.folders;
  if (!listing.files.empty()) {
    appendSeparated(js, listing.files, listing.folders.empty());
  }
  js += "];\ng_docManager.onDirectoryRead(files, '" + _escapePathForJs(folder) + "', " + (ok ? "true" : "false") +
        ");";
  _reply(js);
}

void OAppQuennel::_onContextFd(const std::vector<std::string>&) {
  static const OSysInfo::KnownFolder folders[] = {
      OSysInfo::FolderDocuments,   OSysInfo::FolderDesktop,    OSysInfo::FolderDownloads,
      OSysInfo::FolderLocalVideos, OSysInfo::FolderLocalMusic, OSysInfo::FolderObjects3D,
  };
  std::string list;
  for (OSysInfo::KnownFolder id : folders) {
    std::string path = OSysInfo::getKnownFolderPath(id);
    if (!path.empty()) {
      list += (list.empty() ? "'" : ",'") + _escapePathForJs(path) + "'";
    }
  }
  _reply("g_docManager.onFileDialogContext({knownFolders:[" + list + "],recentFolders:[]});");
}
