#pragma once
// Folder access through descriptors, for the walks that must not be led out
// of a tree: a name opened relative to an open folder cannot be redirected
// through a link swapped in higher up.

#include <string>
#include <vector>

// Owns one file descriptor and closes it when it goes.
class OPosixFd {
 public:
  OPosixFd() = default;
  explicit OPosixFd(int fd) : m_fd(fd) {}
  ~OPosixFd() { reset(); }
  OPosixFd(OPosixFd&& other) noexcept : m_fd(other.release()) {}
  OPosixFd& operator=(OPosixFd&& other) noexcept;
  OPosixFd(const OPosixFd&) = delete;
  OPosixFd& operator=(const OPosixFd&) = delete;

  bool isValid() const { return m_fd >= 0; }
  int get() const { return m_fd; }
  int release();
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// The entry names of the open folder `folderFd`, "." and ".." left out, in
// byte order: the system has no order of its own, and a listing must read
// the same twice. `folderFd` stays open. False when the folder cannot be
// read.
bool readFolderNames(int folderFd, std::vector<std::string>& names);
