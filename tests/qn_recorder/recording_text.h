#pragma once

#include <string>

// The JSON text of the recording in the recorder's statement to the page:
// the JavaScript string literal after "g_algManager.onRecordFinished(",
// unescaped. Empty when the statement is not such a call.
inline std::string recordingJson(const std::string& statement) {
  const std::string prefix = "g_algManager.onRecordFinished('";
  if (statement.rfind(prefix, 0) != 0) {
    return {};
  }
  std::string json;
  for (std::size_t i = prefix.size(); i < statement.size() && statement[i] != '\''; ++i) {
    char c = statement[i];
    if (c == '\\' && i + 1 < statement.size()) {
      c = statement[++i];
      c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    json += c;
  }
  return json;
}
