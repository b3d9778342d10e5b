#pragma once
// Drawing on a window through the frame interface: filling it with a
// colour, a disc, a line, a memory frame copied or blended onto it, its
// opacity, and showing a frame as the window's whole content with per-pixel
// alpha (overlayToScreen). Colours are 0xRRGGBBAA; every operation but the
// frame ones draws opaque pixels and ignores the alpha byte.
//
// Our own windows (OLocalWindow) keep what is drawn on them in a pixmap of
// their size that is also their background, so the X server repaints any
// exposed part from it without the program. Other windows are drawn on
// directly.
//
// Translucency needs a compositing manager (one owns the _NET_WM_CM_S<n>
// selection). Without one the result is kept as close as X allows: an
// opacity of 0 hides the window and any other shows it opaque, and a frame
// shown with overlayToScreen cuts the window to the frame's pixels that are
// at least half opaque (XShape), drawn without translucency.
//
// The frame owns nothing: it is a cheap value made on demand, usually with
// OWindow::getFrame, and never touches the window when it goes. Its size is
// the window's when it was made. Main thread only (the window connection's
// thread).

#include <cstdint>
#include <memory>

#include "frame/frame.h"
#include "window/window.h"

class OWindowFrame : public OFrame {
 public:
  // The window `handle`, its size read from its rectangle; the handle 0
  // (or one that cannot be an X id) draws on the desktop, the root window,
  // with a size of 0 x 0.
  explicit OWindowFrame(int64_t handle);
  explicit OWindowFrame(const OWindow& window);

  int64_t getHandle() const { return m_handle; }

  // Fills _rect (null = the whole window; edges truncated to whole pixels)
  // with the colour; blend is ignored.
  bool fillColor(uint32_t color, const ORectBase<float>* _rect, bool blend) override;
  // The window's opacity (a compositing manager's _NET_WM_WINDOW_OPACITY).
  // False only when the window cannot be changed.
  bool setOpacity(uint8_t alpha) override;
  // A disc of the colour with a one-pixel black outline, inside the bounds
  // (cx - r, cy - r) to (cx + r, cy + r), each rounded to the nearest pixel;
  // the right and bottom bounds are not painted.
  bool fillCircle(uint32_t color, const OPointBase<float>& center, float radius) override;
  // A straight line of the given thickness between exactly two points.
  bool drawBezier(float thickness, const OPointBase<float>* _bezierPoints, int _bezierPointsCnt,
                  uint32_t color) override;
  // Draws the srcReg part of the frame (null = all of it; rows counted from
  // the top of the image) over destReg of the window (null = the whole
  // window), scaled to the nearest pixel: with blend, by the frame's alpha,
  // otherwise copied as opaque pixels. False, with the window left as it
  // was, for a frame without memory pixels.
  bool overlay(std::shared_ptr<OFrame> frame, const ORectBase<int>* destReg,
               const ORectBase<int>* srcReg, bool blend) override;

  // The frame becomes the window's whole content with per-pixel alpha: the
  // window takes the frame's size (keeping its position), and an opacity set
  // earlier no longer applies. False when the frame has no memory pixels or
  // the window cannot be drawn.
  bool overlayToScreen(std::shared_ptr<OFrame> frame);

  // True while a compositing manager runs on the window connection's screen.
  static bool hasCompositor();

 private:
  struct Target;

  bool _openTarget(Target& target) const;

  int64_t m_handle;
};
