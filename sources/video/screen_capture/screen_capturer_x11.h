#pragma once
// The screen capturer of an X11 desktop: copies part of the root window
// into memory frames, through shared memory where the server offers it
// (XShmGetImage), with XGetImage otherwise.
//
// Frames: FormatBgra8 with an opaque alpha byte, rows bottom-up like every
// frame (the first row in memory is the bottom row of the rectangle). The
// part of a rectangle that lies off the screen is opaque black.
//
// Threads: the capturer has an X connection of its own, used by one thread
// at a time (see screen_capturer_base.h).

#include <memory>

#include "video/screen_capture/screen_capturer_base.h"
#include "x11/x11.h"
#include "x11/x11_shm_image.h"

class OScreenCapturerX11 : public OScreenCapturerBase {
 public:
  // Without a display a capture fails (logged), after trying once more to
  // open one.
  OScreenCapturerX11();
  ~OScreenCapturerX11() override;

  // The rectangle is the argument, else the client area of the window
  // property, else the rect property when not empty, else the whole
  // screen. An empty rectangle gives an empty frame (logged).
  std::shared_ptr<OFrame> capture(const ORectBase<int>* rect) override;

  // Whether the screen has taken another size since this capturer was
  // made. Its connection keeps the size the screen had then, and the whole
  // screen is captured at that size: after a resize a capturer that is kept
  // captures too much (or fails), so its owner makes a new one. Looks only
  // at what the server has already sent: no round trip.
  bool hasScreenSizeChanged() override;

 private:
  // Opens the connection and learns the screen; false, logged, without one.
  bool _open();
  ORectBase<int> _defaultRect() const;
  // The screen's pixels of `visible` (inside the screen) as an image.
  XImage* _read(const ORectBase<int>& visible);

  struct ImageDestroyer {
    void operator()(XImage* image) const;
  };

  OX11DisplayPtr m_display;
  // The screen's size when the connection was opened, and as its last
  // configure report gave it.
  OPointBase<int> m_openedSize;
  OPointBase<int> m_reportedSize;
  std::unique_ptr<OX11ShmImage> m_shm;
  // The fallback's image of the last capture, freed at the next one.
  std::unique_ptr<XImage, ImageDestroyer> m_plainImage;
};
