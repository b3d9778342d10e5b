#pragma once
// What the process table says of a child: whether it runs, is a zombie that
// nobody reaped, or is gone.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// The one-letter state in /proc ('Z' for a zombie), or 0 when the process is
// gone.
inline char processState(pid_t pid) {
  // Plain reads: a process that ends between the open and the read makes
  // the read fail with ESRCH, which a std::filebuf turns into an exception.
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  std::string text(4096, '\0');
  ssize_t got = read(fd, text.data(), text.size());
  close(fd);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

// Polls until the process is gone from the table; a zombie stays in it.
inline bool goneWithin(pid_t pid, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (processState(pid) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
