#pragma once
// Hands the frames of a capture thread to one consumer through a slot for
// exactly one frame: the capture callback waits until the slot is free, the
// consumer waits until it is full. The capture thread is therefore never
// more than one frame ahead, and no frame is dropped or queued.
//
// Threads: the capture thread runs _onFrame; one consumer thread calls
// getFrame; the owner's thread makes the synchroniser, calls stop and
// destroys it. The slot and m_frameValid are written by the producer only
// while m_slotFree is reset and read by the consumer only after
// m_frameReady was set, so the events' own locks order every access.

#include <atomic>
#include <memory>

#include "common/event.h"
#include "frame/frame.h"
#include "video/screen_capture/screen_capturer_base.h"

class OSynchronizerBase {
 public:
  virtual ~OSynchronizerBase() = default;
  // Waits up to timeoutMs (OEvent::kInfinite: without end) for a frame;
  // false on a time-out, `out` then unchanged. Otherwise `out` holds the
  // frame and the result says whether it is not empty.
  virtual bool getFrame(std::shared_ptr<OFrame>& out, unsigned timeoutMs) = 0;
  // Ends the hand-over and the capture thread and waits for that thread.
  virtual void stop() = 0;
};

// `Holder` chooses the capturer (OScreenCapturer) when asked for desktop
// duplication.
template <typename Holder>
class OSynchronizer : public OSynchronizerBase {
 public:
  OSynchronizer() : OSynchronizer(_chooseCapturer()) {}

  // Starts `capturer`'s capture thread into the slot.
  explicit OSynchronizer(std::unique_ptr<OScreenCapturerBase> capturer) : m_capturer(std::move(capturer)) {
    m_slotFree.set();
    m_frameReady.reset();
    m_running = true;
    if (m_capturer) {
      m_capturer->start(&OSynchronizer::_onFrame, this);
    }
  }

  ~OSynchronizer() override {
    stop();
    m_slot.reset();
    m_capturer.reset();
  }

  OSynchronizer(const OSynchronizer&) = delete;
  OSynchronizer& operator=(const OSynchronizer&) = delete;

  bool getFrame(std::shared_ptr<OFrame>& out, unsigned timeoutMs) override {
    if (!m_frameReady.wait(timeoutMs)) {
      return false;
    }
    out.reset();
    out.swap(m_slot);
    bool valid = m_frameValid;
    m_frameReady.reset();
    m_slotFree.set();
    return valid;
  }

  void stop() override {
    m_running = false;
    // A callback blocked on the slot must go on, or the join below would
    // wait for ever.
    m_slotFree.set();
    if (m_capturer) {
      m_capturer->stop();
    }
  }

  OScreenCapturerBase* capturer() const { return m_capturer.get(); }

 private:
  static std::unique_ptr<OScreenCapturerBase> _chooseCapturer() {
    OScreenCapturerBase::Props props;
    props.duplication = 1;
    return Holder(&props).take();
  }

  // On the capture thread.
  static void _onFrame(std::shared_ptr<OFrame> frame, void* param) {
    auto* self = static_cast<OSynchronizer*>(param);
    if (!self->m_running) {
      return;
    }
    self->m_slotFree.wait(OEvent::kInfinite);
    // Stopped while waiting: the consumer is gone or going.
    if (!self->m_running) {
      return;
    }
    self->m_frameValid = frame != nullptr;
    self->m_slot = std::move(frame);
    self->m_slotFree.reset();
    self->m_frameReady.set();
  }

  std::unique_ptr<OScreenCapturerBase> m_capturer;
  OEvent m_slotFree;
  OEvent m_frameReady;
  std::shared_ptr<OFrame> m_slot;
  bool m_frameValid = false;
  std::atomic<bool> m_running{false};
};
