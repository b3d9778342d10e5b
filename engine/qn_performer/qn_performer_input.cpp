// The steps of the blocks that act on the desktop and on time: pointer,
// wheel, keys, typed text and waits. Every wait watches the cancel event of
// the current context, so aborting a macro or cancelling a command ends it
// at once; a run that fails or is aborted lets go of what it pressed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "common/log.h"
#include "common/str_utils.h"
#include "qn_appdata/timed_mouse.h"
#include "qn_appdata/timestamp.h"
#include "qn_performer/qn_performer.h"
#include "window/input.h"

using namespace OQNBlocks;
using OQNAppData::EchoFail;
using OQNAppData::EchoFatal;
using OQNBlocks::Performers::TimedMouseMove;
using OQNBlocks::Performers::TimedMouseWheel;

namespace {

constexpr double kTypePauseSeconds = 0.15;
// The longest timed wait; one more is the event's "forever".
constexpr unsigned kLongestWaitMs = OEvent::kInfinite - 1;

// Negative and NaN durations wait for nothing and huge ones as long as a
// wait can, rather than wrapping around into some other time.
unsigned waitMilliseconds(double seconds) {
  double milliseconds = seconds * 1000;
  if (!(milliseconds > 0)) {
    return 0;
  }
  if (milliseconds >= kLongestWaitMs) {
    return kLongestWaitMs;
  }
  return static_cast<unsigned>(milliseconds);
}

// The byte count of a UTF-8 character by its first byte: 1 below 0x80,
// otherwise the number of leading one bits; 0 for a continuation byte and
// for a lead of more than four bytes, which a packed character has no room
// for.
int characterLength(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  int ones = 0;
  while (ones < 8 && (lead & (0x80 >> ones))) {
    ++ones;
  }
  return ones >= 2 && ones <= 4 ? ones : 0;
}

// The bytes of one character, first byte lowest.
uint32_t packCharacter(const char* bytes, std::size_t count) {
  uint32_t packed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    packed |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return packed;
}

// Whether the bytes are exactly one well-formed character of `length`
// bytes: a sequence cut short by the end of the text, a bad continuation,
// an overlong form, a surrogate or a value beyond U+10FFFF would otherwise
// go out as some other character.
bool isOneCharacter(const char* bytes, std::size_t count, int length) {
  if (count != static_cast<std::size_t>(length)) {
    return false;
  }
  const char* cursor = bytes;
  char32_t codePoint = 0;
  return OStrUtils::decodeUtf8(&cursor, bytes + count, &codePoint) && cursor == bytes + count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys and buttons

bool OQNPerformer::_sendKey(int64_t blockId, OKeyCode key, bool down, bool up) {
  if (down) {
    if (!_inject(MessageDown, key, 0)) {
      if (!m_pressRefused) {
        _echo({blockId, EchoFatal, "Failed to send hold message"});
      }
      return false;
    }
    m_injectedKeys[key] = m_currentContext;
  }
  if (up) {
    if (!_inject(MessageUp, key, 0)) {
      _echo({blockId, EchoFatal, "Failed to send release message"});
      return false;
    }
    m_injectedKeys.erase(key);
  }
  return true;
}

void OQNPerformer::_endRunKeys(ExecContext& context, bool release) {
  if (release) {
    _releaseKeys(&context);
    return;
  }
  for (auto& [key, owner] : m_injectedKeys) {
    if (owner == &context) {
      owner = nullptr;
    }
  }
}

// An X server keeps a key that a client held down after the client has
// gone, so nothing may be left held when the performer lets go of the
// desktop.
void OQNPerformer::_releaseKeys(ExecContext* context) {
  std::string names;
  for (auto it = m_injectedKeys.begin(); it != m_injectedKeys.end();) {
    if (context && it->second != context) {
      ++it;
      continue;
    }
    std::string name = OInput::keyToName(it->first);
    if (!_inject(MessageUp, it->first, 0)) {
      OLOG_ERROR("Cannot release key %s that the run held", name.c_str());
    }
    names += names.empty() ? name : ", " + name;
    it = m_injectedKeys.erase(it);
  }
  if (!names.empty()) {
    OLOG_NOTICE("The run ended holding %s: released", names.c_str());
  }
}

bool OQNPerformer::_keyStep(BlockBase& block, const BlockProperty<OKeyCode>& property, bool down, bool up) {
  OKeyCode key = KeyUnknown;
  if (!m_pdb.getParam<BlockParameter_keycode>(property, key)) {
    return _reportMismatch(property.link);
  }
  if (key == KeyUnknown) {
    return _report(EchoFail, "Failed to get key");
  }
  return _setResult(OVariant(_sendKey(block.id, key, down, up)));
}

bool OQNPerformer::visit(Block_press& block) { return _keyStep(block, block.key, true, true); }
bool OQNPerformer::visit(Block_hold& block) { return _keyStep(block, block.key, true, false); }
bool OQNPerformer::visit(Block_release& block) { return _keyStep(block, block.key, false, true); }

// ---------------------------------------------------------------------------
// Pointer and wheel

std::optional<bool> OQNPerformer::_runTimed(OQNAppData::TimedAction& action, double duration,
                                            const char* failure) {
  OEvent& cancel = m_currentContext->cancel;
  bool moved = action.run(duration, &cancel);
  if (cancel.m_flag.load()) {
    return _report(EchoFail, "Process cancelled");
  }
  if (!moved) {
    return _report(EchoFail, failure);
  }
  return std::nullopt;
}

std::optional<bool> OQNPerformer::_movePointer(const BlockProperty<OPointBase<float>>& position,
                                               const BlockProperty<double>& duration) {
  OPointBase<float> target;
  if (std::optional<bool> ended = _fetch<BlockParameter_position>(position, target)) {
    return ended;
  }
  double seconds = 0;
  if (std::optional<bool> ended = _fetch<BlockParameter_number>(duration, seconds)) {
    return ended;
  }
  TimedMouseMove move(target, OQNBlocks::Performers::cursorPosition());
  return _runTimed(move, seconds, "Failed to move pointer");
}

// An aborted movement does not click: the button would land wherever the
// pointer happened to stop.
bool OQNPerformer::visit(Block_click& block) {
  if (std::optional<bool> ended = _movePointer(block.position, block.duration)) {
    return *ended;
  }
  return _setResult(OVariant(_sendKey(block.id, KeyLeftMouseButton, true, true)));
}

bool OQNPerformer::visit(Block_move& block) {
  if (std::optional<bool> ended = _movePointer(block.position, block.duration)) {
    return *ended;
  }
  return _setResult(OVariant(true));
}

bool OQNPerformer::visit(Block_wheel& block) {
  double delta = 0;
  if (std::optional<bool> ended = _fetch<BlockParameter_number>(block.delta, delta)) {
    return *ended;
  }
  double seconds = 0;
  if (std::optional<bool> ended = _fetch<BlockParameter_number>(block.duration, seconds)) {
    return *ended;
  }
  TimedMouseWheel wheel(TimedMouseWheel::notchesOf(delta));
  if (std::optional<bool> ended = _runTimed(wheel, seconds, "Failed to move mouse wheel")) {
    return *ended;
  }
  return _setResult(OVariant(true));
}

// ---------------------------------------------------------------------------
// Typed text

// Characters go out one at a time, each after a pause that lets the
// receiving program keep up; the pause ends at once when the run is
// cancelled.
bool OQNPerformer::visit(Block_type& block) {
  std::string text;
  if (!m_pdb.getParam<BlockParameter_text>(block.text, text)) {
    return _reportMismatch(block.text.link);
  }
  if (text.empty()) {
    return _setResult(OVariant(false));
  }
  OEvent& cancel = m_currentContext->cancel;
  for (std::size_t i = 0; i < text.size();) {
    if (cancel.waitFor(kTypePauseSeconds)) {
      return _report(EchoFail, "Process cancelled");
    }
    auto lead = static_cast<unsigned char>(text[i]);
    int length = characterLength(lead);
    if (length == 0) {
      return _reportf(EchoFail, "Unknown unicode character length. First byte: %c\n", lead);
    }
    std::size_t count = std::min(static_cast<std::size_t>(length), text.size() - i);
    uint32_t packed = packCharacter(text.data() + i, count);
    if (!isOneCharacter(text.data() + i, count, length) ||
        !_inject(MessageChar, static_cast<int>(packed), 0)) {
      if (m_pressRefused) {
        return false;
      }
      return _reportf(EchoFail, "Failed to send character input message: %u\n", packed);
    }
    i += count;
  }
  return _setResult(OVariant(true));
}

// ---------------------------------------------------------------------------
// Waits

bool OQNPerformer::visit(Block_wait& block) {
  double seconds = 0;
  if (std::optional<bool> ended = _fetch<BlockParameter_number>(block.duration, seconds)) {
    return *ended;
  }
  if (m_currentContext->cancel.wait(waitMilliseconds(seconds))) {
    return _report(EchoFail, "Process cancelled");
  }
  return _setResult(OVariant(true));
}

// The only wait on the wall clock: the time is one of the calendar, so a
// change of the clock moves it.
bool OQNPerformer::visit(Block_wait_till& block) {
  std::string text;
  if (!m_pdb.getParam<BlockParameter_timestamp>(block.time, text)) {
    return _reportMismatch(block.time.link);
  }
  if (text.empty()) {
    return _report(EchoFail, "Timestamp not provided\n");
  }
  int64_t ticks = 0;
  if (!OQNAppData::parseTimestamp(text, ticks)) {
    return _report(EchoFail, "Incorrect timestamp in wait_till block\n");
  }
  std::chrono::system_clock::time_point deadline = OQNAppData::timePointOfTicks(ticks);
  if (std::chrono::system_clock::now() >= deadline) {
    return _setResult(OVariant(true));
  }
  OEvent& cancel = m_currentContext->cancel;
  bool cancelled = false;
  {
    std::unique_lock lock(cancel.m_mutex);
    cancelled = cancel.waitUntilLocked(lock, deadline);
  }
  if (cancelled) {
    return _report(EchoFail, "Process cancelled");
  }
  return _setResult(OVariant(true));
}
