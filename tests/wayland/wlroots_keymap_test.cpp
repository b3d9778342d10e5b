// The virtual keyboard's own map: named keys where a US keyboard has them,
// following the modifiers as a keyboard does; each typed character on a key
// of its own that types it whatever is held; the map's text as the
// compositor reads it.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "wayland/wlroots/wlroots_keymap.h"

namespace {

// What the map's text gives for a keycode when the compositor compiles it.
xkb_keysym_t keysymInText(const std::string& text, uint32_t keycode) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  xkb_keymap* keymap =
      xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_keysym_t keysym = XKB_KEY_NoSymbol;
  if (keymap) {
    xkb_state* state = xkb_state_new(keymap);
    keysym = xkb_state_key_get_one_sym(state, keycode);
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return keysym;
}

TEST(WlrootsKeymap, NamedKeysFollowTheModifiersAndCharactersDoNot) {
  OWlrootsKeymap map;
  ASSERT_TRUE(map.isValid());
  uint32_t shift = map.keycodeOfKeysym(XKB_KEY_Shift_L);
  uint32_t capsLock = map.keycodeOfKeysym(XKB_KEY_Caps_Lock);
  uint32_t a = map.keycodeOfKeysym(XKB_KEY_a);
  ASSERT_NE(shift, 0u);
  ASSERT_LT(a, OWlrootsKeymap::kFirstCharacterKeycode) << "a is a key of the layout";
  struct Case {
    const char* name;
    xkb_keysym_t keysym;
  };
  const Case characters[] = {
      {"a Latin-1 letter no US key carries", XKB_KEY_eacute},
      {"a letter the layout carries, typed exactly whatever is held", XKB_KEY_a},
      {"a CJK character", 0x1000000 + 0x6F22},
      {"a character beyond the Basic Multilingual Plane", 0x1000000 + 0x1F600},
  };
  for (const Case& c : characters) {
    uint32_t keycode = map.keycodeTyping(c.keysym);
    ASSERT_GE(keycode, OWlrootsKeymap::kFirstCharacterKeycode) << c.name;
    EXPECT_EQ(map.keysymNow(keycode), c.keysym) << c.name;
    EXPECT_EQ(keysymInText(map.text(), keycode), c.keysym) << c.name << ": as the compositor reads the map";
  }
  // Shift held; then Shift let go of and Caps Lock on: each makes the
  // named key type a capital.
  const struct {
    const char* name;
    uint32_t keycode;
  } steps[] = {{"Shift held", shift}, {"Caps Lock on", capsLock}};
  for (const auto& step : steps) {
    if (step.keycode == capsLock) {
      map.update(shift, false);
      map.update(capsLock, true);
      map.update(capsLock, false);
    } else {
      map.update(shift, true);
    }
    EXPECT_EQ(map.keysymNow(a), XKB_KEY_A) << step.name << ": the named key follows the modifiers";
    for (const Case& c : characters) {
      EXPECT_EQ(map.keysymTyping(map.keycodeTyping(c.keysym)), c.keysym) << c.name << ", " << step.name;
    }
  }
}

TEST(WlrootsKeymap, ACharacterKeepsItsKeyAndHeldModifiersOutliveANewMap) {
  OWlrootsKeymap map;
  ASSERT_TRUE(map.isValid());
  uint32_t e = map.keycodeTyping(XKB_KEY_eacute);
  uint64_t generation = map.generation();
  EXPECT_EQ(map.keycodeTyping(XKB_KEY_eacute), e);
  EXPECT_EQ(map.generation(), generation) << "no new map for a character that has its key";

  OWlrootsKeymap::Modifiers shifted = map.update(map.keycodeOfKeysym(XKB_KEY_Shift_L), true);
  EXPECT_NE(shifted.depressed, 0u);
  map.keycodeTyping(XKB_KEY_ssharp);
  EXPECT_GT(map.generation(), generation);
  EXPECT_EQ(map.modifiers(), shifted) << "Shift is still held under the new map";
}

TEST(WlrootsKeymap, WhenEveryKeyIsTakenTheKeysAreDealtAnewButAHeldOneStays) {
  constexpr uint32_t kKeys = 8;
  OWlrootsKeymap map(kKeys);
  ASSERT_TRUE(map.isValid());
  uint32_t held = map.keycodeTyping(0x1000000 + 0x4E00);
  map.update(held, true);
  for (uint32_t i = 1; i < kKeys; ++i) {
    ASSERT_NE(map.keycodeTyping(0x1000000 + 0x4E00 + i), 0u) << i;
  }
  uint32_t next = map.keycodeTyping(0x1000000 + 0x9000);
  ASSERT_NE(next, 0u);
  EXPECT_NE(next, held);
  EXPECT_EQ(map.keysymNow(held), 0x1000000u + 0x4E00) << "the held key still types its character";
  EXPECT_EQ(map.keysymNow(next), 0x1000000u + 0x9000);
  EXPECT_EQ(keysymInText(map.text(), next), 0x1000000u + 0x9000);
}

}  // namespace
