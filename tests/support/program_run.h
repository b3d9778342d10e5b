#pragma once
// A test's run of a program (usually the product's own binary), its standard
// output and error each in a file of a scratch folder; killed when the
// holder goes if it has not ended by itself.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

// The argument array of a start: pointers into `words`, which must outlive
// it, and the null that ends it.
inline std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return argv;
}

class ProgramRun {
 public:
  // Far more than any run in a test takes, also on a loaded machine under
  // the sanitizers; only a hang runs into it.
  static constexpr std::chrono::minutes kPatience{5};

  // Where standard output and error go: files; standard output to a pipe
  // whose reader has gone; standard output, or both, to a pipe that the
  // test holds open and never reads (a paused pager, `| sleep 999`);
  // standard error alone to such a pipe that does not block and is full
  // before the program starts.
  enum class Output { File, ClosedPipe, UnreadPipe, UnreadPipes, FullErrorPipe };

  // Starts `program` with `args`. The environment is this process's, changed
  // by `env`: "NAME=value" sets NAME, a bare "NAME" removes it.
  ProgramRun(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}, Output output = Output::File);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return m_started; }
  pid_t pid() const { return m_pid; }
  // Whether the program still runs; its status is kept once it has ended.
  bool running();
  // The exit code, or nothing when the program is still running when the
  // patience runs out or did not exit by itself.
  std::optional<int> waitForExit(std::chrono::seconds patience = kPatience);
  // The signal that ended the program, once it has ended by one; else nothing.
  std::optional<int> endingSignal() const;
  void signal(int number);
  // Output::UnreadPipe(s): waits until the pipe nobody reads is full, so
  // that the program's next write to it would wait; false when the program
  // ended or the patience ran out first.
  bool waitForFullPipe();
  // The most memory the program held at once (its peak resident set), in
  // KiB; 0 until it has ended.
  long peakMemoryKiB() const { return m_peakKiB; }

  // What the program wrote to standard output and to standard error.
  std::string output() const { return readFileOrMissing(m_output); }
  // The file of standard output, for output too large to read whole: a
  // program started later reports at least this process's own peak memory
  // as its peak (the spawn shares this process's memory until its exec).
  const std::string& outputFile() const { return m_output; }
  std::string errors() const { return readFileOrMissing(m_errors); }
  std::string both() const { return "stdout:\n" + output() + "stderr:\n" + errors(); }

  // Waits until the output holds `text`; false when the patience runs out.
  bool waitForOutput(const std::string& text) const;
  // Waits while the program runs until `done` holds; false when it ended
  // or the patience ran out first.
  template <class Condition>
  bool waitUntil(Condition done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (!running() || std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  TempDir m_dir;
  std::string m_output;
  std::string m_errors;
  int m_unreadEnd = -1;  // the unread pipe's read end, held open
  pid_t m_pid = 0;
  bool m_started = false;
  std::optional<int> m_status;
  long m_peakKiB = 0;
};
