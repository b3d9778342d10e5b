#pragma once
// Starts and controls another program: optional pipes for its standard input
// and output, waiting, termination, reading its output (at once or on a
// reader thread), writing its input and listing its top-level windows.
//
// One owner thread drives an object; only the reader thread of
// readOutputAsync runs beside it, touching only the output pipe and the
// callback.

#include <cstdint>
#include <string>
#include <vector>

class OProcessBase {
 public:
  struct StartOptions {
    // The child's current folder (UTF-8), or null for the caller's.
    const char* workDir = nullptr;
    // Give the child pipes for its standard input, and for its standard
    // output and error output together.
    bool redirectIo = false;
    // Whether the child may show a window of its own. Programs on this
    // desktop open their windows themselves, so nothing depends on it.
    bool showWindow = true;
  };

  // Called on the reader thread with each chunk of output; false stops
  // reading.
  using OutputCallback = bool (*)(uint8_t* data, unsigned size, void* user);

  // What wait answers.
  enum WaitResult { WaitNoProcess = 0, WaitEnded = 1, WaitTimedOut = 2 };
  // The exit code of a process that still runs.
  static constexpr unsigned kStillActive = 259;
  // A time-out that waits without end.
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;

  // Starts `commandLine`; `options` null takes every default. False when it
  // is empty, when a held process still runs, or when the program cannot be
  // started.
  virtual bool start(const char* commandLine, const StartOptions* options) = 0;
  // Waits for a held process, lets it go, and holds the process `processId`.
  virtual bool attach(int processId) = 0;
  // WaitNoProcess, WaitEnded or WaitTimedOut (also for a failure).
  virtual int wait(unsigned timeoutMs) = 0;
  // Kills the held process at once; false when none is held.
  virtual bool terminate() = 0;
  virtual bool isRunning() = 0;
  // Closes the pipes and lets the process go; it goes on running.
  virtual void close() = 0;
  virtual bool readOutputAsync(OutputCallback callback, void* user) = 0;
  // Reads the output to its end (each chunk up to its first NUL byte).
  virtual bool readOutput(std::string& out) = 0;
  // Writes the text and its terminating NUL byte to the child's input.
  virtual bool writeInput(const char* text) = 0;
  virtual unsigned getExitCode() = 0;
  virtual bool getWindows(std::vector<int64_t>& out) = 0;
  virtual unsigned getProcessId() = 0;
  virtual ~OProcessBase() = default;
};
