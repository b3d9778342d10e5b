#pragma once
// A generated macro document of about `targetBytes` bytes, the same for
// every run, for benchmarks that read JSON.

#include <random>
#include <string>

// A macro document: nested groups of blocks whose properties are literal
// pairs [value, true] or links [id, false], as the editor saves them.
inline std::string makeMacroDocument(std::size_t targetBytes) {
  std::mt19937 random(7);
  const char* types[] = {"move", "click", "press", "type", "wait", "echo", "focus", "repeat"};
  std::string out = "{\"type\": \"group\", \"id\": 1, \"children\": [";
  int id = 2;
  bool first = true;
  while (out.size() < targetBytes) {
    if (!first) out += ", ";
    first = false;
    out += "{\"type\": \"group\", \"id\": " + std::to_string(id++) + ", \"props\": {\"name\": [\"Step ";
    out += std::to_string(id) + "\", true]}, \"children\": [";
    for (int i = 0; i < 20; ++i) {
      if (i) out += ", ";
      const char* type = types[random() % 8];
      out += "{\"type\": \"" + std::string(type) + "\", \"id\": " + std::to_string(id++) + ", \"props\": {";
      out += "\"pos\": [[" + std::to_string(random() % 1920) + ", " + std::to_string(random() % 1080) + "], true], ";
      out += "\"time\": [" + std::to_string((random() % 5000) / 1000.0) + ", true], ";
      out += "\"key\": [\"KeyLeftMouseButton\", true], ";
      out += "\"link\": [" + std::to_string(random() % id) + ", false], ";
      out += "\"text\": [\"Hello, w\\u00f6rld \\\"quoted\\\" line\\nnext\", true]}}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}
