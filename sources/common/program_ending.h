#pragma once
// The moment from which the program ends at once (an exit() on a thread of
// a chunk's library, a second signal): from then on nothing of a run may
// act any more, while the thread that ends the program lets go of what the
// runs hold and says so. The threads of the runs look here before each
// step, each injected event and every few Lua instructions, and stop for
// good once the end has begun: the end's _exit takes them with it.
//
// Lock-free: any thread, also an exit handler or a signal handler.

namespace OProgramEnding {

void begin();
bool underWay();
// Never returns once the end has begun; returns at once otherwise.
void stopHereIfUnderWay();

}  // namespace OProgramEnding
