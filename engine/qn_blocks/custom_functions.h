#pragma once
// The work of the script-defined blocks: one function per row of the custom
// table, called on the performer's thread with the packed value of each
// parameter (see BlockCustom) and the address of the running context's
// cancel event. Each writes one packed boolean into `result`; the return
// value says whether the arguments were there.

#include <cstdint>

class OByteBuffer;
class OEvent;

namespace OQNBlocks {

// "speak": text, mode (read, not used). Speaks the text and waits until it
// has been spoken or the run is cancelled, which stops the voice. The result
// is whether speaking started.
bool speakBlock(const uint8_t* const* params, int paramCount, OByteBuffer& result, OEvent* const* cancelEvent);

// "shift": offset (dx, dy), duration in seconds. Moves the pointer by the
// offset from where it is, over the duration, as a timed move that the
// cancel event ends. The result is the timed move's.
bool shiftBlock(const uint8_t* const* params, int paramCount, OByteBuffer& result, OEvent* const* cancelEvent);

}  // namespace OQNBlocks
