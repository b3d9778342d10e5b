/*
 * Converts bytes to base64 text and back, four letters for every three bytes. encodeBase64 passes
 * whole triples, then a zero-filled tail, to _encodeBase64Triple. decodeBase64 passes whole quads,
 * then a tail filled out with '=', to _decodeBase64Quad. _decodeBase64Quad maps each letter
 * through a 256-entry table built at compile time.
 */
#include "common/data_utils.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kForeign = -1;

// Letter -> index; "=" decodes as 0, every other byte is foreign.
constexpr std::array<int8_t, 256> makeLetterTable() {
  std::array<int8_t, 256> table{};
  table.fill(kForeign);
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  // '=' reads as 0 so that a padded quad decodes like a whole one; the caller then trims the bytes
  // the padding stood for.
  table['='] = 0;
  return table;
}
constexpr std::array<int8_t, 256> kLetterTable = makeLetterTable();

}  // namespace

void ODataUtils::_encodeBase64Triple(const uint8_t b[3], char letters[4]) {
  letters[0] = kAlphabet[b[0] >> 2];
  letters[1] = kAlphabet[((b[0] << 4) & 63) | (b[1] >> 4)];
  letters[2] = kAlphabet[((b[1] << 2) & 63) | (b[2] >> 6)];
  letters[3] = kAlphabet[b[2] & 63];
}

bool ODataUtils::_decodeBase64Quad(const char letters[4], uint8_t bytes[3]) {
  int8_t v[4];
  for (int i = 0; i < 4; ++i) {
    v[i] = kLetterTable[static_cast<unsigned char>(letters[i])];
    if (v[i] == kForeign) {
      return false;
    }
  }
  bytes[0] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
  bytes[1] = static_cast<uint8_t>(((v[1] & 15) << 4) | (v[2] >> 2));
  bytes[2] = static_cast<uint8_t>(((v[2] & 3) << 6) | v[3]);
  return true;
}

void ODataUtils::encodeBase64(const uint8_t* data, unsigned size, std::string& out) {
  out.reserve(out.size() + (size + 2) / 3 * 4);
  char letters[4];
  // For example, size 5 gives whole 3 and tail 2: one full group, then a zero-filled tail group
  // that ends in one '=', 8 letters in all.
  unsigned whole = size - size % 3;
  for (unsigned i = 0; i < whole; i += 3) {
    _encodeBase64Triple(data + i, letters);
    out.append(letters, 4);
  }
  unsigned tail = size - whole;
  if (tail == 0) {
    return;
  }
  uint8_t group[3] = {};
  std::memcpy(group, data + whole, tail);
  _encodeBase64Triple(group, letters);
  letters[3] = '=';
  if (tail == 1) {
    letters[2] = '=';
  }
  out.append(letters, 4);
}

bool ODataUtils::decodeBase64(const char* text, std::vector<uint8_t>& out) {
  if (!text) {
    return true;  // like the empty text
  }
  std::size_t remaining = std::strlen(text);
  out.reserve(out.size() + (remaining + 3) / 4 * 3);
  uint8_t bytes[3];
  // The test is strictly greater, so the last group, even a whole one, takes the tail path, where
  // its '=' letters are counted.
  for (; remaining > 4; remaining -= 4, text += 4) {
    if (!_decodeBase64Quad(text, bytes)) {
      return false;
    }
    out.insert(out.end(), bytes, bytes + 3);
  }
  if (remaining == 0) {
    return true;
  }
  char group[4] = {'=', '=', '=', '='};
  std::memcpy(group, text, remaining);
  if (!_decodeBase64Quad(group, bytes)) {
    return false;
  }
  // Each '=' in the last two places removes one byte: two remaining letters filled out with "=="
  // keep 3 - 1 - 1 = 1 byte.
  std::size_t kept = 3 - (group[3] == '=') - (group[2] == '=');
  out.insert(out.end(), bytes, bytes + kept);
  return true;
}
