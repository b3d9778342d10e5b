#include "qn_appdata/recovery_copies.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/log.h"
#include "file/file.h"
#include "file/filesystem_base.h"
#include "qn_appdata/appdata_folder.h"

namespace OQNAppData {

namespace {

constexpr const char* kExtension = ".qnrecovery";

// FNV-1a: a stable name for a path of any length or bytes.
uint64_t hashOf(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

RecoveryCopies::RecoveryCopies() : RecoveryCopies(getAppDataPath("recovery")) {}

RecoveryCopies::RecoveryCopies(std::string folder) : m_folder(std::move(folder)) {}

std::string RecoveryCopies::fileOf(const std::string& path) const {
  char name[32];
  std::snprintf(name, sizeof name, "%016" PRIx64, hashOf(path));
  return OFilesystemBase::joinPath(m_folder.c_str(), (std::string(name) + kExtension).c_str());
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
  std::string file = fileOf(path);
  if (!m_heldFile.empty() && m_heldFile != file) {
    drop();
  }
  // The document's text is the person's own: the folder is theirs alone.
  createPrivateFolders(m_folder);
  m_heldFile = file;
  return OFile::saveText(file, format({path, text}));
}

void RecoveryCopies::drop() {
  if (m_heldFile.empty()) {
    return;
  }
  if (OFile::remove(m_heldFile.c_str()) && errno != ENOENT) {
    OLOG_ERROR("Cannot remove the kept copy %s: %s", m_heldFile.c_str(), std::strerror(errno));
  }
  m_heldFile.clear();
}

std::optional<RecoveryCopies::Copy> RecoveryCopies::adoptLeftBehind() {
  DIR* folder = ::opendir(m_folder.c_str());
  if (!folder) {
    if (errno != ENOENT) {
      OLOG_ERROR("Cannot look for kept copies in %s: %s", m_folder.c_str(), std::strerror(errno));
    }
    return std::nullopt;
  }
  struct Found {
    std::string file;
    Copy copy;
    struct timespec modified;
  };
  std::optional<Found> newest;
  while (struct dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (!endsWith(name, kExtension)) {
      continue;
    }
    std::string file = OFilesystemBase::joinPath(m_folder.c_str(), name.c_str());
    struct stat info {};
    std::string bytes;
    if (::stat(file.c_str(), &info) != 0 || !OFile::readAllText(file.c_str(), bytes)) {
      OLOG_ERROR("The kept copy %s cannot be read: %s; it stays where it is", file.c_str(), std::strerror(errno));
      continue;
    }
    std::optional<Copy> copy = parse(bytes);
    if (!copy) {
      OLOG_ERROR("The kept copy %s cannot be read: it is not a copy of an unsaved document; it stays where it is",
                 file.c_str());
      continue;
    }
    bool newer = !newest || info.st_mtim.tv_sec > newest->modified.tv_sec ||
                 (info.st_mtim.tv_sec == newest->modified.tv_sec && info.st_mtim.tv_nsec > newest->modified.tv_nsec);
    if (newer) {
      newest = Found{file, std::move(*copy), info.st_mtim};
    }
  }
  ::closedir(folder);
  if (!newest) {
    return std::nullopt;
  }
  m_heldFile = newest->file;
  return std::move(newest->copy);
}

}  // namespace OQNAppData
