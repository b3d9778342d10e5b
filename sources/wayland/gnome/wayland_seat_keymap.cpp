/*
 * Connects to a Wayland compositor, binds its first seat, follows that seat's capabilities and
 * compiles the keymap the keyboard sends, using xkbcommon. connect runs two round trips. The first
 * fires _onGlobal, which binds the seat. The second delivers _onCapabilities, which gets or drops
 * the keyboard. The keymap arrives later through _onKeymap, so callers read further events with
 * waitFor or refresh before asking keysymTyping. All callbacks reach the same object through their
 * data pointer. The destructor releases the Wayland objects before the display, then the xkb
 * keymap and context.
 */
#include "wayland/gnome/wayland_seat_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cerrno>
#include <vector>

#include "x11/keysyms.h"

namespace {

// Removed globals are ignored, so m_seat stays bound for the object's whole life.
const wl_registry_listener kRegistryListener = {
    &OWaylandSeatKeymap::_onGlobal,
    &OWaylandSeatKeymap::_onGlobalRemove,
};

const wl_seat_listener kSeatListener = {
    &OWaylandSeatKeymap::_onCapabilities,
    &OWaylandSeatKeymap::_onSeatName,
};

// Every keyboard event slot but the keymap gets a stub, because libwayland calls the slot of each
// event it receives.
void ignoreEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ignoreModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ignoreRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener kKeyboardListener = {
    &OWaylandSeatKeymap::_onKeymap, ignoreEnter, ignoreLeave, ignoreKey, ignoreModifiers,
    ignoreRepeatInfo,
};

using Clock = std::chrono::steady_clock;

}  // namespace

std::unique_ptr<OWaylandSeatKeymap> OWaylandSeatKeymap::connect(const std::string& displayName,
                                                                std::string* error) {
  // Built with new because the constructor is private and reachable only from here.
  std::unique_ptr<OWaylandSeatKeymap> seat(new OWaylandSeatKeymap());
  seat->m_display = wl_display_connect(displayName.empty() ? nullptr : displayName.c_str());
  if (!seat->m_display) {
    *error = "Cannot reach the Wayland compositor";
    return nullptr;
  }
  seat->m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  seat->m_registry = wl_display_get_registry(seat->m_display);
  wl_registry_add_listener(seat->m_registry, &kRegistryListener, seat.get());
  // Returning null frees the partly built object through the unique_ptr; the destructor skips
  // members that are still null.
  if (wl_display_roundtrip(seat->m_display) < 0) {
    *error = "The Wayland compositor closed the connection";
    return nullptr;
  }
  // Only _onGlobal sets m_seat, during the first round trip; without a seat global there is
  // nothing to watch.
  if (!seat->m_seat) {
    *error = "The Wayland compositor offers no seat";
    return nullptr;
  }
  // The seat's first capabilities come with the next round trip.
  if (wl_display_roundtrip(seat->m_display) < 0) {
    *error = "The Wayland compositor closed the connection";
    return nullptr;
  }
  return seat;
}

OWaylandSeatKeymap::~OWaylandSeatKeymap() {
  if (m_keyboard) {
    wl_keyboard_destroy(m_keyboard);
  }
  if (m_seat) {
    wl_seat_destroy(m_seat);
  }
  if (m_registry) {
    wl_registry_destroy(m_registry);
  }
  if (m_display) {
    wl_display_disconnect(m_display);
  }
  if (m_keymap) {
    xkb_keymap_unref(m_keymap);
  }
  if (m_context) {
    xkb_context_unref(m_context);
  }
}

bool OWaylandSeatKeymap::waitFor(uint32_t capabilities, int timeoutMs) {
  // Example: waitFor(CapabilityKeyboard | CapabilityPointer, 2000) returns true once
  // _onCapabilities has stored both bits and _onKeymap has stored a keymap; a pointer-only request
  // never waits for a keymap.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto ready = [&] {
    bool keymapDue = (capabilities & CapabilityKeyboard) && !m_keymap;
    return (m_capabilities & capabilities) == capabilities && !keymapDue;
  };
  while (!ready()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // _dispatchFor answers true on a timeout, so the loop comes round, finds no time left and
    // reports the state as it stands; only a broken connection leaves early.
    if (left.count() <= 0 || !_dispatchFor(static_cast<int>(left.count()))) {
      return ready();
    }
  }
  return true;
}

bool OWaylandSeatKeymap::refresh() { return wl_display_roundtrip(m_display) >= 0; }

bool OWaylandSeatKeymap::_dispatchFor(int timeoutMs) {
  // prepare_read fails while events are already queued; they are dispatched first, otherwise the
  // poll could wait while unhandled events sit in the queue.
  while (wl_display_prepare_read(m_display) != 0) {
    if (wl_display_dispatch_pending(m_display) < 0) {
      return false;
    }
  }
  // EAGAIN means the socket is full; the rest goes out with a later flush, so reading may still go
  // on.
  if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(m_display);
    return false;
  }
  pollfd readable{wl_display_get_fd(m_display), POLLIN, 0};
  int polled = poll(&readable, 1, timeoutMs);
  // A timeout or an interrupted poll is no failure; the caller's loop checks its deadline again.
  if (polled <= 0) {
    wl_display_cancel_read(m_display);
    return polled == 0 || errno == EINTR;
  }
  if (wl_display_read_events(m_display) < 0) {
    return false;
  }
  return wl_display_dispatch_pending(m_display) >= 0;
}

void OWaylandSeatKeymap::_onGlobal(void* data, wl_registry* registry, uint32_t name,
                                   const char* interface, uint32_t version) {
  auto* self = static_cast<OWaylandSeatKeymap*>(data);
  // The first seat is the desktop's; GNOME has one.
  if (self->m_seat || std::string_view(interface) != wl_seat_interface.name) {
    return;
  }
  // Capped at version 5; a compositor offering less is bound at its own version.
  uint32_t bound = version < 5 ? version : 5;
  self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, bound));
  wl_seat_add_listener(self->m_seat, &kSeatListener, self);
}

void OWaylandSeatKeymap::_onGlobalRemove(void*, wl_registry*, uint32_t) {}

void OWaylandSeatKeymap::_onSeatName(void*, wl_seat*, const char*) {}

void OWaylandSeatKeymap::_onCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto* self = static_cast<OWaylandSeatKeymap*>(data);
  // Each event carries the whole set, so it replaces the old value; the keyboard is fetched when
  // its bit appears and destroyed when it goes, while m_keymap keeps the last keymap.
  self->m_capabilities = capabilities;
  bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
  if (keyboard && !self->m_keyboard) {
    self->m_keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(self->m_keyboard, &kKeyboardListener, self);
  } else if (!keyboard && self->m_keyboard) {
    wl_keyboard_destroy(self->m_keyboard);
    self->m_keyboard = nullptr;
  }
}

void OWaylandSeatKeymap::_onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd,
                                   uint32_t size) {
  auto* self = static_cast<OWaylandSeatKeymap*>(data);
  // The descriptor belongs to this process on every path and is closed on each one.
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  // A read-only private mapping is enough to compile from, and closing the descriptor right after
  // does not undo the mapping.
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) {
    return;
  }
  // The text ends with its NUL inside `size`.
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(self->m_context, static_cast<const char*>(text),
                                                  size > 0 ? size - 1 : 0, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  // xkbcommon has compiled the text into its own structures, so the mapping can go before the
  // keymap is used.
  munmap(text, size);
  if (!keymap) {
    return;
  }
  // A failed compile keeps the previous keymap; a new one replaces it and the old reference is
  // released.
  if (self->m_keymap) {
    xkb_keymap_unref(self->m_keymap);
  }
  self->m_keymap = keymap;
}

namespace {

// As GNOME looks for a keysym: a level of a key on the layout that gives
// that keysym alone.
bool layoutCarries(xkb_keymap* keymap, xkb_layout_index_t layout, uint32_t keysym) {
  // Scans every keycode of the keymap's range; a level with two or more keysyms does not count,
  // even if the target is among them.
  xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
    // A key with fewer layouts than the keymap is read on a layout it lacks
    // as xkbcommon wraps the layout into its range, and so GNOME reads it.
    if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) {
      continue;
    }
    xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
      if (count == 1 && syms[0] == keysym) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// Example: for U+0430 the candidates are the keysym fromCodePoint names and any single-keysym
// level that converts back to U+0430; the first candidate that layoutCarries finds on every layout
// wins, so the named keysym comes first when both qualify.
uint32_t OWaylandSeatKeymap::keysymTyping(xkb_keymap* keymap, char32_t codePoint) {
  if (!keymap) {
    return 0;
  }
  // Candidates: the keysym named after the character, and every keysym of
  // the keymap that types it (a layout may name a letter by its legacy
  // keysym, Cyrillic_a for U+0430).
  std::vector<uint32_t> candidates{static_cast<uint32_t>(OX11Keysyms::fromCodePoint(codePoint))};
  // Control characters (below 0x20, and 0x7F) skip the scan, so only the keysym fromCodePoint
  // names is tried for them.
  bool control = codePoint < 0x20 || codePoint == 0x7F;
  xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); !control && key <= last; ++key) {
    xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
      xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms) == 1 &&
            xkb_keysym_to_utf32(syms[0]) == codePoint) {
          candidates.push_back(syms[0]);
        }
      }
    }
  }
  xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
  for (uint32_t keysym : candidates) {
    // A keymap without layouts carries nothing, so every candidate fails and 0 is returned.
    bool everywhere = layouts > 0;
    for (xkb_layout_index_t layout = 0; everywhere && layout < layouts; ++layout) {
      everywhere = layoutCarries(keymap, layout, keysym);
    }
    if (everywhere) {
      return keysym;
    }
  }
  return 0;
}
