/*
 * Runs the "speak" and "shift" blocks on the calling thread: each reads its arguments from packed
 * parameter bytes, does its work under an optional cancel event, and writes one boolean byte into
 * result.
 */
#include "qn_blocks/custom_functions.h"

#include <cstring>
#include <string>

#include "common/byte_buffer.h"
#include "qn_appdata/timed_mouse.h"
#include "speech/speech.h"

namespace OQNBlocks {

namespace {

// The packed values were written by BlockCustom, which gives each its full
// length: a text is read by its own length.
std::string packedText(const uint8_t* packed) {
  // A uint32_t length followed by that many bytes, with no terminator: length 5 then "hello" reads
  // back as "hello".
  uint32_t length = 0;
  std::memcpy(&length, packed, sizeof length);
  return std::string(reinterpret_cast<const char*>(packed + sizeof length), length);
}

template <class T>
T packedValue(const uint8_t* packed) {
  // memcpy rather than a cast, since packed bytes need not be aligned for T.
  T value;
  std::memcpy(&value, packed, sizeof value);
  return value;
}

bool writeBoolean(OByteBuffer& result, bool value) {
  uint8_t byte = value ? 1 : 0;
  OByteWriter writer(result);
  return writer.write(&byte, sizeof byte);
}

// A null address means the run has no cancel event, so the wait or move gets nullptr.
OEvent* cancelOf(OEvent* const* cancelEvent) { return cancelEvent ? *cancelEvent : nullptr; }

}  // namespace

bool speakBlock(const uint8_t* const* params, int paramCount, OByteBuffer& result, OEvent* const* cancelEvent) {
  // Too few parameters still leave a false result byte for the caller; the false return marks the
  // missing arguments.
  if (paramCount < 2) {
    writeBoolean(result, false);
    return false;
  }
  std::string text = packedText(params[0]);
  OSpeech speech;
  bool started = speech.speak(text);
  if (started) {
    speech.waitUntilDone(cancelOf(cancelEvent));
  }
  writeBoolean(result, started);
  return true;
}

bool shiftBlock(const uint8_t* const* params, int paramCount, OByteBuffer& result, OEvent* const* cancelEvent) {
  if (paramCount < 2) {
    writeBoolean(result, false);
    return false;
  }
  float dx = packedValue<float>(params[0]);
  // Both offsets share the first parameter, dx then dy back to back: a pointer at (100, 50) with
  // offset (10, -5) is moved towards (110, 45).
  float dy = packedValue<float>(params[0] + sizeof(float));
  double seconds = packedValue<double>(params[1]);
  OPointBase<float> from = Performers::cursorPosition();
  OPointBase<float> target{from.x + dx, from.y + dy};
  Performers::TimedMouseMove move(target, Performers::cursorPosition());
  writeBoolean(result, move.run(seconds, cancelOf(cancelEvent)));
  return true;
}

}  // namespace OQNBlocks
