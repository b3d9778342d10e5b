// Speech to the sound device, on a machine set up by the test: without the
// synthesiser's data, without a device, and with a silent device.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "speech/speech.h"
#include "support/log_capture.h"
#include "support/sound.h"
#include "support/temp_dir.h"

namespace {

auto* const g_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Each test stands alone when run by ctest (one process per test); run as
// one program, they go in this order, and a part of the synthesiser that
// failed is set up again at the next utterance.

TEST(SpeechDevice, WithoutTheVoiceDataNothingIsSpoken) {
  TempDir empty;
  setenv("ESPEAK_DATA_PATH", empty.path().c_str(), 1);
  LogCapture log;
  OSpeech speech;
  EXPECT_FALSE(speech.speak("Hello."));
  EXPECT_TRUE(log.contains("espeak_ng_Initialize failed")) << ::testing::PrintToString(log.messages());
  unsetenv("ESPEAK_DATA_PATH");
}

TEST(SpeechDevice, WithoutADeviceSpeakingFailsAtOnce) {
  useNoSoundDevice();
  LogCapture log;
  auto start = std::chrono::steady_clock::now();
  OSpeech speech;
  EXPECT_FALSE(speech.speak("Hello."));
  std::printf("failed after %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  EXPECT_TRUE(log.contains("No sound device for speech")) << ::testing::PrintToString(log.messages());
  // Nothing was started, so there is nothing to wait for.
  EXPECT_TRUE(speech.waitUntilDone(nullptr));
}

TEST(SpeechDevice, ADeviceIsPlayedTo) {
  useSilentSoundDevice();
  OSpeech speech;
  ASSERT_TRUE(speech.speak("Hello, world."));
  EXPECT_TRUE(speech.waitUntilDone(nullptr));
}

}  // namespace
