#include "qn_appdata/image_data_url.h"

#include <cstring>
#include <vector>

#include "common/data_utils.h"
#include "common/log.h"
#include "image/image.h"

namespace OQNAppData {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Moves `at` past the next occurrence of `word`; false when there is none.
bool skipPast(const std::string& text, std::size_t& at, const char* word) {
  std::size_t found = text.find(word, at);
  if (found == std::string::npos) {
    return false;
  }
  at = found + std::strlen(word);
  return true;
}

void skipBlanks(const std::string& text, std::size_t& at) {
  while (at < text.size() && isBlank(text[at])) {
    ++at;
  }
}

}  // namespace

bool splitBase64(const std::string& text, TextRange& format, TextRange& content) {
  std::size_t at = 0;
  for (const char* word : {"data", ":", "image", "/"}) {
    if (!skipPast(text, at, word)) {
      return false;
    }
  }
  while (at < text.size() && !isLetter(text[at])) {
    ++at;
  }
  std::size_t formatBegin = at;
  while (at < text.size() && isLetter(text[at])) {
    ++at;
  }
  std::size_t formatEnd = at;
  skipBlanks(text, at);
  if (at >= text.size() || text[at] != ';') {
    return false;
  }
  ++at;
  static constexpr char kEncoding[] = "base64";
  std::size_t matched = 0;
  while (matched < sizeof(kEncoding) - 1 && at + matched < text.size() &&
         text[at + matched] == kEncoding[matched]) {
    ++matched;
  }
  if (matched == 0) {
    return false;
  }
  at += matched;
  skipBlanks(text, at);
  if (at >= text.size() || text[at] != ',') {
    return false;
  }
  ++at;
  skipBlanks(text, at);
  const char* base = text.c_str();
  format = {base + formatBegin, base + formatEnd};
  content = {base + at, base + text.size()};
  return true;
}

std::shared_ptr<OFrame> loadImageBase64(const std::string& _base64Code) {
  TextRange format;
  TextRange content;
  // Outside input (a document's text, a file's name typed as the picture),
  // no assertion of the program's: the block's report says what is wrong.
  if (!splitBase64(_base64Code, format, content)) {
    OLOG_ERROR("The picture is no base64 data URL (it begins \"%.24s\")", _base64Code.c_str());
    return {};
  }
  std::vector<uint8_t> data;
  // The content reaches the end of the text, so the decoder reads it in
  // place.
  if (!ODataUtils::decodeBase64(content.end == _base64Code.c_str() + _base64Code.size()
                                    ? content.begin
                                    : std::string(content.begin, content.end - content.begin).c_str(),
                                data)) {
    OLOG_ERROR("The picture's data URL holds letters that are no base64");
    return {};
  }
  std::string extension(1, '.');
  extension.append(format.begin, format.end);
  std::shared_ptr<OFrame> loaded = OImage::loadFromMemory(data, extension.c_str());
  // Bytes of the named format that do not decode give a frame without
  // pixels, which would match anywhere. The image layer has said why in a
  // line of its own; a picture that does not decode is outside input, no
  // fault of the program's to assert.
  if (!loaded || loaded->getWidth() <= 0 || loaded->getHeight() <= 0) {
    return {};
  }
  return loaded;
}

}  // namespace OQNAppData
