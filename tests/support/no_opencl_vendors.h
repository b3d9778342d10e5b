#pragma once
// A machine without any OpenCL device: the ICD loader is pointed at an empty
// vendor folder, so it finds no platform. Register it once per test program,
// before the first OpenCL call:
//   static auto* const none = testing::AddGlobalTestEnvironment(new NoOpenClVendors);

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.h"

class NoOpenClVendors : public ::testing::Environment {
 public:
  // What happens to the shared device at the end of the test program.
  enum class AtEnd {
    ShutDownTheDevice,  // its failed start is forgotten before the folder goes
    LeaveTheDevice,
  };
  explicit NoOpenClVendors(AtEnd atEnd = AtEnd::ShutDownTheDevice) : m_atEnd(atEnd) {}

  void SetUp() override;
  void TearDown() override;

 private:
  AtEnd m_atEnd;
  std::unique_ptr<TempDir> m_folder;
};
