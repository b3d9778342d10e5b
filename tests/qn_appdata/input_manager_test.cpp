/*
 * Tests how the input manager runs a pass over its listeners, using a fake message and listeners
 * that write their name to a shared journal on each call. A listener that answers false is dropped
 * once the pass ends, and one added during a pass first hears the next message. Adding a listener
 * twice registers it once, and removing it reports whether it was there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn_appdata/input_manager.h"
#include "window/key_codes.h"

namespace {

// A message with nothing in it: getPosition and getWheel zero their output and return false, so a
// listener finds no position or wheel.
struct FakeMessage : OMessage {
  int getType() const override { return MessageDown; }
  int getKey() const override { return KeyUnknown; }
  bool getPosition(OPointBase<int>& out) const override { return out = {}, false; }
  bool getWheel(float& out) const override { return out = 0, false; }
};

// Records what it hears in a shared journal and answers from a script.
struct ScriptedListener : OQNAppData::InputListener {
  ScriptedListener(std::string name, std::vector<bool> answers, std::vector<std::string>& journal)
      : name(std::move(name)), answers(std::move(answers)), journal(journal) {}
  bool onInput(uint64_t, const OMessage&) override {
    journal.push_back(name);
    // Past the end of its script a listener answers true and so stays registered; an empty script
    // keeps it for good.
    bool answer = heard < answers.size() ? answers[heard] : true;
    ++heard;
    return answer;
  }
  std::string name;
  std::vector<bool> answers;
  // A reference, so the journal must outlive the listener, as each test's local vector does.
  std::vector<std::string>& journal;
  std::size_t heard = 0;
};

TEST(InputManager, ListenersThatAnswerFalseLeaveAfterThePass) {
  std::vector<std::string> journal;
  ScriptedListener a("a", {false}, journal), b("b", {true, true}, journal);
  OQNAppData::InputManager manager;
  manager.addListener(&a);
  manager.addListener(&b);
  // Adding a listener a second time does not register it again: the first pass hears a only once.
  manager.addListener(&a);
  FakeMessage message;
  manager.dispatch(1, message);
  EXPECT_EQ(journal.size(), 2u);  // once each, the one leaving included
  journal.clear();
  manager.dispatch(1, message);
  EXPECT_EQ(journal, std::vector<std::string>{"b"});
  EXPECT_FALSE(manager.has(&a));
}

// A listener that signs up another during a pass: the newcomer hears only
// later messages, even when its address sorts after the recruiter's.
struct Recruiter : OQNAppData::InputListener {
  bool onInput(uint64_t, const OMessage&) override {
    manager->addListener(recruit);
    return true;
  }
  OQNAppData::InputManager* manager = nullptr;
  OQNAppData::InputListener* recruit = nullptr;
};

TEST(InputManager, ListenersAddedDuringAPassHearOnlyLaterMessages) {
  std::vector<std::string> journal;
  OQNAppData::InputManager manager;
  // Members lie in declaration order, so the recruit sorts after the recruiter.
  struct Pair {
    explicit Pair(std::vector<std::string>& journal) : recruit("recruit", {}, journal) {}
    Recruiter recruiter;
    ScriptedListener recruit;
  } pair(journal);
  // Guards the premise: with another layout the test would no longer check the address order it
  // names.
  ASSERT_LT(static_cast<void*>(&pair.recruiter), static_cast<void*>(&pair.recruit));
  pair.recruiter.manager = &manager;
  pair.recruiter.recruit = &pair.recruit;
  manager.addListener(&pair.recruiter);
  FakeMessage message;
  manager.dispatch(1, message);
  EXPECT_TRUE(journal.empty());
  manager.dispatch(1, message);
  // The recruiter adds the recruit again during this pass, yet the recruit is heard only once.
  EXPECT_EQ(journal, std::vector<std::string>{"recruit"});
}

TEST(InputManager, RemovingAnswersWhetherTheListenerWasThere) {
  std::vector<std::string> journal;
  ScriptedListener a("a", {}, journal), never("never", {}, journal);
  OQNAppData::InputManager manager;
  manager.addListener(&a);
  EXPECT_FALSE(manager.removeListener(&never));
  EXPECT_TRUE(manager.removeListener(&a));
  EXPECT_FALSE(manager.removeListener(&a));
  FakeMessage message;
  manager.dispatch(1, message);
  EXPECT_TRUE(journal.empty());
}

}  // namespace
