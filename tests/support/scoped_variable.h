#pragma once
// Sets an environment variable for one scope, then puts the old value back.

#include <cstdlib>
#include <string>

class ScopedVariable {
 public:
  // A null `value` unsets the variable for the scope.
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_hadValue = old != nullptr;
    m_old = old != nullptr ? old : "";
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { m_hadValue ? ::setenv(m_name, m_old.c_str(), 1) : ::unsetenv(m_name); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
  bool m_hadValue;
  std::string m_old;
};
