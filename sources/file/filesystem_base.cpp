#include "file/filesystem_base.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "file/posix_fd.h"

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// The length of the component at `text`, up to a separator or the end.
std::size_t componentLength(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0' && !OFilesystemBase::isSeparator(text[length])) {
    ++length;
  }
  return length;
}

// Paths inside the tree are built from the names exactly as the system gave
// them, joined with "/", and never converted again: a name may hold "\",
// and reading that as a separator could lead out of the tree ("a\..\..").
std::string joinNative(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct RecursiveWalk {
  struct Folder {
    std::string relative;
    std::string native;
    FolderId id;
  };

  const OFilesystemBase::EntryFunction* fn;
  std::deque<Folder> queue;
  std::set<FolderId> visited;
  bool stopped = false;

  // Passes the entries of the open folder on and queues its real
  // sub-folders; links are passed but never queued.
  bool list(const OPosixFd& fd, const Folder& folder) {
    std::vector<std::string> names;
    if (!readFolderNames(fd.get(), names)) {
      return false;
    }
    for (const std::string& name : names) {
      std::string relative = folder.relative.empty() ? name : folder.relative + "/" + name;
      if (!(*fn)(relative.c_str())) {
        stopped = true;
        return true;
      }
      struct stat info;
      if (::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
        continue;
      }
      FolderId id{info.st_dev, info.st_ino};
      if (visited.insert(id).second) {
        queue.push_front({std::move(relative), joinNative(folder.native, name), id});
      }
    }
    return true;
  }

  // A queued folder is opened without following a link, and only when it
  // is still the folder that was found: one swapped for a link or another
  // folder since cannot be listed.
  static OPosixFd openQueued(const Folder& folder) {
    OPosixFd fd(::open(folder.native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0 || FolderId{info.st_dev, info.st_ino} != folder.id) {
      return OPosixFd();
    }
    return fd;
  }

  bool run(const char* start) {
    // Only the caller's own folder takes "\" as a separator, and it may be
    // a link to the folder to walk.
    Folder root{"", OFilesystemBase::toNativePath(start), {}};
    OPosixFd fd(::open(root.native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0) {
      return false;
    }
    visited.insert({info.st_dev, info.st_ino});
    if (!list(fd, root)) {
      return false;
    }
    while (!stopped && !queue.empty()) {
      Folder folder = std::move(queue.front());
      queue.pop_front();
      OPosixFd folderFd = openQueued(folder);
      if (!folderFd.isValid() || !list(folderFd, folder)) {
        return false;
      }
    }
    return true;
  }
};

bool callEntryFunction(const char* name, void* user) {
  return (*static_cast<const OFilesystemBase::EntryFunction*>(user))(name);
}

}  // namespace

bool OFilesystemBase::walkDirectory(const char* folder, const EntryFunction& fn, bool recursive) {
  if (!recursive) {
    return listDirectory(folder, callEntryFunction, const_cast<EntryFunction*>(&fn));
  }
  if (folder == nullptr || *folder == '\0') {
    return false;
  }
  RecursiveWalk walk{&fn, {}, {}};
  return walk.run(folder);
}

std::string OFilesystemBase::getAbsolutePath(const char* path, const char* base) {
  if (path == nullptr) {
    path = "";
  }
  std::string result;
  if (isSeparator(*path)) {
    result = "/";
  } else {
    result = (base != nullptr && *base != '\0') ? std::string(base) : getCurrentDirectory();
  }
  if (result.empty()) {
    return result;
  }
  if (result.size() > 1 && isSeparator(result.back())) {
    result.pop_back();
  }
  for (const char* cursor = path; *cursor != '\0';) {
    std::size_t length = componentLength(cursor);
    std::string_view component(cursor, length);
    cursor += length;
    if (*cursor != '\0') {
      ++cursor;
    }
    if (component.empty() || component == ".") {
      continue;
    }
    if (component == "..") {
      std::size_t separator = result.find_last_of("/\\");
      if (separator == std::string::npos) {
        return "";
      }
      // Going up from the root stays at the root.
      result.erase(separator == 0 ? 1 : separator);
      continue;
    }
    if (!isSeparator(result.back())) {
      result += '/';
    }
    result += component;
  }
  return result;
}

std::string OFilesystemBase::getRelativePath(const char* path, const char* base) {
  if (path == nullptr || *path == '\0') {
    return "";
  }
  if (base == nullptr) {
    base = "";
  }
  // No chain of ".." leads from a relative folder to an absolute path, nor
  // the other way round.
  if (isSeparator(*path) != isSeparator(*base)) {
    return path;
  }
  while (*path != '\0' && *base != '\0') {
    std::size_t length = componentLength(path);
    if (componentLength(base) != length || std::strncmp(path, base, length) != 0) {
      break;
    }
    path += length;
    base += length;
    if (isSeparator(*path)) {
      ++path;
    }
    if (isSeparator(*base)) {
      ++base;
    }
  }
  std::string result;
  while (*base != '\0') {
    std::size_t length = componentLength(base);
    if (length > 0) {
      result += "../";
    }
    base += length;
    if (*base != '\0') {
      ++base;
    }
  }
  return result + path;
}

std::string OFilesystemBase::getFileName(const std::string& path) {
  std::size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) {
    return "";
  }
  if (last + 1 < path.size()) {
    return path.substr(last + 1);
  }
  if (last == 0) {
    return path;
  }
  std::size_t previous = path.find_last_of("/\\", last - 1);
  return previous == std::string::npos ? path : path.substr(previous + 1);
}

std::string OFilesystemBase::joinPath(const char* first, const char* second) {
  if (first == nullptr || *first == '\0') {
    return second != nullptr ? std::string(second) : std::string();
  }
  if (second == nullptr || *second == '\0') {
    return first;
  }
  std::string result(first);
  if (isSeparator(result.back())) {
    result.pop_back();
  }
  if (isSeparator(*second)) {
    ++second;
  }
  result += '/';
  result += second;
  return result;
}

const char* OFilesystemBase::getExtension(const char* path) {
  if (path == nullptr) {
    return nullptr;
  }
  const char* dot = nullptr;
  for (const char* cursor = path; *cursor != '\0'; ++cursor) {
    if (*cursor == '.') {
      dot = cursor;
    } else if (isSeparator(*cursor)) {
      dot = nullptr;
    }
  }
  return dot;
}

std::string OFilesystemBase::toNativePath(const char* path) {
  std::string result = path != nullptr ? path : "";
  for (char& c : result) {
    if (c == '\\') {
      c = '/';
    }
  }
  return result;
}
