// Types the characters of its argument, closes its standard output to say
// so, and exits at once, by returning from main or, with
// "--exit-from-thread", by exit() on a thread of its own while the main
// thread waits; what the input layer left bound must be put back by the
// time the process is gone. Exits with 0 when each character went out.

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/typing.h"
#include "window/input.h"
#include "window/message_kind.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  std::string text = argv[1];
  bool fromThread = argc > 2 && std::strcmp(argv[2], "--exit-from-thread") == 0;
  bool sent = true;
  for (int packed : packedCharacters(text)) {
    sent = OInput::sendInput(MessageChar, packed, 0) && sent;
  }
  ::close(STDOUT_FILENO);
  if (fromThread) {
    std::thread([sent] { std::exit(sent ? 0 : 1); }).detach();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  return sent ? 0 : 1;
}
