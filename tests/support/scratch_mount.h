#pragma once
// A small file system of its own mounted over a folder while the holder
// lives, to show how the program meets a full disk or a read-only folder.
// Mounting needs the right to (root in a container, as the test machines
// run); where it is refused, available() is false and the test skips.

#include <string>

class ScratchMount {
 public:
  // A tmpfs of `kilobytes` over `folder` (made when missing).
  ScratchMount(const std::string& folder, int kilobytes);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool available() const { return m_mounted; }
  // Why it is not available, for the skip message.
  const std::string& reason() const { return m_reason; }

  // Fills every free byte.
  void fill();
  // From now on nothing in it can be changed.
  bool makeReadOnly();

 private:
  std::string m_folder;
  bool m_mounted = false;
  std::string m_reason;
};
