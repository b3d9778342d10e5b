#include "process/command_groups.h"

#include <signal.h>

#include <mutex>
#include <set>

namespace {

struct Groups {
  std::mutex mutex;
  std::set<pid_t> listed;  // guarded by mutex
  void (*started)(int) = nullptr;  // guarded by mutex
  void (*ended)(int) = nullptr;    // guarded by mutex
};

// Never destroyed: the program's end reaches it from exit handlers and from
// threads that go on while static objects are destroyed.
Groups& groups() {
  static Groups& instance = *new Groups;
  return instance;
}

}  // namespace

void OCommandGroups::watch(void (*started)(int), void (*ended)(int)) {
  auto& all = groups();
  std::lock_guard lock(all.mutex);
  all.started = started;
  all.ended = ended;
  if (started) {
    for (pid_t group : all.listed) {
      started(group);
    }
  }
}

void OCommandGroups::add(pid_t group) {
  if (group <= 0) {
    return;
  }
  auto& all = groups();
  std::lock_guard lock(all.mutex);
  if (all.listed.insert(group).second && all.started) {
    all.started(group);
  }
}

void OCommandGroups::remove(pid_t group) {
  auto& all = groups();
  std::lock_guard lock(all.mutex);
  if (all.listed.erase(group) && all.ended) {
    all.ended(group);
  }
}

void OCommandGroups::endAll() {
  auto& all = groups();
  std::lock_guard lock(all.mutex);
  for (pid_t group : all.listed) {
    ::kill(-group, SIGKILL);
  }
}
