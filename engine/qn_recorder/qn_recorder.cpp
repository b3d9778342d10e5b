#include "qn_recorder/qn_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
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
#include "frame/frame_cpu.h"
#include "hpu/hpu_opencl.h"
#include "image/image.h"
#include "qn_appdata/appdata_folder.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "web_interface/web_interface.h"
#include "window/input.h"
#include "window/window.h"
#include "window/x11_window_connection.h"
#include "x11/x11.h"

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
// While the pointer moves at level 2 and above, the screen is looked at at
// most this often, and the last so many looks are kept: enough that a
// glide of a second to the next control leaves one with the pointer away
// from it.
constexpr double kSightInterval = 0.1;
constexpr std::size_t kKeptSights = 10;
// A change on the screen counts until the screen has stayed the same there
// this long: a neighbour hovered on the way, a scroll or another window
// long past look at the replay as they look now.
constexpr double kSettledAfter = 3.0;
// Where the replay's pointer rests on no control, this much around it may
// look otherwise (a hovered item, a tooltip's corner).
constexpr int kRestReach = 16;
// A control's own border around the face found inside it, and a pixel of
// what lies beyond, which its hover ring may light.
constexpr int kControlBorder = 2;
// The face of a control is the colour most pixels this near the point show,
// and the whole control is looked for no farther than this from it.
constexpr int kFaceReach = 7;
// A point at most this far beside the object around it belongs with it.
constexpr int kBesideAMark = 8;
constexpr int kWidestControl = 150;
// A picture that the control alone does not make unique grows up to this
// area, taking in its neighbours and the window's edge.
constexpr int64_t kLargestGrownArea = 256 * 256;
// Where no control lies around a point, its picture grows from a square of
// twice this side.
constexpr int kBareSeed = 4;
// The side of the picture of a click that no picture leads back to alone.
constexpr int kLookalikeSide = 64;
// The side of the picture that the replay checks at a click's place.
constexpr int kPlaceSide = 16;
// How long the X server is given to tell its time as a recording starts.
constexpr int kServerTimeWaitMs = 500;

bool isCharacterKey(OKeyCode key) { return OInput::keyToChar(key) != 0; }

bool isShift(OKeyCode key) { return OInput::toGenericKey(key) == KeyShift; }

bool isModifier(OKeyCode key) {
  int generic = OInput::toGenericKey(key);
  return generic == KeyShift || generic == KeyCtrl || generic == KeyAlt || key == KeyLeftWin || key == KeyRightWin;
}

// The Shift keys whose hold around a typing block the typing stands for; the
// other sided modifiers do not count.
bool isShiftHold(OKeyCode key) { return key == KeyLeftShift || key == KeyRightShift || key == KeyShift; }

// In double: the first position lies at the far end of int's range.
double distanceBetween(OPointBase<int> a, OPointBase<int> b) {
  return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
}

// A rectangle of about the given size whose centre, as the focus step
// computes it, is the point: narrowed evenly on both sides where it would
// reach past the frame, since the step leads to the centre and to nothing
// else.
ORectBase<int> centredOn(OPointBase<int> point, int64_t width, int64_t height, const OFrame& frame) {
  int halfWidth = static_cast<int>(std::min<int64_t>({(width + 1) / 2, point.x, frame.getWidth() - point.x}));
  int halfHeight =
      static_cast<int>(std::min<int64_t>({(height + 1) / 2, point.y, frame.getHeight() - point.y}));
  return {point.x - halfWidth, point.y - halfHeight, point.x + halfWidth, point.y + halfHeight};
}

bool holds(const ORectBase<int>& rect, OPointBase<int> pixel) {
  return rect.left <= pixel.x && pixel.x < rect.right && rect.top <= pixel.y && pixel.y < rect.bottom;
}

// The smallest rectangle centred on the point that holds the rectangle.
ORectBase<int> centredAround(OPointBase<int> point, const ORectBase<int>& rect, const OFrame& frame) {
  int64_t halfWidth = std::max(point.x - rect.left, rect.right - point.x);
  int64_t halfHeight = std::max(point.y - rect.top, rect.bottom - point.y);
  return centredOn(point, 2 * halfWidth, 2 * halfHeight, frame);
}

// The whole control at a point: a control's face is one colour (the
// colour most of the pixels around the point show, under and between the
// strokes of its mark: a digit, a bar, a word), which the control's own
// border encloses. The face is followed from there over like pixels, and
// where it ends is the border. False when the face is no colour of its
// own, or runs on beyond a control's size (the point lies on an open
// background, or on a form whose gaps join its controls).
bool wholeControlAt(const OFrameCpu& screen, OPointBase<int> point, ORectBase<int>& whole) {
  const int width = screen.getWidth();
  const int height = screen.getHeight();
  const ORectBase<int> near{std::max(point.x - kFaceReach, 0), std::max(point.y - kFaceReach, 0),
                            std::min(point.x + kFaceReach + 1, width), std::min(point.y + kFaceReach + 1, height)};
  if (near.left >= near.right || near.top >= near.bottom) {
    return false;
  }
  std::vector<OPointBase<int>> around;
  for (int y = near.top; y < near.bottom; ++y) {
    for (int x = near.left; x < near.right; ++x) {
      around.push_back({x, y});
    }
  }
  // The colour the most of the pixels around are like.
  const uint8_t* face = nullptr;
  std::size_t most = 0;
  for (std::size_t i = 0; i < around.size(); i += 3) {
    const uint8_t* candidate = screen.pixel(around[i].x, around[i].y);
    std::size_t like = std::count_if(around.begin(), around.end(), [&](OPointBase<int> p) {
      return !OImageFinder::arePixelsDifferent(candidate, screen.pixel(p.x, p.y));
    });
    if (like > most) {
      most = like;
      face = candidate;
    }
  }
  if (!face || most * 5 < around.size() * 2) {
    return false;
  }
  const ORectBase<int> bound{std::max(point.x - kWidestControl, 0), std::max(point.y - kWidestControl, 0),
                             std::min(point.x + kWidestControl, width), std::min(point.y + kWidestControl, height)};
  const int boundWidth = bound.getWidth();
  std::vector<uint8_t> seen(static_cast<std::size_t>(boundWidth) * bound.getHeight(), 0);
  auto visited = [&](OPointBase<int> p) -> uint8_t& {
    return seen[static_cast<std::size_t>(p.y - bound.top) * boundWidth + (p.x - bound.left)];
  };
  std::vector<OPointBase<int>> todo;
  ORectBase<int> faceExtent{point.x, point.y, point.x + 1, point.y + 1};
  for (OPointBase<int> p : around) {
    if (!OImageFinder::arePixelsDifferent(face, screen.pixel(p.x, p.y))) {
      visited(p) = 1;
      todo.push_back(p);
    }
  }
  while (!todo.empty()) {
    const OPointBase<int> p = todo.back();
    todo.pop_back();
    faceExtent = {std::min(faceExtent.left, p.x), std::min(faceExtent.top, p.y),
                  std::max(faceExtent.right, p.x + 1), std::max(faceExtent.bottom, p.y + 1)};
    for (OPointBase<int> next : {OPointBase<int>{p.x + 1, p.y}, OPointBase<int>{p.x - 1, p.y},
                                 OPointBase<int>{p.x, p.y + 1}, OPointBase<int>{p.x, p.y - 1}}) {
      if (next.x < 0 || next.y < 0 || next.x >= width || next.y >= height) {
        continue;  // the screen's edge borders it
      }
      if (!holds(bound, next)) {
        return false;  // no border within a control's reach
      }
      if (visited(next) || OImageFinder::arePixelsDifferent(face, screen.pixel(next.x, next.y))) {
        continue;
      }
      visited(next) = 1;
      todo.push_back(next);
    }
  }
  whole = {std::max(faceExtent.left - kControlBorder, 0), std::max(faceExtent.top - kControlBorder, 0),
           std::min(faceExtent.right + kControlBorder, width), std::min(faceExtent.bottom + kControlBorder, height)};
  return true;
}

bool contains(const ORectBase<int>& outer, const ORectBase<int>& inner) {
  return outer.left <= inner.left && inner.right <= outer.right && outer.top <= inner.top &&
         inner.bottom <= outer.bottom;
}

ORectBase<int> squareAround(OPointBase<int> point, int reach) {
  return {point.x - reach, point.y - reach, point.x + reach, point.y + reach};
}

bool fitsAPicture(const ORectBase<int>& rect) {
  int64_t width = rect.getWidth();
  int64_t height = rect.getHeight();
  int64_t area = (width < 1 || height < 1) ? 0 : width * height;
  return area >= kSmallestObjectArea && area <= kLargestObjectArea &&
         std::max(width, height) / std::min(width, height) <= kMostElongatedObject;
}

// Whether a look with the pointer at `pointer` shows the control as it is
// with the pointer elsewhere: a margin off it, since the pointer may have
// moved on while the screen was taken, and the control may light up a
// little beyond the object found around it.
constexpr int kAwayMargin = static_cast<int>(kFoldedMoveDistance);
bool isWellAway(OPointBase<int> pointer, const ORectBase<int>& control) {
  return pointer.x < control.left - kAwayMargin || pointer.x >= control.right + kAwayMargin ||
         pointer.y < control.top - kAwayMargin || pointer.y >= control.bottom + kAwayMargin;
}

// The parts of the rectangles outside `cover`, as rectangles.
std::vector<ORectBase<int>> subtracted(const std::vector<ORectBase<int>>& rects, const ORectBase<int>& cover) {
  std::vector<ORectBase<int>> parts;
  for (ORectBase<int> rect : rects) {
    const ORectBase<int> overlap{std::max(rect.left, cover.left), std::max(rect.top, cover.top),
                                 std::min(rect.right, cover.right), std::min(rect.bottom, cover.bottom)};
    if (overlap.left >= overlap.right || overlap.top >= overlap.bottom) {
      parts.push_back(rect);
      continue;
    }
    for (const ORectBase<int>& part : {ORectBase<int>{rect.left, rect.top, rect.right, overlap.top},
                                       ORectBase<int>{rect.left, overlap.bottom, rect.right, rect.bottom},
                                       ORectBase<int>{rect.left, overlap.top, overlap.left, overlap.bottom},
                                       ORectBase<int>{overlap.right, overlap.top, rect.right, overlap.bottom}}) {
      if (part.left < part.right && part.top < part.bottom) {
        parts.push_back(part);
      }
    }
  }
  return parts;
}

std::shared_ptr<OFrameCpu> asCpuFrame(std::shared_ptr<OFrame> frame) {
  return std::dynamic_pointer_cast<OFrameCpu>(OFrame::toCpu(std::move(frame)));
}

double secondsNow() {
  auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count()) /
         1e9;
}

}  // namespace

const std::array<std::string, OQNRecorder::kInductionLevelCount>& OQNRecorder::getInductionLevels() {
  static const std::array<std::string, kInductionLevelCount> levels = {
      "_OT('Every press, release and pointer move is recorded as it was made.')",
      "_OT('Quick presses become key presses and clicks, typing becomes text, and small pointer moves are left "
      "out.')",
      "_OT('As level 1, and each click also takes a picture of what was clicked, so that the replay finds it "
      "wherever it is.')",
      "_OT('As level 2; a deeper analysis of what you do is planned for this level.')",
      "_OT('As level 2; finer recognition of the pictures on the screen is planned for this level.')",
      "_OT('As level 2; shortening what you did to what it achieves is planned for this level.')",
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

// Whether the window or one of its children (a window manager's frame
// holds the client's window) belongs to this process.
bool isOwnWindow(Display* display, Window window, int depth) {
  if (OX11::processOfWindow(display, window) == getpid()) {
    return true;
  }
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (depth == 0 || !XQueryTree(display, window, &root, &parent, &children, &count)) {
    return false;
  }
  std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
  for (unsigned i = 0; i < count; ++i) {
    if (isOwnWindow(display, children[i], depth - 1)) {
      return true;
    }
  }
  return false;
}

// The root's viewable children, the topmost first, with whether each is
// the program's own; empty when the server cannot tell.
std::vector<OQNRecorder::Desktop::ShownWindow> windowsOnTop(Display* display, Window rootWindow) {
  std::vector<OQNRecorder::Desktop::ShownWindow> shown;
  if (!display) {
    return shown;
  }
  // A window may go away while it is asked about.
  OX11ErrorTrap trap(display);
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, rootWindow, &root, &parent, &children, &count)) {
    return shown;
  }
  std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
  // The tree lists the children bottom first.
  for (unsigned i = count; i-- > 0;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
        attributes.c_class == InputOnly) {
      continue;
    }
    const int border = attributes.border_width;
    OQNRecorder::Desktop::ShownWindow window;
    window.rect = {attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                   attributes.y + attributes.height + 2 * border};
    // A window manager's frame holds the client one level down.
    window.own = isOwnWindow(display, children[i], 2);
    shown.push_back(window);
  }
  // A window gone meanwhile is passed over: the others still stand.
  trap.sync();
  return shown;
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
  desktop.isOwnWindowAt = [](OPointBase<int> point) {
    Display* display = OX11::threadDisplay();
    std::vector<Window> windows = OX11::windowsAt(display, point);
    return std::any_of(windows.begin(), windows.end(),
                       [&](Window window) { return OX11::processOfWindow(display, window) == getpid(); });
  };
  desktop.windowsOnTop = [] {
    Display* display = OX11::threadDisplay();
    return windowsOnTop(display, DefaultRootWindow(display));
  };
  desktop.serverTime = [](uint32_t& milliseconds) {
    return OX11::serverTime(OX11::threadDisplay(), milliseconds, kServerTimeWaitMs);
  };
  desktop.holdInputPlaces = []() -> std::shared_ptr<void> {
    OX11WindowConnection* connection = OX11WindowConnection::get();
    if (!connection) {
      return nullptr;
    }
    return std::shared_ptr<OX11WindowConnection::InputRecordHold>(connection->holdInputRecord());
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
  if (m_desktop.holdInputPlaces) {
    m_inputPlaces = m_desktop.holdInputPlaces();
  }
  m_startTime = m_desktop.clock();
  _setServerOrigin();
  if (m_level < 2) {
    return;
  }
  _lookAtTheScreen();
  if (m_desktop.startObserver) {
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
  // Mouse input says where it happened; asking the pointer instead would
  // place input that waited in a queue where the hand went afterwards.
  OPointBase<int> position;
  if (message.getPosition(position)) {
    m_pointer = position;
  }
  return _handle(t, message);
}

// The server's clock has its own origin. Where it stands on the recorder's
// is measured once, by a round trip as the recording starts, and taken for
// its middle; a difference between the two clocks seen at an input would
// take the time that input waited (a busy or held-back program) for none.
void OQNRecorder::_setServerOrigin() {
  if (!m_desktop.serverTime) {
    return;
  }
  double asked = _now();
  uint32_t serverMs = 0;
  if (!m_desktop.serverTime(serverMs)) {
    OLOG_ERROR("The X server did not tell its time: input is timed when it is handled");
    return;
  }
  m_serverOriginMs = serverMs;
  m_serverOrigin = (asked + _now()) / 2;
  m_hasServerTime = true;
}

// Later stamps never go back, nor before the start.
double OQNRecorder::_stamp(const OMessage& message) {
  uint32_t serverMs = 0;
  if (!m_hasServerTime || !message.getEventTime(serverMs)) {
    return std::max(_now(), m_lastStamp);
  }
  // Modulo 2^32: the server's clock wraps after 49 days.
  double t = m_serverOrigin + static_cast<int32_t>(serverMs - m_serverOriginMs) / 1000.0;
  return std::max(t, m_lastStamp);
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
    case MessageMouseMove:
      // The pointer is sampled only when something else happens; the
      // screen is looked at for the pictures of level 2.
      _onPointerMove();
      return true;
    default:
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
    if (key == KeyEscape && _endsWithTwoEscapes()) {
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

// The last event is a tap of Escape. The one before it, over what
// modifiers did meanwhile (a Shift let go between the taps), may be another:
// then both go, with the modifiers pressed with them and not let go before,
// which the recording would otherwise end holding.
bool OQNRecorder::_endsWithTwoEscapes() {
  EventIt second = std::prev(m_events.end());
  EventIt first = second;
  while (first != m_events.begin()) {
    --first;
    if (first->kind == EventPress && first->key == KeyEscape) {
      break;
    }
    if (first->kind > EventRelease || !isModifier(first->key)) {
      return false;
    }
  }
  if (first == second || first->kind != EventPress || first->key != KeyEscape) {
    return false;
  }
  m_events.erase(first, m_events.end());
  // A modifier held before the taps and not let go since, with the pauses
  // around it.
  for (EventIt it = m_events.end(); it != m_events.begin();) {
    --it;
    if (it->kind == EventWait) {
      continue;
    }
    const bool heldOn = (it->kind == EventHold || it->kind == EventPress) && isModifier(it->key) &&
                        std::none_of(std::next(it), m_events.end(), [&](const Event& later) {
                          return later.kind == EventRelease && later.key == it->key;
                        });
    if (!heldOn) {
      break;
    }
    it = m_events.erase(it);
  }
  // The pauses that stood around them are one.
  while (m_events.size() >= 2 && m_events.back().kind == EventWait &&
         std::prev(m_events.end(), 2)->kind == EventWait) {
    double end = m_events.back().end;
    m_events.pop_back();
    m_events.back().end = end;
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
  if (m_pointer) {
    position = *m_pointer;
  } else if (!m_desktop.pointer(position)) {
    position = {0, 0};
  }
  double distance = distanceBetween(position, m_lastPosition);
  double gap = t - m_lastEventTime;
  double threshold = m_level >= 1 ? kFoldedMoveDistance : 1;
  if (distance >= threshold) {
    double moveStart = m_lastEventTime;
    Search search = Search::RightAfterTheInputBefore;
    if (gap > kLongestMove) {
      moveStart = t - kLongestMove;
      if (moveStart - m_lastEventTime > kShortPause) {
        Event wait;
        wait.kind = EventWait;
        wait.start = m_lastEventTime;
        wait.end = moveStart;
        m_events.push_back(std::move(wait));
        search = Search::AfterAWait;
      }
    }
    _recordMove(moveStart, t, position, search);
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

void OQNRecorder::_recordMove(double start, double end, OPointBase<int> position, Search search) {
  Event move;
  move.kind = EventMove;
  move.start = start;
  move.end = end;
  move.position = position;
  if (m_level >= 2 && _isOwnWindowAt(position)) {
    move.fixedBecause = "it fell on one of the program's own windows";
    move.placePicture = _placePicture(position);
    m_restArea = squareAround(m_desktop.toFramePoint(position), kRestReach);
  } else if (m_level >= 2) {
    std::string picture = _pictureAt(position, end, search, move.fixedBecause);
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
    } else {
      move.placePicture = _placePicture(position);
    }
  }
  m_events.push_back(std::move(move));
}

std::string OQNRecorder::_placePicture(OPointBase<int> position) {
  const OPointBase<int> point = m_desktop.toFramePoint(position);
  std::vector<Sight> looks(m_sights.rbegin(), m_sights.rend());
  Sight now;
  if (looks.empty()) {
    now.frame = m_desktop.captureScreen();
    now.pointer = position;
  }
  const Sight& usual = _sightAway(looks, squareAround(point, kRestReach), looks.empty() ? now : looks.front());
  std::shared_ptr<OFrameCpu> screen = asCpuFrame(usual.frame);
  if (!screen) {
    return {};
  }
  return _encodedPicture(screen, centredOn(point, kPlaceSide, kPlaceSide, *screen));
}

// The picture shows the screen as the replay will see it when it searches:
// the control as it looked before the pointer came, cut from the newest
// look taken with the pointer well away from it, since the replay looks
// for it with the pointer elsewhere. It is centred on the point, since the
// focus step leads to the picture's centre, and the object around the
// point may hold more than the control clicked. Left out (made
// transparent) is what may look otherwise at the replay: first of all the
// control where the replay's pointer rests as it searches (the one clicked
// before, hovered or pressed), then around the control every pixel that
// changed lately while recording (which takes in what the screen shows
// otherwise now); on the control, what changed with the pointer away (a
// blinking caret), but not what the pointer's coming changed; and
// everywhere the program's own windows of that look. The replay searches
// right after the input before (unless it waits first), when the program
// may not yet show what that input changes, or show it half drawn: what
// the look before that input, the usual look and the look as the pointer
// rested on the control do not all show alike is left out too, on the
// control as well, as long as something of its mark stays. A control whose mark
// alone is found elsewhere too is taken whole, its own border around it,
// before its neighbours are taken in. A picture that the search would
// first find elsewhere on the screen it was cut from leads somewhere else:
// none is taken, and `fixedBecause` says why.
std::string OQNRecorder::_pictureAt(OPointBase<int> position, double t, Search search,
                                    std::string& fixedBecause) {
  const OPointBase<int> point = m_desktop.toFramePoint(position);
  std::optional<Sight> beforeTheInputBefore;
  if (search == Search::RightAfterTheInputBefore) {
    beforeTheInputBefore = m_lookBeforeLastInput;
  }
  Sight now;
  now.time = _now();
  now.pointer = position;
  now.frame = m_desktop.captureScreen();
  if (!now.frame) {
    fixedBecause = "the screen could not be taken";
    m_restArea = squareAround(point, kRestReach);
    return {};
  }
  now.own = _ownAreas();
  std::vector<Sight> before;
  for (auto it = m_sights.rbegin(); it != m_sights.rend(); ++it) {
    if (it->time < t) {
      before.push_back(*it);
    }
  }
  // Taken before the look at the input, which may replace it.
  m_lookBeforeLastInput.reset();
  if (!before.empty()) {
    m_lookBeforeLastInput = before.front();
  }
  _keepSight(now);
  // The control is looked for where the pointer rested on it, as a press
  // may redraw it all otherwise.
  const Sight* rested = &now;
  for (const Sight& sight : before) {
    if (distanceBetween(sight.pointer, position) < kFoldedMoveDistance) {
      rested = &sight;
      break;
    }
  }
  std::string picture;
  Control control;
  const bool found = _controlAt(*rested, point, control);
  if (found) {
    // The same control clicked again: the replay finds it as the pointer
    // left it, resting on it.
    const Sight& usual = holds(m_restArea, point) ? *rested : _sightAway(before, control.whole, *rested);
    // The control's border as it usually looks: a hover ring or a press
    // redraws it inside.
    if (&usual != rested) {
      _findWholeControl(usual, point, control);
    }
    // What the input before changed shows between the look before it, the
    // usual look and the look as the pointer rested here.
    InputBefore changedByTheInputBefore;
    if (beforeTheInputBefore) {
      changedByTheInputBefore.before = beforeTheInputBefore->frame;
      changedByTheInputBefore.after = rested->frame;
    }
    picture = _cutPicture(usual, point, control, before, now.frame, t, changedByTheInputBefore);
  }
  // A click let go at once on a control whose window closes as the button
  // goes up (a dialog's button, pressed by a quick hand or a tool) can be
  // gone from the screen before the press is handled, and even from the
  // look taken as the pointer arrived: the looks before the input are then
  // taken as they stand, newest first.
  Control earlier;
  for (auto it = before.begin(); picture.empty() && it != before.end(); ++it) {
    if (_controlAt(*it, point, earlier)) {
      picture = _cutPicture(*it, point, earlier, {}, nullptr, t, {});
      control = earlier;
    }
  }
  // A point on no control of a picture's size (an open display, an empty
  // text, a large field) is pictured with its surroundings, grown from a
  // small square around it until they lead back to it alone.
  bool bare = false;
  if (picture.empty() && !found) {
    Control around;
    around.mark = around.whole = squareAround(point, kBareSeed);
    const Sight& usual = _sightAway(before, squareAround(point, kRestReach), *rested);
    InputBefore changedByTheInputBefore;
    if (beforeTheInputBefore) {
      changedByTheInputBefore.before = beforeTheInputBefore->frame;
      changedByTheInputBefore.after = rested->frame;
    }
    picture = _cutPicture(usual, point, around, before, now.frame, t, changedByTheInputBefore);
    bare = true;
  }
  if (picture.empty()) {
    fixedBecause = found ? "no picture around the point is found there alone on the screen"
                         : "no picture around the point, however large, is found there alone on the screen";
    // Still the replay looks before it clicks on another program's
    // window: the picture around the point, found at one place, leads
    // there, and found at several, or nowhere, ends the run naming its
    // block rather than clicking on a guess. A click on the bare desktop
    // keeps its place.
    if (_isOtherWindowAt(position)) {
      picture = _encodedPicture(asCpuFrame(rested->frame),
                                centredOn(point, kLookalikeSide, kLookalikeSide, *rested->frame));
    }
  }
  // The replay's pointer rests here as it searches for the next picture.
  m_restArea = (found || !picture.empty()) && !bare ? control.whole : squareAround(point, kRestReach);
  return picture;
}

bool OQNRecorder::_controlAt(const Sight& sight, OPointBase<int> point, Control& control) const {
  ORectBase<int> mark;
  if (!m_desktop.findObject(sight.frame, point, mark)) {
    return false;
  }
  if (point.x < mark.left || point.x > mark.right || point.y < mark.top || point.y > mark.bottom) {
    // A click just beside a mark (between two words of a text, where the
    // caret goes) takes the mark with the point.
    const int beside = std::max({mark.left - point.x, point.x - mark.right, mark.top - point.y, point.y - mark.bottom});
    if (beside > kBesideAMark) {
      return false;
    }
    mark = {std::min(mark.left, point.x - 1), std::min(mark.top, point.y - 1), std::max(mark.right, point.x + 2),
            std::max(mark.bottom, point.y + 2)};
  }
  control.mark = mark;
  _findWholeControl(sight, point, control);
  return control.markFits || control.wholeFits;
}

void OQNRecorder::_findWholeControl(const Sight& sight, OPointBase<int> point, Control& control) const {
  control.whole = control.mark;
  std::shared_ptr<OFrameCpu> screen = asCpuFrame(sight.frame);
  ORectBase<int> whole;
  if (screen && wholeControlAt(*screen, point, whole) && fitsAPicture(whole)) {
    control.whole = whole;
  }
  // An object that reaches beyond the control's own border holds its
  // neighbours too: it is no mark of the control's own.
  control.markFits = fitsAPicture(control.mark) && contains(control.whole, control.mark);
  control.wholeFits = fitsAPicture(control.whole);
}

const OQNRecorder::Sight& OQNRecorder::_sightAway(const std::vector<Sight>& looks, const ORectBase<int>& control,
                                                  const Sight& fallback) const {
  for (const Sight& sight : looks) {
    if (isWellAway(m_desktop.toFramePoint(sight.pointer), control)) {
      return sight;
    }
  }
  return fallback;
}

// What a picture leaves out, besides the own windows of the look it is cut
// from: everywhere, what the input before changed (the screens before and
// after it, and the look cut from, disagree there); on the control, what
// the looks with the pointer away show otherwise; around it, the changes
// of the change map that count at time t and the area where the replay's
// pointer rests.
struct OQNRecorder::Leftout {
  const OFrameCpu* beforeTheInputBefore = nullptr;
  const OFrameCpu* afterTheInputBefore = nullptr;
  // When not empty, something of it must stay: the control's own mark.
  ORectBase<int> keepOf{0, 0, 0, 0};
  std::vector<const OFrameCpu*> away;
  std::vector<ORectBase<int>> own;
  ORectBase<int> rest{0, 0, 0, 0};
  double time = 0;
};

std::string OQNRecorder::_cutPicture(const Sight& usual, OPointBase<int> point, const Control& control,
                                     const std::vector<Sight>& looks, const std::shared_ptr<OFrame>& now,
                                     double t, const InputBefore& inputBefore) {
  std::shared_ptr<OFrameCpu> cpuScreen = asCpuFrame(usual.frame);
  if (!cpuScreen) {
    return {};
  }
  std::vector<std::shared_ptr<OFrameCpu>> awayScreens;
  for (const Sight& sight : looks) {
    if (sight.frame == usual.frame || !isWellAway(m_desktop.toFramePoint(sight.pointer), control.whole)) {
      continue;
    }
    std::shared_ptr<OFrameCpu> screen = asCpuFrame(sight.frame);
    if (screen && screen->getWidth() == cpuScreen->getWidth() && screen->getHeight() == cpuScreen->getHeight()) {
      awayScreens.push_back(std::move(screen));
    }
  }
  Leftout leftOut;
  for (const auto& screen : awayScreens) {
    leftOut.away.push_back(screen.get());
  }
  leftOut.own = usual.own;
  leftOut.time = t;
  // The same control clicked again is pictured as the pointer left it.
  if (!holds(m_restArea, point)) {
    leftOut.rest = m_restArea;
  }
  // The screen at the input shows the controls around otherwise again (the
  // one clicked before no longer hovered, say), as the replay may: the
  // picture must not be found elsewhere there either.
  std::shared_ptr<OFrameCpu> nowScreen = now ? asCpuFrame(now) : nullptr;
  if (nowScreen && (nowScreen == cpuScreen || nowScreen->getWidth() != cpuScreen->getWidth() ||
                    nowScreen->getHeight() != cpuScreen->getHeight())) {
    nowScreen = nullptr;
  }
  // The mark alone first; when the search would find it elsewhere too, the
  // whole control, its own border around it; then the picture grows to
  // take in more of the surroundings, up to the largest object pictured.
  auto cut = [&](const Leftout& leftOut) {
    std::shared_ptr<OFrameCpu> crop;
    ORectBase<int> tried{0, 0, 0, 0};
    if (control.markFits) {
      tried = centredOn(point, control.mark.getWidth(), control.mark.getHeight(), *cpuScreen);
      crop = _uniquePicture(cpuScreen, tried, control.mark, leftOut, nowScreen.get());
    }
    const ORectBase<int> around = centredAround(point, control.whole, *cpuScreen);
    if (!crop && control.wholeFits && !(around == tried)) {
      tried = around;
      crop = _uniquePicture(cpuScreen, tried, control.whole, leftOut, nowScreen.get());
    }
    if (tried.getWidth() < 1 || tried.getHeight() < 1) {
      tried = around;  // no control: its surroundings alone
    }
    for (int64_t w = 2 * int64_t{tried.getWidth()}, h = 2 * int64_t{tried.getHeight()};
         !crop && w > 0 && h > 0 && w * h <= kLargestGrownArea; w *= 2, h *= 2) {
      crop = _uniquePicture(cpuScreen, centredOn(point, w, h, *cpuScreen), control.whole, leftOut, nowScreen.get());
    }
    return crop;
  };
  // What the input before changed is left out where the control stands on
  // without it; a control that the input before brought (a dialog's
  // button) is pictured as it shows.
  auto sameSize = [&](const std::shared_ptr<OFrameCpu>& screen) {
    return screen && screen->getWidth() == cpuScreen->getWidth() && screen->getHeight() == cpuScreen->getHeight();
  };
  std::shared_ptr<OFrameCpu> beforeScreen = inputBefore.before ? asCpuFrame(inputBefore.before) : nullptr;
  std::shared_ptr<OFrameCpu> afterScreen = inputBefore.after ? asCpuFrame(inputBefore.after) : nullptr;
  std::shared_ptr<OFrameCpu> crop;
  if (sameSize(beforeScreen)) {
    Leftout withoutTheInputBefore = leftOut;
    withoutTheInputBefore.beforeTheInputBefore = beforeScreen.get();
    withoutTheInputBefore.afterTheInputBefore = sameSize(afterScreen) ? afterScreen.get() : nullptr;
    withoutTheInputBefore.keepOf = control.mark;
    crop = cut(withoutTheInputBefore);
  }
  if (!crop) {
    crop = cut(leftOut);
  }
  if (!crop) {
    return {};
  }
  return _encodedPicture(crop, {0, 0, crop->getWidth(), crop->getHeight()});
}

std::string OQNRecorder::_encodedPicture(const std::shared_ptr<OFrameCpu>& screen, const ORectBase<int>& rect) const {
  if (!screen || rect.getWidth() < 1 || rect.getHeight() < 1) {
    return {};
  }
  std::shared_ptr<OFrame> crop = OFrame::crop(screen, rect);
  std::vector<uint8_t> png;
  if (!crop || !OImage::saveToMemory(crop, ".png", png)) {
    return {};
  }
  std::string picture = "data:image/png;base64, ";
  ODataUtils::encodeBase64(png.data(), static_cast<unsigned>(png.size()), picture);
  return picture;
}

std::shared_ptr<OFrameCpu> OQNRecorder::_uniquePicture(const std::shared_ptr<OFrameCpu>& screen,
                                                       const ORectBase<int>& rect, const ORectBase<int>& control,
                                                       const Leftout& leftOut, OFrameCpu* alsoOn) const {
  if (rect.getWidth() < 1 || rect.getHeight() < 1) {
    return nullptr;
  }
  std::shared_ptr<OFrameCpu> crop = asCpuFrame(OFrame::crop(screen, rect));
  if (!crop) {
    return nullptr;
  }
  // Without a record of the changes (a screen of another size) only the
  // control is kept.
  const bool changesKnown =
      m_changedWidth == screen->getWidth() &&
      m_changedAt.size() == static_cast<std::size_t>(screen->getWidth()) * screen->getHeight();
  bool controlKept = false;
  const bool markToKeep = leftOut.keepOf.left < leftOut.keepOf.right && leftOut.keepOf.top < leftOut.keepOf.bottom;
  bool markKept = false;
  for (int y = 0; y < crop->getHeight(); ++y) {
    for (int x = 0; x < crop->getWidth(); ++x) {
      const OPointBase<int> at{rect.left + x, rect.top + y};
      bool left = holds(leftOut.rest, at) ||
                  std::any_of(leftOut.own.begin(), leftOut.own.end(),
                              [&](const ORectBase<int>& area) { return holds(area, at); });
      const bool onControl = holds(control, at);
      if (!left && leftOut.beforeTheInputBefore) {
        const uint8_t* earlier = leftOut.beforeTheInputBefore->pixel(at.x, at.y);
        left = OImageFinder::arePixelsDifferent(screen->pixel(at.x, at.y), earlier) ||
               (leftOut.afterTheInputBefore &&
                OImageFinder::arePixelsDifferent(leftOut.afterTheInputBefore->pixel(at.x, at.y), earlier));
      }
      if (!left && onControl) {
        left = std::any_of(leftOut.away.begin(), leftOut.away.end(), [&](const OFrameCpu* other) {
          return OImageFinder::arePixelsDifferent(screen->pixel(at.x, at.y), other->pixel(at.x, at.y));
        });
      } else if (!left) {
        left = !changesKnown || _changedLately(at, leftOut.time);
      }
      if (left) {
        crop->pixel(x, y)[3] = 0;
        continue;
      }
      controlKept = controlKept || onControl;
      markKept = markKept || holds(leftOut.keepOf, at);
    }
  }
  if (!controlKept || (markToKeep && !markKept)) {
    return nullptr;
  }
  // The replay refuses a picture that shows at two places: it must lead
  // back here alone, however well another place matches, and pin the
  // point (a plain field matches a little beside it as well).
  if (!OImageFinder::leadsBackAlone(*screen, *crop, rect.getMin(), OImageFinder::Place::MustShow) ||
      (alsoOn && !OImageFinder::leadsBackAlone(*alsoOn, *crop, rect.getMin(), OImageFinder::Place::MayBeGone))) {
    return nullptr;
  }
  return crop;
}

bool OQNRecorder::_changedLately(OPointBase<int> pixel, double t) const {
  float at = m_changedAt[static_cast<std::size_t>(pixel.y) * m_changedWidth + pixel.x];
  return at >= 0 && t - at < kSettledAfter;
}

std::vector<ORectBase<int>> OQNRecorder::_ownAreas() const {
  std::vector<ORectBase<int>> areas;
  if (!m_desktop.windowsOnTop) {
    return areas;
  }
  // A window shows only where none above it lies.
  std::vector<ORectBase<int>> above;
  for (const Desktop::ShownWindow& window : m_desktop.windowsOnTop()) {
    std::vector<ORectBase<int>> shown{window.rect};
    for (const ORectBase<int>& cover : above) {
      shown = subtracted(shown, cover);
    }
    above.push_back(window.rect);
    if (!window.own) {
      continue;
    }
    for (const ORectBase<int>& part : shown) {
      // Pixel to pixel: the frame's rows may run the other way.
      OPointBase<int> first = m_desktop.toFramePoint({part.left, part.top});
      OPointBase<int> last = m_desktop.toFramePoint({part.right - 1, part.bottom - 1});
      areas.push_back({std::min(first.x, last.x), std::min(first.y, last.y), std::max(first.x, last.x) + 1,
                       std::max(first.y, last.y) + 1});
    }
  }
  return areas;
}

void OQNRecorder::_onPointerMove() {
  if (m_level < 2 || (!m_sights.empty() && _now() - m_sights.back().time < kSightInterval)) {
    return;
  }
  _lookAtTheScreen();
}

void OQNRecorder::_lookAtTheScreen() {
  Sight sight;
  sight.time = _now();
  if (!m_desktop.pointer(sight.pointer)) {
    return;
  }
  sight.frame = m_desktop.captureScreen();
  if (!sight.frame) {
    return;
  }
  sight.own = _ownAreas();
  _keepSight(std::move(sight));
}

void OQNRecorder::_keepSight(Sight sight) {
  if (!m_sights.empty()) {
    _noteChanges(*m_sights.back().frame, *sight.frame, sight.time);
  }
  if (!m_sights.empty() && distanceBetween(m_sights.back().pointer, sight.pointer) < kFoldedMoveDistance) {
    m_sights.back() = std::move(sight);
    return;
  }
  m_sights.push_back(std::move(sight));
  if (m_sights.size() > kKeptSights) {
    m_sights.pop_front();
  }
}

void OQNRecorder::_noteChanges(const OFrame& before, const OFrame& after, double time) {
  const auto* first = dynamic_cast<const OFrameCpu*>(&before);
  const auto* second = dynamic_cast<const OFrameCpu*>(&after);
  if (!first || !second || first == second || first->getWidth() != second->getWidth() ||
      first->getHeight() != second->getHeight() || first->getWidth() < 1 || first->getHeight() < 1) {
    return;
  }
  const int width = first->getWidth();
  const int height = first->getHeight();
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (m_changedWidth != width || m_changedAt.size() != pixels) {
    // A screen of another size: what changed on the old one tells nothing.
    m_changedAt.assign(pixels, -1.0f);
    m_changedWidth = width;
  }
  // Most rows stay as they were: those are passed over whole.
  for (int y = 0; y < height; ++y) {
    if (std::memcmp(first->pixel(0, y), second->pixel(0, y), static_cast<std::size_t>(width) * 4) == 0) {
      continue;
    }
    float* changedAt = &m_changedAt[static_cast<std::size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      if (OImageFinder::arePixelsDifferent(first->pixel(x, y), second->pixel(x, y))) {
        changedAt[x] = static_cast<float>(time);
      }
    }
  }
}

bool OQNRecorder::_isOtherWindowAt(OPointBase<int> position) const {
  if (!m_desktop.windowsOnTop) {
    return false;
  }
  for (const Desktop::ShownWindow& window : m_desktop.windowsOnTop()) {
    if (holds(window.rect, position)) {
      return !window.own;
    }
  }
  return false;
}

bool OQNRecorder::_isOwnWindowAt(OPointBase<int> position) const {
  return m_desktop.isOwnWindowAt && m_desktop.isOwnWindowAt(position);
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
  m_inputPlaces.reset();
  m_sights.clear();
  m_lookBeforeLastInput.reset();
  m_changedAt.clear();
  // Nothing watches the screen once the recording has ended, also when two
  // Escape taps ended it and the recorder lives on until the next one.
  m_observer.reset();
  // The last thing done before the page's stop is the click on its button.
  if (endedBy == EndedBy::Page && !m_events.empty() && m_events.back().key == KeyLeftMouseButton &&
      (m_events.back().kind == EventPress || m_events.back().kind == EventHold)) {
    m_events.pop_back();
  }
  // A recording of nothing but the way to the stop button and the time
  // spent holds nothing.
  if (std::all_of(m_events.begin(), m_events.end(),
                  [](const Event& event) {
                    return event.kind == EventWait || event.kind == EventMove || event.kind == EventFocus;
                  })) {
    m_events.clear();
  }
  _nameFixedClicks();
  while (!m_events.empty()) {
    _writeEvent(m_events.front());
    m_events.pop_front();
  }
  _send();
}

// A click is a press or hold of a mouse button after the move to its place:
// the move that no picture leads back to gets a block id, so that the page
// can name the block with the reason.
void OQNRecorder::_nameFixedClicks() {
  for (EventIt it = m_events.begin(); it != m_events.end(); ++it) {
    if (it->kind != EventMove || it->fixedBecause.empty()) {
      continue;
    }
    EventIt next = std::next(it);
    while (next != m_events.end() && next->kind == EventWait) {
      ++next;
    }
    if (next != m_events.end() && (next->kind == EventPress || next->kind == EventHold) &&
        next->key <= KeyXMouseButton2 && next->key != KeyCancel) {
      if (it->linked) {
        // Its picture's block is named: the replay may stop there.
        m_fixedClicks.push_back({it->focusId, it->fixedBecause, true});
        continue;
      }
      if (!it->placePicture.empty()) {
        // The replay clicks there only where the place shows what the
        // recording saw.
        Event check;
        check.kind = EventFocus;
        check.start = it->start;
        check.end = it->end;
        check.picture = std::move(it->placePicture);
        check.atPlace = true;
        check.position = it->position;
        check.focusId = ++m_blockIds;
        m_events.insert(it, std::move(check));
        it->linked = true;
        it->focusId = m_blockIds;
        it->moveId = ++m_blockIds;
        m_fixedClicks.push_back({it->moveId, it->fixedBecause, false});
        continue;
      }
      it->focusId = ++m_blockIds;
      m_fixedClicks.push_back({it->focusId, it->fixedBecause, false});
    }
  }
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
        move.id = event.moveId;  // a checked click's, or 0
      } else {
        move.id = event.focusId;  // a fixed click's, or 0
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
      if (event.atPlace) {
        focus.place.emplace();
        focus.place->value = {static_cast<float>(event.position.x), static_cast<float>(event.position.y)};
      }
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
  statement += "]";
  if (!m_fixedClicks.empty()) {
    // The clicks kept at a fixed place, by the ids of their moves, each
    // with why: the page names them in its log.
    std::string fixed = ", \"fixed\": [";
    for (const FixedClick& click : m_fixedClicks) {
      fixed += (&click == &m_fixedClicks.front() ? "{\"id\": " : ",{\"id\": ") + std::to_string(click.moveId) +
               ",\"why\": \"" + click.why + "\"" + (click.lookalike ? ",\"lookalike\": true}" : "}");
    }
    fixed += "]";
    statement += OStrUtils::escapeJsString(fixed.c_str());
  }
  statement += "}'";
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

// "g_propsIO.keycode._setChord('TARGET', ['LeftCtrl', 'F8']);"
void OQNKeyRecorderForEditor::_sendChord() {
  std::string statement = "g_propsIO.keycode._setChord('";
  statement += OStrUtils::escapeJsString(m_controlName.c_str());
  statement += "', [";
  for (std::size_t i = 0; i < m_chord.size(); ++i) {
    statement += i ? ", '" : "'";
    statement += OStrUtils::escapeJsString(OInput::keyToName(m_chord[i]).c_str());
    statement += "'";
  }
  statement += "]);";
  if (m_webInterface) {
    m_webInterface->exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
  }
}

bool OQNKeyRecorderForEditor::onInput(uint64_t, const OMessage& message) {
  if (m_takes == Takes::Chord) {
    auto key = static_cast<OKeyCode>(message.getKey());
    bool held = std::find(m_chord.begin(), m_chord.end(), key) != m_chord.end();
    if (message.getType() == MessageDown && !held) {
      m_chord.push_back(key);  // a key held down repeats: it counts once
    } else if (message.getType() == MessageUp && held) {
      _sendChord();
      return false;
    }
    return true;
  }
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
