// Deleting a performer never hangs and always leaves exactly one end report,
// whatever the performer is doing at that moment: loading, running, running
// a command in the middle of its run or after it, or idling in its command
// phase. The moments are random, from a fixed seed so that a failure can be
// replayed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "performer_support.h"

namespace {

// Main run held at a gate that command 30 (function 10) opens; command 40
// (function 20) never ends.
const char* kGated = R"({"type": "group", "id": 1, "children": [
    {"type": "function", "id": 10, "children": [
      {"type": "repeat", "id": 13, "props": {"count": [50, true]}, "children": [{"type": "nothing", "id": 14}]},
      {"type": "constant", "id": 11, "props": {"value": ["open", "text"]}}]},
    {"type": "function", "id": 20, "children": [
      {"type": "while", "id": 21, "children": [
        {"type": "constant", "id": 22, "props": {"value": [true, "boolean"]}},
        {"type": "nothing", "id": 23}]}]},
    {"type": "command", "id": 30, "props": {"call": [[10, false]], "hotkey": [["Ctrl", "K"], true]}},
    {"type": "command", "id": 40, "props": {"call": [[20, false]], "hotkey": [["Alt"], true]}},
    {"type": "while", "id": 3, "children": [
      {"type": "not", "id": 4, "props": {"input": [11, false]}},
      {"type": "nothing", "id": 5}]},
    {"type": "repeat", "id": 6, "props": {"count": [200, true]}, "children": [{"type": "nothing", "id": 7}]}]})";

const char* kEndless = R"({"type": "while", "id": 1, "children": [
    {"type": "constant", "id": 2, "props": {"value": [true, "boolean"]}},
    {"type": "nothing", "id": 3}]})";

const char* kShort = R"({"type": "repeat", "id": 1, "props": {"count": [300, true]}, "children": [
    {"type": "nothing", "id": 2}]})";

// Big enough that a deletion often meets the load.
std::string bigDocument() {
  std::string text = R"({"type": "group", "id": 1, "children": [)";
  for (int id = 2; id < 4'000; ++id) {
    text += (id > 2 ? "," : "") + std::string(R"({"type": "nothing", "id": )") + std::to_string(id) + "}";
  }
  return text + "]}";
}

// Deletes on another thread so that a hang shows as a failure with its seed
// instead of the suite's time-out.
void deleteOrDie(std::unique_ptr<OQNPerformer> performer, const std::string& trace) {
  auto deleted = std::async(std::launch::async, [&] { performer.reset(); });
  if (deleted.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    std::fprintf(stderr, "deleting a performer hangs: %s\n", trace.c_str());
    std::_Exit(1);
  }
}

TEST(PerformerStress, DeletingAtRandomMomentsNeverHangs) {
  const unsigned seed = 20'240'805;
  std::mt19937 random(seed);
  const std::string big = bigDocument();
  auto pause = [&] { std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500)); };
  auto chance = [&](unsigned percent) { return random() % 100 < percent; };

  for (int round = 0; round < 300; ++round) {
    std::string trace = "seed " + std::to_string(seed) + ", round " + std::to_string(round);
    SCOPED_TRACE(trace);
    RecordingWebInterface page;
    OQNAppData::InputManager inputs;
    int kind = static_cast<int>(random() % 4);
    const char* document = kind == 0 ? kEndless : kind == 1 ? kShort : kind == 2 ? big.c_str() : kGated;
    auto performer = std::make_unique<OQNPerformer>(document, &page, &inputs);
    if (kind == 3) {
      // Commands in every mix: asked for before or after their blocks were
      // passed, opened or not, an endless one started and perhaps
      // cancelled.
      pause();
      if (chance(50)) {
        pause();
        performer->execCommand(40);
        if (chance(50)) {
          pause();
          performer->cancelCommand(40);
        }
      }
      if (chance(70)) {
        pause();
        performer->execCommand(30);
      }
      if (chance(50)) {
        pause();
        performer->execCommand(40);
      }
    }
    pause();
    deleteOrDie(std::move(performer), trace);
    EXPECT_EQ(page.count(kLaunchEnd), 1u);
  }
}

// The page's posted requests, taken by the performer's thread between two
// steps or done by the page's thread once that thread has ended, at random
// moments against the deletion.
TEST(PerformerStress, PostedCommandRequestsNeverHangDeletion) {
  const unsigned seed = 20'261'212;
  std::mt19937 random(seed);
  auto pause = [&] { std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500)); };
  for (int round = 0; round < 150; ++round) {
    std::string trace = "seed " + std::to_string(seed) + ", round " + std::to_string(round);
    SCOPED_TRACE(trace);
    RecordingWebInterface page;
    OQNAppData::InputManager inputs;
    auto performer = std::make_unique<OQNPerformer>(kGated, &page, &inputs);
    for (int request = static_cast<int>(random() % 4); request > 0; --request) {
      pause();
      switch (random() % 3) {
        case 0:
          performer->postCommand(30);
          break;
        case 1:
          performer->postCommand(40);
          break;
        default:
          performer->postCancel(40);
          break;
      }
    }
    pause();
    deleteOrDie(std::move(performer), trace);
    EXPECT_EQ(page.count(kLaunchEnd), 1u);
  }
}

}  // namespace
