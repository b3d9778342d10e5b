#include "file/filesystem_posix.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/posix_utils.h"
#include "file/posix_fd.h"
#include "file/safe_file_writer.h"

namespace {

struct MountTableCloser {
  void operator()(FILE* table) const { ::endmntent(table); }
};
using MountTableHolder = std::unique_ptr<FILE, MountTableCloser>;

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GCharHolder = std::unique_ptr<gchar, GFreeDeleter>;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using GAppInfoHolder = std::unique_ptr<GAppInfo, GObjectDeleter>;

using FolderId = std::pair<dev_t, ino_t>;

FolderId getFolderId(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// Opens a folder without following a link put in its place, and only when
// it is still the folder `expected` that was seen there.
OPosixFd openFolderAt(int parentFd, const char* name, FolderId expected) {
  OPosixFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!fd.isValid() || ::fstat(fd.get(), &info) != 0 || getFolderId(info) != expected) {
    return OPosixFd();
  }
  return fd;
}

// Empties the open folder `rootFd` (seen as `rootId`), the innermost first.
// Every step goes through the descriptor of the folder it happens in, so a
// folder swapped for a link meanwhile cannot send a deletion out of the
// tree: the link is opened as nothing, or deleted as a link.
bool removeContents(OPosixFd rootFd, FolderId rootId) {
  struct Folder {
    OPosixFd fd;  // open while its contents are removed
    std::string name;  // in its parent
    std::size_t parent;
    FolderId id;
    bool listed;
  };
  std::vector<Folder> stack;
  stack.push_back({std::move(rootFd), "", 0, rootId, false});
  // A folder met twice can only come from a bind mount of the tree into
  // itself; going on would never end.
  std::set<FolderId> visited{rootId};
  while (stack.size() > 1 || !stack.front().listed) {
    std::size_t top = stack.size() - 1;
    if (stack[top].listed) {
      Folder done = std::move(stack[top]);
      stack.pop_back();
      done.fd.reset();
      if (::unlinkat(stack[done.parent].fd.get(), done.name.c_str(), AT_REMOVEDIR) != 0) {
        return false;
      }
      continue;
    }
    if (!stack[top].fd.isValid()) {
      Folder& parent = stack[stack[top].parent];
      stack[top].fd = openFolderAt(parent.fd.get(), stack[top].name.c_str(), stack[top].id);
      if (!stack[top].fd.isValid()) {
        return false;
      }
    }
    std::vector<std::string> names;
    if (!readFolderNames(stack[top].fd.get(), names)) {
      return false;
    }
    stack[top].listed = true;
    int folderFd = stack[top].fd.get();
    for (std::string& name : names) {
      struct stat info;
      if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
      }
      if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
          return false;
        }
        continue;
      }
      if (!visited.insert(getFolderId(info)).second) {
        OLOG_ERROR("Folder %s is reached twice; not removing it", name.c_str());
        return false;
      }
      // Opened only when its turn comes, so that no more folders are open
      // at once than the tree is deep.
      stack.push_back({OPosixFd(), std::move(name), top, getFolderId(info), false});
    }
  }
  return true;
}

bool hasPrefixFolder(const char* path, const std::string& folder) {
  return folder.size() > 1 && std::strncmp(path, folder.c_str(), folder.size()) == 0 &&
         path[folder.size()] == '/' && path[folder.size() + 1] != '\0';
}

// Mount points that a user opens like a drive: removable media, extra disks
// and network shares mounted where desktops put them, and mounts inside the
// home folder. System mounts (/boot, /proc, /run, ...) stay out.
bool isUserMountPoint(const char* dir, const std::string& home) {
  return hasPrefixFolder(dir, "/media") || hasPrefixFolder(dir, "/run/media") ||
         hasPrefixFolder(dir, "/mnt") || hasPrefixFolder(dir, home);
}

std::string getFolderOf(const std::string& path) {
  std::size_t last = path.find_last_of('/');
  if (last == std::string::npos) {
    return "";
  }
  return last == 0 ? std::string("/") : path.substr(0, last);
}

// A name whose first character is a dot is hidden on this system.
bool isHiddenName(const std::string& path) {
  std::size_t last = path.find_last_of('/');
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  return name.size() > 1 && name[0] == '.' && name != "..";
}

}  // namespace

std::string OFilesystemPosix::getCurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return "";
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string OFilesystemPosix::getExecutableDirectory() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
    return "";
  }
  std::string path(buffer, static_cast<std::size_t>(length));
  return getFolderOf(path);
}

bool OFilesystemPosix::isDirectory(const char* path) {
  struct stat info;
  if (path == nullptr || *path == '\0') {
    return false;
  }
  return ::stat(toNativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool OFilesystemPosix::createDirectories(const char* path) {
  if (path == nullptr || *path == '\0') {
    return false;
  }
  std::string native = toNativePath(path);
  // Cut at separators from the end until a leading part names a folder; the
  // empty part before the first "/" of an absolute path is the root.
  std::size_t cut = native.size();
  for (;;) {
    if (cut == 0) {
      return false;
    }
    std::size_t separator = native.rfind('/', cut - 1);
    if (separator == std::string::npos) {
      return false;
    }
    cut = separator;
    if (cut == 0 || isDirectory(native.substr(0, cut).c_str())) {
      break;
    }
  }
  // Undo the cuts one by one; the whole path comes last.
  for (std::size_t next = native.find('/', cut + 1);; next = native.find('/', next + 1)) {
    std::string part = native.substr(0, next);
    if (::mkdir(part.c_str(), 0777) != 0) {
      return false;
    }
    if (next == std::string::npos) {
      return true;
    }
  }
}

bool OFilesystemPosix::isAbsolutePath(const char* path) { return path != nullptr && isSeparator(*path); }

bool OFilesystemPosix::getFileInfo(const char* path, FileInfo& out) {
  if (path == nullptr) {
    return false;
  }
  std::string native = toNativePath(path);
  struct statx info;
  if (::statx(AT_FDCWD, native.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return false;
  }
  out.size = info.stx_size;
  out.writeTime = info.stx_mtime.tv_sec;
  out.accessTime = info.stx_atime.tv_sec;
  // Not every file system records a birth time; the earlier of the change
  // and write times is the closest it knows.
  out.creationTime = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec
                                                          : std::min(info.stx_ctime.tv_sec, info.stx_mtime.tv_sec);
  out.isDirectory = S_ISDIR(info.stx_mode);
  out.attributes = 0;
  if (out.isDirectory) {
    out.attributes |= AttributeDirectory;
  }
  if ((info.stx_mode & 0222) == 0) {
    out.attributes |= AttributeReadOnly;
  }
  if (isHiddenName(native)) {
    out.attributes |= AttributeHidden;
  }
  if (out.attributes == 0) {
    out.attributes = AttributeNormal;
  }
  return true;
}

std::string OFilesystemPosix::getFileAssociation(const char* path) {
  if (path == nullptr) {
    return "";
  }
  if (getExtension(path) == nullptr) {
    return isDirectory(path) ? "<DIR>" : "";
  }
  std::string name = toNativePath(path);
  name.erase(0, name.find_last_of('/') + 1);
  GCharHolder type(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
  if (!type || g_content_type_is_unknown(type.get())) {
    return "";
  }
  GAppInfoHolder application(g_app_info_get_default_for_type(type.get(), FALSE));
  if (application) {
    const char* name = g_app_info_get_display_name(application.get());
    if (name != nullptr && *name != '\0') {
      return name;
    }
  }
  GCharHolder description(g_content_type_get_description(type.get()));
  return description ? std::string(description.get()) : std::string();
}

bool OFilesystemPosix::getDrives(const EntryFunction& fn) {
  MountTableHolder table(::setmntent("/proc/self/mounts", "r"));
  if (!table) {
    OLOG_ERROR("Failed to get drives information! Err: %d", errno);
    return false;
  }
  if (!fn("/")) {
    return true;
  }
  const char* homeVariable = std::getenv("HOME");
  std::string home = homeVariable != nullptr ? homeVariable : "";
  while (!home.empty() && home.back() == '/') {
    home.pop_back();
  }
  std::set<std::string> passed;
  mntent entry;
  char buffer[4096];
  while (::getmntent_r(table.get(), &entry, buffer, sizeof buffer) != nullptr) {
    if (!isUserMountPoint(entry.mnt_dir, home) || !passed.insert(entry.mnt_dir).second) {
      continue;
    }
    if (!fn(entry.mnt_dir)) {
      return true;
    }
  }
  return true;
}

bool OFilesystemPosix::remove(const char* path) {
  if (path == nullptr || *path == '\0') {
    return false;
  }
  std::string root = toNativePath(path);
  // "link/" would name the folder a link points at, not the link.
  while (root.size() > 1 && root.back() == '/') {
    root.pop_back();
  }
  struct stat info;
  if (::lstat(root.c_str(), &info) != 0) {
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    return ::unlink(root.c_str()) == 0;
  }
  OPosixFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (!fd.isValid() || ::fstat(fd.get(), &opened) != 0 || getFolderId(opened) != getFolderId(info)) {
    return false;
  }
  return removeContents(std::move(fd), getFolderId(info)) && ::rmdir(root.c_str()) == 0;
}

std::string OFilesystemPosix::resolveLink(const char* path) {
  if (path == nullptr || *path == '\0') {
    return "";
  }
  std::string native = toNativePath(path);
  struct stat info;
  if (::lstat(native.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return "";
  }
  std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
  ssize_t length = ::readlink(native.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
    return "";
  }
  target[static_cast<std::size_t>(length)] = '\0';
  std::string link = getAbsolutePath(native.c_str(), "");
  return getAbsolutePath(target.data(), getFolderOf(link).c_str());
}

bool OFilesystemPosix::copyFile(const char* source, const char* folder) {
  if (source == nullptr || folder == nullptr) {
    return false;
  }
  OFile input;
  if (!input.open(source, "rb")) {
    return false;
  }
  // The name after the last separator; a bare name is its own file name.
  std::string name = toNativePath(source);
  name.erase(0, name.find_last_of('/') + 1);
  OSafeFileWriter output(joinPath(folder, name.c_str()));
  if (!output.isOpen()) {
    return false;
  }
  // A copy may be read by whom the original may.
  struct stat info;
  if (::fstat(::fileno(input.get()), &info) == 0) {
    output.setPermissions(info.st_mode);
  }
  char chunk[65536];
  for (;;) {
    std::size_t count = std::fread(chunk, 1, sizeof chunk, input.get());
    if (!output.write(chunk, count)) {
      break;
    }
    if (count < sizeof chunk) {
      break;
    }
  }
  if (std::ferror(input.get()) != 0) {
    OPosixUtils::logLastError();
    output.cancel();
    return false;
  }
  return output.commit();
}

bool OFilesystemPosix::listDirectory(const char* folder, ListCallback callback, void* user) {
  if (folder == nullptr || *folder == '\0') {
    return false;
  }
  OPosixFd fd(::open(toNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.isValid()) {
    return false;
  }
  // What could be read is passed even when reading stopped early.
  std::vector<std::string> names;
  readFolderNames(fd.get(), names);
  for (const std::string& name : names) {
    if (!callback(name.c_str(), user)) {
      break;
    }
  }
  return true;
}
