#pragma once
// Reads the events of one X connection on the calling thread and keeps what
// a message reader made of each. A case injects its input and then a marker
// (F12 pressed and released); everything read before the marker belongs to
// the case, since the server keeps the order of what it sends. No timing is
// assumed: the collector waits for the marker with a generous time-out.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "message_record.h"
#include "window/input.h"
#include "x11/x11.h"

class EventCollector {
 public:
  // What a message reader makes of one event; nothing for events that are
  // not the reader's.
  using Reader = std::function<std::optional<MessageRecord>(XEvent&)>;

  EventCollector(Display* display, Reader reader) : m_display(display), m_reader(std::move(reader)) {}

  // Reads events until `done` holds for what was read; false when the time
  // ran out first.
  bool readUntil(const std::function<bool(const std::vector<MessageRecord>&)>& done,
                 std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(m_records)) {
      if (!XPending(m_display)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          return false;
        }
        pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        continue;
      }
      XEvent event;
      XNextEvent(m_display, &event);
      if (auto record = m_reader(event)) {
        m_records.push_back(*record);
      }
    }
    return true;
  }

  // Sends the marker and returns what was read before it; the records are
  // then forgotten.
  std::vector<MessageRecord> readThroughMarker() {
    OInput::sendInput(MessageDown, KeyF12, 0);
    OInput::sendInput(MessageUp, KeyF12, 0);
    bool marked = readUntil([](const std::vector<MessageRecord>& records) {
      return !records.empty() && records.back().type == MessageUp && records.back().key == KeyF12;
    });
    std::vector<MessageRecord> records;
    records.swap(m_records);
    if (!marked) {
      ADD_FAILURE() << "the marker did not arrive";
      return records;
    }
    for (std::size_t i = records.size(); i-- > 0;) {
      if (records[i].type == MessageDown && records[i].key == KeyF12) {
        records.resize(i);
        break;
      }
    }
    return records;
  }

 private:
  Display* m_display;
  Reader m_reader;
  std::vector<MessageRecord> m_records;
};

// The highest keycode that no keysym is bound to; 0 when there is none.
inline int unboundKeycode(Display* display) {
  int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  OX11Ptr<KeySym> map(
      XGetKeyboardMapping(display, minKeycode, maxKeycode - minKeycode + 1, &perKeycode));
  for (int keycode = maxKeycode; map && keycode >= minKeycode; --keycode) {
    const KeySym* row = map.get() + static_cast<std::size_t>(keycode - minKeycode) * perKeycode;
    if (std::all_of(row, row + perKeycode, [](KeySym keysym) { return keysym == NoSymbol; })) {
      return keycode;
    }
  }
  return 0;
}
