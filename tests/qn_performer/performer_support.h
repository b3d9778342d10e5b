#pragma once
// Shared by the performer's tests: runs of documents against a recording page,
// and a look inside a performer.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qn_appdata/input_manager.h"
#include "qn_performer/qn_performer.h"
#include "support/recording_web_interface.h"

inline const std::string kLaunchEnd = "g_algManager.onLaunchEnd(";

// What a test may see and do inside a performer, always under its execution
// lock as the page's thread would.
class OQNPerformerTestAccess {
 public:
  // Lowers the memory that nested calls may hold, so that a runaway
  // recursion meets the cap soon.
  static void setCallMemoryLimit(OQNPerformer& performer, std::size_t bytes) {
    std::lock_guard lock(performer.m_execMutex);
    performer.m_callMemoryLimit = bytes;
  }

  // How deeply the main run's calls are nested now.
  static std::size_t callDepth(OQNPerformer& performer) {
    std::lock_guard lock(performer.m_execMutex);
    return performer.m_mainContext.callerArguments.size();
  }

  // Stores a result as if block `id` had finished with it.
  static void setValue(OQNPerformer& performer, int64_t id, OQNBlocks::BlockParameterType type,
                       const OVariant& value) {
    std::lock_guard lock(performer.m_execMutex);
    performer.m_pdb.setValue(id, type, value);
  }

  static OQNPdb::BlockRecord record(OQNPerformer& performer, int64_t id) {
    std::lock_guard lock(performer.m_execMutex);
    return performer.m_pdb.getValue(id);
  }
};

// A group (id 1) of the blocks in order.
inline std::string group(std::initializer_list<std::string> children) {
  std::string document = R"({"type": "group", "id": 1, "children": [)";
  const char* separator = "";
  for (const std::string& child : children) {
    document += separator + child;
    separator = ", ";
  }
  return document + "]}";
}

// Runs the document to its end report, deletes the performer and returns
// every statement the page got.
inline std::vector<std::string> runToEnd(const std::string& document) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  {
    OQNPerformer performer(document, &page, &inputs);
    EXPECT_TRUE(page.waitFor(kLaunchEnd)) << document;
  }
  return page.statements();
}

struct RunCase {
  const char* name;
  std::string document;
  // Before the end report, which every case ends with.
  std::vector<std::string> statements;
};

// Runs each document to its end and compares every statement the page got.
inline void expectRuns(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    std::vector<std::string> expected = c.statements;
    expected.push_back("g_algManager.onLaunchEnd(true);");
    EXPECT_EQ(runToEnd(c.document), expected) << c.name;
  }
}

// Polls until `condition` holds; false when it never does within the
// recording page's patience.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + RecordingWebInterface::kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
