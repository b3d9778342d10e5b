#pragma once
// Everything a listener can ask of a message, taken in one go, so that
// tables of cases compare whole answers.

#include <ostream>

#include "window/key_codes.h"
#include "window/message.h"

struct MessageRecord {
  int type = MessageUnknown;
  int key = KeyUnknown;
  bool hasPosition = false;
  OPointBase<int> position{};
  bool hasWheel = false;
  float wheel = 0;

  bool operator==(const MessageRecord&) const = default;

  // Starts the outputs off as garbage, so that a message that leaves them
  // as they were shows.
  static MessageRecord of(const OMessage& message) {
    MessageRecord record;
    record.type = message.getType();
    record.key = message.getKey();
    record.position = {-77, -77};
    record.hasPosition = message.getPosition(record.position);
    record.wheel = -77;
    record.hasWheel = message.getWheel(record.wheel);
    return record;
  }
};

inline std::ostream& operator<<(std::ostream& out, const MessageRecord& r) {
  return out << "{type " << r.type << ", key " << r.key << ", position "
             << (r.hasPosition ? "" : "none ") << r.position.x << "," << r.position.y
             << ", wheel " << (r.hasWheel ? "" : "none ") << r.wheel << "}";
}
