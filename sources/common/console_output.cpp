#include "common/console_output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/posix_utils.h"

namespace {

// A reader that has gone takes nothing more, and the run goes on
// regardless; a slow one, or a descriptor that does not block, is waited
// for.
void writeAll(int fd, const char* text, std::size_t size) { (void)OPosixUtils::writeAll(fd, text, size); }

// A line as its pieces: an echo's text may be a result near its bound, so
// it is queued as it came rather than joined to its head.
struct Line {
  std::string head;
  std::string body;
  std::string_view end;  // a line feed, or nothing for a text that has its own

  std::size_t size() const { return head.size() + body.size() + end.size(); }
};

void writeAll(int fd, const Line& line) {
  iovec pieces[3];
  int count = 0;
  for (std::string_view piece : {std::string_view(line.head), std::string_view(line.body), line.end}) {
    if (!piece.empty()) {
      pieces[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
  }
  (void)OPosixUtils::writeAll(fd, pieces, count);
}

// One stream's queue and the thread that empties it.
class LineWriter {
 public:
  // What a stream may hold unwritten before a new line waits for room: a
  // pipe's own buffer many times over, so that only a reader that stopped
  // (not one that is slow for a moment) makes lines wait. One line longer
  // than this still goes in when the queue is empty.
  static constexpr std::size_t kRoomBytes = std::size_t{1} << 20;

  // What a line that finds the queue full does: waits for room until
  // stopWaiting, or (a log that must never hold its thread) is dropped at
  // once, and once the stream takes lines again a line says how many were.
  enum class WhenFull { Wait, DropAndSay };

  // A writer of `fd` with its thread running; null when no thread could
  // be made.
  static LineWriter* make(int fd, WhenFull whenFull = WhenFull::Wait) {
    auto* writer = new LineWriter(fd, whenFull);
    try {
      std::thread(&LineWriter::_run, writer).detach();
    } catch (const std::system_error&) {
      delete writer;
      return nullptr;
    }
    return writer;
  }

  void write(Line line) {
    std::unique_lock lock(m_mutex);
    // The writer's own line (the count of those dropped) goes in whatever
    // the room: it would wait for itself, or drop the count with it.
    m_changed.wait(lock, [&] { return s_isWriter || m_noWaiting || m_queuedBytes < kRoomBytes; });
    if (m_queuedBytes >= kRoomBytes && !s_isWriter) {
      ++m_dropped;
      return;
    }
    m_queuedBytes += line.size();
    m_queue.push_back(std::move(line));
    m_changed.notify_all();
  }

  void stopWaiting() {
    {
      std::lock_guard lock(m_mutex);
      m_noWaiting = true;
    }
    m_changed.notify_all();
  }

  bool waitWritten(OConsoleOutput::Clock::time_point until) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, until, [&] { return m_queue.empty() && !m_writing; });
  }

  // Whether the thread is in the middle of a write (which a reader that
  // does not read holds for ever).
  bool isWriting() {
    std::lock_guard lock(m_mutex);
    return m_writing;
  }

  // Empties the queue; how many lines this stream has dropped in all, the
  // one being written included.
  std::size_t dropUnwritten() {
    std::lock_guard lock(m_mutex);
    m_noWaiting = true;
    m_dropped += m_queue.size() + (m_writing ? 1 : 0);
    m_queue.clear();
    m_queuedBytes = 0;
    std::size_t dropped = m_dropped;
    m_dropped = 0;
    m_changed.notify_all();
    return dropped;
  }

 private:
  LineWriter(int fd, WhenFull whenFull)
      : m_fd(fd), m_saysDrops(whenFull == WhenFull::DropAndSay), m_noWaiting(m_saysDrops) {}

  // The lines dropped since the last count was said, to be said now: the
  // stream has just taken a line.
  std::size_t _dropsToSay() {
    std::lock_guard lock(m_mutex);
    return m_saysDrops ? std::exchange(m_dropped, 0) : 0;
  }

  void _run() {
    s_isWriter = true;
    for (;;) {
      Line line;
      {
        std::unique_lock lock(m_mutex);
        m_writing = false;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_queue.empty(); });
        line = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= line.size();
        m_writing = true;
        // Room for the producers that wait.
        m_changed.notify_all();
      }
      writeAll(m_fd, line);
      // Queued behind what waits, through the log like any line.
      if (std::size_t dropped = _dropsToSay(); dropped != 0) {
        OLOG_NOTICE("%zu lines of the log were dropped: standard error was not read", dropped);
      }
    }
  }

  // Whether the thread is a writer's own.
  static thread_local inline bool s_isWriter = false;

  const int m_fd;
  const bool m_saysDrops;
  std::mutex m_mutex;
  // Lines queued or written, room made, waiting given up.
  std::condition_variable m_changed;
  std::deque<Line> m_queue;         // guarded by m_mutex
  std::size_t m_queuedBytes = 0;    // guarded by m_mutex
  bool m_writing = false;           // guarded by m_mutex: the thread writes a line it took
  bool m_noWaiting = false;         // guarded by m_mutex
  std::size_t m_dropped = 0;        // guarded by m_mutex
};

// Set once by start(), never freed (see the header).
std::atomic<LineWriter*> g_out{nullptr};
std::atomic<LineWriter*> g_err{nullptr};

void writeLogLine(const char* line, std::size_t size) {
  LineWriter* err = g_err.load();
  if (err == nullptr) {
    writeAll(STDERR_FILENO, line, size);
    return;
  }
  err->write({std::string(line, size), {}, {}});
}

void writeOutLine(Line line) {
  if (LineWriter* out = g_out.load()) {
    out->write(std::move(line));
    return;
  }
  writeAll(STDOUT_FILENO, line);
}

}  // namespace

namespace {
std::once_flag g_started;
}  // namespace

void OConsoleOutput::start() {
  std::call_once(g_started, [] {
    g_out = LineWriter::make(STDOUT_FILENO);
    g_err = LineWriter::make(STDERR_FILENO);
    OLog::setSink(&writeLogLine);
  });
}

void OConsoleOutput::startLog() {
  std::call_once(g_started, [] {
    g_err = LineWriter::make(STDERR_FILENO, LineWriter::WhenFull::DropAndSay);
    OLog::setSink(&writeLogLine);
  });
}

void OConsoleOutput::writeOut(std::string head, std::string body) {
  writeOutLine({std::move(head), std::move(body), "\n"});
}

void OConsoleOutput::writeOutText(std::string text) { writeOutLine({{}, std::move(text), {}}); }

void OConsoleOutput::stopWaiting() {
  for (LineWriter* writer : {g_out.load(), g_err.load()}) {
    if (writer != nullptr) {
      writer->stopWaiting();
    }
  }
}

bool OConsoleOutput::waitWritten(Clock::time_point until, Streams streams) {
  bool written = true;
  LineWriter* out = streams == Streams::Both ? g_out.load() : nullptr;
  for (LineWriter* writer : {out, g_err.load()}) {
    if (writer != nullptr && !writer->waitWritten(until)) {
      written = false;
    }
  }
  return written;
}

std::size_t OConsoleOutput::dropUnwritten(Clock::time_point until) {
  std::size_t dropped = 0;
  for (LineWriter* writer : {g_out.load(), g_err.load()}) {
    if (writer != nullptr) {
      dropped += writer->dropUnwritten();
    }
  }
  if (dropped == 0) {
    return 0;
  }
  LineWriter* err = g_err.load();
  // Standard error still in the middle of a dropped line takes no more.
  bool errorTakesLines = err == nullptr || !err->isWriting();
  OLOG_NOTICE("%zu lines of output were dropped: standard output or standard error was not read", dropped);
  if (err != nullptr && errorTakesLines) {
    err->waitWritten(until);
  }
  return dropped;
}
