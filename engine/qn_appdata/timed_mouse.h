#pragma once
// The timed actions of the pointer and the wheel: a move from where the
// pointer was to a target, and a number of wheel notches, spread over the
// duration of the block that asked for them. What they send is marked as
// the program's own injection (OInput::OwnInjection), as a macro's keys are:
// a recording or a hotkey never takes it for the person's doing.

#include "frame/geometry.h"
#include "qn_appdata/timed_action.h"

namespace OQNBlocks::Performers {

// Where the pointer is now on the desktop; (0, 0) when that cannot be told.
OPointBase<float> cursorPosition();

class TimedMouseMove final : public OQNAppData::TimedAction {
 public:
  TimedMouseMove(OPointBase<float> target, OPointBase<float> start);

  // One absolute move to start + (target - start) * progress, each
  // coordinate truncated toward zero.
  bool step(float progress) override;

 private:
  float m_targetX;
  float m_targetY;
  float m_startX;
  float m_startY;
  float m_deltaX;
  float m_deltaY;
};

class TimedMouseWheel final : public OQNAppData::TimedAction {
 public:
  // The most notches one wheel block turns: far beyond any real scroll, and
  // small enough that a step, which cannot be interrupted while it sends,
  // stays short.
  static constexpr int kMostNotches = 10000;

  // `total` notches, signed (positive away from the user); clamped to
  // kMostNotches either way.
  explicit TimedMouseWheel(int total);
  // The notches of a block's delta: truncated toward zero and clamped; NaN
  // turns nothing.
  static int notchesOf(double delta);

  // Sends the notches that the progress has reached and that were not sent
  // yet; true when there were none.
  bool step(float progress) override;

 private:
  int m_total;
  int m_sent = 0;
};

}  // namespace OQNBlocks::Performers
