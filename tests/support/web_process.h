#pragma once
// The web process of this test's page: WebKit starts it as a child of the
// process that shows the page. A test ends it as a crash or the system's
// out-of-memory killer would.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// The living web process that is a child of this process; 0 when none is.
inline pid_t findWebProcess() {
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    return 0;
  }
  pid_t found = 0;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) {
      continue;
    }
    // "PID (NAME) STATE PPID ...": the name may hold blanks, so it is read
    // up to the last ')'.
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) {
      continue;
    }
    std::string name = line.substr(open + 1, close - open - 1);
    char state = line[close + 2];
    long parent = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (parent == ::getpid() && name.rfind("WebKitWebProces", 0) == 0 && state != 'Z' && state != 'X') {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// Kills the page's web process at once; false when there is none.
inline bool killWebProcess() {
  pid_t pid = findWebProcess();
  return pid > 0 && ::kill(pid, SIGKILL) == 0;
}
