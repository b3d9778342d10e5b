#pragma once
// The process interface on POSIX: posix_spawnp without a shell (the command
// line is split into words by OCommandLine), pipes made close-on-exec, timed
// waits through OChildWaiter, and every child reaped: one that is let go while it still
// runs is handed to OChildReaper.
//
// The child's ends of the pipes are closed in this process right after the
// start, so a reader sees the end of the output as soon as the child (and
// whatever inherited its output) has closed it. Writing to a child that has
// closed its input fails instead of killing the program: SIGPIPE is ignored
// from the first start on, and children start with every signal at its
// default.
//
// A start that fails logs nothing: the reason is kept (startFailure) for the
// caller, who knows what the program was started for and says so in one
// line.

#include <sys/types.h>

#include <string>
#include <thread>

#include "file/posix_fd.h"
#include "process/child_waiter.h"
#include "process/process_base.h"

class OProcessPosix final : public OProcessBase {
 public:
  OProcessPosix() = default;
  // Waits for a held process to end, then closes: destroying an object that
  // still holds a running process blocks until that process ends. Call
  // close() first to let it run on.
  ~OProcessPosix() override;
  OProcessPosix(const OProcessPosix&) = delete;
  OProcessPosix& operator=(const OProcessPosix&) = delete;

  bool start(const char* commandLine, const StartOptions* options) override;
  bool attach(int processId) override;
  int wait(unsigned timeoutMs) override;
  bool terminate() override;
  bool isRunning() override;
  void close() override;
  bool readOutputAsync(OutputCallback callback, void* user) override;
  bool readOutput(std::string& out) override;
  bool writeInput(const char* text) override;
  unsigned getExitCode() override;
  bool getWindows(std::vector<int64_t>& out) override;
  unsigned getProcessId() override { return static_cast<unsigned>(m_pid); }

  // Why the last start failed: the program it was to start (the whole
  // command line when it has no program word) and the reason.
  struct StartFailure {
    std::string program;
    std::string reason;
  };
  const StartFailure& startFailure() const { return m_startFailure; }

 private:
  bool _failStart(std::string program, std::string reason);
  // Whether the held process has ended, collecting a child's status when it
  // has. Never waits.
  bool _hasEnded();
  // Takes the status waitpid gave.
  void _collected(int status);
  void _stopReader();
  static void _readOutputProc(int outputFd, int stopFd, OutputCallback callback, void* user);

  pid_t m_pid = 0;  // 0 when no process is held
  // Started by this object, so its status can be collected; an attached
  // process is only watched.
  bool m_isChild = false;
  bool m_ended = false;
  int m_status = 0;  // waitpid's status once a child has ended
  OChildWaiter m_waiter;
  OPosixFd m_inputFd;   // this process's end of the child's input
  OPosixFd m_outputFd;  // this process's end of the child's output
  OPosixFd m_stopReadFd;   // wakes the reader thread to stop
  OPosixFd m_stopWriteFd;
  std::thread m_reader;
  StartFailure m_startFailure;
};
