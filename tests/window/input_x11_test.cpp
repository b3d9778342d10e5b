// Injection and key state on the private X display that the test script
// starts; every result is read back from the server or from a client window.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#define XK_CYRILLIC
#include <X11/keysym.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_window_manager.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/typing.h"
#include "support/x_test_window.h"
#include "window/input.h"
#include "x11/x11.h"

namespace {

using Button = XTestWindow::Button;

OPoint pointerPosition(Display* display) {
  Window root = 0, child = 0;
  int rootX = -1, rootY = -1, winX = 0, winY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY,
                &mask);
  return {rootX, rootY};
}

// A temporary key stays bound for a while after its last use, for clients
// that get to the press late; then the map comes back whole.
bool keyboardMapComesBack(Display* display, const std::vector<KeySym>& before) {
  return eventually([&] { return keyboardMap(display) == before; }, std::chrono::seconds(30));
}

class InputOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_NE(m_display, nullptr) << "these tests need the display that scripts/test starts";
    m_window = XTestWindow::open();
    ASSERT_NE(m_window, nullptr);
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 300, 200));
  }

  bool waitForButtons(std::size_t count) {
    return m_window->waitFor([count](const XTestWindow& w) { return w.buttons().size() >= count; });
  }

  OX11DisplayPtr m_display;
  std::unique_ptr<XTestWindow> m_window;
};

TEST_F(InputOnDisplay, PointerGoesWhereItWasSent) {
  int width = DisplayWidth(m_display.get(), DefaultScreen(m_display.get()));
  int height = DisplayHeight(m_display.get(), DefaultScreen(m_display.get()));
  struct Case {
    OPoint sent;
    OPoint expected;
  } cases[] = {
      {{0, 0}, {0, 0}},
      {{640, 512}, {640, 512}},
      {{width - 1, height - 1}, {width - 1, height - 1}},
      {{17, 933}, {17, 933}},
      // Off the screen the server keeps the pointer on its edge.
      {{-40, 5}, {0, 5}},
      {{width + 100, height + 100}, {width - 1, height - 1}},
      // Beyond what the protocol's 16 bits carry, too, instead of wrapping
      // round to the other side.
      {{65536 + 100, 65536 + 50}, {width - 1, height - 1}},
      {{-65536 + 100, 7}, {0, 7}},
      {{40000, -40000}, {width - 1, 0}},
      {{INT_MAX, INT_MIN}, {width - 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(OInput::sendInput(MessageMouseMove, c.sent.x, c.sent.y));
    EXPECT_EQ(pointerPosition(m_display.get()), c.expected) << c.sent.x << "," << c.sent.y;
    OPoint read{-1, -1};
    EXPECT_TRUE(OInput::getPointerPosition(read));
    EXPECT_EQ(read, c.expected) << c.sent.x << "," << c.sent.y;
  }
}

TEST_F(InputOnDisplay, WhatKeysTypeWithAndWithoutShift) {
  struct Case {
    int code;
    const char* plain;
    const char* shifted;
  } cases[] = {
      {KeyA, "a", "A"},      {Key1, "1", "!"},  {KeySpace, " ", " "},    {KeyOem1, ";", ":"},
      {KeyNumpad7, "7", "7"}, {KeyMultiply, "*", "*"},
      {KeyEnter, "", ""},    {KeyF5, "", ""},   {KeyLeftMouseButton, "", ""}, {KeyUnknown, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OInput::keyToText(c.code, false), c.plain) << OInput::keyToName(c.code);
    EXPECT_EQ(OInput::keyToText(c.code, true), c.shifted) << OInput::keyToName(c.code);
  }
}

TEST_F(InputOnDisplay, CapsLockStateFollowsTheKey) {
  ASSERT_FALSE(OInput::isCapsLockOn());
  for (bool on : {true, false}) {
    ASSERT_TRUE(OInput::sendInput(MessageDown, KeyCapsLock, 0));
    ASSERT_TRUE(OInput::sendInput(MessageUp, KeyCapsLock, 0));
    EXPECT_EQ(OInput::isCapsLockOn(), on);
  }
}

TEST_F(InputOnDisplay, MouseButtonsArriveAsTheirXButtons) {
  struct Case {
    int code;
    int button;
  } cases[] = {
      {KeyLeftMouseButton, 1},  {KeyMiddleMouseButton, 2}, {KeyRightMouseButton, 3},
      {KeyXMouseButton1, 8},    {KeyXMouseButton2, 9},
  };
  for (const auto& c : cases) {
    m_window->clear();
    EXPECT_TRUE(OInput::sendInput(MessageDown, c.code, 0));
    EXPECT_TRUE(OInput::isKeyDown(c.code)) << c.code;
    EXPECT_TRUE(OInput::sendInput(MessageUp, c.code, 0));
    EXPECT_FALSE(OInput::isKeyDown(c.code)) << c.code;
    ASSERT_TRUE(waitForButtons(2)) << c.code;
    EXPECT_EQ(m_window->buttons(),
              (std::vector<Button>{{c.button, true, 300, 200}, {c.button, false, 300, 200}}))
        << c.code;
  }
}

// Under a window manager that focuses a window by the click on it, clicks
// sent one right after the other, as a replayed double click sends them,
// all reach the window: not one press is lost in its grab.
TEST_F(InputOnDisplay, ClicksRightAfterEachOtherAllArriveUnderAWindowManager) {
  m_window.reset();
  DesktopWindowManager windowManager;
  ASSERT_TRUE(windowManager.running());
  std::unique_ptr<XTestWindow> window = XTestWindow::open({100, 100, 500, 400}, XTestWindow::Kind::Managed);
  ASSERT_NE(window, nullptr);
  // The window manager puts the window where it likes.
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(m_display.get(), window->window(), DefaultRootWindow(m_display.get()), 200, 150, &x, &y,
                        &child);
  ASSERT_TRUE(OInput::sendInput(MessageMouseMove, x, y));
  constexpr int kDoubleClicks = 40;
  int lost = 0;
  for (int round = 0; round < kDoubleClicks; ++round) {
    window->clear();
    for (int click = 0; click < 2; ++click) {
      ASSERT_TRUE(OInput::sendInput(MessageDown, KeyLeftMouseButton, 0));
      ASSERT_TRUE(OInput::sendInput(MessageUp, KeyLeftMouseButton, 0));
    }
    // A lost press never comes; the others come at once.
    if (!window->waitFor([](const XTestWindow& w) { return w.buttons().size() >= 4; }, std::chrono::seconds(5))) {
      ++lost;
    }
  }
  EXPECT_EQ(lost, 0) << "double clicks of " << kDoubleClicks << " that lost a click";
}

// The version the server holds a connection to after asking for 2.`minor`;
// -1 when it refuses.
int announceXInput2Version(Display* display, int minor) {
  OX11ErrorTrap trap(display);
  int major = 2;
  Status status = XIQueryVersion(display, &major, &minor);
  return trap.sync() && status == Success ? major * 10 + minor : -1;
}

TEST_F(InputOnDisplay, HeldButtonsWhateverXInputVersionTheConnectionAnnounced) {
  struct Case {
    const char* name;
    int announcedBefore;  // minor version announced on the thread's own
                          // connection before asking, or -1
  } cases[] = {{"nothing announced", -1}, {"2.0", 0}, {"2.2", 2}, {"2.3", 3}};
  const int codes[] = {KeyLeftMouseButton, KeyMiddleMouseButton, KeyRightMouseButton,
                       KeyXMouseButton1, KeyXMouseButton2};
  for (const auto& c : cases) {
    // A thread of its own has a connection of its own.
    std::thread([&c, &codes] {
      Display* display = OX11::threadDisplay();
      ASSERT_NE(display, nullptr);
      if (c.announcedBefore >= 0) {
        ASSERT_NE(announceXInput2Version(display, c.announcedBefore), -1) << c.name;
      }
      LogCapture capture;
      for (int code : codes) {
        ASSERT_TRUE(OInput::sendInput(MessageDown, code, 0));
        EXPECT_TRUE(OInput::isKeyDown(code)) << c.name << ", code " << code;
        ASSERT_TRUE(OInput::sendInput(MessageUp, code, 0));
        EXPECT_FALSE(OInput::isKeyDown(code)) << c.name << ", code " << code;
      }
      EXPECT_TRUE(capture.lines().empty()) << c.name;
      if (c.announcedBefore < 0) {
        // Asking left the connection at 2.2, as raw input needs it.
        EXPECT_EQ(announceXInput2Version(display, 2), 22);
      }
    }).join();
  }
}

TEST_F(InputOnDisplay, WheelTurnsWholeNotchesAndKeepsTheRest) {
  struct Case {
    int amount;
    std::vector<int> clicks;  // buttons pressed and released, in order
  } cases[] = {
      {240, {4, 4}}, {-120, {5}}, {60, {}},  {60, {4}},  {100, {}},
      {-100, {}},    {130, {4}},  {-10, {}}, {-250, {5, 5}}, {10, {}},
      {0, {}},
  };
  for (const auto& c : cases) {
    m_window->clear();
    EXPECT_TRUE(OInput::sendInput(MessageWheel, c.amount, 0)) << c.amount;
    // A marker click ends what this amount sent.
    OInput::sendInput(MessageDown, KeyMiddleMouseButton, 0);
    OInput::sendInput(MessageUp, KeyMiddleMouseButton, 0);
    ASSERT_TRUE(waitForButtons(2 * c.clicks.size() + 2)) << c.amount;
    std::vector<int> clicks;
    for (const Button& b : m_window->buttons()) {
      if (b.pressed && b.button != 2) {
        clicks.push_back(b.button);
      }
    }
    EXPECT_EQ(clicks, c.clicks) << c.amount;
  }
}

TEST_F(InputOnDisplay, AHugeWheelAmountIsCut) {
  LogCapture capture;
  struct Case {
    int amount;
    int button;
  } cases[] = {{INT_MAX, 4}, {INT_MIN, 5}};
  for (const auto& c : cases) {
    m_window->clear();
    EXPECT_TRUE(OInput::sendInput(MessageWheel, c.amount, 0)) << c.amount;
    OInput::sendInput(MessageDown, KeyMiddleMouseButton, 0);
    OInput::sendInput(MessageUp, KeyMiddleMouseButton, 0);
    ASSERT_TRUE(m_window->waitFor(
        [](const XTestWindow& w) {
          auto buttons = w.buttons();
          return !buttons.empty() && buttons.back().button == 2 && !buttons.back().pressed;
        },
        std::chrono::minutes(2)))
        << c.amount;
    std::size_t clicks = 0;
    for (const Button& b : m_window->buttons()) {
      clicks += b.pressed && b.button == c.button;
    }
    EXPECT_EQ(clicks, 1000u) << c.amount;
  }
  EXPECT_TRUE(capture.contains("only 1000 are sent"));
}

TEST_F(InputOnDisplay, KeysPressAndReleaseByKeysym) {
  struct Step {
    int kind;
    int code;
  };
  struct Case {
    std::vector<Step> steps;
    std::string text;
  } cases[] = {
      {{{MessageDown, KeyA}, {MessageUp, KeyA}}, "a"},
      {{{MessageDown, KeyLeftShift}, {MessageDown, KeyH}, {MessageUp, KeyH},
        {MessageUp, KeyLeftShift}, {MessageDown, Key5}, {MessageUp, Key5}},
       "H5"},
      {{{MessageDown, KeySpace}, {MessageUp, KeySpace}, {MessageDown, KeyOemComma},
        {MessageUp, KeyOemComma}, {MessageDown, KeyDivide}, {MessageUp, KeyDivide}},
       " ,/"},
      // The keypad's numbers sit on its keys' second level, behind Num Lock.
      {{{MessageDown, KeyNumpad5}, {MessageUp, KeyNumpad5}}, "5"},
      {{{MessageDown, KeyNumpad0}, {MessageDown, KeyDecimal}, {MessageUp, KeyDecimal},
        {MessageUp, KeyNumpad0}, {MessageDown, KeyNumpad9}, {MessageUp, KeyNumpad9}},
       "0.9"},
      // Pressed again while held: the server takes one press, as for any
      // key, and after the one release the map comes back.
      {{{MessageDown, KeyNumpad7}, {MessageDown, KeyNumpad7}, {MessageUp, KeyNumpad7}}, "7"},
  };
  for (const auto& c : cases) {
    m_window->clear();
    auto before = keyboardMap(m_display.get());
    for (const Step& step : c.steps) {
      EXPECT_TRUE(OInput::sendInput(step.kind, step.code, 0)) << step.code;
    }
    EXPECT_EQ(m_window->waitForText(c.text), c.text);
    EXPECT_TRUE(keyboardMapComesBack(m_display.get(), before)) << c.text;
  }
}

TEST_F(InputOnDisplay, OnlyAKeyThatWouldTypeAnotherKeysymTakesASpareKeycode) {
  Display* display = m_display.get();
  // A second layout group, as a second keyboard layout brings: one key
  // carries it, so most keys have fewer groups than the keyboard.
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  KeyCode twoGroups = 0;
  for (int keycode = minKeycode; keycode <= maxKeycode && !twoGroups; ++keycode) {
    int perKeycode = 0;
    OX11Ptr<KeySym> row(XGetKeyboardMapping(display, keycode, 1, &perKeycode));
    if (row && std::all_of(row.get(), row.get() + perKeycode, [](KeySym k) { return !k; })) {
      twoGroups = static_cast<KeyCode>(keycode);
    }
  }
  ASSERT_NE(twoGroups, 0);
  KeySym groups[] = {XK_x, XK_X, XK_Cyrillic_ha, XK_Cyrillic_HA};
  XChangeKeyboardMapping(display, twoGroups, 4, groups, 1);
  XSync(display, False);
  // The display outlives this test: put the first group and the key back
  // however the test ends.
  struct Restore {
    Display* display;
    KeyCode keycode;
    ~Restore() {
      XkbLockGroup(display, XkbUseCoreKbd, 0);
      KeySym none[] = {NoSymbol, NoSymbol, NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display, keycode, 4, none, 1);
      XSync(display, False);
    }
  } restore{display, twoGroups};
  struct Case {
    int group;
    int code;
    bool spare;
  } cases[] = {
      {0, KeyQ, false},       {0, KeyF5, false},      {0, KeyNumpad5, true},
      {0, KeyLeftShift, false},
      // Keys of one group type it whichever group is in use.
      {1, KeyF5, false},      {1, KeyNumpad5, true},  {1, KeyQ, false},
  };
  for (const auto& c : cases) {
    XkbLockGroup(display, XkbUseCoreKbd, c.group);
    XSync(display, False);
    auto before = keyboardMap(display);
    ASSERT_TRUE(OInput::sendInput(MessageDown, c.code, 0)) << c.code;
    EXPECT_EQ(keyboardMap(display) != before, c.spare) << "group " << c.group << ", " << c.code;
    EXPECT_TRUE(OInput::isKeyDown(c.code)) << c.code;
    ASSERT_TRUE(OInput::sendInput(MessageUp, c.code, 0)) << c.code;
    EXPECT_FALSE(OInput::isKeyDown(c.code)) << c.code;
    EXPECT_TRUE(keyboardMapComesBack(display, before)) << "group " << c.group << ", " << c.code;
  }
}

// A command of the X keyboard utilities, quietly; false when it failed.
bool runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// With a second keyboard layout in use, applications must see the key that
// was pressed (and type that layout's letter on it), as with a real key.
TEST_F(InputOnDisplay, AKeyIsPressedOnItsOwnKeyInEveryLayoutGroup) {
  Display* display = m_display.get();
  TempDir dir;
  const std::string saved = dir / "keymap.xkb";
  ASSERT_TRUE(runQuietly("xkbcomp -w 0 \"$DISPLAY\" '" + saved + "'"));
  // The display outlives this test: the first group and the keymap go back
  // however the test ends.
  struct Restore {
    Display* display;
    std::string saved;
    ~Restore() {
      XkbLockGroup(display, XkbUseCoreKbd, 0);
      XSync(display, False);
      EXPECT_TRUE(runQuietly("xkbcomp -w 0 '" + saved + "' \"$DISPLAY\""));
    }
  } restore{display, saved};
  ASSERT_TRUE(runQuietly("setxkbmap -layout us,ru"));
  XkbLockGroup(display, XkbUseCoreKbd, 1);
  XSync(display, False);
  // Read on a connection of its own, which has the new map for sure.
  OX11DisplayPtr fresh = OX11::openDisplay();
  ASSERT_TRUE(fresh);
  const unsigned keyA = XKeysymToKeycode(fresh.get(), XK_a);
  ASSERT_NE(keyA, 0u);

  m_window->clear();
  auto before = keyboardMap(display);
  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyA, 0));
  EXPECT_TRUE(OInput::isKeyDown(KeyA));
  EXPECT_EQ(keyboardMap(display), before);
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyA, 0));
  EXPECT_FALSE(OInput::isKeyDown(KeyA));
  EXPECT_EQ(m_window->waitForText("\xD1\x84"), "\xD1\x84");  // Cyrillic ef, on the A key
  EXPECT_EQ(m_window->keycodes(), std::vector<unsigned>{keyA});

  // A character of the group in use is typed on its key, shifted or not.
  m_window->clear();
  for (int packed : packedCharacters("\xD1\x84\xD0\xA4")) {  // ef, then capital Ef
    ASSERT_TRUE(OInput::sendInput(MessageChar, packed, 0));
  }
  EXPECT_EQ(m_window->waitForText("\xD1\x84\xD0\xA4"), "\xD1\x84\xD0\xA4");
  auto keycodes = m_window->keycodes();
  EXPECT_EQ(std::count(keycodes.begin(), keycodes.end(), keyA), 2);
  EXPECT_EQ(keyboardMap(display), before);

  // A character that only another group has still arrives whole.
  m_window->clear();
  ASSERT_TRUE(OInput::sendInput(MessageChar, 'q', 0));
  EXPECT_EQ(m_window->waitForText("q"), "q");
}

TEST_F(InputOnDisplay, HeldKeysAndTheirGenericModifiers) {
  struct Case {
    int held;
    std::vector<int> down;
  } cases[] = {
      {KeyLeftShift, {KeyLeftShift, KeyShift}},
      {KeyRightShift, {KeyRightShift, KeyShift}},
      {KeyRightCtrl, {KeyRightCtrl, KeyCtrl}},
      {KeyLeftAlt, {KeyLeftAlt, KeyAlt}},
      {KeyQ, {KeyQ}},
      {KeyNumpad5, {KeyNumpad5}},
  };
  const int watched[] = {KeyShift, KeyLeftShift, KeyRightShift, KeyCtrl,    KeyRightCtrl,
                         KeyAlt,   KeyLeftAlt,   KeyQ,          KeyW,       KeyNumpad5,
                         KeyNumpad4};
  for (const auto& c : cases) {
    ASSERT_TRUE(OInput::sendInput(MessageDown, c.held, 0)) << c.held;
    for (int code : watched) {
      bool expected = std::find(c.down.begin(), c.down.end(), code) != c.down.end();
      EXPECT_EQ(OInput::isKeyDown(code), expected) << "holding " << c.held << ", asking " << code;
    }
    ASSERT_TRUE(OInput::sendInput(MessageUp, c.held, 0));
    for (int code : watched) {
      EXPECT_FALSE(OInput::isKeyDown(code)) << "released " << c.held << ", asking " << code;
    }
  }
  EXPECT_FALSE(OInput::isKeyDown(KeyUnknown));
  EXPECT_FALSE(OInput::isKeyDown(-3));
}

TEST_F(InputOnDisplay, WhatCannotBeSentIsRefused) {
  LogCapture capture;
  struct Case {
    int kind;
    int a;
  } cases[] = {
      {MessageDown, KeyUnknown}, {MessageUp, KeyUnknown},   {MessageDown, KeyPrint},
      {MessageDown, KeyOem8},    {MessageDown, KeyNoName},  {MessageDown, KeyProcesskey},
      {MessageDown, 500},        {MessageUp, -1},           {MessageChar, 0},
      {MessageMouseLeave, 0},    {MessageUnknown, 0},       {MessageCreate, 0},
      {-1, 0},                   {42, 0},
  };
  auto before = keyboardMap(m_display.get());
  for (const auto& c : cases) {
    EXPECT_FALSE(OInput::sendInput(c.kind, c.a, 0)) << c.kind << " " << c.a;
  }
  EXPECT_EQ(keyboardMap(m_display.get()), before);
  EXPECT_TRUE(m_window->buttons().empty());
  EXPECT_EQ(m_window->text(), "");
}

TEST_F(InputOnDisplay, TypedCharactersArriveExactlyAndTheKeyboardMapIsRestored) {
  const std::string texts[] = {
      "Hello, wörld €5 ☺",
      // Beyond the Basic Multilingual Plane, typed whole.
      "𝄞😀",
      "A\tb",
  };
  for (const std::string& text : texts) {
    m_window->clear();
    auto before = keyboardMap(m_display.get());
    for (int packed : packedCharacters(text)) {
      EXPECT_TRUE(OInput::sendInput(MessageChar, packed, 0)) << std::hex << packed;
    }
    EXPECT_EQ(m_window->waitForText(text), text);
    EXPECT_TRUE(keyboardMapComesBack(m_display.get(), before)) << text;
  }
}

TEST_F(InputOnDisplay, TypedCharactersKeepTheirCaseWhateverIsHeldOrLocked) {
  struct Case {
    const char* name;
    std::vector<int> before;  // keys pressed and released before typing
    int held;                 // a key held while typing, or KeyUnknown
    std::vector<int> after;
  } cases[] = {
      {"caps lock", {KeyCapsLock}, KeyUnknown, {KeyCapsLock}},
      {"shift", {}, KeyLeftShift, {}},
      {"caps lock and shift", {KeyCapsLock}, KeyRightShift, {KeyCapsLock}},
  };
  const std::string text = "aÖ1;ß";
  for (const auto& c : cases) {
    m_window->clear();
    for (int key : c.before) {
      OInput::sendInput(MessageDown, key, 0);
      OInput::sendInput(MessageUp, key, 0);
    }
    unsigned lockedBefore = lockedModifiers(m_display.get());
    if (c.held != KeyUnknown) {
      OInput::sendInput(MessageDown, c.held, 0);
    }
    for (int packed : packedCharacters(text)) {
      EXPECT_TRUE(OInput::sendInput(MessageChar, packed, 0)) << c.name;
    }
    if (c.held != KeyUnknown) {
      OInput::sendInput(MessageUp, c.held, 0);
    }
    EXPECT_EQ(lockedModifiers(m_display.get()), lockedBefore) << c.name;
    for (int key : c.after) {
      OInput::sendInput(MessageDown, key, 0);
      OInput::sendInput(MessageUp, key, 0);
    }
    EXPECT_EQ(m_window->waitForText(text), text) << c.name;
  }
  EXPECT_EQ(lockedModifiers(m_display.get()) & LockMask, 0u);
}

// A busy client may get to a press long after it went out, and translates
// it with the keyboard map of that moment: a character that no key carries
// keeps its key bound for a while, but the map must not be left changed
// when the program ends, however it exits.
TEST_F(InputOnDisplay, TheKeyOfACharacterNoKeyCarriesIsPutBackWhenTheProgramExits) {
  for (const char* how : {"", "--exit-from-thread"}) {
    auto before = keyboardMap(m_display.get());
    char path[] = QN_TYPE_AND_EXIT_HELPER;
    char text[] = "\xE2\x98\xBA\xE2\x82\xAC";  // a smiling face, a euro sign
    std::string option = how;
    char* argv[] = {path, text, option.empty() ? nullptr : option.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, path, nullptr, nullptr, argv, environ), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": status " << status;
    EXPECT_EQ(keyboardMap(m_display.get()), before) << how;
  }
}

TEST_F(InputOnDisplay, OnlyTheFirstPackedCharacterIsTyped) {
  struct Case {
    uint32_t packed;
    std::string text;
  } cases[] = {
      {'a' | ('b' << 8), "a"},
      // A lone continuation byte is not a character.
      {0x80, "\xEF\xBF\xBD"},
      {0xA4C3, "ä"},  // C3 A4
  };
  for (const auto& c : cases) {
    m_window->clear();
    EXPECT_TRUE(OInput::sendInput(MessageChar, static_cast<int>(c.packed), 0));
    EXPECT_EQ(m_window->waitForText(c.text), c.text);
  }
}

}  // namespace
