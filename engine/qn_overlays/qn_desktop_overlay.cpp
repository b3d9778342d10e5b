/*
 * Puts a picture of the whole desktop in front of the user so that an area tool can pick part of
 * it. _showOverlayWindow makes the editor page transparent; then, at once or after a GLib timer,
 * _showScreenshot captures the screen into m_screenFrame. It dims a copy, draws the hint on it
 * into m_backgroundFrame, and shows it in a popup window that grabs the keyboard. The tool's
 * onMessage then tracks the mouse. _finishCapture sends the tool's picture to the page as a base64
 * PNG, _cancelCapture sends none, and both make the page opaque again. Crops come from the
 * undimmed m_screenFrame, whose rows run bottom-up.
 */
#include "qn_overlays/qn_desktop_overlay.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/data_utils.h"
#include "common/log.h"
#include "common/str_utils.h"
#include "frame/frame_cpu.h"
#include "image/image.h"
#include "qn_appdata/echo.h"
#include "text_drawer/system_fonts.h"
#include "text_drawer/text_drawer.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "video/screen_capture/screen_settle.h"
#include "web_interface/web_interface.h"
#include "window/key_codes.h"
#include "window/window_frame.h"
#include "window/x11_window_connection.h"
#include "x11/x11.h"

// ---------------------------------------------------------------------------
// The overlay window

// The window goes without calling back into a tool that is half destroyed.
OQNDesktopOverlay::~OQNDesktopOverlay() {
  if (m_overlayWindow) {
    m_overlayWindow->setListener(nullptr);
  }
  // Closing also lets go of a keyboard grab that the window still holds.
  _closeOverlayWindow();
}

// The plain overlay takes every message and does nothing with it.
bool OQNDesktopOverlay::onMessage(int64_t, const OMessage&) { return true; }

OLocalWindow* OQNDesktopOverlay::getOverlayWindow() const {
  // A window whose handle is 0, as after a failed open, counts as none.
  return m_overlayWindow && m_overlayWindow->getHandle() ? m_overlayWindow.get() : nullptr;
}

// Asks the X server for the pointer in root-window coordinates. No display for this thread, or a
// pointer on another screen (for which XQueryPointer returns False), gives {0, 0}.
OPointBase<int> OQNDesktopOverlay::getCursorPos() {
  Display* display = OX11::threadDisplay();
  if (!display) {
    return {0, 0};
  }
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
    return {0, 0};
  }
  return {rootX, rootY};
}

OPointBase<int> OQNDesktopOverlay::eventPos(const OMessage& message) {
  OPointBase<int> position;
  // The message's own position when it has one, else the pointer where it is now.
  return message.getPosition(position) ? position : getCursorPos();
}

void OQNDesktopOverlay::setCursor(const char* name) {
  // Kept, so that a window opened later gets it too; null or empty clears it without changing the
  // present window's cursor.
  m_cursor = name ? name : "";
  if (OLocalWindow* window = getOverlayWindow(); window && !m_cursor.empty()) {
    window->setCursor(m_cursor.c_str());
  }
}

bool OQNDesktopOverlay::_openOverlayWindow(const ORectBase<int>& rect) {
  // A window still open is closed first, so at most one overlay is up. The new one is a popup over
  // `rect`; a handle of 0 means it could not be made.
  _closeOverlayWindow();
  OLocalWindow::Props props;
  props.rect = rect;
  props.flags = OLocalWindow::FlagPopup;
  m_overlayWindow = std::make_unique<OLocalWindow>(props, this);
  if (m_overlayWindow->getHandle() == 0) {
    return false;
  }
  if (!m_cursor.empty()) {
    m_overlayWindow->setCursor(m_cursor.c_str());
  }
  return true;
}

// Grabs the keyboard for the overlay so that Escape reaches it whatever has the focus: up to 20
// tries 5 ms apart, about a tenth of a second in all.
void OQNDesktopOverlay::_takeKeyboard() {
  OX11WindowConnection* connection = OX11WindowConnection::get();
  OLocalWindow* window = getOverlayWindow();
  if (!connection || !window) {
    return;
  }
  Display* display = connection->display();
  auto handle = static_cast<Window>(window->getHandle());
  // The server may not have mapped the new window yet, and another client
  // may hold the keyboard for a moment: a few tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int result = XGrabKeyboard(display, handle, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) {
      m_keyboardTaken = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  OLOG_ERROR("The overlay cannot take the keyboard; Escape reaches it only while it has the focus");
  // At least raised, so that it may get the focus.
  window->bringToFront();
}

void OQNDesktopOverlay::_closeOverlayWindow() {
  // Released only when this overlay took it; XFlush sends the release to the server now instead of
  // with the next request.
  if (m_keyboardTaken) {
    m_keyboardTaken = false;
    if (OX11WindowConnection* connection = OX11WindowConnection::get()) {
      XUngrabKeyboard(connection->display(), CurrentTime);
      XFlush(connection->display());
    }
  }
  if (m_overlayWindow) {
    m_overlayWindow->close();
  }
}

// No web interface, or no page window, counts as done, so a tool without a page can still work.
bool OQNDesktopOverlay::_setPageOpacity(uint8_t alpha) {
  if (!m_wiRef) {
    return true;
  }
  OWindow page = m_wiRef->getLocalWindow();
  if (!page.getHandle()) {
    return true;
  }
  return OWindowFrame(page).setOpacity(alpha);
}

// Runs the statement as script in the page; nothing happens without a web interface.
void OQNDesktopOverlay::_send(const std::string& statement) {
  if (m_wiRef) {
    m_wiRef->exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// The capture base

OQNDesktopOverlayCapture::~OQNDesktopOverlayCapture() { _setPageOpacity(0xff); }

// Nothing to send here: each tool gives its own picture.
std::shared_ptr<OFrame> OQNDesktopOverlayCapture::getImage() { return {}; }

// Orders the corners and flips y for the bottom-up frame: a = (10, 20) and b = (50, 5) on a
// 100-row frame give left 10, top 80, right 50, bottom 95.
ORectBase<int> OQNDesktopOverlayCapture::_makeSelectionRect(const OPointBase<int>& a, const OPointBase<int>& b,
                                                           int frameHeight) {
  return {std::min(a.x, b.x), frameHeight - std::max(a.y, b.y), std::max(a.x, b.x),
          frameHeight - std::min(a.y, b.y)};
}

ORectBase<int> OQNDesktopOverlayCapture::_selectionRect(const OPointBase<int>& a, const OPointBase<int>& b) const {
  return _makeSelectionRect(a, b, _frameHeight());
}

// The second corner is m_dragEnd, the last position _trackSelection saw.
ORectBase<int> OQNDesktopOverlayCapture::_getCursorRect(const OPointBase<int>& start) const {
  return _selectionRect(start, m_dragEnd);
}

// With no delay, the screenshot is taken now, after waiting for the windows under the page to
// redraw. With a delay, a timer takes it later and this returns true at once. In both cases the
// page is made transparent first.
bool OQNDesktopOverlayCapture::_showOverlayWindow(const std::string& hint, int delay) {
  // Listening starts before the page window goes, so that its going is seen.
  // After a delay the windows under it have long redrawn.
  std::optional<PageOutline> page;
  std::unique_ptr<OScreenSettle> settle;
  // The settle watcher is made only without a delay and only when the page's outline can be read;
  // otherwise nothing is waited for.
  if (delay <= 0 && (page = _pageOutline())) {
    settle = std::make_unique<OScreenSettle>();
    // Our own windows show what the server keeps as their background.
    settle->watchExposures(page->rect, static_cast<Window>(page->topLevel),
                           [](Window window) { return OLocalWindow::find(static_cast<int64_t>(window)) != nullptr; });
  }
  // A page that cannot be made transparent stops everything before a capture.
  if (!_setPageOpacity(0)) {
    OLOG_ERROR("OASSERT failed on OWindowFrame(m_wiRef->getLocalWindow()).setOpacity(0)!");
    return false;
  }
  // Any timer still held from an earlier call is let go before a new one is set.
  m_delay.reset();
  if (delay <= 0) {
    if (settle) {
      _waitUntilUncovered(*settle, *page);
    }
    return _showScreenshot(hint);
  }
  m_delayedHint = hint;
  // The delay is cut to kMaxDelaySeconds and counted in whole seconds.
  m_delay.reset(g_timeout_source_new_seconds(static_cast<guint>(std::min(delay, kMaxDelaySeconds))));
  g_source_set_callback(m_delay.get(), &OQNDesktopOverlayCapture::_onDelayEnded, this, nullptr);
  // Attached to the default main context, so _onDelayEnded runs on the thread running that loop,
  // with this object as its data.
  g_source_attach(m_delay.get(), nullptr);
  return true;
}

namespace {

// The window's ancestor that is a child of the root: the window manager's
// frame around it, or the window itself.
Window topLevelOf(Display* display, Window window) {
  // Climbs at most 64 parents, stopping below the root or where a query fails; X errors fall to
  // the trap.
  Window root = DefaultRootWindow(display);
  OX11ErrorTrap trap(display);
  for (int depth = 0; depth < 64; ++depth) {
    Window parent = 0, rootReturn = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) {
      break;
    }
    // Frees the child list that each XQueryTree call returns, once per pass.
    OX11Ptr<Window> holder(children);
    if (parent == root || parent == 0) {
      break;
    }
    window = parent;
  }
  trap.sync();
  return window;
}

// The title of the top-level window that holds `window` (a program's inner
// windows have none of their own); empty when none has one.
std::string titleOf(Display* display, Window window) {
  // Walks up from the window and returns the first non-empty name XFetchName finds; reaching the
  // root, or a failed query, gives an empty title.
  OX11ErrorTrap trap(display);
  Window root = DefaultRootWindow(display);
  while (window && window != root) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
      std::string title(name);
      XFree(name);
      if (!title.empty()) {
        return title;
      }
    }
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
      break;
    }
    if (children) {
      XFree(children);
    }
    window = parent;
  }
  trap.sync();
  return {};
}

}  // namespace

std::optional<OQNDesktopOverlayCapture::PageOutline> OQNDesktopOverlayCapture::_pageOutline() const {
  Display* display = OX11::threadDisplay();
  if (!m_wiRef || !display) {
    return std::nullopt;
  }
  auto page = static_cast<Window>(m_wiRef->getLocalWindow().getHandle());
  // A page that is not viewable leaves nothing to wait for, so there is no outline.
  if (!page || !OX11::isViewable(display, page)) {
    return std::nullopt;
  }
  Window topLevel = topLevelOf(display, page);
  OX11ErrorTrap trap(display);
  XWindowAttributes attributes{};
  bool read = XGetWindowAttributes(display, topLevel, &attributes);
  if (!trap.sync() || !read) {
    return std::nullopt;
  }
  // The size includes the border on both sides: an 800-pixel-wide frame with a 1-pixel border
  // covers 802.
  int width = attributes.width + 2 * attributes.border_width;
  int height = attributes.height + 2 * attributes.border_width;
  // Coordinates are as XGetWindowAttributes gives them, relative to the parent, which is the root
  // for a child of the root.
  return PageOutline{static_cast<int64_t>(topLevel),
                     {attributes.x, attributes.y, attributes.x + width, attributes.y + height}};
}

// Without a compositing manager the page window is hidden, and its frame
// goes when the window manager has seen that; with one, the page only turns
// transparent, which shows in the damage reports alone.
void OQNDesktopOverlayCapture::_waitUntilUncovered(OScreenSettle& settle, const PageOutline& page) const {
  Display* display = OX11::threadDisplay();
  bool composited = OWindowFrame::hasCompositor();
  // With a compositor the page counts as gone at once, and only the damage reports decide.
  auto gone = [&] {
    return composited || !display || !OX11::isViewable(display, static_cast<Window>(page.topLevel));
  };
  // An invalid watcher, or a screen redrawn in time, ends here without a word.
  if (!settle.isValid() || settle.waitUntilRedrawn(page.rect, gone)) {
    return;
  }
  OLOG_NOTICE("The screen under the editor did not settle: it is taken as it is");
  // Each window that did not redraw is logged and named in a warning to the page; one without a
  // title is called "untitled".
  for (Window window : settle.undrawnWindows()) {
    OLOG_NOTICE("The window 0x%lx had not drawn itself again", static_cast<unsigned long>(window));
    // The user sees the picture blank there, and the log panel says why.
    std::string name = display ? titleOf(display, window) : std::string();
    OQNAppData::EchoMessage message;
    message.level = OQNAppData::EchoWarning;
    message.text = "The window \"" + (name.empty() ? std::string("untitled") : name) +
                   "\" had not drawn itself again when the screenshot was taken: it may show blank";
    if (m_wiRef) {
      m_wiRef->exec(OWebInterfaceBase::ExecScript, OQNAppData::echoStatement(message).c_str(), nullptr);
    }
  }
}

gboolean OQNDesktopOverlayCapture::_onDelayEnded(gpointer data) {
  auto* tool = static_cast<OQNDesktopOverlayCapture*>(data);
  // Destroyed while it runs: GLib keeps it until this call returns.
  tool->m_delay.reset();
  // _showScreenshot gets m_delayedHint, the hint saved when the timer was set.
  if (!tool->_showScreenshot(tool->m_delayedHint)) {
    OLOG_ERROR("OASSERT failed on _showOverlayWindow(_hint, _delay)!");
  }
  // The source is removed after this single run.
  return G_SOURCE_REMOVE;
}

void OQNDesktopOverlayCapture::cancelDelay() {
  // Only a pending timer is cancelled; the page is then made opaque, since no screenshot will
  // follow.
  if (!m_delay) {
    return;
  }
  m_delay.reset();
  _setPageOpacity(0xff);
}

bool OQNDesktopOverlayCapture::_showScreenshot(const std::string& hint) {
  {
    // The capturer lives only for this block; the frame it returned stays in m_screenFrame.
    OScreenCapturerX11 capturer;
    m_screenFrame = capturer.capture(nullptr);
  }
  // Every failure below closes the overlay, makes the page opaque again and returns false.
  auto fail = [this] {
    _closeOverlayWindow();
    _setPageOpacity(0xff);
    return false;
  };
  if (!m_screenFrame || m_screenFrame->getWidth() <= 0 || m_screenFrame->getHeight() <= 0) {
    OLOG_ERROR("OASSERT failed on m_screenFrame!");
    m_screenFrame.reset();
    return fail();
  }
  // A copy, so that m_screenFrame stays the undimmed source of every crop; the hint is drawn on
  // the copy next.
  m_backgroundFrame = OFrame::clone(m_screenFrame);
  if (!m_backgroundFrame || !m_backgroundFrame->fillColor(BACK_COLOR, nullptr, true)) {
    OLOG_ERROR("OASSERT failed on m_backgroundFrame->fillColor(BACK_COLOR, 0, true)!");
    return fail();
  }
  _drawHint(hint);
  if (!_openOverlayWindow(m_screenFrame->getRect())) {
    OLOG_ERROR("OASSERT failed on m_overlayWindow!");
    return fail();
  }
  // Raised before the keyboard grab, which X refuses for a window that is not viewable.
  m_overlayWindow->bringToFront();
  _takeKeyboard();
  if (!m_overlayWindow->getFrame().overlay(m_backgroundFrame, nullptr, nullptr, false)) {
    OLOG_ERROR("OASSERT failed on m_overlayWindow->getFrame().overlay(m_backgroundFrame, 0)!");
    return fail();
  }
  // Opacity goes to full only once the dimmed screen is drawn in.
  m_overlayWindow->getFrame().setOpacity(0xff);
  return true;
}

bool OQNDesktopOverlayCapture::_drawHint(const std::string& hint) {
  OTextDrawerBase::FontInfo font;
  // The Latin font first, then the CJK one, each only when the system has it.
  std::string latin = OSystemFonts::latinSansFont();
  std::string cjk = OSystemFonts::cjkFont();
  if (!latin.empty()) {
    font.addFont(latin.c_str());
  }
  if (!cjk.empty()) {
    font.addFont(cjk.c_str());
  }
  font.size = kHintSize;
  font.color = kHintColor;
  font.backColor = kHintBackColor;
  font.wrap = false;
  std::shared_ptr<OFrame> text = OTextDrawerBase::renderText(hint.c_str(), font, {kHintMaxWidth, kHintMaxHeight});
  // A hint that cannot be drawn is only noted; _showScreenshot goes on without it.
  if (!text) {
    OLOG_NOTICE("Text frame not available!");
    return false;
  }
  int width = m_backgroundFrame->getWidth();
  int height = m_backgroundFrame->getHeight();
  // Centred: on a 1920 by 1080 screen, a 300 by 40 hint covers x 810 to 1110 and y 520 to 560.
  ORectBase<int> rect{width / 2 - text->getWidth() / 2, height / 2 - text->getHeight() / 2,
                      width / 2 + text->getWidth() / 2, height / 2 + text->getHeight() / 2};
  // Copied, not mixed into the dimmed screen: black on the hint's green
  // reads at a contrast of about 12:1, where half of the screen mixed in
  // made it grey on a pale green.
  OBrush brush;
  brush.mode = OBrush::BrushCopy;
  brush.texture = &text;
  if (!m_backgroundFrame->drawRect(&brush, &rect)) {
    OLOG_ERROR("OASSERT failed on m_backgroundFrame->drawRect(&br, &rect)!");
    return false;
  }
  return true;
}

bool OQNDesktopOverlayCapture::_restoreOverlayWindow() {
  OLocalWindow* window = getOverlayWindow();
  // Needs m_overlayFrame, which only a drag in _trackSelection makes; before a drag this fails.
  if (!window || !m_overlayFrame || !window->getFrame().overlay(m_overlayFrame, nullptr, nullptr, false)) {
    OLOG_ERROR("OASSERT failed on m_overlayWindow->getFrame().overlay(m_overlayFrame, 0)!");
    return false;
  }
  return true;
}

// A start of {-1, -1}, or any start with x or y below 1, means no drag: moves then draw nothing
// and a release finishes nothing. So a press on the screen's top row or left column starts no
// drag.
bool OQNDesktopOverlayCapture::_trackSelection(const OMessage& message, OPointBase<int>& start) {
  switch (message.getType()) {
    case MessageMouseLeave:
      start = {-1, -1};
      return true;
    case MessageMouseMove: {
      if (start.x < 1 || start.y < 1) {
        return true;
      }
      m_dragEnd = eventPos(message);
      // Each move draws on a fresh copy of the background, so only the present rectangle shows.
      m_overlayFrame = OFrame::clone(m_backgroundFrame);
      ORectBase<int> rect = _getCursorRect(start);
      OBrush brush;
      brush.mode = OBrush::BrushBlend;
      brush.color = kSelectionColor;
      if (!m_overlayFrame || !m_overlayFrame->drawRect(&brush, &rect)) {
        OLOG_ERROR("OASSERT failed on m_overlayFrame->drawRect(&br, &rect)!");
      }
      if (!_restoreOverlayWindow()) {
        OLOG_ERROR("OASSERT failed on _restoreOverlayWindow()!");
      }
      return true;
    }
    case MessageDown:
      if (message.getKey() == KeyEscape) {
        _cancelCapture();
        start = {-1, -1};
      } else if (message.getKey() == KeyLeftMouseButton) {
        // A press sets both corners to the same point, a rectangle of no size until the first
        // move.
        start = m_dragEnd = eventPos(message);
      }
      return true;
    case MessageUp:
      if (message.getKey() == KeyLeftMouseButton && start.x > 0 && start.y > 0) {
        m_dragEnd = eventPos(message);
        // onFinish is the tool's own, so the rectangle tool sends its picture and clears `start`.
        onFinish();
      }
      return true;
    default:
      return false;
  }
}

bool OQNDesktopOverlayCapture::_finishCapture() {
  // The image is made and sent, which closes the overlay, before the page is made opaque again;
  // the result reports only the opacity.
  _sendImage();
  if (!_setPageOpacity(0xff)) {
    OLOG_ERROR("OASSERT failed on OWindowFrame(m_wiRef->getLocalWindow()).setOpacity(0xff)!");
    return false;
  }
  return true;
}

bool OQNDesktopOverlayCapture::_cancelCapture() {
  // Nothing is sent to the page.
  _closeOverlayWindow();
  bool opaque = _setPageOpacity(0xff);
  if (!opaque) {
    OLOG_ERROR("OASSERT failed on OWindowFrame(m_wiRef->getLocalWindow()).setOpacity(0xff)!");
  }
  return opaque;
}

std::string OQNDesktopOverlayCapture::_imageStatement(const std::shared_ptr<OFrame>& image) const {
  std::string base64;
  std::vector<uint8_t> png;
  if (image && OImage::saveToMemory(image, ".png", png)) {
    // A null image or a failed encoding leaves base64 empty, and the call still goes out, with an
    // empty string.
    ODataUtils::encodeBase64(png.data(), static_cast<unsigned>(png.size()), base64);
  }
  // The target name is escaped for a single-quoted JavaScript string; 'grown' is added only when
  // the smart tool grew the picture and there is data.
  return "logicBlock.onReceiveImageBase64('" + OStrUtils::escapeJsString(m_targetName.c_str()) + "', '" + base64 +
         (m_grown && !base64.empty() ? "', '.png', 'grown');\n" : "', '.png');\n");
}

bool OQNDesktopOverlayCapture::_sendImage() {
  // The tool's picture is made first, then the window closes, then the statement goes out; the
  // result is always true.
  std::shared_ptr<OFrame> image = getImage();
  _closeOverlayWindow();
  _send(_imageStatement(image));
  return true;
}
