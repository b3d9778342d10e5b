#pragma once
// Reads the raw input of the private display on the test's thread and hands
// it to a listener registry, or to the application object's window
// listener, as the program's main thread does. It reads up
// to a marker that it injects itself, a click of the second side button,
// which every listener takes for a pointer move: the server keeps the order
// of its events, so everything injected before the marker has been
// dispatched when the marker arrives.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <chrono>
#include <functional>

#include "qn_appdata/input_manager.h"
#include "window/input.h"
#include "window/xi_raw_event_message.h"
#include "x11/raw_input.h"
#include "x11/x11.h"

class RawInputPump {
 public:
  static constexpr int kMarkerButton = 9;
  static constexpr std::chrono::seconds kPatience{30};

  using Sink = std::function<void(const OMessage& message)>;

  explicit RawInputPump(OQNAppData::InputManager& inputs)
      : RawInputPump([&inputs](const OMessage& message) { inputs.dispatch(0, message); }) {}
  explicit RawInputPump(Sink sink) : m_sink(std::move(sink)), m_display(OX11::openDisplay()) {
    if (m_display) {
      m_opcode = OX11RawInput::selectRootEvents(m_display.get());
    }
  }

  bool ready() const { return m_display && m_opcode != 0; }

  // False when the marker did not come back in time.
  bool pumpThroughMarker() {
    OInput::sendInput(MessageDown, KeyXMouseButton2, 0);
    OInput::sendInput(MessageUp, KeyXMouseButton2, 0);
    return pumpUntil([](const XIRawEvent& raw) {
      return raw.evtype == XI_RawButtonRelease && raw.detail == kMarkerButton;
    });
  }

  // Hands on the input up to and with the first event for which `last`
  // holds, without a marker, for clients that take an event between two
  // others for a break; false when none came in time.
  bool pumpUntil(const std::function<bool(const XIRawEvent&)>& last) {
    Display* display = m_display.get();
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!XPending(display)) {
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(display, &event);
      if (!OX11RawInput::isRawEvent(event, m_opcode) || !XGetEventData(display, &event.xcookie)) {
        continue;
      }
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      bool found = last(*raw);
      {
        OXIRawEventMessage message(display, *raw);
        m_sink(message);
      }
      XFreeEventData(display, &event.xcookie);
      if (found) {
        return true;
      }
    }
    return false;
  }

 private:
  Sink m_sink;
  OX11DisplayPtr m_display;
  int m_opcode = 0;
};
