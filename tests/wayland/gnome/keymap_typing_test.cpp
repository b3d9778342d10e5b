// Which keysym types a character on GNOME, read from a keymap as the
// compositor hands it to its clients: GNOME drops a keysym that no key of
// the active layout carries, so the answer decides between typing a text
// and refusing it whole.

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "wayland/gnome/wayland_seat_keymap.h"

namespace {

struct KeymapUnref {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapUnref>;

KeymapPtr keymapOf(const char* layouts) {
  static xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  xkb_rule_names names{};
  names.rules = "evdev";
  names.model = "pc105";
  names.layout = layouts;
  return KeymapPtr(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

struct Case {
  const char* layouts;
  char32_t character;
  uint32_t keysym;  // 0: refused
  const char* why;
};

const Case kCases[] = {
    {"us", U'a', XKB_KEY_a, "a letter on its key's first level"},
    {"us", U'A', XKB_KEY_A, "Shift's level: GNOME holds Shift around it"},
    {"us", U'~', XKB_KEY_asciitilde, "a shifted symbol"},
    {"us", U' ', XKB_KEY_space, "the space bar"},
    {"us", U'\n', XKB_KEY_Return, "a line feed is the Return key"},
    {"us", U'\r', XKB_KEY_Return, "so is a carriage return"},
    {"us", U'\t', XKB_KEY_Tab, "a tab is the Tab key"},
    {"us", U'\u00e9', 0, "no key of a US layout carries é"},
    {"us", U'\u6f22', 0, "nor a Chinese character"},
    {"us", U'\U0001F600', 0, "nor an emoji"},
    {"us", U'\x01', 0, "a control character without a key"},
    {"fr", U'\u00e9', XKB_KEY_eacute, "the French layout carries é on a key of its own"},
    {"de", U'\u00df', XKB_KEY_ssharp, "the German layout carries ß"},
    {"ru", U'\u0430', XKB_KEY_Cyrillic_a, "a letter the layout names by its legacy keysym"},
    {"ru", U'a', 0, "the Russian layout has no Latin letters"},
    {"us,ru", U'a', 0, "with two layouts, a letter of only one may be on the inactive one"},
    {"us,ru", U'\u0430', 0, "the same the other way round"},
    {"us,ru", U'1', XKB_KEY_1, "a digit both layouts carry"},
    {"us,ru", U'\n', XKB_KEY_Return, "Return has one layout, read on both"},
};

TEST(GnomeKeymapTyping, KeysymThatTypesEachCharacter) {
  for (const Case& row : kCases) {
    KeymapPtr keymap = keymapOf(row.layouts);
    ASSERT_TRUE(keymap) << row.layouts;
    EXPECT_EQ(OWaylandSeatKeymap::keysymTyping(keymap.get(), row.character), row.keysym)
        << row.layouts << " U+" << std::hex << static_cast<uint32_t>(row.character) << ": " << row.why;
  }
}

TEST(GnomeKeymapTyping, NoKeymapTypesNothing) {
  EXPECT_EQ(OWaylandSeatKeymap::keysymTyping(nullptr, U'a'), 0u);
}

}  // namespace
