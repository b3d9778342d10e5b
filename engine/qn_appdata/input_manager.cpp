#include "qn_appdata/input_manager.h"

#include <vector>

namespace OQNAppData {

bool InputManager::removeListener(InputListener* listener) { return m_listeners.erase(listener) != 0; }

void InputManager::dispatch(uint64_t window, const OMessage& message) {
  std::vector<InputListener*> leaving;
  for (InputListener* listener : m_listeners) {
    if (!listener->onInput(window, message)) {
      leaving.push_back(listener);
    }
  }
  for (InputListener* listener : leaving) {
    m_listeners.erase(listener);
  }
}

}  // namespace OQNAppData
