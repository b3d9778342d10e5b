/*
 * Checks OInput's key-code tables against each other and against fixed values: code to name and
 * back, code to virtual key and back, sided modifiers to generic keys, and keys to the character a
 * US layout types. The last test covers the record of the program's own key events. noteKeyEvent
 * records an event, an OwnInjection in scope marks recorded events as the program's, and
 * takeOwnKeyEvent answers for one raw event and uses that record up. Most cases are tables walked
 * in a loop, and each failure is tagged with the code or name that failed.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "window/input.h"

namespace {

TEST(KeyCodes, NamesRoundTripForEveryCode) {
  std::set<std::string> seen;
  // kCount bounds the loop. Every code below it must have a nonempty, unique name that nameToKey
  // maps back to the same code, so names and codes form a one-to-one table.
  for (int code = 0; code < OKeyCodes::kCount; ++code) {
    std::string name = OInput::keyToName(code);
    ASSERT_FALSE(name.empty()) << code;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << name;
    EXPECT_EQ(OInput::nameToKey(name), code) << name;
  }
}

TEST(KeyCodes, NamesOfSelectedCodes) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "LeftMouseButton"}, {2, "Cancel"},       {9, "Enter"},      {15, "Escape"},
      {35, "Sleep"},          {52, "F1"},          {75, "F24"},       {76, "Numlock"},
      {77, "ScrollLock"},     {78, "LeftShift"},   {101, "LaunchApp2"}, {102, "Oem1"},
      {113, "Oem8"},          {114, "Oem102"},     {115, "Processkey"}, {116, "Packet"},
      {123, "NoName"},        {124, "Pa1"},        {125, "OemClear"}, {126, "0"},
      {135, "9"},             {136, "A"},          {161, "Z"},        {162, "Unknown"},
      {163, ""},              {-1, ""},
  };
  // The table ends with code 163 and a negative code, and both give an empty name, while 162 still
  // has the name "Unknown".
  for (const auto& c : cases) {
    EXPECT_EQ(OInput::keyToName(c.code), c.name) << c.code;
  }
}

// Unknown names give 162, the same code that "Unknown" itself maps to. This covers the empty
// string, wrong case, a prefix and leading space.
TEST(KeyCodes, NameLookupIsExactAndCaseSensitive) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"Numlock", 76},     {"NumLock", 162}, {"a", 162},        {"A", 136},
      {"Unknown", 162},    {"", 162},        {"KeyA", 162},     {" A", 162},
      {"Processkey", 115}, {"Crsel", 118},   {"Ereof", 120},    {"NoName", 123},
      {"5", 131},          {"Numpad5", 41},  {"numpad5", 162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OInput::nameToKey(c.name), c.code) << '"' << c.name << '"';
  }
  // The name holds an embedded NUL. A lookup that stopped at the NUL would find "A" (136), so this
  // expects the whole three-byte string to be compared.
  EXPECT_EQ(OInput::nameToKey(std::string("A\0B", 3)), KeyUnknown);
}

// Each pair is checked in both directions. Digit and letter keys use the character values of
// '0'..'9' and 'A'..'Z': 0x30 is '0' and 0x41 is 'A'.
TEST(KeyCodes, VirtualKeyMapBothWays) {
  struct Case {
    int vk;
    int code;
  } cases[] = {
      {0x01, KeyLeftMouseButton}, {0x06, KeyXMouseButton2}, {0x08, KeyBack},
      {0x0D, KeyEnter},           {0x10, KeyShift},         {0x14, KeyCapsLock},
      {0x1B, KeyEscape},          {0x20, KeySpace},         {0x2C, KeyPrintScreen},
      {0x2F, KeyHelp},            {0x5B, KeyLeftWin},       {0x5F, KeySleep},
      {0x60, KeyNumpad0},         {0x6F, KeyDivide},        {0x70, KeyF1},
      {0x87, KeyF24},             {0x90, KeyNumlock},       {0xA5, KeyRightAlt},
      {0xB7, KeyLaunchApp2},      {0xBA, KeyOem1},          {0xC0, KeyOem3},
      {0xDB, KeyOem4},            {0xDF, KeyOem8},          {0xE2, KeyOem102},
      {0xE5, KeyProcesskey},      {0xE7, KeyPacket},        {0xF6, KeyAttn},
      {0xFE, KeyOemClear},        {0x30, Key0},             {0x39, Key9},
      {0x41, KeyA},               {0x5A, KeyZ},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OInput::vkToKey(c.vk), c.code) << std::hex << c.vk;
    EXPECT_EQ(OInput::keyToVk(c.code), c.vk) << c.code;
  }
}

TEST(KeyCodes, VirtualKeysOutsideTheTableAreUnknown) {
  // Gaps inside the byte range give KeyUnknown, and so do values outside it (0x100, 0x141 and -1).
  for (int vk : {0x00, 0x07, 0x0A, 0x0E, 0x15, 0x1A, 0x1C, 0x3A, 0x40, 0x5E, 0x88, 0x92, 0x9F,
                 0xB8, 0xB9, 0xC1, 0xDA, 0xE0, 0xE1, 0xE3, 0xE4, 0xE6, 0xE8, 0xF5, 0xFF, 0x100,
                 -1, 0x141}) {
    EXPECT_EQ(OInput::vkToKey(vk), KeyUnknown) << std::hex << vk;
  }
  // Zero is the answer for a code with no virtual key, which is why the next test requires a
  // nonzero value for every known code.
  for (int code : {162, 163, -1, 1000}) {
    EXPECT_EQ(OInput::keyToVk(code), 0) << code;
  }
}

TEST(KeyCodes, EveryKnownCodeHasADistinctVirtualKey) {
  std::set<int> vks;
  // Every code below KeyUnknown must have a nonzero virtual key, no two may share one, and each
  // must map back. Together this makes keyToVk one-to-one on known codes, with vkToKey as its
  // inverse.
  for (int code = 0; code < KeyUnknown; ++code) {
    int vk = OInput::keyToVk(code);
    EXPECT_NE(vk, 0) << code;
    EXPECT_TRUE(vks.insert(vk).second) << code;
    EXPECT_EQ(OInput::vkToKey(vk), code);
  }
}

TEST(KeyCodes, SidedModifiersGiveGenericKeys) {
  struct Case {
    int code;
    int generic;
  } cases[] = {
      {KeyLeftShift, KeyShift}, {KeyRightShift, KeyShift}, {KeyLeftCtrl, KeyCtrl},
      {KeyRightCtrl, KeyCtrl},  {KeyLeftAlt, KeyAlt},      {KeyRightAlt, KeyAlt},
      {KeyShift, KeyShift},     {KeyLeftWin, KeyLeftWin},  {KeyA, KeyA},
      {KeyUnknown, KeyUnknown}, {-5, -5},                  {500, 500},
  };
  // Only left and right Shift, Ctrl and Alt fold to a generic key. A generic key, LeftWin,
  // ordinary keys, KeyUnknown and out-of-range codes all come back unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(OInput::toGenericKey(c.code), c.generic) << c.code;
  }
}

TEST(KeyCodes, CharactersOfKeysOnAUsLayout) {
  struct Case {
    int code;
    char character;
  } cases[] = {
      {KeySpace, ' '},     {KeyNumpad0, '0'}, {KeyNumpad5, '5'},  {KeyNumpad9, '9'},
      {KeyMultiply, '*'},  {KeyAdd, '+'},     {KeyOemPlus, '+'},  {KeySubtract, '-'},
      {KeyOemMinus, '-'},  {KeyDecimal, '.'}, {KeyOemPeriod, '.'}, {KeyDivide, '/'},
      {KeyOem2, '/'},      {KeyOemComma, ','}, {KeyOem1, ';'},    {KeyOem3, '`'},
      {KeyOem4, '['},      {KeyOem5, '\\'},   {KeyOem6, ']'},     {KeyOem7, '\''},
      {KeyOem8, 0},        {Key0, '0'},       {Key9, '9'},        {KeyA, 'a'},
      {KeyZ, 'z'},         {KeySeparator, 0}, {KeyEnter, 0},      {KeyTab, 0},
      {KeyLeftMouseButton, 0}, {KeyUnknown, 0}, {-1, 0},          {163, 0},
  };
  // Numpad keys and main-row keys give the same digits and operators, and letters come out lower
  // case. Keys that type no printable character here, such as Enter, Tab, Oem8 and Separator, give
  // 0, as do out-of-range codes.
  for (const auto& c : cases) {
    EXPECT_EQ(OInput::keyToChar(c.code), c.character) << c.code;
  }
}

}  // namespace

namespace {

// The program's own key events are those sent inside an OwnInjection, each
// taken once, by keycode and direction, oldest first; a key event sent
// outside one (the test's own keys, a person's) is never the program's.
TEST(OwnKeyEvents, EachInjectedEventAnswersForOneRawEvent) {
  constexpr unsigned kEscape = 9;
  constexpr unsigned kShift = 50;
  // The press is noted outside an injection, so it is not recorded as the program's and taking it
  // fails.
  OInput::noteKeyEvent(kEscape, true);  // outside an injection
  EXPECT_FALSE(OInput::takeOwnKeyEvent(kEscape, true));
  {
    // Key events noted while mark lives are recorded as the program's. Its scope ends at the
    // closing brace, before the takes below.
    OInput::OwnInjection mark;
    OInput::noteKeyEvent(kShift, true);
    OInput::noteKeyEvent(kEscape, true);
    OInput::noteKeyEvent(kEscape, false);
    OInput::noteKeyEvent(kShift, false);
  }
  struct Case {
    unsigned keycode;
    bool down;
    bool own;
    const char* why;
  };
  // Records are kept per keycode and direction. Escape's release is taken before its press even
  // though it was noted after it, and each record answers only once.
  const Case cases[] = {
      {kEscape, false, true, "a release taken before the press that came first"},
      {kEscape, true, true, "the press"},
      {kEscape, true, false, "a second press: another client's"},
      {kEscape, false, false, "a second release: another client's"},
      {kShift, true, true, "Shift's press"},
      {kShift, false, true, "Shift's release"},
      {kShift, false, false, "taken already"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OInput::takeOwnKeyEvent(c.keycode, c.down), c.own) << c.why;
  }
}

}  // namespace
