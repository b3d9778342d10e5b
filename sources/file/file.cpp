#include "file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "common/posix_utils.h"
#include "common/singleton.h"
#include "file/filesystem_posix.h"
#include "file/safe_file_writer.h"

namespace {

// The folder part of a file path: the text before its last separator ("/"
// for a file in the root, "" when there is no separator).
std::string getFolderPart(const char* path) {
  std::string text(path);
  std::size_t last = text.find_last_of("/\\");
  if (last == std::string::npos) {
    return "";
  }
  return last == 0 ? std::string("/") : text.substr(0, last);
}

// Opens a file for reading only when it is a regular file: a FIFO would
// wait for a writer forever (so it is opened without waiting and checked
// first), and a folder or a device is no document.
FILE* openRegularFile(const std::string& native, const char* mode) {
  int access = std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
  int fd = ::open(native.c_str(), access | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    OLOG_ERROR("%s is not a regular file; it is not read", native.c_str());
    ::close(fd);
    return nullptr;
  }
  FILE* file = nullptr;
  if (::fcntl(fd, F_SETFL, access) == 0) {
    file = ::fdopen(fd, mode);
  }
  if (file == nullptr) {
    OPosixUtils::logLastError();
    ::close(fd);
  }
  return file;
}

// A new file, never one reached through a link: what is at the path is
// deleted first (a planted link too), and O_EXCL with O_NOFOLLOW refuses
// whatever appears there before the file is made.
FILE* createNewFile(const char* path, const char* mode) {
  std::string native = OFilesystemBase::toNativePath(path);
  ::unlink(native.c_str());
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    OPosixUtils::logLastError();
    ::close(fd);
  }
  return file;
}

}  // namespace

OFile& OFile::operator=(OFile&& other) noexcept {
  if (this != &other) {
    close();
    m_file = other.m_file;
    other.m_file = nullptr;
  }
  return *this;
}

bool OFile::open(const char* path, const char* mode) {
  return openWith(path, mode, _fopenUtf8, ReportFailure::Yes);
}

bool OFile::create(const char* path) { return openWith(path, "wb", createNewFile, ReportFailure::No); }

bool OFile::openWith(const char* path, const char* mode, FILE* (*openFile)(const char*, const char*),
                     ReportFailure report) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return false;
  }
  close();
  m_file = openFile(path, mode);
  if (m_file != nullptr) {
    return true;
  }
  int error = errno;
  if (mode[0] != 'w') {
    if (report == ReportFailure::Yes) {
      OLOG_NOTICE("Failed to open file %s", path);
    }
    errno = error;
    return false;
  }
  std::string folder = getFolderPart(path);
  OFilesystemPosix& filesystem = OSingleton<OFilesystemPosix>::val();
  if (folder.empty() || filesystem.isDirectory(folder.c_str())) {
    errno = error;  // the folder is there: the file itself cannot be made
    return false;
  }
  if (!filesystem.createDirectories(folder.c_str())) {
    // A file in the way of a folder: the first open said it better.
    if (errno == EEXIST) {
      errno = error;
    }
    return false;
  }
  m_file = openFile(path, mode);
  if (m_file == nullptr) {
    error = errno;
    if (report == ReportFailure::Yes) {
      OLOG_NOTICE("Failed to open file %s", path);
    }
    errno = error;
    return false;
  }
  return true;
}

bool OFile::close() {
  if (m_file == nullptr) {
    return true;
  }
  bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  return closed;
}

void OFile::readText(std::string& out) {
  if (m_file == nullptr) {
    return;
  }
  char chunk[1024];
  for (;;) {
    std::size_t count = std::fread(chunk, 1, sizeof chunk, m_file);
    out.append(chunk, ::strnlen(chunk, count));
    if (count < sizeof chunk) {
      return;
    }
  }
}

namespace {

template <class Container>
bool appendWholeFile(const char* path, Container& out) {
  OFile file;
  if (!file.open(path, "rb")) {
    return false;
  }
  char chunk[1024];
  for (;;) {
    std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get());
    out.insert(out.end(), chunk, chunk + count);
    if (count < sizeof chunk) {
      return std::ferror(file.get()) == 0;
    }
  }
}

// Never blocks on a FIFO or a device: only a regular file is read.
template <class Container>
int appendWholeFileOrReason(const char* path, Container& out) {
  if (path == nullptr) {
    return EINVAL;
  }
  int fd = ::open(OFilesystemBase::toNativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  struct stat info;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  }
  char chunk[65536];
  while (error == 0) {
    ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      error = errno;
    } else if (count == 0) {
      break;
    } else {
      out.insert(out.end(), chunk, chunk + count);
    }
  }
  ::close(fd);
  return error;
}

}  // namespace

bool OFile::readAll(const char* path, std::vector<uint8_t>& out) { return appendWholeFile(path, out); }

int OFile::readAllTextOrReason(const char* path, std::string& out) { return appendWholeFileOrReason(path, out); }

int OFile::readAllOrReason(const char* path, std::vector<uint8_t>& out) {
  return appendWholeFileOrReason(path, out);
}

bool OFile::readAllText(const char* path, std::string& out) { return appendWholeFile(path, out); }

bool OFile::save(const char* path, const void* data, std::size_t size) {
  if (path == nullptr) {
    return false;
  }
  OSafeFileWriter writer(path);
  if (!writer.isOpen()) {
    return false;
  }
  writer.write(data, size);
  return writer.commit();
}

bool OFile::saveText(const std::string& path, const std::string& text) {
  OSafeFileWriter writer(path);
  if (!writer.isOpen()) {
    return false;
  }
  writer.write(text.data(), text.size());
  return writer.commit();
}

bool OFile::remove(const char* path) {
  return path == nullptr || std::remove(OFilesystemBase::toNativePath(path).c_str()) != 0;
}

bool OFile::rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    return true;
  }
  std::string nativeFrom = OFilesystemBase::toNativePath(from);
  std::string nativeTo = OFilesystemBase::toNativePath(to);
  return std::rename(nativeFrom.c_str(), nativeTo.c_str()) != 0;
}

bool OFile::exists(const char* path) {
  struct stat info;
  return path != nullptr && ::stat(OFilesystemBase::toNativePath(path).c_str(), &info) == 0;
}

FILE* OFile::_fopenUtf8(const char* path, const char* mode) {
  std::string native = OFilesystemBase::toNativePath(path);
  if (mode[0] == 'r') {
    return openRegularFile(native, mode);
  }
  std::string closeOnExec = std::string(mode) + "e";
  return std::fopen(native.c_str(), closeOnExec.c_str());
}
