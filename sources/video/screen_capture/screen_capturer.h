#pragma once
// The holder that chooses a screen capturer once, when it is made: the
// damage-driven capturer of GPU frames when the properties ask for it
// (Props::duplication) and it works, else the X11 capturer of memory frames.
//
// Threads: made, used and destroyed on its owner's thread; the capturer it
// holds may run a capture thread of its own.

#include <memory>

#include "video/screen_capture/screen_capturer_base.h"

class OScreenCapturer {
 public:
  // `props` may be null. The damage-driven capturer starts with all
  // properties zero whatever the caller passed; the X11 capturer is made
  // without any.
  explicit OScreenCapturer(const OScreenCapturerBase::Props* props);

  OScreenCapturerBase* get() const { return m_capturer.get(); }
  // Hands the capturer over; the holder is empty afterwards.
  std::unique_ptr<OScreenCapturerBase> take() { return std::move(m_capturer); }

 private:
  std::unique_ptr<OScreenCapturerBase> m_capturer;
};
