#pragma once
// The recorder turns the user's mouse and keyboard input into blocks, at one
// of six induction levels (the setting "induction"): level 0 records actions
// as they are, level 1 folds them (a short key tap becomes a press, typed
// characters one typing block, short pauses between them vanish), level 2
// and above also take a picture of the object under the pointer before each
// move, so that the macro finds the object again instead of going to a fixed
// place; there the desktop observer (cv/observer) also runs on threads of its
// own until the recording ends. Levels 3 to 5 behave like level 2. A move
// that ends on the program's own windows (the editor's toolbar, where the
// pointer is when a recording starts and where it goes to stop it) stays a
// plain move at every level.
//
// Thread and ownership: main thread only. A recorder registers itself with
// the input-listener registry when it is made and removes itself when it is
// destroyed; the registry also drops it after the pass in which a double
// Escape ended the recording. The page host is reached through the
// application's own pointer, read at the moment of sending.
//
// The key recorder of the property editor is a second, much smaller
// listener: it waits for one key or button press and sends its name.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cv/observer/desktop_observer.h"
#include "frame/geometry.h"
#include "qn_appdata/input_manager.h"
#include "qn_appdata/js_writer.h"
#include "qn_blocks/blocks.h"
#include "qn_blocks/serializer_visitor.h"
#include "window/key_codes.h"

class OFrame;
class OFrameCpu;
class OWebInterfaceBase;

class OQNRecorder final : public OQNAppData::InputListener {
 public:
  static constexpr int kInductionLevelCount = 6;

  // The page's translation call of each level's text; the index is the level.
  static const std::array<std::string, kInductionLevelCount>& getInductionLevels();

  // Appends "var g_inductionSettings = {};" and a function
  // "initRecorderData" that fills it with the levels' texts. Main thread.
  static void writeRecorderData(OQNAppData::JsWriter& writer);

  // What the recorder reads of the desktop. liveDesktop() reads the real
  // one; tests hand in their own clock, pointer, keyboard and screen.
  struct Desktop {
    // Seconds on a steady clock.
    std::function<double()> clock;
    // The pointer position in screen pixels; false when it cannot be read.
    std::function<bool(OPointBase<int>&)> pointer;
    std::function<bool()> capsLockOn;
    // What the key types, shifted or not; empty when nothing.
    std::function<std::string(OKeyCode key, bool shifted)> keyText;
    // A screen point in the captured frame's coordinates (rows bottom-up).
    std::function<OPointBase<int>(const OPointBase<int>&)> toFramePoint;
    // A fresh picture of the whole screen; null when there is none. The
    // live desktop captures with an X11 screen capturer of its own.
    std::function<std::shared_ptr<OFrame>()> captureScreen;
    // The object around a point of the frame, in the frame's coordinates;
    // false when none is found.
    std::function<bool(const std::shared_ptr<OFrame>& frame, OPointBase<int> point,
                       ORectBase<int>& object)>
        findObject;
    // Whether one of the program's own windows (the editor, its dialogs,
    // the capture tools) lies on top at a screen point: no picture is
    // taken of those, since the replay never finds them as they were.
    // Null: none does.
    std::function<bool(OPointBase<int>)> isOwnWindowAt;
    // The windows on the screen, the topmost first, in screen pixels, each
    // with whether it is one of the program's own: a point of the screen
    // shows the first that holds it. The program's own are left out of
    // every picture, since the replay runs without them. Null: none is.
    struct ShownWindow {
      ORectBase<int> rect;
      bool own = false;
    };
    std::function<std::vector<ShownWindow>()> windowsOnTop;
    // At induction levels 2 and above: the desktop observer that runs as
    // long as the recording. Null: none.
    std::function<std::unique_ptr<OQNDesktopObserver>()> startObserver;
    // The X server's time now (milliseconds on its own clock), asked by a
    // round trip; false when the server does not answer in time. Input is
    // placed on the recorder's clock by the offset measured so as the
    // recording starts. Null: input is stamped when it is handled.
    std::function<bool(uint32_t& milliseconds)> serverTime;
    // Keeps the server's record of where each input happened while the
    // recording runs, which costs the server work for every client's
    // input. Null: nothing to hold.
    std::function<std::shared_ptr<void>()> holdInputPlaces;
  };
  static Desktop liveDesktop();

  // Registers with `registry` and takes the start time. `webInterface` is
  // the application's pointer to the page host (null while there is none).
  OQNRecorder(OWebInterfaceBase*& webInterface, uint32_t level, OQNAppData::InputManager* registry,
              std::string context, Desktop desktop = liveDesktop());
  // Removes the recorder from the registry; sends nothing.
  ~OQNRecorder();
  OQNRecorder(const OQNRecorder&) = delete;
  OQNRecorder& operator=(const OQNRecorder&) = delete;

  // False only when a double Escape has ended the recording.
  bool onInput(uint64_t window, const OMessage& message) override;

  enum class EndedBy { Escape, Page };
  // Turns the events into blocks and sends them to the page. The page's stop
  // ends a recording with a click on its stop button, which is dropped. Only
  // the first call sends.
  void finish(EndedBy endedBy);

 private:
  enum EventKind {
    EventPress = 1,
    EventHold = 2,
    EventRelease = 3,
    EventMove = 4,
    EventWheel = 5,
    EventWait = 6,
    EventFocus = 8,
    EventPrepared = 9,
  };

  // One recorded event; times are seconds since the recorder's start. Which
  // fields count depends on the kind:
  //   press, hold, release  key, caseFlags (bit 0: Shift held or Caps Lock on)
  //   move                  position, or focusId when linked
  //   wheel                 wheel (notches, summed while the wheel turns on)
  //   focus                 picture (a data URL) and focusId, the block's id
  //   prepared              typing, the typing block that grouped characters
  struct Event {
    int kind = EventWait;
    double start = 0;
    double end = 0;
    OKeyCode key = KeyUnknown;
    int caseFlags = 0;
    OPointBase<int> position;
    bool linked = false;
    int64_t focusId = 0;
    float wheel = 0;
    std::string picture;
    std::unique_ptr<OQNBlocks::Block_type> typing;
    // A move at level 2 and above that no picture leads back to: why not,
    // said in the log panel when a click follows it. Empty otherwise.
    std::string fixedBecause;
    // Such a move's picture of its place as the replay will see it, which
    // the replay checks before a click there.
    std::string placePicture;
    // A focus event of such a check: its picture must show at `position`.
    bool atPlace = false;
    // The id of a linked move that the log panel names; 0: none.
    int64_t moveId = 0;
  };
  using EventIt = std::list<Event>::iterator;

  double _now() const;
  // The time of an input in seconds since the start: when the X server saw
  // it, on the recorder's clock, so that input which queued up while the
  // recorder was busy (taking a picture above all) or held back keeps its
  // own time and a tap stays a tap, a hold a hold. Input without a server
  // time is stamped when it is handled.
  double _stamp(const OMessage& message);
  // Measures where the server's clock stands on the recorder's.
  void _setServerOrigin();
  // One input message at time t; false when the recording ended with it.
  bool _handle(double t, const OMessage& message);
  // Appends the event after the pause or pointer move that led to it.
  void _addEvent(Event event);
  // When the replay searches for the picture of a move: right after the
  // input before it, or after a wait.
  enum class Search { RightAfterTheInputBefore, AfterAWait };
  void _recordMove(double start, double end, OPointBase<int> position, Search search);
  // The data URL of a picture of the control around the point, centred on
  // the point, as the screen showed it before the pointer came; empty when
  // there is no object of a fitting size and shape, or when the picture
  // would not lead back to the point (see _pictureAt in the source); then
  // `fixedBecause` says why.
  std::string _pictureAt(OPointBase<int> position, double t, Search search, std::string& fixedBecause);

  // What the screen showed at a moment of the recording, with the pointer
  // where it was then (screen pixels); time is when the capture began, and
  // own the frame rectangles where the program's own windows showed then.
  struct Sight {
    std::shared_ptr<OFrame> frame;
    OPointBase<int> pointer;
    double time = 0;
    std::vector<ORectBase<int>> own;
  };
  // A control found around a point: its mark (the object around the point)
  // and the whole control, its own border around the mark, when one is
  // found (the mark otherwise).
  struct Control {
    ORectBase<int> mark;
    ORectBase<int> whole;
    bool markFits = false;
    bool wholeFits = false;
  };
  // Looks at the screen as the pointer moves, at most every so often, so
  // that a picture can show the screen before the press that follows.
  void _onPointerMove();
  // Takes a look now, with the pointer where it is.
  void _lookAtTheScreen();
  bool _isOwnWindowAt(OPointBase<int> position) const;
  // Whether another program's window shows at the screen point.
  bool _isOtherWindowAt(OPointBase<int> position) const;
  // Keeps the look and marks what it shows otherwise than the look before.
  void _keepSight(Sight sight);
  // `time`: when the later look was taken.
  void _noteChanges(const OFrame& before, const OFrame& after, double time);
  // The control around the frame point on the look's screen, when its mark
  // holds the point and the mark or the whole control has a fitting size
  // and shape.
  bool _controlAt(const Sight& sight, OPointBase<int> point, Control& control) const;
  // The whole control around the mark on the look's screen, and whether
  // the mark and the whole fit a picture.
  void _findWholeControl(const Sight& sight, OPointBase<int> point, Control& control) const;
  // The newest of the looks (newest first) taken with the pointer well
  // outside the control (a frame rectangle); `fallback` when there is none.
  const Sight& _sightAway(const std::vector<Sight>& looks, const ORectBase<int>& control,
                          const Sight& fallback) const;
  // The picture around the frame point cut from `usual`'s screen, the
  // control at `control`; `looks` are the other looks taken before the
  // input, `now` the screen at it, null when none (see _pictureAt).
  // Where the replay searches right after the input before this one, the
  // look before that input and the look as the pointer rested on the
  // control after it; none otherwise.
  struct InputBefore {
    std::shared_ptr<OFrame> before;
    std::shared_ptr<OFrame> after;
  };
  std::string _cutPicture(const Sight& usual, OPointBase<int> point, const Control& control,
                          const std::vector<Sight>& looks, const std::shared_ptr<OFrame>& now, double t,
                          const InputBefore& inputBefore);
  // The picture of the place at a screen point as it looks with the
  // pointer away, small, for the replay's check of a click kept there.
  std::string _placePicture(OPointBase<int> position);
  // The data URL of the PNG of the rectangle of the screen; empty when it
  // cannot be made.
  std::string _encodedPicture(const std::shared_ptr<OFrameCpu>& screen, const ORectBase<int>& rect) const;
  // The part of `screen` at the rectangle with what may look otherwise at
  // the replay left out; null when the search would first find it
  // elsewhere on that screen, or anywhere but there on `alsoOn`, or when
  // nothing of the control stays.
  struct Leftout;
  std::shared_ptr<OFrameCpu> _uniquePicture(const std::shared_ptr<OFrameCpu>& screen, const ORectBase<int>& rect,
                                            const ORectBase<int>& control, const Leftout& leftOut,
                                            OFrameCpu* alsoOn) const;
  // The frame rectangles where the program's own windows show.
  std::vector<ORectBase<int>> _ownAreas() const;
  // Whether the change map holds a change at the frame pixel that the
  // screen has not yet stayed without for a while at time t.
  bool _changedLately(OPointBase<int> pixel, double t) const;

  void _onWheel(double t, const OMessage& message);
  void _onDown(double t, OKeyCode key);
  // False when the release ended the recording.
  bool _onUp(double t, OKeyCode key);
  // Whether the events end with two taps of Escape, which end the
  // recording; they are then removed, and what they leave held with them.
  bool _endsWithTwoEscapes();
  Event _keyEvent(int kind, double t, OKeyCode key) const;
  int _caseFlags() const;
  bool _isHeld(OKeyCode genericKey) const;

  void _groupTyping();
  void _closeTypeGroup(EventIt prepared, OKeyCode key, OKeyCode released);
  std::string _keyToText(OKeyCode key, int caseFlags) const;

  bool _isLast(int kind, OKeyCode key) const;
  void _nameFixedClicks();
  void _writeEvent(Event& event);
  void _send();

  OQNAppData::InputManager* m_registry;
  OWebInterfaceBase*& m_webInterface;
  uint32_t m_level;
  std::string m_context;
  Desktop m_desktop;
  OQNBlocks::SerializerVisitor m_writer;
  std::list<Event> m_events;
  int64_t m_blockIds = 0;
  double m_startTime = 0;
  // The last input's stamp; a moment of the server's clock (milliseconds)
  // and the recorder's time at it, measured once at the start (see _stamp).
  double m_lastStamp = 0;
  bool m_hasServerTime = false;
  uint32_t m_serverOriginMs = 0;
  double m_serverOrigin = 0;
  // The server's record of input places, held until the recording ends.
  std::shared_ptr<void> m_inputPlaces;
  // Where the last mouse input happened; none before the first, when the
  // pointer is asked.
  std::optional<OPointBase<int>> m_pointer;
  OPointBase<int> m_lastPosition{2147483647, 2147483647};
  double m_lastEventTime = 0;
  // The keys the recorder saw go down and not yet up: the modifier and case
  // state of new events, whatever the keyboard says later.
  std::set<int> m_keysDown;
  bool m_finished = false;
  // Levels 2 and above: the last looks at the screen, oldest first, each
  // taken with the pointer somewhere else (a pointer that rests updates the
  // newest one). The first is taken as the recording starts, so that a
  // control the pointer jumps to and clicks at once is seen as it looked
  // with the pointer away.
  std::deque<Sight> m_sights;
  // Levels 2 and above: the change map, one time a screen pixel: when two
  // looks in a row last showed the pixel otherwise (a control hovered or
  // pressed, a blinking caret, a display that changed), in seconds since
  // the start; below 0 where no look has seen it change. A change counts
  // until the screen has stayed the same there for a while.
  std::vector<float> m_changedAt;
  int m_changedWidth = 0;
  // Levels 2 and above: where the replay's pointer rests as it searches
  // for the next picture (frame rectangle): the whole control at the place
  // the last move went to, which the replay itself leaves hovered or
  // pressed; empty before the first move.
  ORectBase<int> m_restArea{0, 0, 0, 0};
  // Levels 2 and above: the newest look taken before the input of the last
  // move pictured. The replay searches for the next picture right after
  // that input (and what came with it: the typing after a click, a second
  // click) unless it waits first, when the program may not yet show what
  // the input changed. None before the first move.
  std::optional<Sight> m_lookBeforeLastInput;
  std::unique_ptr<OQNDesktopObserver> m_observer;  // levels 2 and above
  // The clicks that no picture leads back to, as finish found them: the id
  // given to the move of each, and why no picture does (plain English
  // without quotes or backslashes).
  // A click that no picture leads back to alone but one that shows
  // elsewhere too (lookalike) names the focus block of that picture.
  struct FixedClick {
    int64_t moveId = 0;
    std::string why;
    bool lookalike = false;
  };
  std::vector<FixedClick> m_fixedClicks;
};

class OQNKeyRecorderForEditor final : public OQNAppData::InputListener {
 public:
  // What the page waits for: one key (a key property), or a chord, the keys
  // held together (a hotkey).
  enum class Takes { OneKey, Chord };

  OQNKeyRecorderForEditor(OWebInterfaceBase*& webInterface, std::string controlName, Takes takes = Takes::OneKey)
      : m_webInterface(webInterface), m_controlName(std::move(controlName)), m_takes(takes) {}
  ~OQNKeyRecorderForEditor() = default;
  OQNKeyRecorderForEditor(const OQNKeyRecorderForEditor&) = delete;
  OQNKeyRecorderForEditor& operator=(const OQNKeyRecorderForEditor&) = delete;

  // One key: sends the name of the first key or button that goes down.
  // A chord: gathers the keys and buttons that go down, in the order they
  // went, until the first of them comes up, and then sends their names
  // together, as a hotkey fires on a release while its keys are held.
  // Answers false once it has sent, so that the registry removes it after
  // the pass.
  bool onInput(uint64_t window, const OMessage& message) override;

 private:
  void _sendChord();

  OWebInterfaceBase*& m_webInterface;
  std::string m_controlName;
  Takes m_takes;
  std::vector<OKeyCode> m_chord;  // a chord's keys held so far, in order
};
