#pragma once
// A stop for the pictures that a thread decodes: while an OImageStop lives,
// every decoding on its thread looks at its flag as it goes and ends, as a
// picture that does not decode, once the flag is set. So the owner of a
// long decoding (a run that is aborted) need not wait for its end. The
// codec's interface stays as it is: the flag comes with the thread.
//
// Threads: the scope belongs to the thread that makes it; the flag may be
// set from any thread. Scopes nest; the innermost one counts.

#include <atomic>

class OImageStop {
 public:
  explicit OImageStop(const std::atomic<bool>& flag);
  ~OImageStop();
  OImageStop(const OImageStop&) = delete;
  OImageStop& operator=(const OImageStop&) = delete;

  // Whether the innermost scope of the calling thread has been stopped;
  // false without one.
  static bool isSet();

 private:
  const std::atomic<bool>* m_previous;
};
