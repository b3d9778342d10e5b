#pragma once
// A raw-input message as the listener registry hands it on, for tests that
// feed listeners without a desktop.

#include <cstdint>

#include "window/message.h"
#include "window/message_kind.h"

class FakeMessage final : public OMessage {
 public:
  FakeMessage(int type, int key, float wheel = 0, bool injected = false)
      : m_type(type), m_key(key), m_wheel(wheel), m_injected(injected) {}
  int getType() const override { return m_type; }
  int getKey() const override { return m_key; }
  bool getPosition(OPointBase<int>& out) const override {
    out = m_hasPosition ? m_position : OPointBase<int>{0, 0};
    return m_hasPosition;
  }
  bool getWheel(float& out) const override {
    out = m_wheel;
    return m_type == MessageWheel;
  }
  bool isInjected() const override { return m_injected; }
  bool getEventTime(uint32_t& milliseconds) const override {
    milliseconds = m_eventTime;
    return m_hasEventTime;
  }
  // Where the event happened; none unless set.
  void setPosition(OPointBase<int> position) {
    m_position = position;
    m_hasPosition = true;
  }
  // The X server's time stamp of the event; none unless set.
  void setEventTime(uint32_t milliseconds) {
    m_eventTime = milliseconds;
    m_hasEventTime = true;
  }

 private:
  int m_type;
  int m_key;
  float m_wheel;
  bool m_injected;
  bool m_hasEventTime = false;
  uint32_t m_eventTime = 0;
  bool m_hasPosition = false;
  OPointBase<int> m_position;
};
