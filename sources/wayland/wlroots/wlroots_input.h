#pragma once
// A run's input on a wlroots compositor: a virtual pointer
// (zwlr_virtual_pointer_v1) and a virtual keyboard (zwp_virtual_keyboard_v1)
// with a keyboard map of its own (wlroots_keymap.h), on a connection of
// their own, made at the first event.
//
// Each event waits until the compositor has handled it (a round trip), so
// that the next step of a macro sees its effect as on X11. The compositor
// is never asked where the pointer is (Wayland does not tell a client):
// the pointer is where this input last put it.
//
// When the connection closes (the program ends however it ends, a kill -9
// too), the compositor removes the virtual devices and lets go of what they
// held: nothing a run pressed stays down for the windows.
//
// Threads: any thread; one lock serializes the connection.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/desktop_input.h"
#include "wayland/wayland_connection.h"
#include "wayland/wlroots/wlroots_keymap.h"

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

class OWlrootsInput final : public ODesktopInput {
 public:
  // The interfaces a compositor must offer for this input.
  static bool isOffered(const OWaylandConnection& connection);

  OWlrootsInput();
  ~OWlrootsInput() override;

  bool sendInput(int kind, int a, int b) override;
  bool getPointerPosition(OPointBase<int>& out) override;
  int letGoOfEverything() override;

 private:
  // Under m_mutex: connects and makes the devices, once; false (logged once
  // a failure) without them.
  bool _ready();
  bool _move(int x, int y);
  bool _button(uint32_t button, bool down);
  bool _wheel(int amount);
  bool _key(int code, bool down);
  bool _type(char32_t codePoint);
  // Sends a key of the map, with the modifiers it changes (or `kept`
  // instead); the map goes to the compositor first when it has changed.
  bool _sendKeycode(uint32_t keycode, bool down, const OWlrootsKeymap::Modifiers* kept = nullptr);
  bool _sendKeymap();
  void _sendModifiers(const OWlrootsKeymap::Modifiers& modifiers);
  bool _sync();
  uint32_t _time() const;

  std::mutex m_mutex;
  // Everything below is guarded by m_mutex.
  std::unique_ptr<OWaylandConnection> m_connection;
  bool m_failed = false;
  zwlr_virtual_pointer_manager_v1* m_pointerManager = nullptr;
  zwlr_virtual_pointer_v1* m_pointer = nullptr;
  zwp_virtual_keyboard_manager_v1* m_keyboardManager = nullptr;
  zwp_virtual_keyboard_v1* m_keyboard = nullptr;
  OWlrootsKeymap m_keymap;
  uint64_t m_sentKeymap = 0;
  OWlrootsKeymap::Modifiers m_sentModifiers;
  std::optional<OPointBase<int>> m_pointerAt;
  // Wheel units short of a notch, kept for the next call.
  int m_wheelRemainder = 0;
  // What is held now: evdev buttons and XKB keycodes.
  std::vector<uint32_t> m_heldButtons;
  std::vector<uint32_t> m_heldKeycodes;
};
