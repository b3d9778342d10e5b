/*
 * Each exec call is recorded under one mutex, and waiters on a condition variable are woken after
 * each one, so a test thread can block in waitFor until enough matching statements have come from
 * other threads. Readers copy or count under the same lock, and _countLocked expects its caller to
 * hold it.
 */
#include "support/recording_web_interface.h"

void RecordingWebInterface::exec(int mode, const char* code, const char* url) {
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({mode, code ? code : "", url ? url : ""});
  }
  // The notify comes after the lock is released, and each woken waiter rechecks its count itself.
  m_changed.notify_all();
}

std::vector<RecordingWebInterface::Call> RecordingWebInterface::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<std::string> RecordingWebInterface::statements() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> codes;
  for (const Call& call : m_calls) {
    if (call.mode == ExecScript) {
      codes.push_back(call.code);
    }
  }
  return codes;
}

std::size_t RecordingWebInterface::count(const std::string& prefix) const {
  std::lock_guard lock(m_mutex);
  return _countLocked(prefix);
}

bool RecordingWebInterface::waitFor(const std::string& prefix, std::size_t times,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // For example, waitFor("a", 2) after one matching statement blocks until a second one comes or
  // the timeout ends; calls of other modes never count.
  return m_changed.wait_for(lock, timeout, [&] { return _countLocked(prefix) >= times; });
}

void RecordingWebInterface::clear() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

std::size_t RecordingWebInterface::_countLocked(const std::string& prefix) const {
  std::size_t n = 0;
  for (const Call& call : m_calls) {
    n += call.mode == ExecScript && call.code.starts_with(prefix);
  }
  return n;
}
