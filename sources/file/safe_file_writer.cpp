#include "file/safe_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/log.h"
#include "common/posix_utils.h"
#include "file/filesystem_base.h"

namespace {

// Links followed at most before a target counts as a loop (as the kernel
// does).
constexpr int kMaxLinks = 40;

std::string getFolderOf(const std::string& native) {
  std::size_t last = native.find_last_of('/');
  return last == std::string::npos ? "." : last == 0 ? "/" : native.substr(0, last);
}

// The file that saving to `native` replaces: the path itself, or, when it is
// a symbolic link, the file at the end of its chain of links (which need not
// exist yet). "" for a loop of links or a link it cannot follow.
std::string resolveTarget(const std::string& native) {
  std::string current = native;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    char target[PATH_MAX];
    ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
      return current;
    }
    std::string next(target, static_cast<std::size_t>(length));
    // The paths of the save all take "\" as a separator, so a link to a name
    // that holds one would be followed to another file.
    if (next.find('\\') != std::string::npos) {
      OLOG_ERROR("%s points to %s, whose name cannot be saved to", current.c_str(), next.c_str());
      return "";
    }
    if (next[0] != '/' && current.find('/') != std::string::npos) {
      next = getFolderOf(current) + "/" + next;
    }
    current = std::move(next);
  }
  OLOG_ERROR("%s leads through too many links", native.c_str());
  return "";
}

// Makes a rename in the folder of `path` survive a power cut. Failing here
// changes nothing that a reader sees, so it is only logged.
void syncFolderOf(const std::string& native) {
  int fd = ::open(getFolderOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    OPosixUtils::logLastError();
    return;
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    OPosixUtils::logLastError();
  }
  ::close(fd);
}

}  // namespace

OSafeFileWriter::OSafeFileWriter(const std::string& name)
    : m_name(name), m_target(resolveTarget(OFilesystemBase::toNativePath(name.c_str()))) {
  if (m_target.empty()) {
    m_failed = true;  // the link it follows was reported
    return;
  }
  m_tempName = m_target + ".tmp";
  if (!m_file.create(m_tempName.c_str())) {
    fail(errno);
  }
}

OSafeFileWriter::~OSafeFileWriter() {
  if (m_file.isOpen()) {
    (void)commit();
  }
}

void OSafeFileWriter::fail(int error) {
  if (m_failed) {
    return;
  }
  m_failed = true;
  m_error = error;
  OLOG_ERROR("Cannot save %s: %s", m_name.c_str(), OPosixUtils::errorText(error).c_str());
}

bool OSafeFileWriter::write(const void* data, std::size_t size) {
  if (!m_file.isOpen()) {
    return false;
  }
  if (size > 0 && std::fwrite(data, 1, size, m_file.get()) != size) {
    fail(errno);
  }
  return !m_failed;
}

bool OSafeFileWriter::commit() {
  if (!m_file.isOpen()) {
    return !m_failed;
  }
  FILE* file = m_file.get();
  if (!m_failed && !(applyPermissions() && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0)) {
    fail(errno);
  }
  // A full disk may show only here, when the last buffered bytes go out.
  if (!m_file.close()) {
    fail(errno);
  }
  if (m_failed) {
    cancel();
    return false;
  }
  if (OFile::rename(m_tempName.c_str(), m_target.c_str())) {
    fail(errno);
    cancel();
    return false;
  }
  syncFolderOf(m_target);
  return true;
}

// A file that is replaced keeps who may read it: the temporary file would
// otherwise carry the default bits and could show a private file to all.
bool OSafeFileWriter::applyPermissions() {
  mode_t bits = m_permissions;
  if (!m_hasPermissions) {
    struct stat info;
    if (::stat(m_target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return true;
    }
    bits = info.st_mode & 07777;
  }
  return ::fchmod(::fileno(m_file.get()), bits) == 0;
}

void OSafeFileWriter::cancel() {
  m_file.close();
  if (!m_tempName.empty()) {
    ::unlink(m_tempName.c_str());
  }
}
