#include "file/filesystem_base.h"

#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <utility>

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// The identity of a real folder (a link to one gives false), so that a walk
// neither leaves the tree through links nor enters a folder twice.
bool getFolderId(const std::string& path, FolderId& id) {
  struct stat info;
  if (::lstat(OFilesystemBase::toNativePath(path.c_str()).c_str(), &info) != 0) {
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    return false;
  }
  id = {info.st_dev, info.st_ino};
  return true;
}

// The length of the component at `text`, up to a separator or the end.
std::size_t componentLength(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0' && !OFilesystemBase::isSeparator(text[length])) {
    ++length;
  }
  return length;
}

struct RecursiveWalk {
  OFilesystemBase* filesystem;
  const char* folder;
  const OFilesystemBase::EntryFunction* fn;
  std::deque<std::string> queue;
  std::set<FolderId> visited;
  std::string current;
  bool stopped = false;

  static bool onEntry(const char* name, void* user) {
    auto* walk = static_cast<RecursiveWalk*>(user);
    std::string relative = OFilesystemBase::joinPath(walk->current.c_str(), name);
    if (!(*walk->fn)(relative.c_str())) {
      walk->stopped = true;
      return false;
    }
    FolderId id;
    std::string path = OFilesystemBase::joinPath(walk->folder, relative.c_str());
    if (getFolderId(path, id) && walk->visited.insert(id).second) {
      walk->queue.push_front(std::move(relative));
    }
    return true;
  }

  bool run() {
    FolderId id;
    if (getFolderId(folder, id)) {
      visited.insert(id);
    }
    queue.push_back("");
    while (!queue.empty()) {
      current = std::move(queue.front());
      queue.pop_front();
      std::string path = OFilesystemBase::joinPath(folder, current.c_str());
      if (!filesystem->listDirectory(path.c_str(), onEntry, this)) {
        return false;
      }
      if (stopped) {
        return true;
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
  RecursiveWalk walk{this, folder, &fn, {}, {}, {}};
  return walk.run();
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
