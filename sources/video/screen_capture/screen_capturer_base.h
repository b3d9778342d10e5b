#pragma once
// What every screen capturer offers: single frames on request, and a
// capture thread that grabs frames back to back and hands each to a
// callback.
//
// Threads: the owner's thread calls start, stop and the destructor; the
// capture thread calls capture and the callback, which must hand frames on
// to other threads itself. A capturer whose thread runs is not also asked
// for frames directly from another thread. A derived capturer stops the
// thread in its own destructor, before the resources that capture uses go.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "frame/frame.h"
#include "frame/geometry.h"

class OScreenCapturerBase {
 public:
  using Callback = void (*)(std::shared_ptr<OFrame> frame, void* param);

  // What to capture when capture is given no rectangle. All zero after
  // construction.
  struct Props {
    int64_t monitorId = 0;  // the output of a desktop-duplication capturer
    int64_t window = 0;     // when not 0: that window's client area
    ORectBase<int> rect;    // when not empty (and no window)
    int64_t duplication = 0;  // asks the choosing holder for desktop duplication
  };

  OScreenCapturerBase() = default;
  virtual ~OScreenCapturerBase();
  OScreenCapturerBase(const OScreenCapturerBase&) = delete;
  OScreenCapturerBase& operator=(const OScreenCapturerBase&) = delete;

  // Starts the capture thread, which calls `callback` with every frame,
  // empty ones (failed captures) included, and `param`. A thread that runs
  // already is stopped first, so one runs at a time.
  virtual void start(Callback callback, void* param);
  // One frame of `rect` in screen coordinates (null: the default area);
  // empty when it cannot be had.
  virtual std::shared_ptr<OFrame> capture(const ORectBase<int>* rect);
  // Whether the capturer can deliver frames on a compute device.
  virtual bool isValid();
  // Whether the screen has taken another size since the capturer was made
  // (or last looked): its owner then makes a new one.
  virtual bool hasScreenSizeChanged() { return false; }

  // Ends the capture thread, if any, and waits for it.
  void stop();

  Props m_props;

 private:
  void _captureLoop(Callback callback, void* param);

  std::atomic<bool> m_running{false};
  std::thread m_thread;
};
