#pragma once
// Speech for tests without a sound device: the synthesiser's samples go to
// a sink that counts them and, when asked, takes them at the pace of playing
// them, as a sound device would, so that a long text takes its real time.
// Register once per test program:
//   static auto* const sink = testing::AddGlobalTestEnvironment(new SpeechSinkEnvironment);

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "speech/speech.h"

inline std::atomic<std::size_t> g_speechSamples{0};
inline std::atomic<bool> g_speechInRealTime{false};

inline bool countSpeechSamples(const int16_t*, std::size_t count) {
  g_speechSamples += count;
  if (g_speechInRealTime.load() && OSpeech::sampleRate() > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(count * 1'000'000 / OSpeech::sampleRate()));
  }
  return true;
}

class SpeechSinkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(OSpeech::setSampleSink(&countSpeechSamples)); }
};

// Takes the samples at the pace of playing them while it lives.
class SpeechInRealTime {
 public:
  SpeechInRealTime() { g_speechInRealTime = true; }
  ~SpeechInRealTime() { g_speechInRealTime = false; }
  SpeechInRealTime(const SpeechInRealTime&) = delete;
  SpeechInRealTime& operator=(const SpeechInRealTime&) = delete;
};

// About a minute of speech.
inline std::string longSpeechText() {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += "This sentence is only here to keep the voice busy for a good while. ";
  }
  return text;
}
