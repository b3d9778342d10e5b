#include "common/console_output.h"

#include <sys/stat.h>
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

// A line as its pieces: an echo's text may be a result near its bound, so
// it is queued as it came rather than joined to its head.
struct Line {
  int fd = STDOUT_FILENO;
  // A line feed that ends a text left unfinished before this line, or
  // nothing; set as the line is queued.
  std::string_view start;
  std::string head;
  std::string body;
  std::string_view end;  // a line feed, or nothing for a text that has its own

  // A whole line: its head and body, then a line feed.
  static Line whole(std::string head, std::string body = {}) {
    Line line;
    line.head = std::move(head);
    line.body = std::move(body);
    line.end = "\n";
    return line;
  }
  // A text as it stands, which need not end its line.
  static Line text(std::string body) {
    Line line;
    line.body = std::move(body);
    return line;
  }

  bool isText() const { return end.empty(); }
  std::size_t size() const { return start.size() + head.size() + body.size() + end.size(); }
};

// A reader that has gone takes nothing more, and the run goes on
// regardless; a slow one, or a descriptor that does not block, is waited
// for.
void writeAll(const Line& line) {
  iovec pieces[4];
  int count = 0;
  for (std::string_view piece :
       {line.start, std::string_view(line.head), std::string_view(line.body), line.end}) {
    if (!piece.empty()) {
      pieces[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
  }
  (void)OPosixUtils::writeAll(line.fd, pieces, count);
}

// One file's queue and the thread that empties it. Standard output and
// standard error that are the same file (`2>&1`, a terminal) share one, so
// that their lines reach it in the order in which they were said; each line
// still goes to its own descriptor.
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

  // A writer with its thread running; null when no thread could be made.
  static LineWriter* make(WhenFull whenFull = WhenFull::Wait) {
    auto* writer = new LineWriter(whenFull);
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
    // A whole line never runs on from a text that a chunk left unfinished
    // (io.write without a line feed): that text's line ends first.
    if (line.isText()) {
      if (!line.body.empty()) {
        m_lineOpen = line.body.back() != '\n';
      }
    } else if (m_lineOpen) {
      line.start = "\n";
      m_lineOpen = false;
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
  explicit LineWriter(WhenFull whenFull)
      : m_saysDrops(whenFull == WhenFull::DropAndSay), m_noWaiting(m_saysDrops) {}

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
      writeAll(line);
      // Queued behind what waits, through the log like any line.
      if (std::size_t dropped = _dropsToSay(); dropped != 0) {
        OLOG_NOTICE("%zu lines of the log were dropped: standard error was not read", dropped);
      }
    }
  }

  // Whether the thread is a writer's own.
  static thread_local inline bool s_isWriter = false;

  const bool m_saysDrops;
  std::mutex m_mutex;
  // Lines queued or written, room made, waiting given up.
  std::condition_variable m_changed;
  std::deque<Line> m_queue;         // guarded by m_mutex
  std::size_t m_queuedBytes = 0;    // guarded by m_mutex
  bool m_writing = false;           // guarded by m_mutex: the thread writes a line it took
  bool m_noWaiting = false;         // guarded by m_mutex
  bool m_lineOpen = false;          // guarded by m_mutex: the last text queued left its line unfinished
  std::size_t m_dropped = 0;        // guarded by m_mutex
};

// Set once by start(), never freed (see the header); the same writer when
// both streams are one file.
std::atomic<LineWriter*> g_out{nullptr};
std::atomic<LineWriter*> g_err{nullptr};

// Each writer once: the error writer when it is not the output's too.
LineWriter* ownErrorWriter() {
  LineWriter* err = g_err.load();
  return err == g_out.load() ? nullptr : err;
}

void writeLine(int fd, Line line) {
  line.fd = fd;
  if (LineWriter* writer = (fd == STDOUT_FILENO ? g_out : g_err).load()) {
    writer->write(std::move(line));
    return;
  }
  writeAll(line);
}

void writeLogLine(const char* line, std::size_t size) {
  // The log's line has its line feed.
  writeLine(STDERR_FILENO, Line::whole(std::string(line, size - (size > 0 && line[size - 1] == '\n' ? 1 : 0))));
}

// Whether the two descriptors are open on one file: a terminal, or one
// that a shell gave both (`2>&1`, `&>`).
bool sameFile(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

namespace {
std::once_flag g_started;
}  // namespace

void OConsoleOutput::start() {
  std::call_once(g_started, [] {
    LineWriter* out = LineWriter::make();
    g_out = out;
    g_err = out != nullptr && sameFile(STDOUT_FILENO, STDERR_FILENO) ? out : LineWriter::make();
    OLog::setSink(&writeLogLine);
  });
}

void OConsoleOutput::startLog() {
  std::call_once(g_started, [] {
    g_err = LineWriter::make(LineWriter::WhenFull::DropAndSay);
    OLog::setSink(&writeLogLine);
  });
}

void OConsoleOutput::writeOut(std::string head, std::string body) {
  writeLine(STDOUT_FILENO, Line::whole(std::move(head), std::move(body)));
}

void OConsoleOutput::writeOutText(std::string text) { writeLine(STDOUT_FILENO, Line::text(std::move(text))); }

void OConsoleOutput::writeErrorText(std::string text) { writeLine(STDERR_FILENO, Line::text(std::move(text))); }

void OConsoleOutput::stopWaiting() {
  for (LineWriter* writer : {g_out.load(), ownErrorWriter()}) {
    if (writer != nullptr) {
      writer->stopWaiting();
    }
  }
}

bool OConsoleOutput::waitWritten(Clock::time_point until, Streams streams) {
  bool written = true;
  LineWriter* out = streams == Streams::Both ? g_out.load() : nullptr;
  LineWriter* err = g_err.load();
  for (LineWriter* writer : {out, err == out ? nullptr : err}) {
    if (writer != nullptr && !writer->waitWritten(until)) {
      written = false;
    }
  }
  return written;
}

std::size_t OConsoleOutput::dropUnwritten(Clock::time_point until) {
  std::size_t dropped = 0;
  for (LineWriter* writer : {g_out.load(), ownErrorWriter()}) {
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
