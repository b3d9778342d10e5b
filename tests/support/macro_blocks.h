#pragma once
// Blocks of a macro document, as JSON text, for tests that write documents.

#include <string>

// A Lua script block, its chunk as a JSON string.
inline std::string luaBlock(int id, const std::string& chunk) {
  std::string json = "\"";
  for (char c : chunk) {
    if (c == '"' || c == '\\') {
      json += '\\';
    }
    json += c;
  }
  return R"({"type": "script", "id": )" + std::to_string(id) + R"(, "props": {"script": [{"type": "lua", "content": )" +
         json + R"("}, true], "input": [null, true]}})";
}

inline std::string echoBlock(int id, const std::string& message) {
  return R"({"type": "echo", "id": )" + std::to_string(id) + R"(, "props": {"message": [")" + message + R"(", true]}})";
}
