#include "x11/input_record.h"

#include <X11/Xproto.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/log.h"

namespace {

// Reports kept at most: a listener that stays away keeps no more than this
// many moves in memory.
constexpr std::size_t kKeptReports = 4096;
// How long the thread that ends a recording waits for its last data.
constexpr int kEndWaitMs = 1000;

// X times are 32-bit counts of milliseconds that wrap: `a` is later than
// `b` when the difference, taken modulo 2^32, is positive as a signed value.
int32_t timeDifference(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

uint16_t swapped16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

uint32_t swapped32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
}

bool isKeptType(int type) { return type == ButtonPress || type == ButtonRelease || type == MotionNotify; }

// A device event as the server put it on the wire, in the byte order of
// the recording connection unless the data says it is swapped.
bool readEvent(const XRecordInterceptData& data, OX11InputRecord::Event& out) {
  if (data.category != XRecordFromServer || !data.data || data.data_len * 4 < sizeof(xEvent)) {
    return false;
  }
  xEvent wire;
  std::memcpy(&wire, data.data, sizeof(wire));
  out.type = wire.u.u.type & 0x7f;
  if (!isKeptType(out.type)) {
    return false;
  }
  out.detail = wire.u.u.detail;
  uint32_t time = wire.u.keyButtonPointer.time;
  uint16_t rootX = static_cast<uint16_t>(wire.u.keyButtonPointer.rootX);
  uint16_t rootY = static_cast<uint16_t>(wire.u.keyButtonPointer.rootY);
  if (data.client_swapped) {
    time = swapped32(time);
    rootX = swapped16(rootX);
    rootY = swapped16(rootY);
  }
  out.time = time;
  out.root = {static_cast<int16_t>(rootX), static_cast<int16_t>(rootY)};
  return true;
}

}  // namespace

// The connections and what came on them. The data connection's handler
// writes here until the server's end of data, also after the record has
// handed the link to the thread that ends it.
struct OX11InputRecord::Link {
  OX11DisplayPtr control;
  OX11DisplayPtr data;
  XRecordContext context = 0;
  std::deque<Event> events;
  // The server has sent the last data of the context.
  bool ended = false;
  // The context was enabled: only then is it disabled.
  bool enabled = false;
};

std::unique_ptr<OX11InputRecord> OX11InputRecord::start() {
  auto link = std::make_unique<Link>();
  link->control = OX11::openDisplay();
  link->data = OX11::openDisplay();
  if (!link->control || !link->data) {
    return nullptr;
  }
  Display* control = link->control.get();
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(control, &major, &minor)) {
    OLOG_ERROR("The X server has no RECORD extension: input is placed where the pointer is when it is handled");
    return nullptr;
  }
  OX11Ptr<XRecordRange> range(XRecordAllocRange());
  if (!range) {
    return nullptr;
  }
  range->device_events.first = ButtonPress;
  range->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  XRecordRange* ranges[] = {range.get()};
  OX11ErrorTrap trap(control);
  link->context = XRecordCreateContext(control, 0, &clients, 1, ranges, 1);
  if (!trap.sync() || !link->context) {
    OLOG_ERROR("The X server refused an input recording: input is placed where the pointer is when it is handled");
    return nullptr;
  }
  std::unique_ptr<OX11InputRecord> record(new OX11InputRecord(std::move(link)));
  Link& started = *record->m_link;
  if (!XRecordEnableContextAsync(started.data.get(), started.context, &OX11InputRecord::_onData,
                                 reinterpret_cast<XPointer>(&started))) {
    OLOG_ERROR("The input recording does not start: input is placed where the pointer is when it is handled");
    return nullptr;
  }
  started.enabled = true;
  return record;
}

OX11InputRecord::OX11InputRecord(std::unique_ptr<Link> link) : m_link(std::move(link)) {}

// The server must end the context before the data connection can close,
// and a server that does not answer would hold whoever waits for it: a
// thread of its own does it, and nobody waits for that thread. Should the
// program end first, the thread goes with it.
OX11InputRecord::~OX11InputRecord() {
  if (!m_link) {
    return;
  }
  std::thread([link = std::move(m_link)] { _end(*link); }).detach();
}

void OX11InputRecord::_end(Link& link) {
  if (link.enabled) {
    XRecordDisableContext(link.control.get(), link.context);
    XFlush(link.control.get());
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWaitMs);
    while (!link.ended && std::chrono::steady_clock::now() < until) {
      pollfd watched{ConnectionNumber(link.data.get()), POLLIN, 0};
      if (poll(&watched, 1, kEndWaitMs / 10) > 0) {
        XRecordProcessReplies(link.data.get());
      }
    }
  }
  XRecordFreeContext(link.control.get(), link.context);
  link.control.reset();
  // Data that has not come yet is read and dropped as the connection
  // closes; the handler's link is still there for it.
  link.data.reset();
}

void OX11InputRecord::_onData(XPointer self, XRecordInterceptData* data) {
  auto* link = reinterpret_cast<Link*>(self);
  if (data->category == XRecordEndOfData) {
    link->ended = true;
  }
  Event event;
  if (readEvent(*data, event)) {
    link->events.push_back(event);
    if (link->events.size() > kKeptReports) {
      link->events.pop_front();
    }
  }
  XRecordFreeData(data);
}

int OX11InputRecord::dataConnection() const { return ConnectionNumber(m_link->data.get()); }

const std::deque<OX11InputRecord::Event>& OX11InputRecord::events() const { return m_link->events; }

void OX11InputRecord::read() {
  if (!m_link->ended) {
    XRecordProcessReplies(m_link->data.get());
  }
}

OX11InputRecord::Place OX11InputRecord::placeOf(int type, uint32_t time, OPointBase<int>& out) {
  read();
  if (_match(type, time, out)) {
    return Place::Found;
  }
  // Reports come in the order the server made them: once a later one has
  // come, this one never will.
  if (!_hasReportAfter(time) && !m_link->ended) {
    return Place::NotYet;
  }
  return _positionAsOf(time, out) ? Place::AsOf : Place::Unknown;
}

// Several events may share a millisecond (a move and the press made at
// once): they are matched in the order the server made them.
bool OX11InputRecord::_match(int type, uint32_t time, OPointBase<int>& out) {
  std::deque<Event>& events = m_link->events;
  auto found = events.end();
  for (auto it = events.begin(); it != events.end(); ++it) {
    if (!it->matched && it->type == type && it->time == time) {
      found = it;
      break;
    }
  }
  if (found == events.end()) {
    return false;
  }
  found->matched = true;
  out = found->root;
  // Input comes in the server's order: what came before is needed no more.
  events.erase(events.begin(), found);
  return true;
}

bool OX11InputRecord::_hasReportAfter(uint32_t time) const {
  const std::deque<Event>& events = m_link->events;
  return !events.empty() && timeDifference(events.back().time, time) > 0;
}

bool OX11InputRecord::_positionAsOf(uint32_t time, OPointBase<int>& out) const {
  const std::deque<Event>& events = m_link->events;
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (timeDifference(it->time, time) <= 0) {
      out = it->root;
      return true;
    }
  }
  return false;
}
