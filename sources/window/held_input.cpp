#include "window/held_input.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "common/log.h"
#include "process/command_groups.h"
#include "window/input_guardian.h"

namespace {

using namespace OInputGuardianWire;

struct Held {
  // Orders the changes and what the guardian is told of them; guards all
  // below but the atomics, which its holders write and anybody may read.
  std::mutex mutex;
  std::atomic<uint32_t> buttons{0};
  std::atomic<uint64_t> keycodes[4]{};
  // By keycode: the binding of a spare keycode with the levels it had
  // before, from the first binding since it was last put back.
  std::map<int, Record> bindings;
  std::set<int> groups;
  // A change could not reach the guardian: until it has been told the
  // whole state, single records would leave a gap.
  bool guardianBehind = false;
};

Held& held() {
  static Held& instance = *new Held;
  return instance;
}

Record recordOf(Kind kind, int code, uint32_t value = 0) {
  return Record{kind, static_cast<uint8_t>(code), 0, value, {}};
}

void setBit(std::atomic<uint64_t>* words, int index, bool on) {
  if (index < 0 || index >= 256) {
    return;
  }
  uint64_t bit = uint64_t{1} << (index % 64);
  on ? words[index / 64].fetch_or(bit) : words[index / 64].fetch_and(~bit);
}

void setButton(int button, bool on) {
  if (button < 0 || button >= 32) {
    return;
  }
  uint32_t bit = uint32_t{1} << button;
  on ? held().buttons.fetch_or(bit) : held().buttons.fetch_and(~bit);
}

// Tells a running guardian everything, after a Forget of what it knew.
// Under the mutex.
void tellEverything(Held& h) {
  h.guardianBehind = true;
  if (!OInputGuardian::running()) {
    return;
  }
  auto sendAll = [&h]() -> OInputGuardian::Sent {
    using Sent = OInputGuardian::Sent;
    Sent sent = OInputGuardian::send(recordOf(Kind::Forget, 0));
    for (const auto& [keycode, record] : h.bindings) {
      sent = sent == Sent::Yes ? OInputGuardian::send(record) : sent;
    }
    OHeldInput::Keys keys = OHeldInput::keys();
    for (int code = 0; code < 256; ++code) {
      if (keys.hasKeycode(code)) {
        sent = sent == Sent::Yes ? OInputGuardian::send(recordOf(Kind::KeyDown, code)) : sent;
      }
      if (keys.hasButton(code)) {
        sent = sent == Sent::Yes ? OInputGuardian::send(recordOf(Kind::ButtonDown, code)) : sent;
      }
    }
    for (int group : h.groups) {
      sent = sent == Sent::Yes ? OInputGuardian::send(recordOf(Kind::GroupStarted, 0, static_cast<uint32_t>(group)))
                               : sent;
    }
    return sent;
  };
  switch (sendAll()) {
    case OInputGuardian::Sent::Yes: h.guardianBehind = false; break;
    case OInputGuardian::Sent::NoRoom: OInputGuardian::askForRoom(); break;
    case OInputGuardian::Sent::Gone: OInputGuardian::forget(); break;
  }
}

// Starts a guardian in place of none and tells it everything. Under the
// mutex.
bool startAndTell(Held& h, std::string* whyNot) {
  if (OInputGuardian::running()) {
    return true;
  }
  if (!OInputGuardian::ensureRunning(whyNot)) {
    return false;
  }
  tellEverything(h);
  return OInputGuardian::running();
}

// Tells the guardian of one change, in its order among the others. A
// change that cannot go now leaves the guardian behind, to be told
// everything as soon as it takes records again (at the next change, or
// when the link sees room); a guardian that has gone is replaced at once.
// Under the mutex.
void tell(Held& h, const Record& record) {
  if (!OInputGuardian::running()) {
    return;  // one started later learns everything
  }
  if (h.guardianBehind) {
    // The whole state holds this change too; it goes now if there is room.
    tellEverything(h);
    return;
  }
  switch (OInputGuardian::send(record)) {
    case OInputGuardian::Sent::Yes: return;
    case OInputGuardian::Sent::NoRoom:
      h.guardianBehind = true;
      OInputGuardian::askForRoom();
      return;
    case OInputGuardian::Sent::Gone:
      OLOG_ERROR("The input guardian %d has gone; another one is started", OInputGuardian::processId());
      OInputGuardian::forget();
      startAndTell(h, nullptr);
      return;
  }
}

void change(const Record& record, void (*apply)(Held&, const Record&)) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  apply(h, record);
  tell(h, record);
}

}  // namespace

void OHeldInput::keyGoingDown(int keycode) {
  change(recordOf(Kind::KeyDown, keycode), [](Held& h, const Record& r) { setBit(h.keycodes, r.code, true); });
}

void OHeldInput::keyUp(int keycode) {
  change(recordOf(Kind::KeyUp, keycode), [](Held& h, const Record& r) { setBit(h.keycodes, r.code, false); });
}

void OHeldInput::buttonGoingDown(int button) {
  change(recordOf(Kind::ButtonDown, button), [](Held&, const Record& r) { setButton(r.code, true); });
}

void OHeldInput::buttonUp(int button) {
  change(recordOf(Kind::ButtonUp, button), [](Held&, const Record& r) { setButton(r.code, false); });
}

void OHeldInput::binding(int keycode, unsigned long keysym, const unsigned long* replaced, int levels) {
  Record record = recordOf(Kind::Bound, keycode, static_cast<uint32_t>(keysym));
  record.levels = static_cast<uint16_t>(levels < 0 ? 0 : levels < kMostLevels ? levels : kMostLevels);
  for (int i = 0; i < record.levels; ++i) {
    record.replaced[i] = static_cast<uint32_t>(replaced[i]);
  }
  change(record, [](Held& h, const Record& r) {
    // A keycode bound anew keeps the levels of before its first binding.
    h.bindings.try_emplace(r.code, r).first->second.value = r.value;
  });
}

void OHeldInput::putBack(int keycode) {
  change(recordOf(Kind::PutBack, keycode), [](Held& h, const Record& r) { h.bindings.erase(r.code); });
}

void OHeldInput::commandGroupStarted(int group) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  h.groups.insert(group);
  // A command's group must not outlive the program, even in a run that
  // presses nothing.
  if (!OInputGuardian::running()) {
    startAndTell(h, nullptr);
    return;
  }
  tell(h, recordOf(Kind::GroupStarted, 0, static_cast<uint32_t>(group)));
}

void OHeldInput::commandGroupEnded(int group) {
  change(recordOf(Kind::GroupEnded, 0, static_cast<uint32_t>(group)),
         [](Held& h, const Record& r) { h.groups.erase(static_cast<int>(r.value)); });
}

OHeldInput::Keys OHeldInput::keys() {
  Held& h = held();
  Keys keys;
  keys.buttons = h.buttons.load();
  for (int i = 0; i < 4; ++i) {
    keys.keycodes[i] = h.keycodes[i].load();
  }
  return keys;
}

OHeldInput::Keys OHeldInput::takeKeys() {
  Held& h = held();
  Keys keys;
  keys.buttons = h.buttons.exchange(0);
  for (int i = 0; i < 4; ++i) {
    keys.keycodes[i] = h.keycodes[i].exchange(0);
  }
  return keys;
}

bool OHeldInput::takeKeycode(int keycode) {
  if (keycode < 0 || keycode >= 256) {
    return false;
  }
  uint64_t bit = uint64_t{1} << (keycode % 64);
  return held().keycodes[keycode / 64].fetch_and(~bit) & bit;
}

void OHeldInput::startGuardian() {
  static std::once_flag watchingGroups;
  std::call_once(watchingGroups, [] { OCommandGroups::watch(&commandGroupStarted, &commandGroupEnded); });
  Held& h = held();
  std::lock_guard lock(h.mutex);
  startAndTell(h, nullptr);
}

bool OHeldInput::guarded(std::string* whyNot) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  std::string why;
  if (startAndTell(h, &why)) {
    return true;
  }
  why = "Nothing is pressed without the input guardian, which lets go of what a run holds however the program "
        "ends: " + why;
  if (whyNot) {
    *whyNot = why;
  } else {
    OLOG_ERROR("%s", why.c_str());
  }
  return false;
}

int OHeldInput::guardianProcessId() { return OInputGuardian::processId(); }

void OHeldInput::guardianGone(uint64_t generation) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  if (!OInputGuardian::running() || OInputGuardian::generation() != generation) {
    return;
  }
  OLOG_ERROR("The input guardian %d has gone; another one is started", OInputGuardian::processId());
  OInputGuardian::forget();
  startAndTell(h, nullptr);
}

void OHeldInput::guardianHasRoom() {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  if (h.guardianBehind) {
    tellEverything(h);
  }
}
