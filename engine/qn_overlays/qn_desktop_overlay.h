#pragma once
// The full-screen tools with which the user shows the editor something on the
// screen. A capture tool hides the page window, takes a screenshot and shows
// it again, dimmed and frozen, in an overlay window of its own with a hint
// in the middle; the user marks what is wanted on it, and the tool cuts that
// part out of the screenshot and hands it to the page control that asked,
// as base64 text of a PNG. Escape cancels.
//
// Lifecycle: a tool shows itself in its constructor and is then driven only
// by the messages of its overlay window (and, for the motion tool, by raw
// input). Finished or cancelled, it lives on without a window until the
// application replaces it or ends. While a capture tool is shown the page
// window is fully transparent; finishing, cancelling, failing to show and
// deleting the tool make it opaque again. An open overlay holds the
// keyboard, so that Escape reaches it whichever window had the focus.
//
// Coordinates: points are screen pixels (y down); rectangles handed to the
// frames are frame coordinates, counted from the screenshot's bottom row.
//
// The screenshot waits until the windows that the page window covered have
// drawn themselves again (each window of another program that the page's
// going exposed has drawn after its exposure, and a compositing manager has
// painted the change), at most OScreenSettle::kMostMs after the page went:
// it never shows the editor or half-drawn windows of programs that answer
// within that time.
//
// The delay that the page may ask for before the screenshot is a timer on
// the main loop (at most kMaxDelaySeconds): the program goes on meanwhile,
// and a newer tool request (which replaces the tool) or Escape
// (cancelDelay) ends the wait.
//
// Threads: main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/geometry.h"
#include "window/glib_ptr.h"
#include "window/local_window.h"
#include "window/window_base.h"

class OScreenSettle;
class OWebInterfaceBase;

class OQNDesktopOverlay : public OWindowBase::Listener {
 public:
  // `wiRef` (not owned) is the page host: the page and the page window.
  explicit OQNDesktopOverlay(OWebInterfaceBase* wiRef) : m_wiRef(wiRef) {}
  virtual ~OQNDesktopOverlay();
  OQNDesktopOverlay(const OQNDesktopOverlay&) = delete;
  OQNDesktopOverlay& operator=(const OQNDesktopOverlay&) = delete;

  bool onMessage(int64_t windowHandle, const OMessage& message) override;

  // The overlay window while the tool shows one, else null.
  OLocalWindow* getOverlayWindow() const;
  // The pointer's shape over the overlay window, now or once it shows.
  void setCursor(const char* name);

  // The pointer's screen position; (0, 0) when it cannot be read.
  static OPointBase<int> getCursorPos();
  // Where a pointer event happened, which a tool that handles it late must
  // not take from where the pointer is by then; the pointer's position now
  // for a message that does not say.
  static OPointBase<int> eventPos(const OMessage& message);

 protected:
  // Opens the overlay window over `rect` with this tool as its listener.
  bool _openOverlayWindow(const ORectBase<int>& rect);
  // Keeps every key for the overlay window (it has no focus of its own, as
  // a popup that the window manager does not handle).
  void _takeKeyboard();
  // Gives the keyboard back and sends the overlay window its close message.
  void _closeOverlayWindow();
  // The page window's opacity; true when there is no page window to change.
  bool _setPageOpacity(uint8_t alpha);
  // Runs a statement in the page.
  void _send(const std::string& statement);

  std::unique_ptr<OLocalWindow> m_overlayWindow;
  OWebInterfaceBase* m_wiRef;
  bool m_keyboardTaken = false;
  std::string m_cursor;  // empty: the window's own
};

class OQNDesktopOverlayCapture : public OQNDesktopOverlay {
 public:
  // Colours, 0xRRGGBBAA.
  static constexpr uint32_t BACK_COLOR = 0xDDDDDD55;
  static constexpr uint32_t kHintBackColor = 0x55DD55AA;
  static constexpr uint32_t kHintColor = 0x000000FF;
  static constexpr uint32_t kSelectionColor = 0xDDDD5555;
  static constexpr uint32_t kLassoColor = 0x00FF0055;
  static constexpr int kHintSize = 36;
  static constexpr int kHintMaxWidth = 800;
  static constexpr int kHintMaxHeight = 400;
  // The longest wait before the screenshot.
  static constexpr int kMaxDelaySeconds = 60;

  explicit OQNDesktopOverlayCapture(OWebInterfaceBase* wiRef) : OQNDesktopOverlay(wiRef) {}
  // Makes the page window opaque again: a tool that goes while it is shown
  // or watching must not leave the editor invisible.
  ~OQNDesktopOverlayCapture() override;

  // The picture the selection made; empty when there is none.
  virtual std::shared_ptr<OFrame> getImage();
  // A selection is complete.
  virtual void onFinish() {}

  // The screenshot as taken (tests and the benchmark look at it).
  std::shared_ptr<OFrame> getScreenFrame() const { return m_screenFrame; }

  // Whether the tool still waits for its delay to end.
  bool isDelayed() const { return m_delay != nullptr; }
  // Ends the wait as Escape ends a shown tool: the page window is opaque
  // again, nothing is shown and nothing is sent.
  void cancelDelay();

  // The screen rows between a and b as a rectangle of a bottom-up frame of
  // `frameHeight` rows: screen row y is frame row frameHeight - 1 - y.
  static ORectBase<int> _makeSelectionRect(const OPointBase<int>& a, const OPointBase<int>& b, int frameHeight);

 protected:
  // Hides the page window, waits `delay` seconds (negative counts as 0,
  // more than kMaxDelaySeconds as that), takes the screenshot and shows it
  // dimmed with the hint. False, with the page window opaque again, when the
  // tool cannot be shown; with a delay the wait has begun when it returns
  // true, and a failure after it is logged then.
  bool _showOverlayWindow(const std::string& hint, int delay);
  bool _restoreOverlayWindow();
  // Drag-a-rectangle handling shared by the rectangle and motion tools.
  bool _trackSelection(const OMessage& message, OPointBase<int>& start);
  ORectBase<int> _selectionRect(const OPointBase<int>& a, const OPointBase<int>& b) const;
  // From `start` to where the last pointer event of the drag happened.
  ORectBase<int> _getCursorRect(const OPointBase<int>& start) const;
  bool _finishCapture();
  bool _cancelCapture();
  bool _sendImage();
  // The page's statement that hands a picture (possibly none) to the target.
  std::string _imageStatement(const std::shared_ptr<OFrame>& image) const;
  int _frameHeight() const { return m_screenFrame ? m_screenFrame->getHeight() : 0; }

  std::string m_targetName;
  // The picture sent takes in the surroundings of what was picked, since
  // that alone shows at more than one place: the page says so.
  bool m_grown = false;
  std::shared_ptr<OFrame> m_backgroundFrame;
  std::shared_ptr<OFrame> m_overlayFrame;
  std::shared_ptr<OFrame> m_screenFrame;
  // Where the last pointer event of a drag happened.
  OPointBase<int> m_dragEnd{-1, -1};

 private:
  // Where the shown page window (with its frame) lies on the screen.
  struct PageOutline {
    int64_t topLevel;  // the X window: the frame, else the page window
    ORectBase<int> rect;
  };
  // Nothing when there is no page window or it is not shown.
  std::optional<PageOutline> _pageOutline() const;
  // Waits until the screen under the page window has redrawn.
  void _waitUntilUncovered(OScreenSettle& settle, const PageOutline& page) const;
  bool _drawHint(const std::string& hint);
  // The screenshot and the overlay window, after the delay.
  bool _showScreenshot(const std::string& hint);
  static gboolean _onDelayEnded(gpointer tool);

  OGSourcePtr m_delay;  // the pending delay's timer
  std::string m_delayedHint;
};

// Drag a rectangle with the left button.
class OQNDesktopRectCapture final : public OQNDesktopOverlayCapture {
 public:
  OQNDesktopRectCapture(OWebInterfaceBase* wiRef, const std::string& targetName, const std::string& hint,
                        int delay);
  bool onMessage(int64_t windowHandle, const OMessage& message) override;
  std::shared_ptr<OFrame> getImage() override;
  void onFinish() override;

 private:
  OPointBase<int> m_start{-1, -1};
};

// Outline an area free-hand; the path closes itself near its first point.
class OQNDesktopLassoCapture final : public OQNDesktopOverlayCapture {
 public:
  static constexpr double kCloseDistance = 10.0;

  OQNDesktopLassoCapture(OWebInterfaceBase* wiRef, const std::string& targetName, const std::string& hint,
                         int delay);
  bool onMessage(int64_t windowHandle, const OMessage& message) override;
  // The path's bounding box, transparent outside the path.
  std::shared_ptr<OFrame> getImage() override;

 private:
  void _addPoint(OPointBase<int> p);

  std::vector<OPointBase<int>> m_points;
  bool m_drawing = false;
};

// Click an object; the image finder outlines it.
class OQNDesktopSmartCapture final : public OQNDesktopOverlayCapture {
 public:
  OQNDesktopSmartCapture(OWebInterfaceBase* wiRef, const std::string& targetName, const std::string& hint,
                         int delay);
  bool onMessage(int64_t windowHandle, const OMessage& message) override;
  std::shared_ptr<OFrame> getImage() override;

 private:
  // Whether a search of the screen finds the picture at one place alone.
  bool _showsOnceOnTheScreen(OFrame& picture, const ORectBase<int>& rect) const;

  OPointBase<int> m_position{-1, -1};
};
