#include "qn_recorder/qn_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "common/data_utils.h"
#include "common/log.h"
#include "common/singleton.h"
#include "common/str_utils.h"
#include "cv/observer/desktop_observer.h"
#include "cv/finder/image_finder.h"
#include "frame/frame.h"
#include "hpu/hpu_opencl.h"
#include "image/image.h"
#include "qn_appdata/appdata_folder.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "web_interface/web_interface.h"
#include "window/input.h"
#include "window/window.h"

using namespace OQNBlocks;

namespace {

// Level 0 keeps every pointer move; from level 1 on a move shorter than
// this is taken for the hand's tremor.
constexpr double kFoldedMoveDistance = 10;
// A pause longer than this is a wait of its own; a key let go within it was
// tapped.
constexpr double kShortPause = 0.3;
// A move takes at most this long; the time before it is a wait.
constexpr double kLongestMove = 2;
// A pause between typed characters at least this long stays in the record.
constexpr double kTypingPause = 1.5;
// The picture of an object is taken when its area lies within these bounds
// and its longer side is at most this many times its shorter one.
constexpr int64_t kSmallestObjectArea = 100;
constexpr int64_t kLargestObjectArea = 10000;
constexpr int kMostElongatedObject = 8;

bool isCharacterKey(OKeyCode key) { return OInput::keyToChar(key) != 0; }

bool isShift(OKeyCode key) { return OInput::toGenericKey(key) == KeyShift; }

// The Shift keys whose hold around a typing block the typing stands for; the
// other sided modifiers do not count.
bool isShiftHold(OKeyCode key) { return key == KeyLeftShift || key == KeyRightShift || key == KeyShift; }

double secondsNow() {
  auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count()) /
         1e9;
}

}  // namespace

const std::array<std::string, OQNRecorder::kInductionLevelCount>& OQNRecorder::getInductionLevels() {
  static const std::array<std::string, kInductionLevelCount> levels = {
      "_OT('Actions are recorded as is')",
      "_OT('Action group analysis')",
      "_OT('Basic desktop image recognition (in development)')",
      "_OT('User behaviour analysis (planned)')",
      "_OT('Advanced desktop image recognition (planned)')",
      "_OT('User behaviour optimization (planned)')",
  };
  return levels;
}

void OQNRecorder::writeRecorderData(OQNAppData::JsWriter& writer) {
  writer << "var g_inductionSettings = {};";
  writer.lineBreak();
  writer.open("function initRecorderData() {");
  writer.open("g_inductionSettings = {");
  writer.open("levels: [");
  const auto& levels = getInductionLevels();
  writer.items(levels.size(), [&](std::size_t level) { writer << levels[level]; });
  writer << "]";
  --writer.indent;
  writer.lineBreak();
  writer << "};";
  --writer.indent;
  writer.lineBreak();
  writer << "}";
  writer.lineBreak();
}

namespace {

// The observer's debug files are for developers: only the environment
// variable QUENNEL_OBSERVER_DEBUG (set and not "0") asks for them, and they
// then live in the folder "observer" of the program's data folder.
OQNDesktopObserver::Options observerOptions() {
  const char* debug = std::getenv("QUENNEL_OBSERVER_DEBUG");
  if (!debug || !*debug || std::string_view(debug) == "0") {
    return {};
  }
  std::string folder = OQNAppData::getAppDataPath("observer");
  OQNAppData::createPrivateFolders(folder);
  return {folder};
}

}  // namespace

OQNRecorder::Desktop OQNRecorder::liveDesktop() {
  Desktop desktop;
  desktop.clock = secondsNow;
  desktop.pointer = OInput::getPointerPosition;
  desktop.capsLockOn = OInput::isCapsLockOn;
  desktop.keyText = [](OKeyCode key, bool shifted) { return OInput::keyToText(key, shifted); };
  desktop.toFramePoint = OWindow::getFlippedDesktopPoint;
  // The recorder's own capturer, with an X connection of its own, lives as
  // long as the recorder's copy of this desktop.
  auto capturer = std::make_shared<OScreenCapturerX11>();
  desktop.captureScreen = [capturer] { return capturer->capture(nullptr); };
  desktop.findObject = [](const std::shared_ptr<OFrame>& frame, OPointBase<int> point, ORectBase<int>& object) {
    return OImageFinder::findFocus(frame, point, object);
  };
  desktop.startObserver = []() -> std::unique_ptr<OQNDesktopObserver> {
    // The observer works on the compute device; without one its frames
    // could only fail, one after another.
    if (!OSingleton<OHpuOpenCl>::val().hasDevice()) {
      OLOG_ERROR("The desktop observer does not start: there is no OpenCL device");
      return nullptr;
    }
    return std::make_unique<OQNDesktopObserver>(std::chrono::steady_clock::now(), observerOptions());
  };
  return desktop;
}

OQNRecorder::OQNRecorder(OWebInterfaceBase*& webInterface, uint32_t level,
                         OQNAppData::InputManager* registry, std::string context, Desktop desktop)
    : m_registry(registry),
      m_webInterface(webInterface),
      m_level(level),
      m_context(std::move(context)),
      m_desktop(std::move(desktop)) {
  if (m_registry) {
    m_registry->addListener(this);
  }
  m_startTime = m_desktop.clock();
  if (m_level >= 2 && m_desktop.startObserver) {
    m_observer = m_desktop.startObserver();
  }
}

OQNRecorder::~OQNRecorder() {
  if (m_registry) {
    m_registry->removeListener(this);
  }
  m_observer.reset();
}

double OQNRecorder::_now() const { return m_desktop.clock() - m_startTime; }

// ---------------------------------------------------------------------------
// Input

bool OQNRecorder::onInput(uint64_t, const OMessage& message) {
  if (m_finished) {
    return true;
  }
  // A macro that runs while the user records is not recorded as the user's
  // doing. The device is asked only while the program injects.
  if (OInput::isOwnInjectionTime() && message.isInjected()) {
    return true;
  }
  double t = _stamp(message);
  m_lastStamp = t;
  return _handle(t, message);
}

// The server's clock has its own origin: the smallest difference between
// the recorder's clock at handling and the server's at the event is taken
// for the offset between them, as that input waited least. Later stamps
// never go back, should a smaller difference turn up.
double OQNRecorder::_stamp(const OMessage& message) {
  double now = _now();
  uint32_t serverMs = 0;
  if (!message.getEventTime(serverMs)) {
    return std::max(now, m_lastStamp);
  }
  if (m_hasServerTime) {
    // Modulo 2^32: the server's clock wraps after 49 days.
    m_serverSeconds += static_cast<int32_t>(serverMs - m_lastServerMs) / 1000.0;
  }
  m_lastServerMs = serverMs;
  double offset = now - m_serverSeconds;
  if (!m_hasServerTime || offset < m_serverOffset) {
    m_serverOffset = offset;
  }
  m_hasServerTime = true;
  return std::max(m_serverSeconds + m_serverOffset, m_lastStamp);
}

bool OQNRecorder::_handle(double t, const OMessage& message) {
  auto key = static_cast<OKeyCode>(message.getKey());
  switch (message.getType()) {
    case MessageWheel:
      _onWheel(t, message);
      return true;
    case MessageDown:
      _onDown(t, key);
      return true;
    case MessageUp:
      return _onUp(t, key);
    default:
      // The pointer is sampled only when something else happens.
      return true;
  }
}

void OQNRecorder::_onWheel(double t, const OMessage& message) {
  float notches = 0;
  message.getWheel(notches);
  if (!m_events.empty() && m_events.back().kind == EventWheel) {
    m_events.back().wheel += notches;
    m_events.back().end = t;
    return;
  }
  Event event;
  event.kind = EventWheel;
  event.start = event.end = t;
  event.wheel = notches;
  _addEvent(std::move(event));
}

void OQNRecorder::_onDown(double t, OKeyCode key) {
  m_keysDown.insert(key);
  if (!isCharacterKey(key)) {
    // A key held down repeats its press; only the first one counts.
    if (m_level >= 1 && _isLast(EventHold, key)) {
      return;
    }
    _addEvent(_keyEvent(EventHold, t, key));
    return;
  }
  _addEvent(_keyEvent(EventHold, t, key));
  if (m_level >= 1 && !_isHeld(KeyAlt) && !_isHeld(KeyCtrl)) {
    _groupTyping();
  }
}

bool OQNRecorder::_onUp(double t, OKeyCode key) {
  bool wasDown = m_keysDown.erase(key) != 0;
  if (m_level >= 1 && _isLast(EventHold, key) && t - m_events.back().end <= kShortPause) {
    Event& tap = m_events.back();
    tap.kind = EventPress;
    tap.end = t;
    if (key == KeyEscape && m_events.size() >= 2 && std::prev(m_events.end(), 2)->kind == EventPress &&
        std::prev(m_events.end(), 2)->key == KeyEscape) {
      m_events.pop_back();
      m_events.pop_back();
      finish(EndedBy::Escape);
      return false;
    }
    return true;
  }
  if (wasDown) {
    _addEvent(_keyEvent(EventRelease, t, key));
  }
  return true;
}

OQNRecorder::Event OQNRecorder::_keyEvent(int kind, double t, OKeyCode key) const {
  Event event;
  event.kind = kind;
  event.start = event.end = t;
  event.key = key;
  event.caseFlags = _caseFlags();
  return event;
}

int OQNRecorder::_caseFlags() const {
  bool shifted = _isHeld(KeyShift) || (m_desktop.capsLockOn && m_desktop.capsLockOn());
  return shifted ? 1 : 0;
}

bool OQNRecorder::_isHeld(OKeyCode genericKey) const {
  return std::any_of(m_keysDown.begin(), m_keysDown.end(),
                     [&](int key) { return OInput::toGenericKey(key) == genericKey; });
}

bool OQNRecorder::_isLast(int kind, OKeyCode key) const {
  return !m_events.empty() && m_events.back().kind == kind && m_events.back().key == key;
}

// ---------------------------------------------------------------------------
// Pauses and moves

void OQNRecorder::_addEvent(Event event) {
  double t = event.start;
  OPointBase<int> position;
  if (!m_desktop.pointer(position)) {
    position = {0, 0};
  }
  // In double: the first position lies at the far end of int's range.
  double distance = std::hypot(static_cast<double>(position.x) - m_lastPosition.x,
                               static_cast<double>(position.y) - m_lastPosition.y);
  double gap = t - m_lastEventTime;
  double threshold = m_level >= 1 ? kFoldedMoveDistance : 1;
  if (distance >= threshold) {
    double moveStart = m_lastEventTime;
    if (gap > kLongestMove) {
      moveStart = t - kLongestMove;
      if (moveStart - m_lastEventTime > kShortPause) {
        Event wait;
        wait.kind = EventWait;
        wait.start = m_lastEventTime;
        wait.end = moveStart;
        m_events.push_back(std::move(wait));
      }
    }
    _recordMove(moveStart, t, position);
  } else if (gap > kShortPause || m_level == 0) {
    Event wait;
    wait.kind = EventWait;
    wait.start = m_lastEventTime;
    wait.end = t;
    m_events.push_back(std::move(wait));
  }
  m_lastEventTime = event.end;
  m_events.push_back(std::move(event));
  m_lastPosition = position;
}

void OQNRecorder::_recordMove(double start, double end, OPointBase<int> position) {
  Event move;
  move.kind = EventMove;
  move.start = start;
  move.end = end;
  move.position = position;
  if (m_level >= 2) {
    std::string picture = _pictureAt(position);
    if (!picture.empty()) {
      Event focus;
      focus.kind = EventFocus;
      focus.start = start;
      focus.end = end;
      focus.picture = std::move(picture);
      focus.focusId = ++m_blockIds;
      move.linked = true;
      move.focusId = focus.focusId;
      m_events.push_back(std::move(focus));
    }
  }
  m_events.push_back(std::move(move));
}

std::string OQNRecorder::_pictureAt(OPointBase<int> position) {
  std::shared_ptr<OFrame> screen = m_desktop.captureScreen();
  if (!screen) {
    return {};
  }
  OPointBase<int> point = m_desktop.toFramePoint(position);
  ORectBase<int> object;
  if (!m_desktop.findObject(screen, point, object)) {
    return {};
  }
  if (point.x < object.left || point.x > object.right || point.y < object.top || point.y > object.bottom) {
    return {};
  }
  int64_t width = object.getWidth();
  int64_t height = object.getHeight();
  int64_t area = (width < 1 || height < 1) ? 0 : width * height;
  if (area < kSmallestObjectArea || area > kLargestObjectArea ||
      std::max(width, height) / std::min(width, height) > kMostElongatedObject) {
    return {};
  }
  std::shared_ptr<OFrame> crop = OFrame::crop(screen, object);
  std::vector<uint8_t> png;
  if (!crop || !OImage::saveToMemory(crop, ".png", png)) {
    return {};
  }
  std::string picture = "data:image/png;base64, ";
  ODataUtils::encodeBase64(png.data(), static_cast<unsigned>(png.size()), picture);
  return picture;
}

// ---------------------------------------------------------------------------
// Typing

// Walks back from the hold just added (H, of key k) to the character typed
// before it, over Shift and the releases of one character key and short
// waits; from the second character on, the characters become one typing
// block.
void OQNRecorder::_groupTyping() {
  EventIt held = std::prev(m_events.end());
  OKeyCode key = held->key;
  OKeyCode released = KeyUnknown;
  std::vector<EventIt> shortWaits;
  auto removeShortWaits = [&] {
    for (EventIt wait : shortWaits) {
      m_events.erase(wait);
    }
  };
  for (EventIt it = held; it != m_events.begin();) {
    --it;
    Event& event = *it;
    switch (event.kind) {
      case EventRelease:
        if (isShift(event.key)) {
          continue;
        }
        if (isCharacterKey(event.key) && released == KeyUnknown) {
          released = event.key;
          continue;
        }
        return;
      case EventPress:
      case EventHold:
        if (isCharacterKey(event.key) && (released == KeyUnknown || event.key == released)) {
          event.typing = std::make_unique<Block_type>();
          event.typing->text.value =
              _keyToText(event.key, event.caseFlags) + _keyToText(key, held->caseFlags);
          event.kind = EventPrepared;
          removeShortWaits();
          _closeTypeGroup(it, key, released);
          return;
        }
        if (isShift(event.key)) {
          continue;
        }
        return;
      case EventPrepared:
        event.typing->text.value += _keyToText(key, held->caseFlags);
        removeShortWaits();
        _closeTypeGroup(it, key, KeyUnknown);
        return;
      case EventWait:
        if (event.end - event.start < kTypingPause) {
          shortWaits.push_back(it);
        }
        continue;
      default:
        return;
    }
  }
}

void OQNRecorder::_closeTypeGroup(EventIt prepared, OKeyCode key, OKeyCode released) {
  prepared->end = m_events.back().end;
  if (prepared != m_events.begin()) {
    EventIt before = std::prev(prepared);
    if (before->kind == EventWait && before->end - before->start < kTypingPause) {
      m_events.erase(before);
    }
  }
  m_events.pop_back();
  m_keysDown.erase(key);

  EventIt after = std::next(prepared);
  auto isShiftRelease = [&](EventIt it) {
    return it != m_events.end() && it->kind == EventRelease && isShift(it->key);
  };
  auto isKindOfShift = [&](EventIt it, int kind) {
    return it != m_events.end() && it->kind == kind && isShiftHold(it->key);
  };
  // The Shift that the typed text's capitals needed: held around the block,
  // held within it, or tapped within it.
  bool shiftHeldBefore = prepared != m_events.begin() && std::prev(prepared)->kind == EventHold &&
                         isShiftHold(std::prev(prepared)->key);
  if (shiftHeldBefore && isShiftRelease(after)) {
    m_events.erase(std::prev(prepared));
    m_events.erase(after);
  } else if (isKindOfShift(after, EventHold) && isShiftRelease(std::next(after))) {
    m_events.erase(std::next(after));
    m_events.erase(after);
  } else if (isKindOfShift(after, EventPress)) {
    m_events.erase(after);
  }
  after = std::next(prepared);
  if (released != KeyUnknown && after != m_events.end() && after->kind == EventRelease &&
      after->key == released) {
    m_events.erase(after);
  }
}

std::string OQNRecorder::_keyToText(OKeyCode key, int caseFlags) const {
  return m_desktop.keyText(key, (caseFlags & 1) != 0);
}

// ---------------------------------------------------------------------------
// Finishing

void OQNRecorder::finish(EndedBy endedBy) {
  if (m_finished) {
    return;
  }
  m_finished = true;
  // Nothing watches the screen once the recording has ended, also when two
  // Escape taps ended it and the recorder lives on until the next one.
  m_observer.reset();
  // The last thing done before the page's stop is the click on its button.
  if (endedBy == EndedBy::Page && !m_events.empty() && m_events.back().key == KeyLeftMouseButton &&
      (m_events.back().kind == EventPress || m_events.back().kind == EventHold)) {
    m_events.pop_back();
  }
  while (!m_events.empty()) {
    _writeEvent(m_events.front());
    m_events.pop_front();
  }
  _send();
}

void OQNRecorder::_writeEvent(Event& event) {
  double duration = event.end - event.start;
  switch (event.kind) {
    case EventPress:
    case EventHold:
    case EventRelease: {
      if (event.key == KeyUnknown) {
        return;
      }
      std::unique_ptr<BlockBase> block;
      if (event.kind == EventPress) {
        auto press = std::make_unique<Block_press>();
        press->key.value = event.key;
        block = std::move(press);
      } else if (event.kind == EventHold) {
        auto hold = std::make_unique<Block_hold>();
        hold->key.value = event.key;
        block = std::move(hold);
      } else {
        auto release = std::make_unique<Block_release>();
        release->key.value = event.key;
        block = std::move(release);
      }
      block->accept(m_writer);
      return;
    }
    case EventMove: {
      Block_move move({static_cast<float>(event.position.x), static_cast<float>(event.position.y)},
                      duration);
      if (event.linked) {
        move.position.link = event.focusId;
      }
      move.accept(m_writer);
      return;
    }
    case EventWheel: {
      Block_wheel wheel;
      wheel.delta.value = event.wheel;
      wheel.duration.value = duration;
      wheel.accept(m_writer);
      return;
    }
    case EventWait: {
      Block_wait wait;
      wait.duration.value = duration;
      wait.accept(m_writer);
      return;
    }
    case EventFocus: {
      Block_focus focus;
      focus.id = event.focusId;
      focus.area.value = event.picture;
      focus.accept(m_writer);
      return;
    }
    case EventPrepared:
      event.typing->accept(m_writer);
      event.typing.reset();
      return;
    default:
      return;
  }
}

void OQNRecorder::_send() {
  std::string text = m_writer.getText();
  if (!text.empty() && text.back() == ',') {
    text.pop_back();
  }
  std::string statement = "g_algManager.onRecordFinished('{\\\"children\\\": [";
  statement += OStrUtils::escapeJsString(text.c_str());
  statement += "]}'";
  if (!m_context.empty()) {
    statement += ", '";
    statement += OStrUtils::escapeJsString(m_context.c_str());
    statement += "'";
  }
  statement += ");\n";
  if (m_webInterface) {
    m_webInterface->exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// The key recorder

bool OQNKeyRecorderForEditor::onInput(uint64_t, const OMessage& message) {
  if (message.getType() != MessageDown) {
    return true;
  }
  std::string statement = "g_propsIO.keycode._setControlData('";
  statement += OStrUtils::escapeJsString(m_controlName.c_str());
  statement += "', '";
  statement += OStrUtils::escapeJsString(OInput::keyToName(message.getKey()).c_str());
  statement += "');";
  if (m_webInterface) {
    m_webInterface->exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
  }
  return false;
}
