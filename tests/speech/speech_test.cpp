// Speech synthesised into a sample sink: no sound device is needed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/event.h"
#include "speech/speech.h"
#include "support/speech_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

auto* const g_sink = ::testing::AddGlobalTestEnvironment(new SpeechSinkEnvironment);

// The samples of one utterance spoken to its end.
std::size_t samplesOf(const std::string& text) {
  std::size_t before = g_speechSamples.load();
  OSpeech speech;
  EXPECT_TRUE(speech.speak(text)) << text;
  EXPECT_TRUE(speech.waitUntilDone(nullptr)) << text;
  return g_speechSamples.load() - before;
}

TEST(Speech, AnEmptyTextIsDoneAtOnce) {
  OSpeech speech;
  EXPECT_TRUE(speech.speak(""));
  EXPECT_TRUE(speech.waitUntilDone(nullptr));
  EXPECT_EQ(g_speechSamples.load(), 0u);
}

TEST(Speech, ATextBecomesSamples) {
  std::size_t samples = samplesOf("Hello, world.");
  ASSERT_GT(OSpeech::sampleRate(), 0);
  // Two words take some tenths of a second.
  EXPECT_GT(samples, static_cast<std::size_t>(OSpeech::sampleRate()) / 5);
}

// Markup and phoneme codes would shrink these texts to the one word; read
// as written, their signs are spoken too.
TEST(Speech, TextIsReadAsWritten) {
  std::size_t word = samplesOf("hello");
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"<b>hello</b>", "SSML would drop the tags"},
      {"[[h@l'oU]]", "phoneme input would say only the word"},
  };
  for (const Case& c : cases) {
    EXPECT_GT(samplesOf(c.text), 2 * word) << c.text << ": " << c.why;
  }
}

TEST(Speech, IllFormedTextIsStillSpoken) { EXPECT_GT(samplesOf("caf\xc3 \xff ok"), 0u); }

TEST(Speech, ACancelStopsALongTextAtOnce) {
  SpeechInRealTime realTime;
  OEvent cancel;
  OSpeech speech;
  ASSERT_TRUE(speech.speak(longSpeechText()));
  std::size_t start = g_speechSamples.load();
  Clock::time_point cancelledAt;
  std::thread canceller([&] {
    while (g_speechSamples.load() == start) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelledAt = Clock::now();
    cancel.set();
  });
  EXPECT_FALSE(speech.waitUntilDone(&cancel));
  Clock::time_point stopped = Clock::now();
  canceller.join();
  std::size_t spoken = g_speechSamples.load() - start;
  // The sink hears nothing more once the wait has returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_speechSamples.load() - start, spoken);
  // A second or so of a minute's text.
  EXPECT_LT(spoken, static_cast<std::size_t>(OSpeech::sampleRate()) * 10);
  std::printf("cancelled after %.2f s of speech; the wait ended %.2f ms after the cancel\n",
              static_cast<double>(spoken) / OSpeech::sampleRate(),
              std::chrono::duration<double, std::milli>(stopped - cancelledAt).count());
}

// One synthesiser for the process: a new utterance drops the one before.
TEST(Speech, SpeakingAgainDropsWhatIsStillBeingSaid) {
  SpeechInRealTime realTime;
  OSpeech first;
  ASSERT_TRUE(first.speak(longSpeechText()));
  OSpeech second;
  ASSERT_TRUE(second.speak("Next."));
  EXPECT_FALSE(first.waitUntilDone(nullptr));
  EXPECT_TRUE(second.waitUntilDone(nullptr));
}

TEST(Speech, DestroyingTheSpeechStopsIt) {
  SpeechInRealTime realTime;
  {
    OSpeech speech;
    ASSERT_TRUE(speech.speak(longSpeechText()));
  }
  std::size_t after = g_speechSamples.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_speechSamples.load(), after);
}

}  // namespace
