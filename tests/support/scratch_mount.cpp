/*
 * A size-limited tmpfs is mounted over a folder and detached in the destructor, and it can be
 * filled or remounted read-only on request. A refused mount leaves m_mounted false with a reason
 * for the skip; fill then finds no mount of its own, and makeReadOnly returns false.
 */
#include "support/scratch_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

ScratchMount::ScratchMount(const std::string& folder, int kilobytes) : m_folder(folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0700";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    m_reason = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  m_mounted = true;
}

ScratchMount::~ScratchMount() {
  // MNT_DETACH lets the unmount go through even while files in the mount are still open.
  if (m_mounted) {
    ::umount2(m_folder.c_str(), MNT_DETACH);
  }
}

void ScratchMount::fill() {
  int fd = ::open((m_folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  std::vector<char> block(4096, 'x');
  // Whole blocks are written until a write fails or writes nothing, which happens once the size
  // limit is reached.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last few bytes of a page that a whole block no longer fits.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

bool ScratchMount::makeReadOnly() {
  return m_mounted &&
         ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}
