#pragma once
// Small URL helpers of the page host: undoing the escapes of punctuation,
// and cutting a URL into its scheme, host and path.

#include <map>
#include <string>

class OUrlUtils {
 public:
  // The 33 printable ASCII characters that are neither letters nor digits,
  // each mapped to itself: the only characters `decode` unescapes.
  static const std::map<char, char>& getSpecialChars();

  // Appends `text` to `out` with every "%XX" that stands for one of the
  // special characters replaced by that character. Other escapes (letters,
  // digits, control characters, bytes of 0x80 and above) stay as they are;
  // a "%" followed by fewer than two characters is copied and ends the text.
  static void decode(const char* text, std::string& out);

  // "oblocal://data/shot1.bmp" gives the scheme "oblocal", the host "data"
  // and the path "/shot1.bmp". Only a "://" that begins within the first 32
  // characters separates a scheme; without one the scheme is "http" and the
  // whole text is host and path. The path is "/" when there is none.
  static void split(const char* url, std::string& host, std::string& path, std::string& scheme);
};
