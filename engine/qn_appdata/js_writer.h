#pragma once
// The small text writer through which every producer of the page's bootstrap
// script appends to one growing string. The page assembly writes with line
// breaks off, so the whole script is one run of text; tests and readers of
// the script may turn them on.
//
// A writer and its output belong to one caller and carry no lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  // Appends `text`, which opens an object or array, and goes one level in.
  void open(const char* text) {
    out->append(text);
    ++indent;
    lineBreak();
  }
  // The items of an object or array opened with `open`: each is followed by
  // "," and a line-break point, the last by a step back out and a
  // line-break point, so that the closing text stands at the outer level.
  template <class WriteItem>
  void items(std::size_t count, WriteItem writeItem) {
    for (std::size_t i = 0; i < count; ++i) {
      writeItem(i);
      if (i + 1 < count) {
        out->push_back(',');
      } else {
        --indent;
      }
      lineBreak();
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

// `text` (up to a NUL) as a JavaScript string literal between `quote`s,
// escaped so that it stays one string.
std::string jsQuoted(std::string_view text, char quote);

// "#rrggbb" of a 0xRRGGBBAA colour (alpha dropped), lower-case hexadecimal.
void colorToHex(uint32_t colour, std::string& out);

}  // namespace OQNAppData
