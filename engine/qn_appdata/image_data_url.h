#pragma once
// Images written into macro documents as data URLs: what the focus block
// searches the screen for. The capture tools and the recorder write
// "data:image/png;base64, " and the base64 text; the reader is lenient about
// blanks and about what stands between the header's words.

#include <memory>
#include <string>

#include "frame/frame.h"

namespace OQNAppData {

// A part of a text, from begin up to (not including) end.
struct TextRange {
  const char* begin = nullptr;
  const char* end = nullptr;
};

// Finds "data", ":", "image" and "/" in turn (anything may stand before and
// between them), then the format name, the run of letters after any other
// characters; then blanks (space, tab, line feed), ";", the word "base64"
// (matched up to its first differing character, at least the "b"), blanks,
// ",", blanks and the base64 text, which runs to the end of the text.
// False when a word is missing or the ";" or "," is not where it belongs.
bool splitBase64(const std::string& text, TextRange& format, TextRange& content);

// The image of a data URL, decoded by the format name taken as the file
// extension; empty (logged) when the text does not split, the base64 does
// not decode (a blank inside it) or the bytes are no image of that format.
std::shared_ptr<OFrame> loadImageBase64(const std::string& _base64Code);

}  // namespace OQNAppData
