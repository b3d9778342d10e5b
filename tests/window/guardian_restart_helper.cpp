// Holds Shift, kills its input guardian, holds A (which starts another
// guardian, told of Shift as well), then is killed itself: what it held
// must be let go of all the same. Exits with 2 when a step fails.

#include <signal.h>
#include <sys/wait.h>

#include "window/input.h"
#include "window/held_input.h"
#include "window/key_codes.h"
#include "window/message_kind.h"

int main() {
  if (!OInput::sendInput(MessageDown, KeyLeftShift, 0)) {
    return 2;
  }
  pid_t first = OHeldInput::guardianProcessId();
  if (first <= 0 || ::kill(first, SIGKILL) != 0 || ::waitpid(first, nullptr, 0) != first) {
    return 2;
  }
  if (!OInput::sendInput(MessageDown, KeyA, 0)) {
    return 2;
  }
  pid_t second = OHeldInput::guardianProcessId();
  if (second <= 0 || second == first) {
    return 2;
  }
  ::raise(SIGKILL);
  return 2;
}
