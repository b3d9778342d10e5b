#pragma once
// The screen capturer of a wlroots compositor: each output's picture through
// zwlr_screencopy_manager_v1 into shared memory, laid where the output lies
// in the compositor's layout, and the rectangle asked for cut from that.
//
// Frames: FormatBgra8, opaque, rows bottom-up like every frame. What no
// output covers is opaque black. Outputs are taken at scale 1: a scaled
// output gives its pixels at their logical place (cut to its logical size).
//
// Threads: a connection of its own, used by one thread at a time (see
// screen_capturer_base.h).

#include <memory>
#include <string>

#include "video/screen_capture/screen_capturer_base.h"
#include "wayland/wayland_connection.h"

struct zwlr_screencopy_manager_v1;

class OScreenCapturerWlroots : public OScreenCapturerBase {
 public:
  // The interface a compositor must offer for it.
  static bool isOffered(const OWaylandConnection& connection);

  // Without a compositor a capture fails (logged).
  OScreenCapturerWlroots();
  ~OScreenCapturerWlroots() override;

  // The rectangle is the argument, else the rect property when not empty,
  // else the whole layout.
  std::shared_ptr<OFrame> capture(const ORectBase<int>* rect) override;
  // Whether the layout has taken another size since the last capture.
  bool hasScreenSizeChanged() override;

 private:
  bool _open();
  // Copies one output's picture into the frame whose top left corner lies
  // at `origin` of the layout; false (logged) when the compositor failed it.
  bool _copyOutput(const OWaylandConnection::Output& output, OFrame& frame, const ORectBase<int>& rect);

  std::unique_ptr<OWaylandConnection> m_connection;
  zwlr_screencopy_manager_v1* m_manager = nullptr;
  ORectBase<int> m_screen;
};
