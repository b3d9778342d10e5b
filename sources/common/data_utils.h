#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks.

#include <cstdint>
#include <string>
#include <vector>

class ODataUtils {
 public:
  // Appends the base64 text of the bytes to `out`.
  static void encodeBase64(const uint8_t* data, unsigned size, std::string& out);

  // Appends the decoded bytes to `out`. A missing tail counts as "=" and "="
  // inside the text as the value 0. False at the first byte outside the
  // alphabet; what was decoded before it stays in `out`.
  static bool decodeBase64(const char* text, std::vector<uint8_t>& out);

 private:
  static void _encodeBase64Triple(const uint8_t bytes[3], char letters[4]);
  static bool _decodeBase64Quad(const char letters[4], uint8_t bytes[3]);
};
