#pragma once
// Watches the desktop while a recording runs: a capture thread grabs the
// screen (damage-driven GPU frames where the X server reports changes, X11
// memory frames otherwise) and hands each frame through a one-frame
// synchroniser to a worker thread of the observer's own, which runs a fixed
// experiment on the first frame with the compute device's scripts. Nothing of
// it reaches the recording or the page.
//
// Debug files: only when Options::debugFolder is set does the worker read
// "test1.png" and "test2.png" there, write their block difference as
// "diff.png" and rewrite "hputest.png" with the first frame at every later
// frame. Without it the worker writes and reads nothing.
//
// Threads: the owner's thread makes and destroys the observer; the capture
// thread only fills the synchroniser; the worker alone calls processFrame,
// under m_processMutex. Destruction ends the worker without waiting for
// another frame, then the capture thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "frame/frame.h"
#include "video/synchronizer/synchronizer.h"

class OQNDesktopObserver {
 public:
  struct Options {
    std::string debugFolder;  // empty: no debug files
  };

  // Captures through OScreenCapturer, asking for the damage-driven capturer.
  OQNDesktopObserver(std::chrono::steady_clock::time_point startTime, Options options);
  // Takes its frames from `synchronizer`, which already runs.
  OQNDesktopObserver(std::chrono::steady_clock::time_point startTime, Options options,
                     std::unique_ptr<OSynchronizerBase> synchronizer);
  ~OQNDesktopObserver();
  OQNDesktopObserver(const OQNDesktopObserver&) = delete;
  OQNDesktopObserver& operator=(const OQNDesktopObserver&) = delete;

  // Worker thread only.
  void processFrame(std::shared_ptr<OFrame> frame);

  // The block-difference script for blocks of `blockSize` pixels, and the
  // script that halves its result.
  static std::string differenceScript(int blockSize);
  static const char* reductionScript();

 private:
  void _threadProc();
  void _processFirstFrame();
  std::string _debugPath(const char* name) const;

  std::chrono::steady_clock::time_point m_startTime;
  Options m_options;
  // Worker thread only:
  std::shared_ptr<OFrame> m_lastFrame;  // the first frame processed
  std::unique_ptr<OSynchronizerBase> m_synchronizer;
  std::atomic<bool> m_running{false};
  std::mutex m_processMutex;  // held while a frame is processed
  std::thread m_worker;
};
