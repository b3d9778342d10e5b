#include "process/spawn_setup.h"

#include <signal.h>
#include <unistd.h>

#include "common/program_start.h"

OSpawnSetup::OSpawnSetup(Group group) {
  m_ready = posix_spawn_file_actions_init(&m_actions) == 0;
  m_ready = posix_spawnattr_init(&m_attributes) == 0 && m_ready;
  // Every signal back at its default, except those that this program's
  // parent left ignored: a command started under nohup must outlive the
  // hang-up as the program does.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (OProgramStart::leftIgnored(signal)) {
      sigdelset(&all, signal);
    }
  }
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (group == Group::Own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    m_ready = m_ready && posix_spawnattr_setpgroup(&m_attributes, 0) == 0;
  } else if (group == Group::OwnSession) {
    flags |= POSIX_SPAWN_SETSID;
  }
  m_ready = m_ready && posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
            posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
            posix_spawnattr_setflags(&m_attributes, flags) == 0;
}

OSpawnSetup::~OSpawnSetup() {
  posix_spawn_file_actions_destroy(&m_actions);
  posix_spawnattr_destroy(&m_attributes);
}

bool OSpawnSetup::closeTheRest() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0;
#else
  return true;
#endif
}
