#pragma once
// The two settings texts the crash test alternates between: different
// lengths, so a half-written file can never pass for either.

#include <string>

inline const std::string& oldSettingsText() {
  static const std::string text = "{\"language\": \"de\", \"induction\": {\"value\": 2}}";
  return text;
}

inline const std::string& newSettingsText() {
  static const std::string text = [] {
    std::string json = "{\"language\": \"fr\", \"padding\": [";
    for (int i = 0; i < 20000; ++i) {
      json += (i == 0 ? "" : ", ") + std::to_string(i);
    }
    return json + "]}";
  }();
  return text;
}
