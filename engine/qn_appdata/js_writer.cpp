/*
 * Line feeds with tab indents, quoted JavaScript string literals and hexadecimal colours for the
 * writer that builds the page's script.
 */
#include "qn_appdata/js_writer.h"

#include "common/str_utils.h"

namespace OQNAppData {

void JsWriter::newLine() {
  out->push_back('\n');
  if (indent > 0) {
    out->append(static_cast<std::size_t>(indent), '\t');
  }
}

std::string jsQuoted(std::string_view text, char quote) {
  std::string literal(1, quote);
  OStrUtils::appendEscaped(text, OStrUtils::kJsEscapes, literal);
  literal.push_back(quote);
  return literal;
}

void colorToHex(uint32_t colour, std::string& out) {
  static const char digits[] = "0123456789abcdef";
  out.push_back('#');
  // Shifts of 24, 16 and 8 take red, green and blue in turn: 0x11223344 gives "#112233", and the
  // low alpha byte is never read.
  for (int shift = 24; shift >= 8; shift -= 8) {
    unsigned byte = (colour >> shift) & 0xff;
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
}

}  // namespace OQNAppData
