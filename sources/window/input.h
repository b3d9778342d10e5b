#pragma once
// Key codes by name and by Windows virtual key, and the keyboard and pointer
// of the desktop. Every member is static; the lookup tables are built at
// compile time, so any thread may call any member.

#include <string>

#include "window/key_codes.h"
#include "window/message_kind.h"

class OInput {
 public:
  // The name without "Key"; empty for a value outside 0-162.
  static std::string keyToName(int code);
  // Exact, case-sensitive; any other text gives KeyUnknown.
  static OKeyCode nameToKey(const std::string& name);

  // The virtual key of a code, 0 when it has none (KeyUnknown and any value
  // outside 0-161).
  static int keyToVk(int code);
  // The code of a virtual key, KeyUnknown when the key has none.
  static OKeyCode vkToKey(int vk);

  // The sided modifiers give their generic key; every other code is itself.
  static int toGenericKey(int code);
  // The character the key types on a US layout without modifiers, 0 when it
  // types none.
  static char keyToChar(int code);
};
