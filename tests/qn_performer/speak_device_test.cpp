// "speak" on a machine without a sound device: the block fails at once,
// with the reason in the log, and the run goes on.

#include <chrono>
#include <cstdio>
#include <string>

#include "performer_support.h"
#include "support/log_capture.h"
#include "support/sound.h"
#include "support/temp_dir.h"

namespace {

// Google Test takes ownership of the environment and sets it up before any test runs; the pointer
// is kept only so that the call runs during static initialization.
auto* const g_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

TEST(SpeakBlockWithoutDevice, FailsAtOnceAndTheRunGoesOn) {
  // Called before the performer is built, because the run starts in its constructor.
  useNoSoundDevice();
  LogCapture log;
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  // The clock starts before construction for the same reason; the printed time is only reported,
  // never asserted.
  auto start = std::chrono::steady_clock::now();
  OQNPerformer performer(R"({"type": "group", "id": 1, "children": [
      {"type": "speak", "id": 2, "props": {"text": ["Hello.", true], "mode": ["", true]}},
      {"type": "echo", "id": 9, "props": {"message": ["after", true]}}]})",
                         &page, &inputs);
  ASSERT_TRUE(page.waitFor(kLaunchEnd));
  std::printf("the run ended after %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  // The speak block sends nothing to the page: its reason goes only to the log, and the echo after
  // it still runs.
  EXPECT_EQ(page.statements(), (std::vector<std::string>{R"(g_algManager.echoMessage('\"after\"',9,'Info');)",
                                                         "g_algManager.onLaunchEnd(true);"}));
  OQNPdb::BlockRecord record = OQNPerformerTestAccess::record(performer, 2);
  // A failed step stores false as a boolean.
  EXPECT_EQ(record.value, OVariant(false));
  EXPECT_EQ(record.type, OQNBlocks::BlockParameter_boolean);
  EXPECT_TRUE(log.contains("No sound device for speech")) << ::testing::PrintToString(log.messages());
}

}  // namespace
