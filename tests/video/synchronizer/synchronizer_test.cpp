// The one-frame hand-over between a capture thread and its consumer, with a
// capturer that numbers its frames (the number is the frame's width) and
// can be held back or told to deliver empty frames.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/event.h"
#include "frame/frame_cpu.h"
#include "video/synchronizer/synchronizer.h"

namespace {

class CountingCapturer : public OScreenCapturerBase {
 public:
  ~CountingCapturer() override { stop(); }

  std::shared_ptr<OFrame> capture(const ORectBase<int>*) override {
    m_open.wait(OEvent::kInfinite);
    int number = ++m_made;
    if (m_empty) {
      return {};
    }
    return std::make_shared<OFrameCpu>(number, 1);
  }

  OEvent m_open;  // captures wait until it is set
  std::atomic<int> m_made{0};
  std::atomic<bool> m_empty{false};
};

// The holder is never asked here: every test hands its capturer in.
struct NoHolder {
  explicit NoHolder(const OScreenCapturerBase::Props*) {}
  std::unique_ptr<OScreenCapturerBase> take() { return {}; }
};
using Synchronizer = OSynchronizer<NoHolder>;

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<CountingCapturer>();
    capturer = owned.get();
    sync = std::make_unique<Synchronizer>(std::move(owned));
  }
  CountingCapturer* capturer;
  std::unique_ptr<Synchronizer> sync;
};

TEST(Synchronizer, ASlowConsumerGetsEveryFrameInOrderAndTheCaptureWaits) {
  Fixture f;
  f.capturer->m_open.set();
  std::shared_ptr<OFrame> frame;
  for (int expected = 1; expected <= 5; ++expected) {
    ASSERT_TRUE(f.sync->getFrame(frame, 5000));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getWidth(), expected);
    // While the consumer holds back, the capture thread makes at most the
    // frame for the slot and the one it waits to put there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(f.capturer->m_made.load(), expected + 2);
  }
}

TEST(Synchronizer, NoFrameYetTimesOutAndLeavesTheOutputAlone) {
  Fixture f;
  auto previous = std::make_shared<OFrameCpu>(7, 1);
  std::shared_ptr<OFrame> out = previous;
  EXPECT_FALSE(f.sync->getFrame(out, 0));
  EXPECT_FALSE(f.sync->getFrame(out, 30));
  EXPECT_EQ(out, previous);
  f.capturer->m_open.set();
}

TEST(Synchronizer, AnEmptyCaptureIsHandedOverAsInvalid) {
  Fixture f;
  f.capturer->m_empty = true;
  f.capturer->m_open.set();
  std::shared_ptr<OFrame> out = std::make_shared<OFrameCpu>(7, 1);
  EXPECT_FALSE(f.sync->getFrame(out, 5000));
  EXPECT_FALSE(out);
}

TEST(Synchronizer, StopEndsACaptureThreadThatWaitsForTheSlot) {
  Fixture f;
  f.capturer->m_open.set();
  std::shared_ptr<OFrame> frame;
  ASSERT_TRUE(f.sync->getFrame(frame, 5000));
  // The slot fills again and the capture thread blocks on the next frame.
  while (f.capturer->m_made.load() < 3) {
    std::this_thread::yield();
  }
  f.sync->stop();
  int made = f.capturer->m_made.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.capturer->m_made.load(), made);
  // The frame that was in the slot can still be taken; then nothing more.
  EXPECT_TRUE(f.sync->getFrame(frame, 0));
  EXPECT_EQ(frame->getWidth(), 2);
  EXPECT_FALSE(f.sync->getFrame(frame, 20));
}

TEST(Synchronizer, DestroyingWhileTheCaptureThreadWaitsReturns) {
  Fixture f;
  f.capturer->m_open.set();
  while (f.capturer->m_made.load() < 2) {
    std::this_thread::yield();
  }
  f.sync.reset();
}

}  // namespace
