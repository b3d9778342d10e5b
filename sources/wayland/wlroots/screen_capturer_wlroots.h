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
  // Copies what one output shows of `rect` (layout coordinates) into the
  // frame of `rect`; false (logged) when the compositor failed it.
  bool _copyOutput(const OWaylandConnection::Output& output, OFrame& frame, const ORectBase<int>& rect);

  // The buffer the copies go to, kept while the outputs' pictures keep
  // their shape: a new one each time would cost its memory's page faults.
  struct BufferShape {
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    bool operator==(const BufferShape&) const = default;
  };
  wl_buffer* _buffer(uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
  void _dropBuffer();

  std::unique_ptr<OWaylandConnection> m_connection;
  zwlr_screencopy_manager_v1* m_manager = nullptr;
  wl_shm* m_shm = nullptr;
  std::unique_ptr<OWaylandSharedMemory> m_memory;
  wl_shm_pool* m_pool = nullptr;
  wl_buffer* m_buffer = nullptr;
  BufferShape m_bufferShape;
  ORectBase<int> m_screen;
};
