#pragma once
// The font files of the faces the overlays draw their hints with, found
// through fontconfig: a Latin sans-serif face (Arial, or the face
// fontconfig puts in its place, such as Liberation Sans) and a Traditional
// Chinese face (Microsoft JhengHei, or one such as Noto Sans CJK TC).

#include <string>

class OSystemFonts {
 public:
  // The file of the installed face that fontconfig picks for `family` and
  // covers the language `lang` (an RFC 3066 tag such as "zh-tw"; null for
  // any); empty, with a logged error, when no installed face covers it.
  static std::string findFontFile(const char* family, const char* lang);

  // The Latin face of the hints, then the CJK face.
  static std::string latinSansFont();
  static std::string cjkFont();
};
