#pragma once
// The attributes and file actions of one posix_spawn, owned, and set up as
// every child of this program starts: every signal at its default and none
// blocked, whatever this program or the starting thread did with them;
// only a signal that the program's own parent left ignored stays ignored
// (OProgramStart).

#include <spawn.h>

class OSpawnSetup {
 public:
  enum class Group {
    Same,  // the child stays in this program's process group
    Own,   // the child leads a group of its own, so that all it starts can be ended together
    OwnSession,  // the child leads a session of its own: no signal to this program's group or session reaches it
  };

  explicit OSpawnSetup(Group group = Group::Same);
  ~OSpawnSetup();
  OSpawnSetup(const OSpawnSetup&) = delete;
  OSpawnSetup& operator=(const OSpawnSetup&) = delete;

  // False when the set-up above failed; nothing should be started then.
  bool ready() const { return m_ready; }

  // Last, after the redirections: descriptors that some library opened
  // without close-on-exec must not reach the child.
  bool closeTheRest();

  posix_spawn_file_actions_t* actions() { return &m_actions; }
  const posix_spawnattr_t* attributes() const { return &m_attributes; }

 private:
  bool m_ready = false;
  posix_spawn_file_actions_t m_actions{};
  posix_spawnattr_t m_attributes{};
};
