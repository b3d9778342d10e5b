#include "wayland/wlroots/wlroots_input.h"

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "common/str_utils.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "window/input.h"
#include "window/message_kind.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "x11/keysyms.h"

namespace {

constexpr int kWheelDelta = 120;
// What one notch of a wheel turns, in the axis' units (libinput's 15
// degrees), as the compositor hands a real wheel's notch on.
constexpr double kAxisPerNotch = 15.0;
// The most notches one call sends.
constexpr int kMostNotches = 1000;
// How long the seat may take to announce the virtual devices, and the
// windows to bind their keyboard and pointer after that, when the seat had
// none before.
constexpr int kNewDeviceWaitMs = 2000;
constexpr auto kNewDeviceSettle = std::chrono::seconds(1);

const wl_seat_listener kSeatListener = {
    [](void* data, wl_seat*, uint32_t capabilities) { *static_cast<uint32_t*>(data) = capabilities; },
    [](void*, wl_seat*, const char*) {},
};

// XKB keycodes are evdev codes plus this.
constexpr uint32_t kEvdevOffset = 8;

uint32_t buttonOf(int code) {
  switch (code) {
    case KeyLeftMouseButton: return BTN_LEFT;
    case KeyMiddleMouseButton: return BTN_MIDDLE;
    case KeyRightMouseButton: return BTN_RIGHT;
    case KeyXMouseButton1: return BTN_SIDE;
    case KeyXMouseButton2: return BTN_EXTRA;
    default: return 0;
  }
}

void hold(std::vector<uint32_t>& held, uint32_t code, bool down) {
  auto found = std::find(held.begin(), held.end(), code);
  if (down && found == held.end()) {
    held.push_back(code);
  } else if (!down && found != held.end()) {
    held.erase(found);
  }
}

}  // namespace

bool OWlrootsInput::isOffered(const OWaylandConnection& connection) {
  return connection.offers(zwlr_virtual_pointer_manager_v1_interface.name) &&
         connection.offers(zwp_virtual_keyboard_manager_v1_interface.name) && connection.offers("wl_seat");
}

OWlrootsInput::OWlrootsInput() = default;

OWlrootsInput::~OWlrootsInput() {
  std::lock_guard lock(m_mutex);
  if (!m_connection) {
    return;
  }
  if (m_keyboard) {
    zwp_virtual_keyboard_v1_destroy(m_keyboard);
  }
  if (m_keyboardManager) {
    zwp_virtual_keyboard_manager_v1_destroy(m_keyboardManager);
  }
  if (m_pointer) {
    zwlr_virtual_pointer_v1_destroy(m_pointer);
  }
  if (m_pointerManager) {
    zwlr_virtual_pointer_manager_v1_destroy(m_pointerManager);
  }
  m_connection->roundtrip();
}

bool OWlrootsInput::_ready() {
  if (m_pointer && m_keyboard) {
    return m_connection->isAlive();
  }
  if (m_failed) {
    return false;
  }
  m_failed = true;
  std::string why;
  m_connection = OWaylandConnection::open(why);
  if (!m_connection) {
    OLOG_ERROR("%s", why.c_str());
    return false;
  }
  if (!isOffered(*m_connection)) {
    OLOG_ERROR("The Wayland compositor offers no virtual pointer and keyboard to play a macro with");
    return false;
  }
  if (!m_keymap.isValid()) {
    return false;
  }
  auto* seat = m_connection->bind<wl_seat>(&wl_seat_interface, 1);
  uint32_t capabilities = 0;
  wl_seat_add_listener(seat, &kSeatListener, &capabilities);
  m_connection->roundtrip();
  uint32_t before = capabilities;
  m_pointerManager =
      m_connection->bind<zwlr_virtual_pointer_manager_v1>(&zwlr_virtual_pointer_manager_v1_interface, 1);
  m_keyboardManager =
      m_connection->bind<zwp_virtual_keyboard_manager_v1>(&zwp_virtual_keyboard_manager_v1_interface, 1);
  m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_pointerManager, seat);
  m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_keyboardManager, seat);
  // A virtual keyboard must have its map before its first key.
  bool taken = _sendKeymap() && _sync();
  // A seat that had no keyboard (or pointer) before ours gains one now, and
  // each window binds its own only when it hears of that: a key sent before
  // then is lost to it, the first key of a text that other typing tools
  // drop. The seat tells this connection at the same time as the windows;
  // they get a moment to bind theirs after it.
  constexpr uint32_t kBoth = WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER;
  if (taken && (before & kBoth) != kBoth) {
    m_connection->dispatchUntil([&] { return (capabilities & kBoth) == kBoth; }, kNewDeviceWaitMs);
    std::this_thread::sleep_for(kNewDeviceSettle);
  }
  wl_seat_destroy(seat);
  if (!taken) {
    OLOG_ERROR("The Wayland compositor did not take the virtual keyboard");
    return false;
  }
  m_failed = false;
  return true;
}

uint32_t OWlrootsInput::_time() const {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool OWlrootsInput::_sync() { return m_connection->roundtrip(); }

bool OWlrootsInput::_sendKeymap() {
  const std::string& text = m_keymap.text();
  OWaylandSharedMemory memory(text.size() + 1);
  if (!memory.isValid()) {
    return false;
  }
  std::memcpy(memory.data(), text.c_str(), text.size() + 1);
  zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, memory.fd(),
                                 static_cast<uint32_t>(memory.size()));
  m_sentKeymap = m_keymap.generation();
  // The compositor reads the map when it handles the request: the memory
  // may go only after that.
  if (!_sync()) {
    return false;
  }
  // A new map starts with no modifiers on the compositor's side.
  m_sentModifiers = {};
  OWlrootsKeymap::Modifiers now = m_keymap.modifiers();
  if (now != m_sentModifiers) {
    _sendModifiers(now);
  }
  return true;
}

bool OWlrootsInput::_sendKeycode(uint32_t keycode, bool down, const OWlrootsKeymap::Modifiers* kept) {
  if (m_keymap.generation() != m_sentKeymap && !_sendKeymap()) {
    return false;
  }
  zwp_virtual_keyboard_v1_key(m_keyboard, _time(), keycode - kEvdevOffset,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  hold(m_heldKeycodes, keycode, down);
  // The compositor does not follow a virtual keyboard's keys to learn its
  // modifiers: they are sent after the key that changed them.
  OWlrootsKeymap::Modifiers now = m_keymap.update(keycode, down);
  if (kept) {
    now = *kept;
  }
  if (now != m_sentModifiers) {
    _sendModifiers(now);
  }
  return _sync();
}

void OWlrootsInput::_sendModifiers(const OWlrootsKeymap::Modifiers& modifiers) {
  zwp_virtual_keyboard_v1_modifiers(m_keyboard, modifiers.depressed, modifiers.latched, modifiers.locked,
                                    modifiers.group);
  m_sentModifiers = modifiers;
}

bool OWlrootsInput::_move(int x, int y) {
  ORectBase<int> screen = m_connection->screenRect();
  if (screen.isEmpty()) {
    OLOG_ERROR("The Wayland compositor has no output to move the pointer on");
    return false;
  }
  // The virtual pointer's absolute place is a fraction of the layout.
  int px = std::clamp(x, screen.left, screen.right - 1) - screen.left;
  int py = std::clamp(y, screen.top, screen.bottom - 1) - screen.top;
  zwlr_virtual_pointer_v1_motion_absolute(m_pointer, _time(), static_cast<uint32_t>(px), static_cast<uint32_t>(py),
                                          static_cast<uint32_t>(screen.getWidth()),
                                          static_cast<uint32_t>(screen.getHeight()));
  zwlr_virtual_pointer_v1_frame(m_pointer);
  m_pointerAt = OPointBase<int>{px + screen.left, py + screen.top};
  return _sync();
}

bool OWlrootsInput::_button(uint32_t button, bool down) {
  zwlr_virtual_pointer_v1_button(m_pointer, _time(), button,
                                 down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(m_pointer);
  hold(m_heldButtons, button, down);
  return _sync();
}

bool OWlrootsInput::_wheel(int amount) {
  int total = m_wheelRemainder + amount;
  int notches = std::clamp(total / kWheelDelta, -kMostNotches, kMostNotches);
  m_wheelRemainder = total - notches * kWheelDelta;
  if (notches == 0) {
    return true;
  }
  // Away from the user is up: the axis counts downwards.
  zwlr_virtual_pointer_v1_axis_source(m_pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(m_pointer, _time(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                        wl_fixed_from_double(-notches * kAxisPerNotch), -notches);
  zwlr_virtual_pointer_v1_frame(m_pointer);
  return _sync();
}

bool OWlrootsInput::_key(int code, bool down) {
  auto keysym = static_cast<xkb_keysym_t>(OX11Keysyms::fromVirtualKey(OInput::keyToVk(code)));
  uint32_t keycode = m_keymap.keycodeOfKeysym(keysym);
  if (!keycode) {
    return false;
  }
  // A release of a key that is not down sends nothing the window would
  // take for a press.
  if (!down && std::find(m_heldKeycodes.begin(), m_heldKeycodes.end(), keycode) == m_heldKeycodes.end()) {
    return true;
  }
  return _sendKeycode(keycode, down);
}

bool OWlrootsInput::_type(char32_t codePoint) {
  auto keysym = static_cast<xkb_keysym_t>(OX11Keysyms::fromCodePoint(codePoint));
  // Control characters are typed by their keys (Return, Tab); every other
  // character on a key of its own, whatever is held.
  bool isControl = codePoint < 0x20 || codePoint == 0x7F;
  uint32_t keycode = isControl ? m_keymap.keycodeOfKeysym(keysym) : m_keymap.keycodeTyping(keysym);
  if (!keycode) {
    return false;
  }
  if (isControl) {
    return _sendKeycode(keycode, true) && _sendKeycode(keycode, false);
  }
  if (m_keymap.generation() != m_sentKeymap && !_sendKeymap()) {
    return false;
  }
  // Caps Lock is lifted around the character (a window capitalizes by it
  // even a key of one level) and put back after.
  OWlrootsKeymap::Modifiers typing = m_keymap.typingModifiers();
  if (typing != m_sentModifiers) {
    _sendModifiers(typing);
  }
  bool sent = _sendKeycode(keycode, true, &typing) && _sendKeycode(keycode, false, &typing);
  if (m_keymap.modifiers() != m_sentModifiers) {
    _sendModifiers(m_keymap.modifiers());
    sent = _sync() && sent;
  }
  return sent;
}

bool OWlrootsInput::sendInput(int kind, int a, int b) {
  switch (kind) {
    case MessageMouseMove:
    case MessageDown:
    case MessageUp:
    case MessageWheel:
    case MessageChar:
      break;
    default:
      return false;
  }
  std::lock_guard lock(m_mutex);
  if (!_ready()) {
    return false;
  }
  switch (kind) {
    case MessageMouseMove:
      return _move(a, b);
    case MessageWheel:
      return _wheel(a);
    case MessageChar: {
      char32_t codePoint = OInput::unpackCharacter(a);
      return codePoint != 0 && _type(codePoint);
    }
    default:
      break;
  }
  bool down = kind == MessageDown;
  if (uint32_t button = buttonOf(a)) {
    return _button(button, down);
  }
  return _key(a, down);
}

bool OWlrootsInput::getPointerPosition(OPointBase<int>& out) {
  std::lock_guard lock(m_mutex);
  out = m_pointerAt.value_or(OPointBase<int>{});
  return m_pointerAt.has_value();
}

int OWlrootsInput::letGoOfEverything() {
  std::lock_guard lock(m_mutex);
  if (!m_connection || !m_pointer || !m_keyboard) {
    return 0;
  }
  int released = 0;
  for (uint32_t button : std::vector<uint32_t>(m_heldButtons)) {
    released += _button(button, false) ? 1 : 0;
  }
  for (uint32_t keycode : std::vector<uint32_t>(m_heldKeycodes)) {
    released += _sendKeycode(keycode, false) ? 1 : 0;
  }
  return released;
}
