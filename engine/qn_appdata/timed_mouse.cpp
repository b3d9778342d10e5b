#include "qn_appdata/timed_mouse.h"

#include <algorithm>

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>

#include "desktop/desktop.h"
#include "window/input.h"
#include "x11/x11.h"

namespace OQNBlocks::Performers {

namespace {

constexpr int kWheelDelta = 120;

// X carries positions as 16-bit numbers: a coordinate beyond them would
// wrap around to the other side of the screen instead of stopping at its
// edge.
int pixelOf(float coordinate) {
  if (std::isnan(coordinate)) {
    return 0;
  }
  if (coordinate <= -32768.0f) {
    return -32768;
  }
  if (coordinate >= 32767.0f) {
    return 32767;
  }
  return static_cast<int>(coordinate);
}

}  // namespace

OPointBase<float> cursorPosition() {
  OPointBase<int> position;
  ODesktop::input().getPointerPosition(position);
  return {static_cast<float>(position.x), static_cast<float>(position.y)};
}

TimedMouseMove::TimedMouseMove(OPointBase<float> target, OPointBase<float> start)
    : m_targetX(target.x),
      m_targetY(target.y),
      m_startX(start.x),
      m_startY(start.y),
      m_deltaX(target.x - start.x),
      m_deltaY(target.y - start.y) {}

// The last step goes to the target itself, which start + delta need not
// give back exactly in floats.
bool TimedMouseMove::step(float progress) {
  float x = progress >= 1.0f ? m_targetX : m_startX + m_deltaX * progress;
  float y = progress >= 1.0f ? m_targetY : m_startY + m_deltaY * progress;
  OInput::OwnInjection mark;
  return ODesktop::input().sendInput(MessageMouseMove, pixelOf(x), pixelOf(y));
}

TimedMouseWheel::TimedMouseWheel(int total)
    : m_total(total < -kMostNotches ? -kMostNotches : total > kMostNotches ? kMostNotches : total) {}

int TimedMouseWheel::notchesOf(double delta) {
  if (std::isnan(delta)) {
    return 0;
  }
  if (delta <= -kMostNotches) {
    return -kMostNotches;
  }
  if (delta >= kMostNotches) {
    return kMostNotches;
  }
  return static_cast<int>(delta);
}

bool TimedMouseWheel::step(float progress) {
  auto target = static_cast<int>(static_cast<float>(m_total) * progress);
  if (std::abs(target) <= std::abs(m_sent)) {
    return true;
  }
  // Sent in bounded pieces, each one call of the injection.
  constexpr int kNotchesPerCall = 500;
  OInput::OwnInjection mark;
  bool sent = true;
  while (m_sent != target) {
    int notches = std::clamp(target - m_sent, -kNotchesPerCall, kNotchesPerCall);
    sent = ODesktop::input().sendInput(MessageWheel, notches * kWheelDelta, 0) && sent;
    m_sent += notches;
  }
  return sent;
}

}  // namespace OQNBlocks::Performers
