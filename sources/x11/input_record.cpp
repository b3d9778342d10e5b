#include "x11/input_record.h"

#include <X11/Xproto.h>
#include <poll.h>

#include <chrono>
#include <cstring>

#include "common/log.h"

namespace {

// Reports kept at most: a listener that stays away keeps no more than this
// many moves in memory.
constexpr std::size_t kKeptReports = 4096;
// How long the connection's last data is waited for when the recording ends.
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

std::unique_ptr<OX11InputRecord> OX11InputRecord::start() {
  OX11DisplayPtr control = OX11::openDisplay();
  OX11DisplayPtr data = OX11::openDisplay();
  if (!control || !data) {
    return nullptr;
  }
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(control.get(), &major, &minor)) {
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
  OX11ErrorTrap trap(control.get());
  XRecordContext context = XRecordCreateContext(control.get(), 0, &clients, 1, ranges, 1);
  if (!trap.sync() || !context) {
    OLOG_ERROR("The X server refused an input recording: input is placed where the pointer is when it is handled");
    return nullptr;
  }
  std::unique_ptr<OX11InputRecord> record(new OX11InputRecord(std::move(control), std::move(data), context));
  if (!XRecordEnableContextAsync(record->m_data.get(), context, &OX11InputRecord::_onData,
                                 reinterpret_cast<XPointer>(record.get()))) {
    OLOG_ERROR("The input recording does not start: input is placed where the pointer is when it is handled");
    record->m_ended = true;
    return nullptr;
  }
  return record;
}

OX11InputRecord::OX11InputRecord(OX11DisplayPtr control, OX11DisplayPtr data, XRecordContext context)
    : m_control(std::move(control)), m_data(std::move(data)), m_context(context) {}

// The data connection holds a handler that calls back into this object
// until the server's end of data has come: it is waited for, a bounded time.
OX11InputRecord::~OX11InputRecord() {
  // A context that never started refuses to be disabled.
  OX11ErrorTrap trap(m_control.get());
  XRecordDisableContext(m_control.get(), m_context);
  XSync(m_control.get(), False);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWaitMs);
  while (!m_ended && std::chrono::steady_clock::now() < until) {
    _waitForData(kEndWaitMs / 10);
    read();
  }
  XRecordFreeContext(m_control.get(), m_context);
  trap.sync();
}

void OX11InputRecord::_onData(XPointer self, XRecordInterceptData* data) {
  auto* record = reinterpret_cast<OX11InputRecord*>(self);
  if (data->category == XRecordEndOfData) {
    record->m_ended = true;
  }
  Event event;
  if (readEvent(*data, event)) {
    record->_take(event);
  }
  XRecordFreeData(data);
}

void OX11InputRecord::_take(const Event& event) {
  m_events.push_back(event);
  if (m_events.size() > kKeptReports) {
    m_events.pop_front();
  }
}

void OX11InputRecord::read() {
  if (!m_ended) {
    XRecordProcessReplies(m_data.get());
  }
}

bool OX11InputRecord::_waitForData(int milliseconds) {
  pollfd watched{ConnectionNumber(m_data.get()), POLLIN, 0};
  return poll(&watched, 1, milliseconds) > 0;
}

bool OX11InputRecord::positionOf(int type, unsigned detail, uint32_t time, OPointBase<int>& out, int waitMs) {
  read();
  if (_match(type, detail, time, out)) {
    return true;
  }
  // The server sends the report and the input event at once, but on two
  // connections: the report may still be on its way.
  if (type != MotionNotify) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!_hasReportSince(time) && !m_ended) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !_waitForData(static_cast<int>(left.count()))) {
        break;
      }
      read();
      if (_match(type, detail, time, out)) {
        return true;
      }
    }
  }
  return _positionAsOf(time, out);
}

// Several events may share a millisecond (a move and the press made at
// once): they are matched in the order the server made them. The button
// is compared where it can be, as a remapped button reports another one.
bool OX11InputRecord::_match(int type, unsigned detail, uint32_t time, OPointBase<int>& out) {
  auto found = m_events.end();
  for (auto it = m_events.begin(); it != m_events.end(); ++it) {
    if (it->matched || it->type != type || it->time != time) {
      continue;
    }
    if (type == MotionNotify || it->detail == detail) {
      found = it;
      break;
    }
    if (found == m_events.end()) {
      found = it;
    }
  }
  if (found == m_events.end()) {
    return false;
  }
  found->matched = true;
  out = found->root;
  // Input comes in the server's order: what came before is needed no more.
  m_events.erase(m_events.begin(), found);
  return true;
}

bool OX11InputRecord::_hasReportSince(uint32_t time) const {
  return !m_events.empty() && timeDifference(m_events.back().time, time) >= 0;
}

bool OX11InputRecord::_positionAsOf(uint32_t time, OPointBase<int>& out) const {
  for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
    if (timeDifference(it->time, time) <= 0) {
      out = it->root;
      return true;
    }
  }
  return false;
}
