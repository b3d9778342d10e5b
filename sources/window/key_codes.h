#pragma once
// The internal key codes: every key and mouse button that the system reads,
// stores, shows or injects is named by one of these, never by a platform key
// number. Codes 0-161 stand for the Windows virtual keys (kept as data, since
// documents and scripts store them), all keys other than digits and letters
// first in virtual-key order, then the digits and the letters; 162 is
// KeyUnknown.

#include <array>

enum OKeyCode : int {
  KeyLeftMouseButton = 0,
  KeyRightMouseButton = 1,
  KeyCancel = 2,
  KeyMiddleMouseButton = 3,
  KeyXMouseButton1 = 4,
  KeyXMouseButton2 = 5,
  KeyBack = 6,
  KeyTab = 7,
  KeyClear = 8,
  KeyEnter = 9,
  KeyShift = 10,
  KeyCtrl = 11,
  KeyAlt = 12,
  KeyPause = 13,
  KeyCapsLock = 14,
  KeyEscape = 15,
  KeySpace = 16,
  KeyPageUp = 17,
  KeyPageDown = 18,
  KeyEnd = 19,
  KeyHome = 20,
  KeyLeft = 21,
  KeyUp = 22,
  KeyRight = 23,
  KeyDown = 24,
  KeySelect = 25,
  KeyPrint = 26,
  KeyExecute = 27,
  KeyPrintScreen = 28,
  KeyInsert = 29,
  KeyDelete = 30,
  KeyHelp = 31,
  KeyLeftWin = 32,
  KeyRightWin = 33,
  KeyApps = 34,
  KeySleep = 35,
  KeyNumpad0 = 36,
  KeyNumpad1 = 37,
  KeyNumpad2 = 38,
  KeyNumpad3 = 39,
  KeyNumpad4 = 40,
  KeyNumpad5 = 41,
  KeyNumpad6 = 42,
  KeyNumpad7 = 43,
  KeyNumpad8 = 44,
  KeyNumpad9 = 45,
  KeyMultiply = 46,
  KeyAdd = 47,
  KeySeparator = 48,
  KeySubtract = 49,
  KeyDecimal = 50,
  KeyDivide = 51,
  KeyF1 = 52,
  KeyF2 = 53,
  KeyF3 = 54,
  KeyF4 = 55,
  KeyF5 = 56,
  KeyF6 = 57,
  KeyF7 = 58,
  KeyF8 = 59,
  KeyF9 = 60,
  KeyF10 = 61,
  KeyF11 = 62,
  KeyF12 = 63,
  KeyF13 = 64,
  KeyF14 = 65,
  KeyF15 = 66,
  KeyF16 = 67,
  KeyF17 = 68,
  KeyF18 = 69,
  KeyF19 = 70,
  KeyF20 = 71,
  KeyF21 = 72,
  KeyF22 = 73,
  KeyF23 = 74,
  KeyF24 = 75,
  KeyNumlock = 76,
  KeyScrollLock = 77,
  KeyLeftShift = 78,
  KeyRightShift = 79,
  KeyLeftCtrl = 80,
  KeyRightCtrl = 81,
  KeyLeftAlt = 82,
  KeyRightAlt = 83,
  KeyBrowserBack = 84,
  KeyBrowserForward = 85,
  KeyBrowserRefresh = 86,
  KeyBrowserStop = 87,
  KeyBrowserSearch = 88,
  KeyBrowserFavorites = 89,
  KeyBrowserHome = 90,
  KeyVolumeMute = 91,
  KeyVolumeDown = 92,
  KeyVolumeUp = 93,
  KeyMediaNextTrack = 94,
  KeyMediaPrevTrack = 95,
  KeyMediaStop = 96,
  KeyMediaPlayPause = 97,
  KeyLaunchMail = 98,
  KeyLaunchMediaSelect = 99,
  KeyLaunchApp1 = 100,
  KeyLaunchApp2 = 101,
  KeyOem1 = 102,
  KeyOemPlus = 103,
  KeyOemComma = 104,
  KeyOemMinus = 105,
  KeyOemPeriod = 106,
  KeyOem2 = 107,
  KeyOem3 = 108,
  KeyOem4 = 109,
  KeyOem5 = 110,
  KeyOem6 = 111,
  KeyOem7 = 112,
  KeyOem8 = 113,
  KeyOem102 = 114,
  KeyProcesskey = 115,
  KeyPacket = 116,
  KeyAttn = 117,
  KeyCrsel = 118,
  KeyExsel = 119,
  KeyEreof = 120,
  KeyPlay = 121,
  KeyZoom = 122,
  KeyNoName = 123,
  KeyPa1 = 124,
  KeyOemClear = 125,
  Key0 = 126,
  Key1 = 127,
  Key2 = 128,
  Key3 = 129,
  Key4 = 130,
  Key5 = 131,
  Key6 = 132,
  Key7 = 133,
  Key8 = 134,
  Key9 = 135,
  KeyA = 136,
  KeyB = 137,
  KeyC = 138,
  KeyD = 139,
  KeyE = 140,
  KeyF = 141,
  KeyG = 142,
  KeyH = 143,
  KeyI = 144,
  KeyJ = 145,
  KeyK = 146,
  KeyL = 147,
  KeyM = 148,
  KeyN = 149,
  KeyO = 150,
  KeyP = 151,
  KeyQ = 152,
  KeyR = 153,
  KeyS = 154,
  KeyT = 155,
  KeyU = 156,
  KeyV = 157,
  KeyW = 158,
  KeyX = 159,
  KeyY = 160,
  KeyZ = 161,
  KeyUnknown = 162,
};

namespace OKeyCodes {

constexpr int kCount = 163;

// The name of each code, in code order; scripts and blocks write the
// constants as "Key" followed by the name.
inline constexpr std::array<const char*, kCount> kNames = {
    "LeftMouseButton", "RightMouseButton", "Cancel", "MiddleMouseButton", "XMouseButton1",
    "XMouseButton2", "Back", "Tab", "Clear", "Enter", "Shift", "Ctrl", "Alt", "Pause", "CapsLock",
    "Escape", "Space", "PageUp", "PageDown", "End", "Home", "Left", "Up", "Right", "Down", "Select",
    "Print", "Execute", "PrintScreen", "Insert", "Delete", "Help", "LeftWin", "RightWin", "Apps",
    "Sleep", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "Multiply", "Add", "Separator", "Subtract", "Decimal", "Divide", "F1",
    "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "Numlock", "ScrollLock", "LeftShift",
    "RightShift", "LeftCtrl", "RightCtrl", "LeftAlt", "RightAlt", "BrowserBack", "BrowserForward",
    "BrowserRefresh", "BrowserStop", "BrowserSearch", "BrowserFavorites", "BrowserHome",
    "VolumeMute", "VolumeDown", "VolumeUp", "MediaNextTrack", "MediaPrevTrack", "MediaStop",
    "MediaPlayPause", "LaunchMail", "LaunchMediaSelect", "LaunchApp1", "LaunchApp2", "Oem1",
    "OemPlus", "OemComma", "OemMinus", "OemPeriod", "Oem2", "Oem3", "Oem4", "Oem5", "Oem6", "Oem7",
    "Oem8", "Oem102", "Processkey", "Packet", "Attn", "Crsel", "Exsel", "Ereof", "Play", "Zoom",
    "NoName", "Pa1", "OemClear", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C",
    "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
    "W", "X", "Y", "Z", "Unknown",
};

// Codes and virtual keys run up together, one for one, within each row.
struct VkRange {
  int firstCode;
  int firstVk;
  int count;
};

inline constexpr VkRange kVkRanges[] = {
    {0, 0x01, 6},  // LeftMouseButton .. XMouseButton2
    {6, 0x08, 2},  // Back .. Tab
    {8, 0x0C, 2},  // Clear .. Enter
    {10, 0x10, 5},  // Shift .. CapsLock
    {15, 0x1B, 1},  // Escape
    {16, 0x20, 16},  // Space .. Help
    {32, 0x5B, 3},  // LeftWin .. Apps
    {35, 0x5F, 41},  // Sleep .. F24
    {76, 0x90, 2},  // Numlock .. ScrollLock
    {78, 0xA0, 24},  // LeftShift .. LaunchApp2
    {102, 0xBA, 7},  // Oem1 .. Oem3
    {109, 0xDB, 5},  // Oem4 .. Oem8
    {114, 0xE2, 1},  // Oem102
    {115, 0xE5, 1},  // Processkey
    {116, 0xE7, 1},  // Packet
    {117, 0xF6, 9},  // Attn .. OemClear
    {126, 0x30, 10},  // 0 .. 9
    {136, 0x41, 26},  // A .. Z
};

}  // namespace OKeyCodes
