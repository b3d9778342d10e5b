#include "qn_appdata/recovery_copies.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/log.h"
#include "common/str_utils.h"
#include "file/file.h"
#include "file/filesystem_base.h"
#include "file/posix_fd.h"
#include "common/posix_utils.h"
#include "qn_appdata/appdata_folder.h"

namespace OQNAppData {

namespace {

constexpr const char* kExtension = ".qnrecovery";
constexpr const char* kLockExtension = ".lock";
constexpr const char* kBehindExtension = ".behind";
constexpr const char* kDamagedExtension = ".damaged";
constexpr const char* kChosenExtension = ".set-aside";
constexpr const char* kTempExtension = ".tmp";
// Why no copy is kept when the folder is not the person's alone.
constexpr const char* kNotYours = "the folder is not yours alone";
constexpr const char* kJournalExtension = ".journal";
// The files beside a copy that belong to it: they go where it goes, and
// with it when it is dropped.
constexpr const char* kCompanions[] = {kBehindExtension, kJournalExtension};
// Copies of one document set aside at most, besides the first.
constexpr unsigned kDamagedNames = 100;
// Programs that hold copies of one document at the same time.
constexpr unsigned kSlots = 64;
// Hexadecimal digits of the token that names one writing of a copy.
constexpr std::size_t kTokenLength = 32;
// Hexadecimal digits of the hash of a document file's bytes.
constexpr std::size_t kBytesHashLength = 16;
// The largest document file whose bytes are read for its stamp, far beyond
// any macro document: a larger one is told by its size and time alone.
constexpr uint64_t kLargestHashedFile = uint64_t{256} << 20;
// The longest header: the path's length, the stamp's three numbers, then
// the token and the size of the rest.
constexpr std::size_t kLongestHeader = 160;

// Lower-case hexadecimal digits, one at least, as the program writes them.
bool isLowerHex(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The token of a writing: kTokenLength of them.
bool isToken(std::string_view text) { return text.size() == kTokenLength && isLowerHex(text); }

// " SIZE:SECONDS.NANOSECONDS", then "=HASH" when the bytes were read, or
// " -", the whole of `text`; the seconds of a file dated before 1970 are
// negative.
std::optional<FileStamp> parseStamp(std::string_view text) {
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
  std::optional<int64_t> seconds;
  std::optional<uint64_t> nanoseconds;
  if (text[0] != ' ' || !(size = OStrUtils::readDecimal(text, at, INT64_MAX)) || at >= text.size() ||
      text[at++] != ':' || !(seconds = OStrUtils::readSignedDecimal(text, at)) || at >= text.size() ||
      text[at++] != '.' || !(nanoseconds = OStrUtils::readDecimal(text, at, 999'999'999))) {
    return std::nullopt;
  }
  if (at != text.size()) {
    std::string_view hash = text.substr(at);
    if (hash.size() != 1 + kBytesHashLength || hash[0] != '=' || !isLowerHex(hash.substr(1))) {
      return std::nullopt;
    }
    stamp.bytesHash = std::strtoull(std::string(hash.substr(1)).c_str(), nullptr, 16);
  }
  stamp.kind = FileStamp::Kind::Present;
  stamp.size = *size;
  stamp.seconds = *seconds;
  stamp.nanoseconds = static_cast<int64_t>(*nanoseconds);
  return stamp;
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
  std::string text = " " + std::to_string(stamp.size) + ":" + std::to_string(stamp.seconds) + "." +
                     std::to_string(stamp.nanoseconds);
  if (stamp.bytesHash) {
    char hash[kBytesHashLength + 1];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, *stamp.bytesHash);
    text += std::string("=") + hash;
  }
  return text;
}

// A name for one writing of a copy that no other writing, of this run or
// any other, shares: a number drawn once a run, then a count.
std::string newToken() {
  static const uint64_t drawn = [] {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
      return value;
    }
    // Early in a boot: what sets this run apart from others is enough.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::string seed = std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + "." +
                       std::to_string(::getpid());
    return OHash::fnv1a64(seed);
  }();
  static uint64_t count = 0;
  char token[kTokenLength + 1];
  std::snprintf(token, sizeof token, "%016" PRIx64 "%016" PRIx64, drawn, ++count);
  return token;
}

// " #TOKEN/SIZE", the whole of `text`: the writing's token and the size of
// what follows the header line, which tells a copy cut short.
bool parseWriting(std::string_view text, std::size_t bodySize, std::string& token) {
  if (text.size() < 3 + kTokenLength || text.substr(0, 2) != " #" || text[2 + kTokenLength] != '/') {
    return false;
  }
  std::string_view hex = text.substr(2, kTokenLength);
  if (!isToken(hex)) {
    return false;
  }
  std::size_t at = 3 + kTokenLength;
  std::optional<uint64_t> size = OStrUtils::readDecimal(text, at);
  if (!size || at != text.size() || *size != bodySize) {
    return false;
  }
  token = hex;
  return true;
}

// Whether a living program holds the lock of the file `name` in the folder
// `dir`; nothing is made or taken for good to find out.
bool isLocked(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Whether a living program holds the copy `name` of the folder `dir`: its
// lock is on the copy itself, or, in a program of an earlier version, on
// "<name>.lock" beside it.
bool isHeldByALivingProgram(int dir, const std::string& name) {
  return isLocked(dir, name) || isLocked(dir, name + kLockExtension);
}

bool isSameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the folder `dir` is the file open as `fd`.
bool namesFile(int dir, const std::string& name, int fd) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         isSameFile(open, named);
}

// A new file for one writing of the copy `name` in the folder `dir`, under
// a temporary name that no other writing shares, of this run or another
// ("<name>.<token>.tmp", `temp`), locked and still under that name. So no
// other writer ever removes or replaces it: a shared name could be taken
// for one left by a dead run in the moment between its making and its
// lock, removed, and made anew by the other, whose half-written file the
// first would then rename into place. A look for copies left behind may
// lock it in that moment and take it for one cut short: it is left to
// that look and another name is taken. -1 with `error` set when no file
// can be made.
int openLockedTemp(int dir, const std::string& name, std::string& temp, int& error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = name + "." + newToken() + kTempExtension;
    int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = errno;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(dir, temp, fd)) {
      return fd;
    }
    ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
  }
  error = EWOULDBLOCK;
  return -1;
}

// The copy whose writing the temporary file `temp` is: "<name>.tmp" of an
// earlier version, or "<name>.<token>.tmp"; none for any other name.
std::optional<std::string> copyOfTemporary(const std::string& temp) {
  if (!temp.ends_with(kTempExtension)) {
    return std::nullopt;
  }
  std::size_t extension = temp.find(kExtension);
  if (extension == std::string::npos) {
    return std::nullopt;
  }
  std::string name = temp.substr(0, extension + std::strlen(kExtension));
  std::string_view token(temp.data() + name.size(), temp.size() - name.size() - std::strlen(kTempExtension));
  if (!token.empty() && (token[0] != '.' || !isToken(token.substr(1)))) {
    return std::nullopt;
  }
  return name;
}

bool existsAt(int dir, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Reads what `fd` holds to its end; false with errno set when it cannot.
bool readAll(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// The regular file `name` of the folder `dir`, never through a link; false
// when it is missing (errno ENOENT) or cannot be read (logged, with `file`
// its full name).
bool readInFolder(int dir, const std::string& name, const std::string& file, std::string& bytes) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error != ENOENT) {
      OLOG_ERROR("Cannot read %s: %s", file.c_str(), OPosixUtils::errorText(error).c_str());
    }
    errno = error;
    return false;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  int error = !regular ? EINVAL : readAll(fd, bytes) ? 0 : errno;
  ::close(fd);
  if (error != 0) {
    OLOG_ERROR("Cannot read %s: %s", file.c_str(), OPosixUtils::errorText(error).c_str());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

// The stamp of a file by what stat said of it, or of one that stat could
// not find (`found` false, errno telling why).
static FileStamp stampOf(bool found, const struct stat& info) {
  FileStamp stamp;
  if (!found) {
    stamp.kind = errno == ENOENT || errno == ENOTDIR ? FileStamp::Kind::Missing : FileStamp::Kind::Unknown;
    return stamp;
  }
  stamp.kind = FileStamp::Kind::Present;
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.seconds = info.st_mtim.tv_sec;
  stamp.nanoseconds = info.st_mtim.tv_nsec;
  return stamp;
}

FileStamp FileStamp::ofRead(const std::string& path, std::string_view bytes) {
  struct stat info {};
  if (path.empty()) {
    return FileStamp{Kind::Missing};
  }
  FileStamp stamp = stampOf(::stat(path.c_str(), &info) == 0, info);
  if (stamp.kind == Kind::Present && S_ISREG(info.st_mode) && bytes.size() == stamp.size) {
    stamp.bytesHash = OHash::fnv1a64(bytes, OHash::kFnv1a64Start);
  }
  return stamp;
}

FileStamp FileStamp::of(const std::string& path, const FileStamp* known) {
  struct stat info {};
  if (path.empty()) {
    return FileStamp{Kind::Missing};
  }
  // Not a FIFO's writer to wait for; a file that cannot be read is still
  // told by its size and time.
  OPosixFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  FileStamp stamp = stampOf((fd.isValid() ? ::fstat(fd.get(), &info) : ::stat(path.c_str(), &info)) == 0, info);
  if (stamp.kind != Kind::Present || !fd.isValid() || !S_ISREG(info.st_mode) || stamp.size > kLargestHashedFile) {
    return stamp;
  }
  if (known && known->kind == Kind::Present && known->bytesHash && known->size == stamp.size &&
      known->seconds == stamp.seconds && known->nanoseconds == stamp.nanoseconds) {
    stamp.bytesHash = known->bytesHash;
    return stamp;
  }
  uint64_t hash = OHash::kFnv1a64Start;
  uint64_t read = 0;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return stamp;
    }
    if (got == 0) {
      break;
    }
    hash = OHash::fnv1a64(std::string_view(buffer, static_cast<std::size_t>(got)), hash);
    read += static_cast<uint64_t>(got);
  }
  // Written meanwhile: the bytes are of neither time.
  if (read == stamp.size) {
    stamp.bytesHash = hash;
  }
  return stamp;
}

bool FileStamp::changedSince(const FileStamp& now) const {
  if (kind == Kind::Unknown || now.kind == Kind::Unknown) {
    return false;
  }
  if (kind != now.kind) {
    return true;
  }
  if (kind == Kind::Missing) {
    return false;
  }
  if (bytesHash && now.bytesHash) {
    return size != now.size || *bytesHash != *now.bytesHash;
  }
  return size != now.size || seconds != now.seconds || nanoseconds != now.nanoseconds;
}

RecoveryCopies::RecoveryCopies()
    : RecoveryCopies(getRecoveryFolder(), getAppDataPath("recovery")) {}

RecoveryCopies::RecoveryCopies(std::string folder, std::string fallback)
    : m_asked(std::move(folder)), m_folder(m_asked), m_fallback(std::move(fallback)) {}

RecoveryCopies::~RecoveryCopies() { leave(); }

void RecoveryCopies::leave() { release(); }

std::string RecoveryCopies::pathOf(const std::string& name) const {
  return OFilesystemBase::joinPath(m_folder.c_str(), name.c_str());
}

std::string RecoveryCopies::fileOf(const std::string& path, unsigned slot) const {
  char name[48];
  if (slot == 0) {
    std::snprintf(name, sizeof name, "%016" PRIx64, OHash::fnv1a64(path));
  } else {
    std::snprintf(name, sizeof name, "%016" PRIx64 "-%u", OHash::fnv1a64(path), slot);
  }
  return pathOf(std::string(name) + kExtension);
}

int RecoveryCopies::lockCopy(const std::string& name) const {
  // Each try loses only to a write of the copy by its program.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::openat(m_folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    // A program of an earlier version holds it beside.
    if (isLocked(m_folderFd.get(), name + kLockExtension)) {
      ::close(fd);
      errno = EWOULDBLOCK;
      return -1;
    }
    // Replaced by its program between the open and the lock, which that
    // program let go of with the old file: the file named now is the copy.
    if (namesFile(m_folderFd.get(), name, fd)) {
      return fd;
    }
    ::close(fd);
  }
  errno = EWOULDBLOCK;
  return -1;
}

void RecoveryCopies::unlock() {
  if (m_lockFd >= 0) {
    ::close(m_lockFd);
    m_lockFd = -1;
  }
}

void RecoveryCopies::release() {
  m_removed = false;
  m_displaced.clear();
  m_displacedCode.clear();
  closeJournal();
  m_journalHeader.clear();
  unlock();
  m_heldName.clear();
  m_heldFile.clear();
  m_heldPath.clear();
}

bool RecoveryCopies::isFolderStillNamed() const {
  struct stat open {};
  struct stat named {};
  return m_folderFd.isValid() && ::fstat(m_folderFd.get(), &open) == 0 &&
         ::lstat(m_folder.c_str(), &named) == 0 && isSameFile(open, named);
}

bool RecoveryCopies::isOnDisk() const {
  return !m_heldName.empty() && !m_removed && m_lockFd >= 0 && isFolderStillNamed() &&
         namesFile(m_folderFd.get(), m_heldName, m_lockFd) &&
         (m_journalFd < 0 || namesFile(m_folderFd.get(), m_heldName + kJournalExtension, m_journalFd));
}

std::string RecoveryCopies::format(const Copy& copy) {
  std::string header = std::to_string(copy.path.size()) + formatStamp(copy.stamp);
  if (!copy.token.empty()) {
    header += " #" + copy.token + "/" + std::to_string(copy.path.size() + copy.text.size());
  }
  return header + "\n" + copy.path + copy.text;
}

std::optional<RecoveryCopies::Copy> RecoveryCopies::parse(const std::string& bytes) {
  std::size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string::npos || lineEnd > kLongestHeader) {
    return std::nullopt;
  }
  std::size_t at = 0;
  std::optional<uint64_t> length = OStrUtils::readDecimal(bytes, at);
  if (!length) {
    return std::nullopt;
  }
  Copy copy;
  // Copies of earlier versions name no writing.
  std::string_view rest(bytes.data() + at, lineEnd - at);
  if (std::size_t writing = rest.find(" #"); writing != std::string_view::npos) {
    if (!parseWriting(rest.substr(writing), bytes.size() - lineEnd - 1, copy.token)) {
      return std::nullopt;
    }
    rest = rest.substr(0, writing);
  }
  std::optional<FileStamp> stamp = parseStamp(rest);
  if (!stamp || *length > bytes.size() - lineEnd - 1) {
    return std::nullopt;
  }
  copy.stamp = *stamp;
  copy.path = bytes.substr(lineEnd + 1, *length);
  copy.text = bytes.substr(lineEnd + 1 + *length);
  // A copy is of unsaved changes: an empty document is none.
  if (copy.text.empty()) {
    return std::nullopt;
  }
  return copy;
}

int RecoveryCopies::openPrivateFolder(const std::string& folder, bool make, bool& refused) {
  refused = false;
  if (make) {
    createPrivateFolders(folder);
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // A link in the folder's place leads who knows where.
    struct stat link {};
    refused = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    m_failure = refused ? kNotYours : OPosixUtils::errorText(error);
    m_failureCode = refused ? kNotYoursCode : OPosixUtils::errorName(error);
    if (!refused && (make || error != ENOENT)) {
      OLOG_ERROR("Cannot make the folder %s for kept copies: %s", folder.c_str(), m_failure.c_str());
    }
    if (refused) {
      OLOG_ERROR("The folder %s for kept copies is a link: it is not used", folder.c_str());
    }
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    OLOG_ERROR("The folder %s for kept copies is not yours: it is not used", folder.c_str());
    refused = true;
  } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0) {
    // A folder made by an earlier version, or by hand, may show the copies
    // to others.
    OLOG_ERROR("Cannot make the folder %s private: %s; it is not used", folder.c_str(),
               OPosixUtils::errorText(errno).c_str());
    refused = true;
  }
  if (refused) {
    ::close(fd);
    m_failure = kNotYours;
    m_failureCode = kNotYoursCode;
    return -1;
  }
  return fd;
}

bool RecoveryCopies::openFolder(bool make) {
  m_folderFd.reset();
  // Refused once, the folder stays refused for the run: said once.
  if (m_refused.empty()) {
    bool refused = false;
    m_folderFd.reset(openPrivateFolder(m_asked, make, refused));
    if (m_folderFd.isValid() || !refused) {
      m_folder = m_asked;
      return m_folderFd.isValid();
    }
    m_refused = m_asked;
  }
  if (m_fallback.empty()) {
    m_failure = kNotYours;
    m_failureCode = kNotYoursCode;
    return false;
  }
  // Made at once, so that the person learns where copies go before there
  // is one.
  bool fallbackRefused = false;
  int fd = openPrivateFolder(m_fallback, true, fallbackRefused);
  if (fd < 0) {
    // Told as the folder asked for: the one the person knows of.
    m_failure = kNotYours;
    m_failureCode = kNotYoursCode;
    return false;
  }
  m_folderFd.reset(fd);
  m_folder = m_fallback;
  return true;
}

int RecoveryCopies::write(Copy copy, Rename how) {
  std::string temp;
  // A writing of its own even when the text is the same as before, which
  // the journal of an earlier writing must never follow.
  copy.token = newToken();
  std::string bytes = format(copy);
  int error = 0;
  // Locked from the start: once renamed it is the copy, whose name is never
  // without its lock.
  OPosixFd fd(openLockedTemp(m_folderFd.get(), m_heldName, temp, error));
  if (fd.isValid()) {
    // The umask may take bits of 0600 away, never add others.
    if (::fchmod(fd.get(), 0600) != 0 || !OPosixUtils::writeAll(fd.get(), bytes.data(), bytes.size()) ||
        ::fsync(fd.get()) != 0) {
      error = errno;
    }
    // The rename replaces whatever stands in the copy's place, a link
    // included, without following it; a name being taken replaces nothing,
    // as another program may have taken it meanwhile.
    if (error == 0) {
      int renamed = how == Rename::Claim ? ::renameat2(m_folderFd.get(), temp.c_str(), m_folderFd.get(),
                                                       m_heldName.c_str(), RENAME_NOREPLACE)
                                         : ::renameat(m_folderFd.get(), temp.c_str(), m_folderFd.get(),
                                                      m_heldName.c_str());
      if (renamed != 0) {
        error = errno;
      }
    }
    if (error != 0) {
      ::unlinkat(m_folderFd.get(), temp.c_str(), 0);
    }
  }
  if (error != 0) {
    // The copy on disk and its journal still go together; nothing more may
    // be added to that journal, which would skip the changes of this copy.
    closeJournal();
    m_journalHeader.clear();
    // Another program took the name first: it takes another, unsaid.
    if (how == Rename::Claim && (error == EEXIST || error == EWOULDBLOCK)) {
      return error;
    }
    m_failure = OPosixUtils::errorText(error);
    m_failureCode = OPosixUtils::errorName(error);
    OLOG_ERROR("Cannot save %s: %s", m_heldFile.c_str(), m_failure.c_str());
    return error;
  }
  // The rename survives a power cut.
  ::fsync(m_folderFd.get());
  unlock();
  m_lockFd = fd.release();
  m_removed = false;
  m_failure.clear();
  m_failureCode.clear();
  // Its keystrokes are in the new copy: the journal starts anew. Until it
  // is gone it names the copy before, and is never applied to this one.
  removeJournal();
  m_journalHeader = RecoveryJournal::headerFor(bytes, copy.token);
  return 0;
}

void RecoveryCopies::closeJournal() {
  if (m_journalFd >= 0) {
    ::close(m_journalFd);
    m_journalFd = -1;
  }
}

void RecoveryCopies::removeJournal() {
  closeJournal();
  if (m_heldName.empty()) {
    return;
  }
  if (::unlinkat(m_folderFd.get(), (m_heldName + kJournalExtension).c_str(), 0) != 0 && errno != ENOENT) {
    OLOG_ERROR("Cannot remove the journal of the kept copy %s: %s", m_heldFile.c_str(),
               OPosixUtils::errorText(errno).c_str());
  }
}

bool RecoveryCopies::note(const PropertyEdit& edit) {
  if (m_heldName.empty()) {
    // The reason the copy could not be written stands.
    if (m_failure.empty()) {
      m_failure = "no copy is kept";
      m_failureCode.clear();
    }
    return false;
  }
  if (!isOnDisk()) {
    // Appended to a journal nobody can find, the keystroke would be lost.
    OLOG_ERROR("The kept copy %s or its journal was removed: it is written again whole", m_heldFile.c_str());
    m_failure = OPosixUtils::errorText(ENOENT);
    m_failureCode = OPosixUtils::errorName(ENOENT);
    closeJournal();
    m_journalHeader.clear();
    m_removed = true;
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
    // A FIFO in its place would hold the open for ever without O_NONBLOCK.
    m_journalFd = ::openat(m_folderFd.get(), (m_heldName + kJournalExtension).c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    int error = errno;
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

void RecoveryCopies::foldJournal(const std::string& name, const std::string& bytes, Copy& copy) {
  m_journalHeader = RecoveryJournal::headerFor(bytes, copy.token);
  std::string journal;
  const std::string file = pathOf(name);
  if (!readInFolder(m_folderFd.get(), name + kJournalExtension, file + kJournalExtension, journal)) {
    return;
  }
  std::optional<std::vector<PropertyEdit>> edits =
      RecoveryJournal::read(journal, bytes, copy.token, file + kJournalExtension);
  if (!edits || edits->empty()) {
    return;
  }
  copy.text = RecoveryJournal::apply(copy.text, *edits);
  // One file again, which a copy set aside or offered once more holds whole.
  if (write({copy.path, copy.text, copy.stamp, false}) != 0) {
    OLOG_ERROR("Cannot write the kept copy %s with its journal's changes: %s; both stay as they are", file.c_str(),
               m_failure.c_str());
  }
}

void RecoveryCopies::markBehind(bool behind) {
  if (m_heldName.empty()) {
    return;
  }
  std::string marker = m_heldName + kBehindExtension;
  if (!behind) {
    ::unlinkat(m_folderFd.get(), marker.c_str(), 0);
    return;
  }
  int fd = ::openat(m_folderFd.get(), marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    OLOG_ERROR("Cannot mark the kept copy %s as older than the last changes: %s", m_heldFile.c_str(),
               OPosixUtils::errorText(errno).c_str());
    return;
  }
  ::close(fd);
}

bool RecoveryCopies::keep(const std::string& path, const std::string& text, const FileStamp& stamp) {
  const Copy copy{path, text, stamp, false};
  if (keepWhereAsked(copy)) {
    return true;
  }
  // The folder removed in the moment of the writing (a clean-up): it is
  // made anew, once, before the copy goes elsewhere.
  if (m_failureCode == OPosixUtils::errorName(ENOENT) && keepWhereAsked(copy)) {
    return true;
  }
  return keepInFallback(copy);
}

bool RecoveryCopies::keepWhereAsked(const Copy& copy) {
  const std::string& path = copy.path;
  if (!m_heldName.empty() && m_heldPath == path) {
    if (isFolderStillNamed()) {
      std::optional<Rename> how = howToRewrite();
      if (how) {
        return rewrite(copy, *how);
      }
    }
    // Its folder removed or moved, or its name taken meanwhile: whoever did
    // it took the copy, which is written anew where a later start looks.
    OLOG_ERROR("The kept copy %s was removed: it is written anew", m_heldFile.c_str());
    release();
  } else {
    drop();
  }
  return openFolder(true) && claim(copy);
}

bool RecoveryCopies::keepInFallback(const Copy& copy) {
  // A refused folder has sent the copies to the fallback already.
  if (m_fallback.empty() || !m_refused.empty() || m_folder == m_fallback) {
    return false;
  }
  const std::string failure = m_failure;
  const std::string failureCode = m_failureCode;
  bool refused = false;
  OPosixFd fallback(openPrivateFolder(m_fallback, true, refused));
  if (!fallback.isValid()) {
    // Said as the usual folder's: the one the person knows of.
    m_failure = failure;
    m_failureCode = failureCode;
    return false;
  }
  // The copy before stays where it is, and held, until the new one is
  // written.
  OPosixFd usual(std::move(m_folderFd));
  std::string beforeName = std::exchange(m_heldName, "");
  std::string beforeFile = std::exchange(m_heldFile, "");
  std::string beforePath = std::exchange(m_heldPath, "");
  int beforeLock = std::exchange(m_lockFd, -1);
  closeJournal();
  m_journalHeader.clear();
  m_removed = false;
  m_folderFd = std::move(fallback);
  m_folder = m_fallback;
  if (!claim(copy)) {
    m_folderFd = std::move(usual);
    m_folder = m_asked;
    m_heldName = std::move(beforeName);
    m_heldFile = std::move(beforeFile);
    m_heldPath = std::move(beforePath);
    m_lockFd = beforeLock;
    m_failure = failure;
    m_failureCode = failureCode;
    return false;
  }
  // Older than the copy now kept: it goes with what belongs to it, where
  // the folder still lets it.
  if (!beforeName.empty()) {
    if (namesFile(usual.get(), beforeName, beforeLock) && ::unlinkat(usual.get(), beforeName.c_str(), 0) != 0) {
      OLOG_ERROR("Cannot remove the older kept copy %s: %s", beforeFile.c_str(), OPosixUtils::errorText(errno).c_str());
    }
    for (const char* companion : kCompanions) {
      ::unlinkat(usual.get(), (beforeName + companion).c_str(), 0);
    }
    ::close(beforeLock);
  }
  m_displaced = failure;
  m_displacedCode = failureCode;
  OLOG_NOTICE("The unsaved changes of %s are kept in %s: %s cannot take them (%s)", copy.path.c_str(),
              m_folder.c_str(), m_asked.c_str(), failure.c_str());
  return true;
}

std::optional<RecoveryCopies::Rename> RecoveryCopies::howToRewrite() const {
  if (namesFile(m_folderFd.get(), m_heldName, m_lockFd)) {
    return Rename::Replace;
  }
  // Removed: the name is free unless another program took it meanwhile.
  if (!existsAt(m_folderFd.get(), m_heldName)) {
    return Rename::Claim;
  }
  // Whatever was put in its place (a link, a file) is replaced, never
  // written through; a copy another program holds is its own.
  if (isHeldByALivingProgram(m_folderFd.get(), m_heldName)) {
    return std::nullopt;
  }
  return Rename::Replace;
}

bool RecoveryCopies::rewrite(const Copy& copy, Rename how) {
  int error = write(copy, how);
  if (error == 0) {
    markBehind(false);
    return true;
  }
  if (how == Rename::Claim && (error == EEXIST || error == EWOULDBLOCK)) {
    release();
    return openFolder(true) && claim(copy);
  }
  // What is on disk now is older than what the program was given.
  if (existsAt(m_folderFd.get(), m_heldName)) {
    markBehind(true);
  }
  return false;
}

bool RecoveryCopies::claim(const Copy& copy) {
  // A name where nothing stands, not even a link: a copy left behind stays
  // for a later start, anything else for it to set aside.
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    std::string file = fileOf(copy.path, slot);
    std::string name = file.substr(file.rfind('/') + 1);
    if (existsAt(m_folderFd.get(), name)) {
      continue;
    }
    m_heldName = name;
    m_heldFile = file;
    m_heldPath = copy.path;
    int error = write(copy, Rename::Claim);
    if (error == 0) {
      // A mark that a copy removed by hand left is not this one's.
      markBehind(false);
      return true;
    }
    m_heldName.clear();
    m_heldFile.clear();
    m_heldPath.clear();
    // Another program took that name first; anything else, said once,
    // holds for every name.
    if (error != EEXIST && error != EWOULDBLOCK) {
      return false;
    }
  }
  OLOG_ERROR("Cannot keep a copy of %s: every name for it in %s is taken", copy.path.c_str(), m_folder.c_str());
  m_failure = "every name for it is taken";
  m_failureCode = kNamesTakenCode;
  return false;
}

void RecoveryCopies::drop() {
  if (m_heldName.empty()) {
    return;
  }
  // Removed by someone else meanwhile, its name may be another program's
  // copy now: only this run's own goes.
  if (!namesFile(m_folderFd.get(), m_heldName, m_lockFd)) {
    release();
    return;
  }
  if (::unlinkat(m_folderFd.get(), m_heldName.c_str(), 0) != 0 && errno != ENOENT) {
    OLOG_ERROR("Cannot remove the kept copy %s: %s", m_heldFile.c_str(), std::strerror(errno));
  }
  for (const char* companion : kCompanions) {
    ::unlinkat(m_folderFd.get(), (m_heldName + companion).c_str(), 0);
  }
  removeTemporariesLeftBehind(m_heldName);
  release();
}

void RecoveryCopies::removeTemporariesLeftBehind(const std::string& name) {
  std::vector<std::string> names;
  if (!readFolderNames(m_folderFd.get(), names)) {
    return;
  }
  for (const std::string& temp : names) {
    if (copyOfTemporary(temp) != name) {
      continue;
    }
    OPosixFd fd(::openat(m_folderFd.get(), temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A link or the like is no writer's; a file is a dead writer's once its
    // lock can be had (a writer that made it a moment ago finds it gone
    // under its lock, and takes another name).
    bool leftBehind = fd.isValid() ? ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && namesFile(m_folderFd.get(), temp, fd.get())
                                   : errno == ELOOP;
    if (leftBehind) {
      ::unlinkat(m_folderFd.get(), temp.c_str(), 0);
    }
  }
}

// Renames the copy to the first free "<name>.damaged", "<name>.damaged-1",
// ... without replacing one set aside before, which would lose it.
std::string RecoveryCopies::setAsideName(const std::string& name, Aside why) const {
  const char* extension = why == Aside::Chosen ? kChosenExtension : kDamagedExtension;
  for (unsigned attempt = 0; attempt <= kDamagedNames; ++attempt) {
    std::string aside = name + extension;
    if (attempt > 0) {
      aside += "-" + std::to_string(attempt);
    }
    if (::renameat2(m_folderFd.get(), name.c_str(), m_folderFd.get(), aside.c_str(), RENAME_NOREPLACE) == 0) {
      // What belongs to the copy goes along; what a copy removed by hand
      // left under the new name is not this one's.
      for (const char* companion : kCompanions) {
        std::string from = name + companion;
        std::string to = aside + companion;
        if (existsAt(m_folderFd.get(), from)) {
          if (::renameat(m_folderFd.get(), from.c_str(), m_folderFd.get(), to.c_str()) != 0) {
            OLOG_ERROR("Cannot move %s along with its copy: %s", pathOf(from).c_str(), std::strerror(errno));
          }
        } else {
          ::unlinkat(m_folderFd.get(), to.c_str(), 0);
        }
      }
      return aside;
    }
    if (errno != EEXIST) {
      OLOG_ERROR("Cannot set the kept copy %s aside: %s; it stays where it is", pathOf(name).c_str(),
                 std::strerror(errno));
      return "";
    }
  }
  OLOG_ERROR("Cannot set the kept copy %s aside: every name for it is taken; it stays where it is",
             pathOf(name).c_str());
  return "";
}

std::string RecoveryCopies::setAside(Aside why) {
  if (m_heldName.empty()) {
    return "";
  }
  closeJournal();
  m_journalHeader.clear();
  std::string aside = setAsideName(m_heldName, why);
  if (aside.empty()) {
    // Still the copy held: the changes are not lost, and nothing says they
    // were set aside. Let go of, it is not offered again in this run.
    m_notAgain.push_back(m_heldFile);
    return "";
  }
  release();
  return pathOf(aside);
}

std::optional<RecoveryCopies::Copy> RecoveryCopies::readCopy(const std::string& name, struct stat& info,
                                                            std::string& why, std::string* bytesOut) const {
  why.clear();
  // Not a link, and nothing that would wait for a writer.
  int fd = ::openat(m_folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Gone (dropped by its program meanwhile) leaves `why` empty.
    if (errno != ENOENT) {
      why = errno == ELOOP ? "it is a link" : OPosixUtils::errorText(errno);
    }
    return std::nullopt;
  }
  std::string local;
  std::string& bytes = bytesOut ? *bytesOut : local;
  if (::fstat(fd, &info) != 0) {
    why = OPosixUtils::errorText(errno);
  } else if (S_ISDIR(info.st_mode)) {
    why = "it is a folder";
  } else if (!S_ISREG(info.st_mode)) {
    why = "it is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    why = "it is another user's";
  } else if (!readAll(fd, bytes)) {
    why = OPosixUtils::errorText(errno);
  }
  ::close(fd);
  if (!why.empty()) {
    return std::nullopt;
  }
  std::optional<Copy> copy = parse(bytes);
  if (!copy) {
    why = "it is not a copy of an unsaved document";
  }
  return copy;
}

void RecoveryCopies::promoteTemporaries() {
  std::vector<std::string> names;
  if (!readFolderNames(m_folderFd.get(), names)) {
    return;
  }
  for (const std::string& temp : names) {
    std::optional<std::string> name = copyOfTemporary(temp);
    // One that a living program writes, or whose copy a living program
    // holds, is that program's business. The lock taken here keeps every
    // other program off it until it is in place.
    if (!name || isHeldByALivingProgram(m_folderFd.get(), *name)) {
      continue;
    }
    OPosixFd fd(::openat(m_folderFd.get(), temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.isValid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && namesFile(m_folderFd.get(), temp, fd.get())) {
      promoteTemporary(*name, temp);
    }
  }
}

void RecoveryCopies::promoteTemporary(const std::string& name, const std::string& temp) {
  struct stat info {};
  std::string why;
  std::optional<Copy> copy = readCopy(temp, info, why);
  if (!copy) {
    // Empty, it is being made by a writer that has not locked it yet, or
    // was cut short before its first byte: nothing to say either way.
    bool empty = S_ISREG(info.st_mode) && info.st_size == 0;
    if (!why.empty() && !empty) {
      OLOG_ERROR("The new copy %s cannot be put in place (%s, or it was cut short): it is left as it is",
                 pathOf(temp).c_str(), why.c_str());
    }
    return;
  }
  // Earlier versions wrote no size that tells a copy cut short.
  if (copy->token.empty()) {
    return;
  }
  // Written after the copy in place and after every change in its journal,
  // or it is none of theirs.
  for (const std::string& before : {name, name + kJournalExtension}) {
    struct stat other {};
    if (::fstatat(m_folderFd.get(), before.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
        std::tie(other.st_mtim.tv_sec, other.st_mtim.tv_nsec) > std::tie(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)) {
      OLOG_ERROR("The new copy %s is older than %s: it is left as it is", pathOf(temp).c_str(),
                 pathOf(before).c_str());
      return;
    }
  }
  if (::renameat(m_folderFd.get(), temp.c_str(), m_folderFd.get(), name.c_str()) != 0) {
    OLOG_ERROR("Cannot put the new copy %s in place: %s", pathOf(temp).c_str(), OPosixUtils::errorText(errno).c_str());
    return;
  }
  ::fsync(m_folderFd.get());
  // The copy holds every change there was; what followed the one before it
  // is in it.
  for (const char* companion : kCompanions) {
    ::unlinkat(m_folderFd.get(), (name + companion).c_str(), 0);
  }
  OLOG_NOTICE("The new copy %s, written whole by a run that ended before it was in place, is put in place",
            pathOf(temp).c_str());
}

void RecoveryCopies::useFolder(const Place& place) {
  m_folder = place.folder;
  m_folderFd.reset(::fcntl(place.fd.get(), F_DUPFD_CLOEXEC, 0));
}

std::vector<RecoveryCopies::Place> RecoveryCopies::placesToLook() {
  // Looking changes nothing the person was told of a copy that failed.
  const std::string failure = m_failure;
  const std::string failureCode = m_failureCode;
  std::vector<Place> places;
  if (openFolder(false)) {
    places.push_back({m_folder, OPosixFd(m_folderFd.release())});
  }
  // Copies kept there while the usual folder was refused, by this run or
  // an earlier one, are the person's as much as those of the usual one.
  if (!m_fallback.empty() && (places.empty() || places[0].folder != m_fallback)) {
    bool refused = false;
    OPosixFd fd(openPrivateFolder(m_fallback, false, refused));
    if (fd.isValid()) {
      places.push_back({m_fallback, std::move(fd)});
    }
  }
  m_failure = failure;
  m_failureCode = failureCode;
  return places;
}

void RecoveryCopies::lookIn(std::size_t place, std::vector<Found>& found, Survey& told) {
  // A new copy that a run left whole under its temporary name is the
  // newest of its document: in place before the copies are read.
  promoteTemporaries();
  std::vector<std::string> names;
  if (!readFolderNames(m_folderFd.get(), names)) {
    OLOG_ERROR("Cannot look for kept copies in %s: %s", m_folder.c_str(), std::strerror(errno));
    return;
  }
  std::vector<std::string> bad;
  for (const std::string& name : names) {
    if (!name.ends_with(kExtension)) {
      continue;
    }
    struct stat info {};
    std::string why;
    std::optional<Copy> copy = readCopy(name, info, why);
    if (copy) {
      if (std::find(m_notAgain.begin(), m_notAgain.end(), pathOf(name)) == m_notAgain.end()) {
        found.push_back({place, name, copy->path, info.st_mtim});
      }
      continue;
    }
    // Dropped by its living program meanwhile: nothing was lost. One that a
    // living program holds is its own business.
    if (why.empty() || isHeldByALivingProgram(m_folderFd.get(), name)) {
      continue;
    }
    OLOG_ERROR("The kept copy %s cannot be read: %s", pathOf(name).c_str(), why.c_str());
    bad.push_back(name);
  }
  // Said once: set aside, a later start does not find them again.
  for (const std::string& name : bad) {
    std::string aside = setAsideName(name, Aside::Damaged);
    if (aside.empty()) {
      told.unreadable.push_back(pathOf(name));
    } else {
      told.setAside.push_back(pathOf(aside));
    }
  }
}

std::optional<RecoveryCopies::Copy> RecoveryCopies::adoptLeftBehind(const std::string& preferred, Survey* survey) {
  Survey ignored;
  Survey& told = survey ? *survey : ignored;
  told = {};
  // What was held stays on disk, for a later run.
  leave();
  std::vector<Place> places = placesToLook();
  if (places.empty()) {
    return std::nullopt;
  }
  std::vector<Found> found;
  for (std::size_t place = 0; place < places.size(); ++place) {
    useFolder(places[place]);
    lookIn(place, found, told);
  }
  // The preferred document's first, then the newest.
  std::sort(found.begin(), found.end(), [&preferred](const Found& a, const Found& b) {
    return std::make_tuple(a.path == preferred, a.modified.tv_sec, a.modified.tv_nsec) >
           std::make_tuple(b.path == preferred, b.modified.tv_sec, b.modified.tv_nsec);
  });
  std::sort(told.setAside.begin(), told.setAside.end());
  std::sort(told.unreadable.begin(), told.unreadable.end());
  for (auto candidate = found.begin(); candidate != found.end(); ++candidate) {
    useFolder(places[candidate->place]);
    int fd = lockCopy(candidate->name);
    if (fd < 0) {
      continue;
    }
    m_lockFd = fd;
    m_heldName = candidate->name;
    m_heldFile = pathOf(candidate->name);
    // Read again under the lock: its program may have replaced or dropped
    // it before it ended.
    struct stat info {};
    std::string why;
    std::string bytes;
    std::optional<Copy> copy = readCopy(candidate->name, info, why, &bytes);
    if (copy) {
      m_heldPath = copy->path;
      foldJournal(candidate->name, bytes, *copy);
      copy->behind = existsAt(m_folderFd.get(), candidate->name + kBehindExtension);
      // Those of living programs are theirs, not to be offered.
      told.others = static_cast<unsigned>(std::count_if(candidate + 1, found.end(), [&places](const Found& other) {
        return !isHeldByALivingProgram(places[other.place].fd.get(), other.name);
      }));
      return copy;
    }
    release();
  }
  // The run's own copies go to the folder it would use.
  useFolder(places[0]);
  return std::nullopt;
}

}  // namespace OQNAppData
