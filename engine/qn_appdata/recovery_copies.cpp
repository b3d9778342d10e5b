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
#include "common/posix_utils.h"
#include "file/safe_file_writer.h"
#include "qn_appdata/appdata_folder.h"

namespace OQNAppData {

namespace {

constexpr const char* kExtension = ".qnrecovery";
constexpr const char* kLockExtension = ".lock";
constexpr const char* kBehindExtension = ".behind";
constexpr const char* kDamagedExtension = ".damaged";
constexpr const char* kJournalExtension = ".journal";
// Copies of one document set aside at most, besides the first.
constexpr unsigned kDamagedNames = 100;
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

// Reads a decimal number of at most 19 digits from `text` at `at`; none
// when there is no digit.
std::optional<uint64_t> readNumber(const std::string& text, std::size_t& at) {
  std::size_t start = at;
  uint64_t value = 0;
  while (at < text.size() && at - start < 19 && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
  }
  if (at == start) {
    return std::nullopt;
  }
  return value;
}

std::string formatStamp(const FileStamp& stamp) {
  switch (stamp.kind) {
    case FileStamp::Kind::Unknown:
      return "";
    case FileStamp::Kind::Missing:
      return " -";
    case FileStamp::Kind::Present:
      break;
  }
  return " " + std::to_string(stamp.size) + ":" + std::to_string(stamp.seconds) + "." +
         std::to_string(stamp.nanoseconds);
}

// " SIZE:SECONDS.NANOSECONDS" or " -", the whole of `text`.
std::optional<FileStamp> parseStamp(const std::string& text) {
  FileStamp stamp;
  if (text.empty()) {
    return stamp;
  }
  if (text == " -") {
    stamp.kind = FileStamp::Kind::Missing;
    return stamp;
  }
  std::size_t at = 1;
  std::optional<uint64_t> size;
  std::optional<uint64_t> seconds;
  std::optional<uint64_t> nanoseconds;
  if (text[0] != ' ' || !(size = readNumber(text, at)) || at >= text.size() || text[at++] != ':' ||
      !(seconds = readNumber(text, at)) || at >= text.size() || text[at++] != '.' ||
      !(nanoseconds = readNumber(text, at)) || at != text.size()) {
    return std::nullopt;
  }
  stamp.kind = FileStamp::Kind::Present;
  stamp.size = *size;
  stamp.seconds = static_cast<int64_t>(*seconds);
  stamp.nanoseconds = static_cast<int64_t>(*nanoseconds);
  return stamp;
}

// Whether a living program holds the lock of the copy `file`; nothing is
// made or taken for good to find out.
bool isHeldByALivingProgram(const std::string& file) {
  int fd = ::open((file + kLockExtension).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The folder `folder` opened to find names in; -1 (errno set) when it
// cannot be.
int openFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string baseName(const std::string& file) {
  std::size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The regular file `name` of the folder `folder`, never through a link;
// false when it is missing (errno ENOENT) or cannot be read (logged).
bool readInFolder(const std::string& folder, const std::string& name, std::string& bytes) {
  int dir = openFolder(folder);
  int fd = dir < 0 ? -1 : ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int error = errno;
  if (dir >= 0) {
    ::close(dir);
  }
  if (fd < 0) {
    if (error != ENOENT) {
      OLOG_ERROR("Cannot read %s in %s: %s", name.c_str(), folder.c_str(), OPosixUtils::errorText(error).c_str());
    }
    errno = error;
    return false;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  bytes.clear();
  char buffer[65536];
  ssize_t got = 0;
  while (regular && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  error = !regular ? EINVAL : got < 0 ? errno : 0;
  ::close(fd);
  if (error != 0) {
    OLOG_ERROR("Cannot read %s in %s: %s", name.c_str(), folder.c_str(), OPosixUtils::errorText(error).c_str());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

FileStamp FileStamp::of(const std::string& path) {
  FileStamp stamp;
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    stamp.kind = path.empty() || errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unknown;
    return stamp;
  }
  stamp.kind = Kind::Present;
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.seconds = info.st_mtim.tv_sec;
  stamp.nanoseconds = info.st_mtim.tv_nsec;
  return stamp;
}

bool FileStamp::changedSince(const FileStamp& now) const {
  return kind != Kind::Unknown && now.kind != Kind::Unknown && !(*this == now);
}

RecoveryCopies::RecoveryCopies() : RecoveryCopies(getAppDataPath("recovery")) {}

RecoveryCopies::RecoveryCopies(std::string folder) : m_folder(std::move(folder)) {}

RecoveryCopies::~RecoveryCopies() { leave(); }

void RecoveryCopies::leave() {
  closeJournal();
  m_journalHeader.clear();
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
  return std::to_string(copy.path.size()) + formatStamp(copy.stamp) + "\n" + copy.path + copy.text;
}

std::optional<RecoveryCopies::Copy> RecoveryCopies::parse(const std::string& bytes) {
  // The longest header: the length, then the stamp's three numbers.
  std::size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string::npos || lineEnd > 80) {
    return std::nullopt;
  }
  std::size_t at = 0;
  std::optional<uint64_t> length = readNumber(bytes, at);
  if (!length) {
    return std::nullopt;
  }
  std::optional<FileStamp> stamp = parseStamp(bytes.substr(at, lineEnd - at));
  if (!stamp || *length > bytes.size() - lineEnd - 1) {
    return std::nullopt;
  }
  Copy copy;
  copy.stamp = *stamp;
  copy.path = bytes.substr(lineEnd + 1, *length);
  copy.text = bytes.substr(lineEnd + 1 + *length);
  // A copy is of unsaved changes: an empty document is none.
  if (copy.text.empty()) {
    return std::nullopt;
  }
  return copy;
}

bool RecoveryCopies::prepareFolder() {
  createPrivateFolders(m_folder);
  struct stat info {};
  int error = ::stat(m_folder.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  if (error != 0) {
    m_failure = OPosixUtils::errorText(error);
    m_failureCode = OPosixUtils::errorName(error);
    OLOG_ERROR("Cannot make the folder %s for kept copies: %s", m_folder.c_str(), m_failure.c_str());
    return false;
  }
  makeFolderPrivate(info);
  return true;
}

void RecoveryCopies::makeFolderPrivate(const struct stat& info) {
  // A folder made by an earlier version, or by hand, may show the copies
  // to others.
  if ((info.st_mode & 077) != 0 && ::chmod(m_folder.c_str(), info.st_mode & 0700) != 0) {
    OLOG_ERROR("Cannot make the folder %s private: %s", m_folder.c_str(), OPosixUtils::errorText(errno).c_str());
  }
}

bool RecoveryCopies::write(const Copy& copy) {
  OSafeFileWriter writer(m_heldFile);
  writer.setPermissions(0600);
  std::string bytes = format(copy);
  // A writer that could not open has said so; the write and the commit
  // then fail too.
  if (!writer.write(bytes.data(), bytes.size()) || !writer.commit()) {
    int error = writer.error() != 0 ? writer.error() : EIO;
    m_failure = OPosixUtils::errorText(error);
    m_failureCode = OPosixUtils::errorName(error);
    // The copy on disk and its journal still go together; nothing more may
    // be added to that journal, which would skip the changes of this copy.
    closeJournal();
    m_journalHeader.clear();
    return false;
  }
  m_failure.clear();
  m_failureCode.clear();
  // Its keystrokes are in the new copy: the journal starts anew. Until it
  // is gone it names the copy before, and is never applied to this one.
  removeJournal();
  m_journalHeader = RecoveryJournal::headerFor(bytes);
  return true;
}

std::string RecoveryCopies::journalName(const std::string& file) const {
  return baseName(file) + kJournalExtension;
}

void RecoveryCopies::closeJournal() {
  if (m_journalFd >= 0) {
    ::close(m_journalFd);
    m_journalFd = -1;
  }
}

void RecoveryCopies::removeJournal() {
  closeJournal();
  if (m_heldFile.empty()) {
    return;
  }
  int dir = openFolder(m_folder);
  if (dir < 0) {
    return;
  }
  if (::unlinkat(dir, journalName(m_heldFile).c_str(), 0) != 0 && errno != ENOENT) {
    OLOG_ERROR("Cannot remove the journal of the kept copy %s: %s", m_heldFile.c_str(),
               OPosixUtils::errorText(errno).c_str());
  }
  ::close(dir);
}

bool RecoveryCopies::note(const PropertyEdit& edit) {
  if (m_heldFile.empty()) {
    m_failure = "no copy is kept";
    m_failureCode.clear();
    return false;
  }
  if (m_journalHeader.empty()) {
    // The reason the copy or the journal could not be written stands.
    if (m_failure.empty()) {
      m_failure = OPosixUtils::errorText(EIO);
      m_failureCode = OPosixUtils::errorName(EIO);
    }
    return false;
  }
  std::string bytes = RecoveryJournal::record(edit);
  if (m_journalFd < 0) {
    int dir = openFolder(m_folder);
    // A FIFO in its place would hold the open for ever without O_NONBLOCK.
    m_journalFd = dir < 0 ? -1
                          : ::openat(dir, journalName(m_heldFile).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                     0600);
    int error = errno;
    if (dir >= 0) {
      ::close(dir);
    }
    struct stat info {};
    if (m_journalFd >= 0 && (::fstat(m_journalFd, &info) != 0 || !S_ISREG(info.st_mode))) {
      error = EINVAL;
      closeJournal();
    }
    if (m_journalFd < 0) {
      m_failure = OPosixUtils::errorText(error);
      m_failureCode = OPosixUtils::errorName(error);
      OLOG_ERROR("Cannot write the journal of the kept copy %s: %s", m_heldFile.c_str(), m_failure.c_str());
      m_journalHeader.clear();
      markBehind(true);
      return false;
    }
    bytes = m_journalHeader + bytes;
  }
  // One write: a kill leaves the record whole or cut off, never mixed.
  ssize_t written = ::write(m_journalFd, bytes.data(), bytes.size());
  if (written != static_cast<ssize_t>(bytes.size())) {
    int error = written < 0 ? errno : ENOSPC;
    m_failure = OPosixUtils::errorText(error);
    m_failureCode = OPosixUtils::errorName(error);
    OLOG_ERROR("Cannot write the journal of the kept copy %s: %s", m_heldFile.c_str(), m_failure.c_str());
    closeJournal();
    m_journalHeader.clear();
    markBehind(true);
    return false;
  }
  m_failure.clear();
  m_failureCode.clear();
  return true;
}

void RecoveryCopies::foldJournal(const std::string& file, const std::string& bytes, Copy& copy) {
  m_journalHeader = RecoveryJournal::headerFor(bytes);
  std::string journal;
  if (!readInFolder(m_folder, journalName(file), journal)) {
    return;
  }
  std::optional<std::vector<PropertyEdit>> edits =
      RecoveryJournal::read(journal, bytes, file + kJournalExtension);
  if (!edits || edits->empty()) {
    return;
  }
  copy.text = RecoveryJournal::apply(copy.text, *edits);
  // One file again, which a copy set aside or offered once more holds whole.
  if (!write({copy.path, copy.text, copy.stamp, false})) {
    OLOG_ERROR("Cannot write the kept copy %s with its journal's changes: %s; both stay as they are", file.c_str(),
               m_failure.c_str());
  }
}

void RecoveryCopies::markBehind(bool behind) {
  if (m_heldFile.empty()) {
    return;
  }
  std::string marker = m_heldFile + kBehindExtension;
  if (!behind) {
    ::unlink(marker.c_str());
    return;
  }
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    OLOG_ERROR("Cannot mark the kept copy %s as older than the last changes: %s", m_heldFile.c_str(),
               OPosixUtils::errorText(errno).c_str());
    return;
  }
  ::close(fd);
}

bool RecoveryCopies::keep(const std::string& path, const std::string& text, const FileStamp& stamp) {
  if (m_heldFile.empty() || m_heldPath != path) {
    drop();
    if (!prepareFolder()) {
      return false;
    }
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
          int error = errno;
          m_failure = OPosixUtils::errorText(error);
          m_failureCode = OPosixUtils::errorName(error);
          return false;
        }
      } else if (OFile::exists(file.c_str())) {
        unlock();
        m_heldFile.clear();
      }
    }
    if (m_heldFile.empty()) {
      OLOG_ERROR("Cannot keep a copy of %s: every name for it in %s is taken", path.c_str(), m_folder.c_str());
      m_failure = "every name for it is taken";
      m_failureCode = kNamesTakenCode;
      return false;
    }
    m_heldPath = path;
  }
  if (!write({path, text, stamp, false})) {
    // What is on disk now is older than what the program was given.
    if (OFile::exists(m_heldFile.c_str())) {
      markBehind(true);
    }
    return false;
  }
  markBehind(false);
  return true;
}

void RecoveryCopies::drop() {
  if (m_heldFile.empty()) {
    return;
  }
  if (OFile::remove(m_heldFile.c_str()) && errno != ENOENT) {
    OLOG_ERROR("Cannot remove the kept copy %s: %s", m_heldFile.c_str(), std::strerror(errno));
  }
  markBehind(false);
  removeJournal();
  m_journalHeader.clear();
  unlock();
  m_heldFile.clear();
  m_heldPath.clear();
}

namespace {

// Renames `file` to the first free "<file>.damaged", "<file>.damaged-1", ...
// without replacing one set aside before, which would lose it. Returns the
// new name, or `file` when it stays where it is.
std::string setAsideFile(const std::string& file) {
  for (unsigned attempt = 0; attempt <= kDamagedNames; ++attempt) {
    std::string aside = file + kDamagedExtension;
    if (attempt > 0) {
      aside += "-" + std::to_string(attempt);
    }
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST) {
      OLOG_ERROR("Cannot set the kept copy %s aside: %s; it stays where it is", file.c_str(), std::strerror(errno));
      return file;
    }
  }
  OLOG_ERROR("Cannot set the kept copy %s aside: every name for it is taken; it stays where it is", file.c_str());
  return file;
}

}  // namespace

std::string RecoveryCopies::setAside() {
  if (m_heldFile.empty()) {
    return "";
  }
  std::string file = m_heldFile;
  std::string aside = setAsideFile(file);
  closeJournal();
  m_journalHeader.clear();
  // A journal left (its changes could not be written into the copy) goes
  // with it.
  if (aside != file) {
    ::rename((file + kJournalExtension).c_str(), (aside + kJournalExtension).c_str());
  }
  markBehind(false);
  unlock();
  m_heldFile.clear();
  m_heldPath.clear();
  return aside;
}

std::optional<RecoveryCopies::Copy> RecoveryCopies::adoptLeftBehind(const std::string& preferred, Survey* survey) {
  Survey ignored;
  Survey& told = survey ? *survey : ignored;
  told = {};
  // What was held stays on disk, for a later run.
  leave();
  DIR* folder = ::opendir(m_folder.c_str());
  if (!folder) {
    if (errno != ENOENT) {
      OLOG_ERROR("Cannot look for kept copies in %s: %s", m_folder.c_str(), std::strerror(errno));
    }
    return std::nullopt;
  }
  if (struct stat info {}; ::fstat(::dirfd(folder), &info) == 0) {
    makeFolderPrivate(info);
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
        told.unreadable.push_back(file);
      }
      continue;
    }
    std::optional<Copy> copy = parse(bytes);
    if (!copy) {
      OLOG_ERROR("The kept copy %s cannot be read: it is not a copy of an unsaved document; it stays where it is",
                 file.c_str());
      told.unreadable.push_back(file);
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
  std::sort(told.unreadable.begin(), told.unreadable.end());
  for (auto candidate = found.begin(); candidate != found.end(); ++candidate) {
    if (!lock(candidate->file)) {
      continue;
    }
    m_heldFile = candidate->file;
    // Read again under the lock: its program may have replaced or dropped
    // it before it ended.
    std::string bytes;
    std::optional<Copy> copy;
    if (OFile::readAllText(candidate->file.c_str(), bytes)) {
      copy = parse(bytes);
    }
    if (copy) {
      m_heldPath = copy->path;
      foldJournal(candidate->file, bytes, *copy);
      copy->behind = OFile::exists((candidate->file + kBehindExtension).c_str());
      // Those of living programs are theirs, not to be offered.
      told.others = static_cast<unsigned>(std::count_if(
          candidate + 1, found.end(), [](const Found& other) { return !isHeldByALivingProgram(other.file); }));
      return copy;
    }
    unlock();
    m_heldFile.clear();
  }
  return std::nullopt;
}

}  // namespace OQNAppData
