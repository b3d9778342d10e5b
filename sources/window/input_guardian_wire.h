#pragma once
// What the program tells its input guardian (input_guardian.h), one record
// a message on a packet socket: each key and button as it goes down and up,
// each spare keycode as it is bound and put back, and each process group of
// a chunk's commands as it starts and ends. Plain data, shared by the
// program and the guardian's own small executable.

#include <cstddef>
#include <cstdint>

namespace OInputGuardianWire {

// The descriptor on which the guardian finds its end of the socket.
constexpr int kGuardianFd = 3;

enum class Kind : uint8_t {
  KeyDown = 1,  // `code` is an X keycode, told before its press goes out
  KeyUp,        // told once its release has been taken
  ButtonDown,   // `code` is an X button
  ButtonUp,
  Bound,         // keycode `code` is being bound to `value`; `replaced` held its levels before
  PutBack,       // keycode `code` has its levels of before again, or is somebody else's now
  Forget,        // all that was told before is void: the whole state follows
  GroupStarted,  // `value` is the id of a process group that a chunk's command leads
  GroupEnded,
};

// The most levels of a keycode that a record carries; a map with more keeps
// the rest as they are.
constexpr int kMostLevels = 32;

struct Record {
  Kind kind;
  uint8_t code;
  uint16_t levels;  // Bound: entries of `replaced` in use
  uint32_t value;   // Bound: the keysym on the keycode's first levels; Group*: the group's id
  uint32_t replaced[kMostLevels];
};

// The bytes of a record that go out: the levels in use only.
inline std::size_t sizeOf(const Record& record) {
  return offsetof(Record, replaced) + sizeof(uint32_t) * record.levels;
}

}  // namespace OInputGuardianWire
