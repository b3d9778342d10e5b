// Run by exit_from_chunk_test.cpp: as the user nobody (when started by root,
// which it gives up, with no room to raise a priority), a macro's chunk is
// left behind when its run is ended, another macro runs a chunk of its own,
// and then the first chunk calls exit() through C. Standard error becomes
// descriptor 3 just before, a pipe that the test holds full.
//
// Usage: exit_from_chunk_helper <folder that nobody may write>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "qn_appdata/input_manager.h"
#include "qn_performer/qn_performer.h"

namespace {

bool becomeNobody() {
  if (geteuid() != 0) {
    return true;
  }
  const passwd* nobody = getpwnam("nobody");
  rlimit none{0, 0};
  return nobody && setrlimit(RLIMIT_NICE, &none) == 0 && setgroups(0, nullptr) == 0 &&
         setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0 && setuid(0) != 0;
}

std::string scriptDocument(int id, const std::string& chunk) {
  std::string quoted;
  for (char c : chunk) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return R"({"type": "group", "id": 1, "children": [{"type": "script", "id": )" + std::to_string(id) +
         R"(, "props": {"script": [{"type": "lua", "content": ")" + quoted + R"("}, true], "input": [null, true]}}]})";
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  if (!becomeNobody()) {
    std::perror("cannot become the user nobody");
    return 3;
  }
  const std::string folder = argv[1];
  const std::string started = folder + "/started";
  const std::string released = folder + "/released";
  // A finalizer, which Lua runs with hooks off, notes that it runs and
  // waits to be released (looking now and then: a look leaves garbage that
  // no collection takes while a finalizer runs).
  const std::string stuck =
      "io.open('" + started + "', 'w'):close() "
      "setmetatable({}, {__gc = function() "
      "while not io.open('" + released + "') do for i = 1, 1e5 do end end "
      "package.loadlib('libc.so.6', 'exit')(0) end}) collectgarbage()";
  OQNAppData::InputManager inputs;
  {
    OQNPerformer first(scriptDocument(2, stuck), nullptr, &inputs);
    while (!exists(started)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The first run has ended, its chunk left behind; the next macro's
  // chunk is the last one that any state ran.
  OQNPerformer next(scriptDocument(3, "return 1"), nullptr, &inputs);
  next.waitForMainRun(60 * 1000);
  dup2(3, 2);
  std::FILE* release = std::fopen(released.c_str(), "w");
  if (!release) {
    return 4;
  }
  std::fclose(release);
  for (;;) {
    pause();
  }
}
