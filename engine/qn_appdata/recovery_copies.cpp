#include "qn_appdata/recovery_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "common/log.h"
#include "file/file.h"
#include "file/filesystem_base.h"
#include "qn_appdata/appdata_folder.h"

namespace OQNAppData {

namespace {

constexpr const char* kExtension = ".qnrecovery";
constexpr const char* kLockExtension = ".lock";
// Programs that hold copies of one document at the same time.
constexpr unsigned kSlots = 64;

// FNV-1a: a stable name for a path of any length or bytes.
uint64_t hashOf(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

RecoveryCopies::RecoveryCopies() : RecoveryCopies(getAppDataPath("recovery")) {}

RecoveryCopies::RecoveryCopies(std::string folder) : m_folder(std::move(folder)) {}

RecoveryCopies::~RecoveryCopies() { leave(); }

void RecoveryCopies::leave() {
  unlock();
  m_heldFile.clear();
  m_heldPath.clear();
}

std::string RecoveryCopies::fileOf(const std::string& path, unsigned slot) const {
  char name[48];
  if (slot == 0) {
    std::snprintf(name, sizeof name, "%016" PRIx64, hashOf(path));
  } else {
    std::snprintf(name, sizeof name, "%016" PRIx64 "-%u", hashOf(path), slot);
  }
  return OFilesystemBase::joinPath(m_folder.c_str(), (std::string(name) + kExtension).c_str());
}

bool RecoveryCopies::lock(const std::string& file) {
  std::string lockFile = file + kLockExtension;
  for (;;) {
    // Not handed to the programs this one starts: the lock ends with it.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      int error = errno;
      OLOG_ERROR("Cannot lock the kept copy %s: %s", file.c_str(), std::strerror(error));
      errno = error;
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      ::close(fd);
      if (error != EWOULDBLOCK) {
        OLOG_ERROR("Cannot lock the kept copy %s: %s", file.c_str(), std::strerror(error));
      }
      errno = error;
      return false;
    }
    // Its holder removes the lock file before it lets go: a lock taken on a
    // removed one is no lock, and the file is made anew.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(lockFile.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      m_lockFd = fd;
      return true;
    }
    ::close(fd);
  }
}

void RecoveryCopies::unlock() {
  if (m_lockFd < 0) {
    return;
  }
  // Removed while still locked, so that nobody holds a lock on a file
  // another can no longer find.
  ::unlink((m_heldFile + kLockExtension).c_str());
  ::close(m_lockFd);
  m_lockFd = -1;
}

std::string RecoveryCopies::format(const Copy& copy) {
  return std::to_string(copy.path.size()) + "\n" + copy.path + copy.text;
}

std::optional<RecoveryCopies::Copy> RecoveryCopies::parse(const std::string& bytes) {
  std::size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string::npos || lineEnd == 0 || lineEnd > 19) {
    return std::nullopt;
  }
  uint64_t length = 0;
  for (std::size_t i = 0; i < lineEnd; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') {
      return std::nullopt;
    }
    length = length * 10 + static_cast<uint64_t>(bytes[i] - '0');
  }
  if (length > bytes.size() - lineEnd - 1) {
    return std::nullopt;
  }
  Copy copy;
  copy.path = bytes.substr(lineEnd + 1, length);
  copy.text = bytes.substr(lineEnd + 1 + length);
  // A copy is of unsaved changes: an empty document is none.
  if (copy.text.empty()) {
    return std::nullopt;
  }
  return copy;
}

bool RecoveryCopies::keep(const std::string& path, const std::string& text) {
  if (m_heldFile.empty() || m_heldPath != path) {
    drop();
    // The document's text is the person's own: the folder is theirs alone.
    createPrivateFolders(m_folder);
    // A name that nobody holds and that holds no copy left behind, which
    // stays for a later start.
    for (unsigned slot = 0; slot < kSlots && m_heldFile.empty(); ++slot) {
      std::string file = fileOf(path, slot);
      m_heldFile = file;
      if (!lock(file)) {
        m_heldFile.clear();
        // Another program holds that one; anything else, said once, holds
        // for every name.
        if (errno != EWOULDBLOCK) {
          return false;
        }
      } else if (OFile::exists(file.c_str())) {
        unlock();
        m_heldFile.clear();
      }
    }
    if (m_heldFile.empty()) {
      OLOG_ERROR("Cannot keep a copy of %s: every name for it in %s is taken", path.c_str(), m_folder.c_str());
      return false;
    }
    m_heldPath = path;
  }
  return OFile::saveText(m_heldFile, format({path, text}));
}

void RecoveryCopies::drop() {
  if (m_heldFile.empty()) {
    return;
  }
  if (OFile::remove(m_heldFile.c_str()) && errno != ENOENT) {
    OLOG_ERROR("Cannot remove the kept copy %s: %s", m_heldFile.c_str(), std::strerror(errno));
  }
  unlock();
  m_heldFile.clear();
  m_heldPath.clear();
}

std::optional<RecoveryCopies::Copy> RecoveryCopies::adoptLeftBehind(const std::string& preferred) {
  // What was held stays on disk, for a later run.
  leave();
  DIR* folder = ::opendir(m_folder.c_str());
  if (!folder) {
    if (errno != ENOENT) {
      OLOG_ERROR("Cannot look for kept copies in %s: %s", m_folder.c_str(), std::strerror(errno));
    }
    return std::nullopt;
  }
  struct Found {
    std::string file;
    std::string path;
    struct timespec modified;
  };
  std::vector<Found> found;
  while (struct dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (!name.ends_with(kExtension)) {
      continue;
    }
    std::string file = OFilesystemBase::joinPath(m_folder.c_str(), name.c_str());
    struct stat info {};
    std::string bytes;
    if (::stat(file.c_str(), &info) != 0 || !OFile::readAllText(file.c_str(), bytes)) {
      // Dropped by its living program meanwhile: nothing was lost.
      if (errno != ENOENT) {
        OLOG_ERROR("The kept copy %s cannot be read: %s; it stays where it is", file.c_str(), std::strerror(errno));
      }
      continue;
    }
    std::optional<Copy> copy = parse(bytes);
    if (!copy) {
      OLOG_ERROR("The kept copy %s cannot be read: it is not a copy of an unsaved document; it stays where it is",
                 file.c_str());
      continue;
    }
    found.push_back({file, copy->path, info.st_mtim});
  }
  ::closedir(folder);
  // The preferred document's first, then the newest.
  std::sort(found.begin(), found.end(), [&preferred](const Found& a, const Found& b) {
    return std::make_tuple(a.path == preferred, a.modified.tv_sec, a.modified.tv_nsec) >
           std::make_tuple(b.path == preferred, b.modified.tv_sec, b.modified.tv_nsec);
  });
  for (const Found& candidate : found) {
    if (!lock(candidate.file)) {
      continue;
    }
    m_heldFile = candidate.file;
    // Read again under the lock: its program may have replaced or dropped
    // it before it ended.
    std::string bytes;
    std::optional<Copy> copy;
    if (OFile::readAllText(candidate.file.c_str(), bytes)) {
      copy = parse(bytes);
    }
    if (copy) {
      m_heldPath = copy->path;
      return copy;
    }
    unlock();
    m_heldFile.clear();
  }
  return std::nullopt;
}

}  // namespace OQNAppData
