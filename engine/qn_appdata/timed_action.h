#pragma once
// An action spread over a duration: a step function called about every 10 ms
// with the share of the duration that has passed, and once more with 1 at
// the end. Pointer and wheel movements of the blocks are built on it.
//
// Durations are measured on the steady clock, so a change of the wall clock
// neither stretches nor cuts a movement short.

class OEvent;

namespace OQNAppData {

class TimedAction {
 public:
  virtual ~TimedAction() = default;

  // progress runs from 0 to 1; true when the step's input went out.
  virtual bool step(float progress) = 0;

  // Runs the action over `duration` seconds. A duration below a microsecond
  // (negative and NaN ones too) is one final step. `cancel` may be null.
  // True when `cancel` was set during the run, else the result of the final
  // step(1); a cancelled run does not make the final step.
  bool run(double duration, OEvent* cancel);

 protected:
  // Waits `seconds` on `cancel` and tells whether it was set; without an
  // event it only sleeps (nothing for 0 or less) and answers false.
  static bool _sleep(const double& seconds, OEvent* cancel);
};

}  // namespace OQNAppData
