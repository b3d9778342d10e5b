#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#include "window/input.h"
#include "x11/keysyms.h"

namespace {

TEST(Keysyms, VirtualKeysOfSelectedKeys) {
  struct Case {
    int code;
    KeySym keysym;
  } cases[] = {
      {KeyA, XK_a},           {KeyZ, XK_z},            {Key0, XK_0},
      {KeyEnter, XK_Return},  {KeyBack, XK_BackSpace}, {KeyShift, XK_Shift_L},
      {KeyRightShift, XK_Shift_R}, {KeyRightCtrl, XK_Control_R}, {KeyRightAlt, XK_Alt_R},
      {KeyPageUp, XK_Prior},  {KeyPrintScreen, XK_Print}, {KeyNumpad0, XK_KP_0},
      {KeyNumpad9, XK_KP_9},  {KeyDecimal, XK_KP_Decimal}, {KeyF1, XK_F1},
      {KeyF24, XK_F24},       {KeyLeftWin, XK_Super_L}, {KeyApps, XK_Menu},
      {KeyOem1, XK_semicolon}, {KeyOem7, XK_apostrophe}, {KeyOem102, XK_less},
      {KeyVolumeUp, XF86XK_AudioRaiseVolume}, {KeySleep, XF86XK_Sleep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OX11Keysyms::fromVirtualKey(OInput::keyToVk(c.code)), c.keysym) << c.code;
  }
}

TEST(Keysyms, KeysWithoutAKeysym) {
  for (int code : {KeyLeftMouseButton, KeyRightMouseButton, KeyMiddleMouseButton,
                   KeyXMouseButton1, KeyXMouseButton2, KeyPrint, KeyOem8, KeyProcesskey,
                   KeyPacket, KeyZoom, KeyNoName, KeyOemClear, KeyUnknown}) {
    EXPECT_EQ(OX11Keysyms::fromVirtualKey(OInput::keyToVk(code)), static_cast<KeySym>(NoSymbol))
        << code;
  }
  EXPECT_EQ(OX11Keysyms::fromVirtualKey(-1), static_cast<KeySym>(NoSymbol));
  EXPECT_EQ(OX11Keysyms::fromVirtualKey(256), static_cast<KeySym>(NoSymbol));
}

TEST(Keysyms, EveryKeysymReadsBackAsItsKey) {
  // The generic modifiers share their keysyms with the left keys, which the
  // keyboard delivers.
  for (int code = 0; code < KeyUnknown; ++code) {
    int vk = OInput::keyToVk(code);
    KeySym keysym = OX11Keysyms::fromVirtualKey(vk);
    if (keysym == NoSymbol) {
      continue;
    }
    int expected = vk;
    if (code == KeyShift || code == KeyCtrl || code == KeyAlt) {
      expected = OInput::keyToVk(KeyLeftShift + 2 * (code - KeyShift));
    }
    EXPECT_EQ(OX11Keysyms::toVirtualKey(keysym), expected) << OInput::keyToName(code);
  }
}

TEST(Keysyms, KeysymsThatKeysDeliverBesidesTheTable) {
  struct Case {
    KeySym keysym;
    int code;
  } cases[] = {
      {XK_A, KeyA},          {XK_Q, KeyQ},           {XK_KP_Enter, KeyEnter},
      {XK_ISO_Left_Tab, KeyTab}, {XK_KP_Home, KeyHome}, {XK_KP_Begin, KeyClear},
      {XK_KP_Delete, KeyDelete}, {XK_ISO_Level3_Shift, KeyRightAlt},
      {XK_Page_Up, KeyPageUp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OInput::vkToKey(OX11Keysyms::toVirtualKey(c.keysym)), c.code) << c.keysym;
  }
  for (KeySym keysym : {KeySym(XK_Hyper_L), KeySym(XK_eacute), KeySym(0x010020AC), KeySym(0)}) {
    EXPECT_EQ(OX11Keysyms::toVirtualKey(keysym), 0) << keysym;
  }
}

TEST(Keysyms, CharactersAsKeysyms) {
  struct Case {
    char32_t codePoint;
    KeySym keysym;
  } cases[] = {
      {U'a', XK_a},           {U' ', XK_space},     {U'~', XK_asciitilde},
      {U'ö', XK_odiaeresis},  {U'\u00A0', XK_nobreakspace}, {U'ÿ', XK_ydiaeresis},
      {U'€', 0x010020AC},     {U'☺', 0x0100263A},   {U'😀', 0x0101F600},
      {U'\n', XK_Return},     {U'\r', XK_Return},   {U'\t', XK_Tab},
      {U'\b', XK_BackSpace},  {0x1B, XK_Escape},    {0x7F, XK_Delete},
      {0x85, 0x01000085},     {U'\uFFFD', 0x0100FFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OX11Keysyms::fromCodePoint(c.codePoint), c.keysym)
        << std::hex << static_cast<uint32_t>(c.codePoint);
  }
}

}  // namespace
