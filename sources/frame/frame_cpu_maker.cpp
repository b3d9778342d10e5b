#include "frame/frame.h"

// Stands in until the memory frame class exists; that class defines this
// function itself and this file goes away. Until then toCpu can only hand
// back frames that are already in memory.
std::shared_ptr<OFrame> OFrame::_makeCpuFrame(int, int, const uint8_t*, uint32_t) { return {}; }
