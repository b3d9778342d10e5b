/*
 * SetUp makes an empty temporary folder and points OCL_ICD_VENDORS at it. TearDown can shut down
 * the shared OpenCL device before the folder goes.
 */
#include "support/no_opencl_vendors.h"

#include <cstdlib>

#include "common/singleton.h"
#include "hpu/hpu_opencl.h"

void NoOpenClVendors::SetUp() {
  m_folder = std::make_unique<TempDir>();
  setenv("OCL_ICD_VENDORS", m_folder->path().c_str(), 1);
}

void NoOpenClVendors::TearDown() {
  if (m_atEnd == AtEnd::ShutDownTheDevice) {
    OSingleton<OHpuOpenCl>::val().shutdown();
  }
  // The folder is removed only after the optional shutdown.
  m_folder.reset();
}
