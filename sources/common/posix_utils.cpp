#include "common/posix_utils.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/log.h"

void OPosixUtils::logLastError() {
  int code = errno;
  OLOG_NOTICE("POSIX platform error: %#x: %s", static_cast<unsigned>(code), errorText(code).c_str());
}

std::string OPosixUtils::errorText(int error) {
  char text[1024] = {};
  // The GNU strerror_r may return a static text instead of filling `text`.
  const char* message = strerror_r(error, text, sizeof text);
  return message ? message : "unknown error";
}

std::string OPosixUtils::errorName(int error) {
  const char* name = strerrorname_np(error);
  return name ? name : "";
}

void OPosixUtils::ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
  });
}

namespace {

// Waits until `fd` takes a write again; false with errno set when it never
// will. An error or a hang-up counts as ready: the next write tells which.
bool waitForRoom(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if ((entry.revents & POLLNVAL) != 0) {
      errno = EBADF;
      return false;
    }
    if (ready > 0) {
      return true;
    }
  }
}

// Drops the pieces that are done, and the part of the next one that is.
void advance(iovec*& pieces, int& count, std::size_t done) {
  while (count > 0 && done >= pieces->iov_len) {
    done -= pieces->iov_len;
    ++pieces;
    --count;
  }
  if (count > 0) {
    pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
    pieces->iov_len -= done;
  }
}

}  // namespace

bool OPosixUtils::writeAll(int fd, const void* bytes, std::size_t size) {
  iovec piece{const_cast<void*>(bytes), size};
  return writeAll(fd, &piece, 1);
}

bool OPosixUtils::writeAll(int fd, iovec* pieces, int count) {
  for (;;) {
    // Empty pieces first: a write of nothing tells nothing.
    advance(pieces, count, 0);
    if (count == 0) {
      return true;
    }
    ssize_t written = ::writev(fd, pieces, std::min(count, IOV_MAX));
    if (written < 0) {
      bool full = errno == EAGAIN || errno == EWOULDBLOCK;
      if (errno != EINTR && !(full && waitForRoom(fd))) {
        return false;
      }
      continue;
    }
    if (written == 0) {
      // Bytes were offered and none taken, with no error to say why.
      errno = EIO;
      return false;
    }
    advance(pieces, count, static_cast<std::size_t>(written));
  }
}
