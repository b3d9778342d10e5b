#include "file/safe_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/log.h"
#include "common/posix_utils.h"
#include "file/filesystem_base.h"

namespace {

// Makes a rename in the folder of `path` survive a power cut. Failing here
// changes nothing that a reader sees, so it is only logged.
void syncFolderOf(const std::string& path) {
  std::string native = OFilesystemBase::toNativePath(path.c_str());
  std::size_t last = native.find_last_of('/');
  std::string folder = last == std::string::npos ? "." : last == 0 ? "/" : native.substr(0, last);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

OSafeFileWriter::OSafeFileWriter(const std::string& name) : m_name(name) {
  m_file.open(tempName().c_str(), "wb");
}

OSafeFileWriter::~OSafeFileWriter() {
  if (m_file.isOpen()) {
    commit();
  }
}

bool OSafeFileWriter::write(const void* data, std::size_t size) {
  if (!m_file.isOpen()) {
    return false;
  }
  if (size > 0 && std::fwrite(data, 1, size, m_file.get()) != size) {
    OPosixUtils::logLastError();
    m_failed = true;
  }
  return !m_failed;
}

bool OSafeFileWriter::commit() {
  if (!m_file.isOpen()) {
    return true;
  }
  FILE* file = m_file.get();
  bool written = !m_failed && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  if (!written && !m_failed) {
    OPosixUtils::logLastError();
  }
  bool closed = m_file.close();
  if (!OASSERT(written && closed)) {
    cancel();
    return false;
  }
  if (!OASSERT(!OFile::rename((m_name + ".tmp").c_str(), m_name.c_str()))) {
    OPosixUtils::logLastError();
    cancel();
    return false;
  }
  syncFolderOf(m_name);
  return true;
}

void OSafeFileWriter::cancel() {
  m_file.close();
  ::unlink(OFilesystemBase::toNativePath(tempName().c_str()).c_str());
}
