#pragma once
// The keyboard map of the program's own virtual keyboard on a wlroots
// compositor. A virtual keyboard brings its own map, so any character can
// be typed exactly: the keys of a US layout stand where a keyboard has them
// (what a macro presses and holds by name, the modifiers among them), and
// each character typed gets a key of its own beside them, one level only,
// so that no modifier or lock held at the time changes what it types.
// Those keys stay for the map's life; when every spare keycode is taken,
// the characters' keys are dealt out anew.
//
// The compositor does not follow the keys of a virtual keyboard to learn
// which modifiers are on: the map keeps that state (update) for the
// keyboard's modifiers request.
//
// Threads: one thread at a time (the input's lock).

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class OWlrootsKeymap {
 public:
  // Keycodes here are XKB's (the evdev code plus 8).
  static constexpr uint32_t kFirstCharacterKeycode = 300;
  static constexpr uint32_t kCharacterKeycodes = 600;

  struct Modifiers {
    uint32_t depressed = 0;
    uint32_t latched = 0;
    uint32_t locked = 0;
    uint32_t group = 0;
    bool operator==(const Modifiers&) const = default;
  };

  // `characterKeycodes`: how many character keys the map holds at most.
  explicit OWlrootsKeymap(uint32_t characterKeycodes = kCharacterKeycodes);
  ~OWlrootsKeymap();
  OWlrootsKeymap(const OWlrootsKeymap&) = delete;
  OWlrootsKeymap& operator=(const OWlrootsKeymap&) = delete;

  // Whether the map could be made (xkbcommon finds its layouts' files).
  bool isValid() const { return m_keymap != nullptr; }

  // The key that carries the keysym at its first level on the US layout;
  // else a character key bound to it (see keycodeTyping). 0 for NoSymbol,
  // or when no key could be had.
  uint32_t keycodeOfKeysym(xkb_keysym_t keysym);
  // The key that types the keysym whatever is held: a character key of its
  // own, added (the text changes, and the held keys are kept in the state)
  // when the map has none yet. 0 when no key could be had.
  uint32_t keycodeTyping(xkb_keysym_t keysym);

  // The map as the compositor is to take it, and a count that grows with
  // each change of it.
  const std::string& text() const { return m_text; }
  uint64_t generation() const { return m_generation; }

  // Follows a key going down or up; the modifiers then on.
  Modifiers update(uint32_t keycode, bool down);
  Modifiers modifiers() const;
  // The modifiers to type a character key with: those on now but Caps
  // Lock, which would make a window capitalize even a key of one level.
  Modifiers typingModifiers() const;
  // What the key types with the modifiers on now, and with
  // typingModifiers (for tests).
  xkb_keysym_t keysymNow(uint32_t keycode) const;
  xkb_keysym_t keysymTyping(uint32_t keycode) const;

 private:
  // Compiles the US layout with the character keys; false (logged) when
  // xkbcommon cannot.
  bool _compile();

  uint32_t m_characterKeycodes;
  xkb_context* m_context = nullptr;
  xkb_keymap* m_keymap = nullptr;
  xkb_state* m_state = nullptr;
  std::string m_text;
  uint64_t m_generation = 0;
  // The character keys, by keysym and in keycode order.
  std::unordered_map<xkb_keysym_t, uint32_t> m_characterKeys;
  std::vector<xkb_keysym_t> m_characterKeysyms;
  // The keys held now, kept across a new map.
  std::vector<uint32_t> m_held;
};
