/*
 * Implements three tools that use the overlay machinery. The motion tool lets the user drag a
 * rectangle on the frozen screenshot and keeps that part as a reference. It then closes the
 * overlay, leaves the page window transparent and listens to raw input. Escape recaptures the
 * area, diffs it against the reference and sends the changed part. Click-to-position sends the
 * screen point of the first left click. Show-position draws a crosshair centred on a point and
 * closes its window when a timer countdown runs out.
 */
#include "qn_overlays/qn_desktop_position_tools.h"

#include "common/log.h"
#include "common/str_utils.h"
#include "cv/finder/image_finder.h"
#include "image/image.h"
#include "web_interface/web_interface.h"
#include "window/key_codes.h"
#include "window/window_frame.h"

// ---------------------------------------------------------------------------
// Motion

OQNDesktopMotionCapture::OQNDesktopMotionCapture(OWebInterfaceBase* wiRef, OQNAppData::InputManager* inputManager,
                                                 const std::string& targetName, const std::string& hint, int delay)
    : OQNDesktopOverlayCapture(wiRef),
      m_inputManager(inputManager),
      m_capturer(std::make_unique<OScreenCapturerX11>()) {
  // Set before showing, because every statement later sent to the page names this target.
  m_targetName = targetName;
  if (!_showOverlayWindow(hint, delay)) {
    OLOG_ERROR("OASSERT failed on _showOverlayWindow(_hint, _delay)!");
  }
}

OQNDesktopMotionCapture::~OQNDesktopMotionCapture() {
  if (m_inputManager) {
    m_inputManager->removeListener(this);
  }
}

bool OQNDesktopMotionCapture::onMessage(int64_t, const OMessage& message) {
  // Once an area is selected the overlay is closed, and further input arrives through onInput
  // instead.
  if (m_watchState != WatchState::Selecting) {
    return false;
  }
  return _trackSelection(message, m_start);
}

void OQNDesktopMotionCapture::onFinish() {
  ORectBase<int> rect = _getCursorRect(m_start);
  // Reset so that a rejected selection lets the next drag start afresh.
  m_start = {-1, -1};
  // A side under kMinSide pixels leaves the overlay open and the state Selecting, so the user can
  // drag again.
  if (rect.getWidth() < kMinSide || rect.getHeight() < kMinSide) {
    return;
  }
  m_rect = rect;
  // The reference is in frame coordinates, cut from the screenshot taken before the overlay
  // showed.
  m_referenceImage = OFrame::crop(m_screenFrame, rect);
  m_watchState = WatchState::Selected;
  // The page window stays transparent: the user works with the desktop.
  _closeOverlayWindow();
  if (m_inputManager) {
    // Registered only after the overlay is gone, so raw input reaches the tool only while it
    // watches the real desktop.
    m_inputManager->addListener(this);
  }
}

std::shared_ptr<OFrame> OQNDesktopMotionCapture::_changedPart() {
  // The frame rectangle turned back into screen rows (the flip undoes
  // itself).
  ORectBase<int> area = _selectionRect({m_rect.left, m_rect.top}, {m_rect.right, m_rect.bottom});
  // The capturer takes screen coordinates, unlike the frame rectangle m_rect.
  std::shared_ptr<OFrame> now = m_capturer ? m_capturer->capture(&area) : nullptr;
  if (!now || !m_referenceImage) {
    OLOG_ERROR("The watched area cannot be captured again");
    return {};
  }
  ORectBase<int> changed{};
  OImageFinder::getDiffRect(m_referenceImage, now, changed);
  // No difference yields an empty frame, which is still sent as a statement without a picture.
  if (changed.isEmpty()) {
    return {};
  }
  return OFrame::crop(m_referenceImage, changed);
}

bool OQNDesktopMotionCapture::onInput(uint64_t, const OMessage& message) {
  if (m_watchState == WatchState::Selected) {
    m_watchState = WatchState::Watching;
    return true;
  }
  if (m_watchState != WatchState::Watching || message.getKey() != KeyEscape) {
    return true;
  }
  // Captured before the page window turns opaque, so the editor cannot show up in the new capture.
  std::shared_ptr<OFrame> changed = _changedPart();
  if (!_setPageOpacity(0xff)) {
    OLOG_ERROR("OASSERT failed on OWindowFrame(m_wiRef->getLocalWindow()).setOpacity(0xff)!");
  }
  if (m_wiRef) {
    m_wiRef->getLocalWindow().bringToFront();
  }
  _send(_imageStatement(changed));
  m_watchState = WatchState::Selecting;
  return false;
}

// ---------------------------------------------------------------------------
// Click to position

OQNDesktopClickPosition::OQNDesktopClickPosition(OWebInterfaceBase* wiRef, const std::string& targetName,
                                                 const std::string& hint)
    : OQNDesktopOverlayCapture(wiRef) {
  m_targetName = targetName;
  if (!_showOverlayWindow(hint, 0)) {
    OLOG_ERROR("OASSERT failed on _showOverlayWindow(_hint, 0)!");
  }
}

bool OQNDesktopClickPosition::onMessage(int64_t, const OMessage& message) {
  if (message.getType() != MessageDown || message.getKey() != KeyLeftMouseButton) {
    return false;
  }
  // For example, a press at screen point (120, 45) sends [120, 45], even if the pointer has moved
  // since.
  OPointBase<int> p = eventPos(message);
  _send("g_propsIO.position._setControlData(\"" + OStrUtils::escapeJsString(m_targetName.c_str()) + "\", [" +
        std::to_string(p.x) + ", " + std::to_string(p.y) + "]);");
  // Closes the tool without any picture once the position has been sent.
  _cancelCapture();
  return true;
}

// ---------------------------------------------------------------------------
// Show position

OQNDesktopShowPosition::OQNDesktopShowPosition(OWebInterfaceBase* wiRef, const OPointBase<int>& point)
    : OQNDesktopOverlay(wiRef) {
  std::shared_ptr<OFrame> image = OImage::load(kImagePath);
  if (!image) {
    // Nothing to show: a window without the image would be a white box.
    OLOG_ERROR("OASSERT failed on imageFrame!");
    return;
  }
  int halfWidth = image->getWidth() / 2;
  int halfHeight = image->getHeight() / 2;
  // For example, a 40×40 image at point (100, 100) gives the rectangle (80, 80) to (120, 120).
  ORectBase<int> rect{point.x - halfWidth, point.y - halfHeight, point.x + halfWidth, point.y + halfHeight};
  if (!_openOverlayWindow(rect)) {
    return;
  }
  m_overlayWindow->bringToFront();
  if (!m_overlayWindow->getFrame().overlayToScreen(image)) {
    OLOG_ERROR("OASSERT failed on m_overlayWindow->getFrame().overlayToScreen(imageFrame)!");
  }
}

bool OQNDesktopShowPosition::onMessage(int64_t windowHandle, const OMessage& message) {
  switch (message.getType()) {
    case MessageCreate:
      // From inside the window's constructor: the window is found by its
      // handle, not yet through m_overlayWindow.
      if (OLocalWindow* window = OLocalWindow::find(windowHandle)) {
        window->setTimer(kTimerId, m_step);
      }
      return false;
    case MessageTimer:
      // With a duration of 1000 and a step of 30, m_remaining is 10 after 33 ticks and -20 after
      // 34. The window therefore closes on the 34th tick, about 1020 ms after creation.
      m_remaining -= m_step;
      if (m_remaining < 1) {
        if (OLocalWindow* window = OLocalWindow::find(windowHandle)) {
          window->killTimer(kTimerId);
          window->close();
        }
      }
      return true;
    default:
      return false;
  }
}
