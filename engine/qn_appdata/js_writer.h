#pragma once
// The small text writer through which every producer of the page's bootstrap
// script appends to one growing string. The page assembly writes with line
// breaks off, so the whole script is one run of text; tests and readers of
// the script may turn them on.
//
// A writer and its output belong to one caller and carry no lock.

#include <cstdint>
#include <string>

namespace OQNAppData {

struct JsWriter {
  // Tab characters after each line feed.
  int indent = 0;
  // The text being built; not owned.
  std::string* out = nullptr;
  bool newLines = true;

  // A line feed and `indent` tabs.
  void newLine();
  // A line-break point: newLine when line breaks are on, else nothing.
  void lineBreak() {
    if (newLines) {
      newLine();
    }
  }
  JsWriter& operator<<(const std::string& text) {
    out->append(text);
    return *this;
  }
  JsWriter& operator<<(const char* text) {
    out->append(text);
    return *this;
  }
};

// "#rrggbb" of a 0xRRGGBBAA colour (alpha dropped), lower-case hexadecimal.
void colorToHex(uint32_t colour, std::string& out);

}  // namespace OQNAppData
