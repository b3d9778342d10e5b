// The three area tools: a dragged rectangle, a free-hand lasso and a
// clicked object.

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "cv/finder/image_finder.h"
#include "frame/frame_cpu.h"
#include "qn_overlays/qn_desktop_overlay.h"
#include "window/key_codes.h"
#include "window/window_frame.h"

namespace {

// A rectangle narrower or lower than this many pixels gives no picture: a drag of 4 by 40 pixels
// sends an empty image.
constexpr int kMinPictureSide = 5;

// The straight-line distance in pixels, squared in double precision.
double distance(const OPointBase<int>& a, const OPointBase<int>& b) {
  return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y));
}

}  // namespace

// ---------------------------------------------------------------------------
// Rectangle

OQNDesktopRectCapture::OQNDesktopRectCapture(OWebInterfaceBase* wiRef, const std::string& targetName,
                                             const std::string& hint, int delay)
    : OQNDesktopOverlayCapture(wiRef) {
  m_targetName = targetName;
  // A failure to show the overlay is only logged; the tool object stays.
  if (!_showOverlayWindow(hint, delay)) {
    OLOG_ERROR("OASSERT failed on _showOverlayWindow(_hint, _delay)!");
  }
}

// _trackSelection moves m_start as the drag goes; a left release after a press calls onFinish.
bool OQNDesktopRectCapture::onMessage(int64_t, const OMessage& message) { return _trackSelection(message, m_start); }

std::shared_ptr<OFrame> OQNDesktopRectCapture::getImage() {
  // The corners are the press point and the last drag position, flipped to the frame's bottom-up
  // rows by _selectionRect.
  ORectBase<int> rect = _getCursorRect(m_start);
  if (!m_screenFrame || rect.getWidth() < kMinPictureSide || rect.getHeight() < kMinPictureSide) {
    return {};
  }
  return OFrame::crop(m_screenFrame, rect);
}

void OQNDesktopRectCapture::onFinish() {
  // {-1, -1} is what _trackSelection reads as no drag, so moves after the finish draw nothing and
  // a stray release finishes nothing.
  _finishCapture();
  m_start = {-1, -1};
}

// ---------------------------------------------------------------------------
// Lasso

OQNDesktopLassoCapture::OQNDesktopLassoCapture(OWebInterfaceBase* wiRef, const std::string& targetName,
                                               const std::string& hint, int delay)
    : OQNDesktopOverlayCapture(wiRef) {
  m_targetName = targetName;
  if (!_showOverlayWindow(hint, delay)) {
    OLOG_ERROR("OASSERT failed on _showOverlayWindow(_hint, _delay)!");
  }
}

// Points are gathered only between a left press and its release. A mouse leave drops the path but
// leaves the tool waiting for a new press.
bool OQNDesktopLassoCapture::onMessage(int64_t, const OMessage& message) {
  switch (message.getType()) {
    case MessageMouseLeave:
      // The path is forgotten; what was drawn of it stays on the window
      // (the lasso never fills the working copy, so there is nothing to
      // restore it from).
      m_points.clear();
      if (!_restoreOverlayWindow()) {
        OLOG_ERROR("OASSERT failed on _restoreOverlayWindow()!");
      }
      return true;
    case MessageMouseMove:
      if (m_drawing) {
        _addPoint(eventPos(message));
      }
      return true;
    case MessageDown:
      if (message.getKey() == KeyLeftMouseButton) {
        m_drawing = true;
        _addPoint(eventPos(message));
      } else if (message.getKey() == KeyEscape) {
        _cancelCapture();
      }
      return true;
    case MessageUp:
      if (message.getKey() == KeyLeftMouseButton) {
        m_drawing = false;
      }
      return true;
    default:
      return false;
  }
}

// Draws each new point straight onto the window: a dot for the first, and a 2-pixel segment from
// the last point for the rest. It finishes the capture once the path comes back to its start.
void OQNDesktopLassoCapture::_addPoint(OPointBase<int> p) {
  if (!m_points.empty() && m_points.back() == p) {
    return;
  }
  // The path closes when the new point is within kCloseDistance of the first while the previous
  // one was not. That second test keeps the first points near the start from closing the path at
  // once, and at least two points are needed before it can close.
  if (m_points.size() >= 2 && distance(p, m_points.front()) < kCloseDistance &&
      distance(m_points.back(), m_points.front()) >= kCloseDistance) {
    m_drawing = false;
    _finishCapture();
    return;
  }
  // Without a window the point is still kept, only not drawn.
  if (OLocalWindow* window = getOverlayWindow()) {
    OWindowFrame frame = window->getFrame();
    if (m_points.empty()) {
      frame.fillCircle(kLassoColor, {static_cast<float>(p.x), static_cast<float>(p.y)}, 5.0f);
    } else {
      const OPointBase<int>& last = m_points.back();
      OPointBase<float> line[2] = {{static_cast<float>(last.x), static_cast<float>(last.y)},
                                   {static_cast<float>(p.x), static_cast<float>(p.y)}};
      frame.drawBezier(2.0f, line, 2, kLassoColor);
    }
  }
  m_points.push_back(p);
}

// Cuts the path's bounding box from the screen and paints it through the path's polygon onto a
// transparent frame, so the picture is clear outside the lasso.
std::shared_ptr<OFrame> OQNDesktopLassoCapture::getImage() {
  if (m_points.empty() || !m_screenFrame) {
    return {};
  }
  OPointBase<int> low = m_points.front();
  OPointBase<int> high = low;
  for (const OPointBase<int>& p : m_points) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  }
  // The width is high minus low, so a path whose x never changes gives 0 and no picture.
  int width = high.x - low.x;
  int height = high.y - low.y;
  if (width <= 0 || height <= 0) {
    return {};
  }
  std::shared_ptr<OFrame> crop = OFrame::crop(m_screenFrame, _selectionRect(low, high));
  if (!crop) {
    return {};
  }
  auto result = std::make_shared<OFrameCpu>(width, height);
  result->fillColor(0x00000000, nullptr, false);
  // Frame rows count from the bottom: the path is turned over with them, so
  // that the mask lies the right way up on the picture.
  std::vector<OPointBase<float>> polygon;
  polygon.reserve(m_points.size());
  for (const OPointBase<int>& p : m_points) {
    // y is mirrored inside the box: a point on high.y lands on row 0, and one on low.y on row
    // `height`.
    polygon.push_back({static_cast<float>(p.x - low.x), static_cast<float>(high.y - p.y)});
  }
  if (!result->drawPolygon(crop, polygon, {0, 0})) {
    return {};
  }
  return result;
}

// ---------------------------------------------------------------------------
// Clicked object

namespace {

// A picked object's picture grows at most to this area.
constexpr int64_t kLargestGrownArea = 256 * 256;

}  // namespace

OQNDesktopSmartCapture::OQNDesktopSmartCapture(OWebInterfaceBase* wiRef, const std::string& targetName,
                                               const std::string& hint, int delay)
    : OQNDesktopOverlayCapture(wiRef) {
  m_targetName = targetName;
  if (!_showOverlayWindow(hint, delay)) {
    OLOG_ERROR("OASSERT failed on _showOverlayWindow(_hint, _delay)!");
  }
}

bool OQNDesktopSmartCapture::onMessage(int64_t, const OMessage& message) {
  // Only presses count; every other message is left to the caller by returning false.
  if (message.getType() != MessageDown) {
    return false;
  }
  if (message.getKey() == KeyLeftMouseButton) {
    // The click position is kept for getImage, which _finishCapture runs at once.
    m_position = eventPos(message);
    _finishCapture();
  } else if (message.getKey() == KeyEscape) {
    _cancelCapture();
  }
  return true;
}

std::shared_ptr<OFrame> OQNDesktopSmartCapture::getImage() {
  if (!m_screenFrame) {
    OLOG_ERROR("OASSERT failed on m_screenFrame!");
    return {};
  }
  // The clicked pixel's row in the bottom-up screenshot.
  OPointBase<int> center{m_position.x, m_screenFrame->getHeight() - 1 - m_position.y};
  ORectBase<int> focus;
  // The finder picks the object's rectangle around the clicked pixel; an empty rectangle gives no
  // picture.
  if (!OImageFinder::findFocus(m_screenFrame, center, focus)) {
    OLOG_ERROR("OASSERT failed on OImageFinder::findFocus(m_screenFrame, OWindow::getFlippedDesktopPoint(m_position), focus)!");
    return {};
  }
  if (focus.isEmpty()) {
    return {};
  }
  std::shared_ptr<OFrame> picture = OFrame::crop(m_screenFrame, focus);
  // A crop that failed is returned as it is, null.
  if (!picture || _showsOnceOnTheScreen(*picture, focus)) {
    return picture;
  }
  // The object alone (a glyph that two keys show) would lead a find to
  // several places: its surroundings are taken in, around the same
  // centre, until the picture shows at one place only.
  const int centreX2 = focus.left + focus.right;
  const int centreY2 = focus.top + focus.bottom;
  // Each pass doubles both sides, so the area grows fourfold: a 20 by 20 object tries 40, 80 and
  // 160 square, since 320 square passes the limit of 65536.
  for (int64_t width = 2 * int64_t{focus.getWidth()}, height = 2 * int64_t{focus.getHeight()};
       width * height <= kLargestGrownArea; width *= 2, height *= 2) {
    const int64_t halfWidth = std::min<int64_t>({width / 2, centreX2 / 2, (2 * int64_t{m_screenFrame->getWidth()} - centreX2) / 2});
    const int64_t halfHeight = std::min<int64_t>({height / 2, centreY2 / 2, (2 * int64_t{m_screenFrame->getHeight()} - centreY2) / 2});
    const ORectBase<int> grown{static_cast<int>(centreX2 / 2 - halfWidth), static_cast<int>(centreY2 / 2 - halfHeight),
                               static_cast<int>(centreX2 / 2 + halfWidth + (centreX2 & 1)),
                               static_cast<int>(centreY2 / 2 + halfHeight + (centreY2 & 1))};
    std::shared_ptr<OFrame> larger = OFrame::crop(m_screenFrame, grown);
    if (larger && _showsOnceOnTheScreen(*larger, grown)) {
      // Marks the picture as taken with its surroundings; _imageStatement tells the page so.
      m_grown = true;
      return larger;
    }
    if (halfWidth < width / 2 && halfHeight < height / 2) {
      break;  // the screen's edges hold it on every side
    }
  }
  return picture;
}

// Asks the finder whether the picture, searched on the whole captured screen, leads back alone to
// the corner it was cut from.
bool OQNDesktopSmartCapture::_showsOnceOnTheScreen(OFrame& picture, const ORectBase<int>& rect) const {
  return OImageFinder::leadsBackAlone(*m_screenFrame, picture, rect.getMin(), OImageFinder::Place::MustShow);
}
