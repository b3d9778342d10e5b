#include "qn_appdata/input_manager.h"

#include <vector>

namespace OQNAppData {

bool InputManager::removeListener(InputListener* listener) { return m_listeners.erase(listener) != 0; }

void InputManager::dispatch(uint64_t window, const OMessage& message) {
  // Walked over a copy: only the listeners registered when the pass began
  // hear the message, whatever a listener registers meanwhile.
  std::vector<InputListener*> listeners(m_listeners.begin(), m_listeners.end());
  std::vector<InputListener*> leaving;
  for (InputListener* listener : listeners) {
    if (!listener->onInput(window, message)) {
      leaving.push_back(listener);
    }
  }
  for (InputListener* listener : leaving) {
    m_listeners.erase(listener);
  }
}

}  // namespace OQNAppData
