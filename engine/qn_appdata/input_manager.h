#pragma once
// The one place where parts of the program sign up for the desktop's raw
// mouse and keyboard input. The registry owns none of its listeners; a
// listener is removed before it is destroyed.

#include <cstdint>
#include <set>

#include "window/message.h"

namespace OQNAppData {

class InputListener {
 public:
  // True keeps the listener registered; false asks to be removed after the
  // current pass. A listener never removes anyone from inside this call.
  virtual bool onInput(uint64_t window, const OMessage& message) = 0;

 protected:
  ~InputListener() = default;
};

class InputManager {
 public:
  // Registering a listener twice changes nothing.
  void addListener(InputListener* listener) { m_listeners.insert(listener); }
  // True when the listener was registered and is now removed.
  bool removeListener(InputListener* listener);
  // Every listener registered when the pass begins hears the message once;
  // those that answered false are removed after the pass.
  void dispatch(uint64_t window, const OMessage& message);

  bool has(InputListener* listener) const { return m_listeners.count(listener) != 0; }

 private:
  std::set<InputListener*> m_listeners;
};

}  // namespace OQNAppData
