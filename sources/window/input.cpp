#include "window/input.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/str_utils.h"

namespace {

constexpr int kVkCount = 256;

struct VkMap {
  std::array<int, OKeyCodes::kCount> vkOfCode{};
  std::array<int, kVkCount> codeOfVk{};
};

constexpr VkMap makeVkMap() {
  VkMap map;
  for (int& code : map.codeOfVk) {
    code = KeyUnknown;
  }
  for (const auto& range : OKeyCodes::kVkRanges) {
    for (int i = 0; i < range.count; ++i) {
      map.vkOfCode[range.firstCode + i] = range.firstVk + i;
      map.codeOfVk[range.firstVk + i] = range.firstCode + i;
    }
  }
  return map;
}

constexpr VkMap kVkMap = makeVkMap();

const std::unordered_map<std::string_view, int>& codeByName() {
  static const std::unordered_map<std::string_view, int> table = [] {
    std::unordered_map<std::string_view, int> rows;
    for (int code = 0; code < OKeyCodes::kCount; ++code) {
      rows.emplace(OKeyCodes::kNames[code], code);
    }
    return rows;
  }();
  return table;
}

bool inRange(int value, int first, int last) { return first <= value && value <= last; }

// Injections under way, and the steady-clock millisecond until which the
// last one's events may still arrive.
std::atomic<int> g_injecting{0};
std::atomic<int64_t> g_ownInputUntilMs{0};
// The OwnInjection scopes that the calling thread is inside.
thread_local int t_ownInjections = 0;

int64_t steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The key events of the program's own injections, oldest first.
struct OwnKeyEvent {
  unsigned keycode;
  bool down;
  int64_t sentMs;
};
std::mutex g_ownKeyEventsMutex;
std::deque<OwnKeyEvent> g_ownKeyEvents;  // guarded by g_ownKeyEventsMutex

// Drops the events kept longer than their time; under the mutex.
void dropStaleOwnKeyEvents(int64_t now) {
  while (!g_ownKeyEvents.empty() && now - g_ownKeyEvents.front().sentMs > OInput::kOwnKeyEventMs) {
    g_ownKeyEvents.pop_front();
  }
}

}  // namespace

OInput::OwnInjection::OwnInjection() {
  g_injecting.fetch_add(1);
  ++t_ownInjections;
}

OInput::OwnInjection::~OwnInjection() {
  --t_ownInjections;
  g_ownInputUntilMs.store(steadyMilliseconds() + kOwnInputGraceMs);
  g_injecting.fetch_sub(1);
}

bool OInput::isOwnInjectionTime() {
  return g_injecting.load() > 0 || steadyMilliseconds() < g_ownInputUntilMs.load();
}

void OInput::noteKeyEvent(unsigned keycode, bool down) {
  if (t_ownInjections == 0) {
    return;
  }
  std::lock_guard lock(g_ownKeyEventsMutex);
  int64_t now = steadyMilliseconds();
  dropStaleOwnKeyEvents(now);
  g_ownKeyEvents.push_back({keycode, down, now});
}

void OInput::forgetKeyEvent(unsigned keycode, bool down) {
  if (t_ownInjections == 0) {
    return;
  }
  std::lock_guard lock(g_ownKeyEventsMutex);
  auto own = std::find_if(g_ownKeyEvents.rbegin(), g_ownKeyEvents.rend(),
                          [&](const OwnKeyEvent& event) { return event.keycode == keycode && event.down == down; });
  if (own != g_ownKeyEvents.rend()) {
    g_ownKeyEvents.erase(std::next(own).base());
  }
}

bool OInput::takeOwnKeyEvent(unsigned keycode, bool down) {
  std::lock_guard lock(g_ownKeyEventsMutex);
  dropStaleOwnKeyEvents(steadyMilliseconds());
  auto own = std::find_if(g_ownKeyEvents.begin(), g_ownKeyEvents.end(),
                          [&](const OwnKeyEvent& event) { return event.keycode == keycode && event.down == down; });
  if (own == g_ownKeyEvents.end()) {
    return false;
  }
  g_ownKeyEvents.erase(own);
  return true;
}

char32_t OInput::unpackCharacter(int packed) {
  char bytes[4] = {};
  int count = 0;
  auto value = static_cast<uint32_t>(packed);
  for (; count < 4; ++count) {
    auto byte = static_cast<char>((value >> (8 * count)) & 0xFF);
    if (!byte) {
      break;
    }
    bytes[count] = byte;
  }
  if (count == 0) {
    return 0;
  }
  const char* cursor = bytes;
  char32_t codePoint = 0;
  OStrUtils::decodeUtf8(&cursor, bytes + count, &codePoint);
  return codePoint;
}

std::string OInput::keyToName(int code) {
  if (!inRange(code, 0, OKeyCodes::kCount - 1)) {
    return {};
  }
  return OKeyCodes::kNames[code];
}

OKeyCode OInput::nameToKey(const std::string& name) {
  const auto& table = codeByName();
  auto row = table.find(name);
  return row == table.end() ? KeyUnknown : static_cast<OKeyCode>(row->second);
}

int OInput::keyToVk(int code) {
  if (!inRange(code, 0, KeyUnknown - 1)) {
    return 0;
  }
  return kVkMap.vkOfCode[code];
}

OKeyCode OInput::vkToKey(int vk) {
  if (!inRange(vk, 0, kVkCount - 1)) {
    return KeyUnknown;
  }
  return static_cast<OKeyCode>(kVkMap.codeOfVk[vk]);
}

int OInput::toGenericKey(int code) {
  switch (code) {
    case KeyLeftShift:
    case KeyRightShift:
      return KeyShift;
    case KeyLeftCtrl:
    case KeyRightCtrl:
      return KeyCtrl;
    case KeyLeftAlt:
    case KeyRightAlt:
      return KeyAlt;
    default:
      return code;
  }
}

char OInput::keyToChar(int code) {
  if (inRange(code, KeyNumpad0, KeyNumpad9)) {
    return static_cast<char>('0' + (code - KeyNumpad0));
  }
  if (inRange(code, Key0, Key9)) {
    return static_cast<char>('0' + (code - Key0));
  }
  if (inRange(code, KeyA, KeyZ)) {
    return static_cast<char>('a' + (code - KeyA));
  }
  switch (code) {
    case KeySpace: return ' ';
    case KeyMultiply: return '*';
    case KeyAdd:
    case KeyOemPlus: return '+';
    case KeySubtract:
    case KeyOemMinus: return '-';
    case KeyDecimal:
    case KeyOemPeriod: return '.';
    case KeyDivide:
    case KeyOem2: return '/';
    case KeyOemComma: return ',';
    case KeyOem1: return ';';
    case KeyOem3: return '`';
    case KeyOem4: return '[';
    case KeyOem5: return '\\';
    case KeyOem6: return ']';
    case KeyOem7: return '\'';
    default: return 0;
  }
}
