#include "qn_appdata/js_writer.h"

namespace OQNAppData {

void JsWriter::newLine() {
  out->push_back('\n');
  if (indent > 0) {
    out->append(static_cast<std::size_t>(indent), '\t');
  }
}

void colorToHex(uint32_t colour, std::string& out) {
  static const char digits[] = "0123456789abcdef";
  out.push_back('#');
  for (int shift = 24; shift >= 8; shift -= 8) {
    unsigned byte = (colour >> shift) & 0xff;
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
}

}  // namespace OQNAppData
