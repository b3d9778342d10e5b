#pragma once
// The desktop's seat as a Wayland client sees it: whether it has a keyboard
// and a pointer, and the keymap the compositor gives its clients. GNOME's
// remote desktop takes keys by keysym and drops, without a word, a keysym
// that no key of the active layout carries, so a text is checked against
// this keymap before any of it is typed.
//
// Threads: one thread at a time; nothing runs in the background. The keymap
// is as fresh as the last wait or refresh.

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;

class OWaylandSeatKeymap {
 public:
  enum Capability : uint32_t {
    CapabilityPointer = 1,   // WL_SEAT_CAPABILITY_POINTER
    CapabilityKeyboard = 2,  // WL_SEAT_CAPABILITY_KEYBOARD
  };

  // A connection to `displayName` (WAYLAND_DISPLAY when empty); null, with
  // the reason in `error`, when there is no compositor or it offers no seat.
  static std::unique_ptr<OWaylandSeatKeymap> connect(const std::string& displayName,
                                                     std::string* error);
  ~OWaylandSeatKeymap();
  OWaylandSeatKeymap(const OWaylandSeatKeymap&) = delete;
  OWaylandSeatKeymap& operator=(const OWaylandSeatKeymap&) = delete;

  // Reads what the compositor has sent until the seat has every capability
  // of `capabilities` and, with the keyboard, a keymap; false when
  // `timeoutMs` pass first or the connection breaks.
  bool waitFor(uint32_t capabilities, int timeoutMs);
  // One round trip: every keymap change the compositor made before it is
  // seen afterwards. False when the connection broke.
  bool refresh();

  uint32_t capabilities() const { return m_capabilities; }
  bool hasKeymap() const { return m_keymap != nullptr; }

  // The keysym that types `codePoint` as the keymap has it, on a key of the
  // layout that GNOME picks keys from; 0 when no key carries it. Control
  // characters give their keys (Return, Tab, BackSpace, Escape, Delete).
  uint32_t keysymTyping(char32_t codePoint) const { return keysymTyping(m_keymap, codePoint); }
  // The same for any keymap (null: none carries anything). GNOME looks only
  // on the active layout, which a client without a focused window is not
  // told: with several layouts the keysym must be on each.
  static uint32_t keysymTyping(xkb_keymap* keymap, char32_t codePoint);

  // libwayland's callbacks, on the thread that reads the connection.
  static void _onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t version);
  static void _onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
  static void _onCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
  static void _onSeatName(void* data, wl_seat* seat, const char* name);
  static void _onKeymap(void* data, wl_keyboard* keyboard, uint32_t format, int32_t fd,
                        uint32_t size);

 private:
  OWaylandSeatKeymap() = default;
  bool _dispatchFor(int timeoutMs);

  wl_display* m_display = nullptr;
  wl_registry* m_registry = nullptr;
  wl_seat* m_seat = nullptr;
  wl_keyboard* m_keyboard = nullptr;
  uint32_t m_capabilities = 0;
  xkb_context* m_context = nullptr;
  xkb_keymap* m_keymap = nullptr;
};
