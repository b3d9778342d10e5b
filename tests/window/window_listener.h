/*
 * Records each message a window hands to its listener as a ReceivedMessage, in arrival order, and
 * replies with whatever the optional Answer callback decides, false when none was given. count and
 * has then search the recorded list, which the tests may also read directly.
 */
#pragma once
// A window listener that keeps what it was told and answers as the case
// says.

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "window/key_codes.h"
#include "window/window_base.h"

struct ReceivedMessage {
  int64_t handle;
  int type;
  int key;
  bool hasPosition;
  OPointBase<int> position;
};

inline std::ostream& operator<<(std::ostream& out, const ReceivedMessage& m) {
  return out << "{window " << m.handle << ", type " << m.type << ", key " << m.key << "}";
}

class RecordingListener : public OWindowBase::Listener {
 public:
  using Answer = std::function<bool(int64_t handle, const OMessage& message)>;

  explicit RecordingListener(Answer answer = {}) : m_answer(std::move(answer)) {}
  virtual ~RecordingListener() = default;

  bool onMessage(int64_t handle, const OMessage& message) override {
    ReceivedMessage received{handle, message.getType(), message.getKey(), false, {}};
    received.hasPosition = message.getPosition(received.position);
    messages.push_back(received);
    // The message is recorded before the Answer runs, so even a message the Answer claims shows up
    // in messages.
    return m_answer ? m_answer(handle, message) : false;
  }

  int count(int type, int64_t handle = 0) const {
    int n = 0;
    for (const auto& m : messages) {
      // handle 0 counts the messages of every window; the comparison adds 0 or 1.
      n += m.type == type && (handle == 0 || m.handle == handle);
    }
    return n;
  }

  bool has(int type, int key) const {
    for (const auto& m : messages) {
      if (m.type == type && m.key == key) {
        return true;
      }
    }
    return false;
  }

  std::vector<ReceivedMessage> messages;

 private:
  Answer m_answer;
};
