#include "file/posix_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

OPosixFd& OPosixFd::operator=(OPosixFd&& other) noexcept {
  if (this != &other) {
    reset(other.release());
  }
  return *this;
}

int OPosixFd::release() {
  int fd = m_fd;
  m_fd = -1;
  return fd;
}

void OPosixFd::reset(int fd) {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
  m_fd = fd;
}

bool readFolderNames(int folderFd, std::vector<std::string>& names) {
  // The stream takes over the descriptor it reads, so it gets a copy.
  int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return false;
  }
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  // The copy shares the read position with the original.
  ::rewinddir(dir);
  bool complete = true;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return complete;
}
