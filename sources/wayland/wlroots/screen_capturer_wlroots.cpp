/*
 * Captures the screen of a compositor with the wlr screencopy protocol into CPU frames. capture
 * makes a round trip to refresh the outputs, picks the rectangle, and hands each output
 * overlapping it to _copyOutput for one copy. For that copy, the compositor first describes a
 * buffer. _buffer then supplies a shared-memory wl_buffer of that shape, reused while the shape
 * stays the same. Once the copy is ready, the overlapping rows are converted into the frame. _open
 * binds the connection, manager and shm, from the constructor and again from capture after it has
 * failed.
 */
#include "wayland/wlroots/screen_capturer_wlroots.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "frame/frame_cpu.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace {

// How long a compositor may take over one output's copy.
constexpr int kCopyTimeoutMs = 5000;

// What the compositor tells of one copy.
struct CopyState {
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  // bufferKnown or failed ends the first wait in _copyOutput, ready or failed the second; only the
  // listener below sets them.
  bool bufferKnown = false;
  bool yInverted = false;
  bool ready = false;
  bool failed = false;
};

// Capture-free lambdas convert to the plain function pointers the listener holds; each receives
// the CopyState given to add_listener.
const zwlr_screencopy_frame_v1_listener kFrameListener = {
    // buffer
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
      auto* state = static_cast<CopyState*>(data);
      state->format = format;
      state->width = width;
      state->height = height;
      state->stride = stride;
      state->bufferKnown = true;
    },
    // flags
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
      static_cast<CopyState*>(data)->yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    },
    // ready
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
      static_cast<CopyState*>(data)->ready = true;
    },
    // failed
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<CopyState*>(data)->failed = true; },
    // damage (version 2)
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    // linux_dmabuf and buffer_done: version 3, not bound
    nullptr,
    nullptr,
};

// The byte order of the formats that 32-bit screens use: B, G, R, x in
// memory for the first two, R, G, B, x for the others.
bool isBgrx(uint32_t format) { return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888; }
bool isRgbx(uint32_t format) { return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888; }

// One row into a frame's B, G, R, A bytes, opaque; `swapped`: the source's
// bytes are R, G, B, x. Whole pixels at a time, which the compiler turns
// into vector code.
template <bool swapped>
void copyRow(const uint8_t* source, uint8_t* target, int width) {
  for (int x = 0; x < width; ++x, source += 4, target += 4) {
    uint32_t pixel;
    std::memcpy(&pixel, source, 4);
    if constexpr (swapped) {
      // Example, on a little-endian host: source bytes 10 20 30 xx load as 0xxx302010, the swap
      // gives 0x00102030, and after the alpha bits it is stored as 30 20 10 FF, that is B, G, R,
      // A.
      pixel = (pixel & 0x0000FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu);
    }
    pixel |= 0xFF000000u;
    std::memcpy(target, &pixel, 4);
  }
}

}  // namespace

bool OScreenCapturerWlroots::isOffered(const OWaylandConnection& connection) {
  // Both are needed: screencopy to request copies, wl_shm to make the buffers they are written
  // into.
  return connection.offers(zwlr_screencopy_manager_v1_interface.name) && connection.offers("wl_shm");
}

OScreenCapturerWlroots::OScreenCapturerWlroots() { _open(); }

OScreenCapturerWlroots::~OScreenCapturerWlroots() {
  stop();
  // The buffer and pool go before the wl_shm they were made from.
  _dropBuffer();
  if (m_shm) {
    wl_shm_destroy(m_shm);
  }
  if (m_manager) {
    zwlr_screencopy_manager_v1_destroy(m_manager);
  }
}

bool OScreenCapturerWlroots::_open() {
  std::string why;
  m_connection = OWaylandConnection::open(why);
  if (!m_connection) {
    OLOG_ERROR("%s", why.c_str());
    return false;
  }
  if (!isOffered(*m_connection)) {
    OLOG_ERROR("The Wayland compositor offers no screencopy to capture the screen with");
    // Resetting the connection makes the next capture try _open again.
    m_connection.reset();
    return false;
  }
  // Version 2 at most: its copy starts once the buffer is described.
  m_manager = m_connection->bind<zwlr_screencopy_manager_v1>(&zwlr_screencopy_manager_v1_interface, 2);
  m_shm = m_connection->bind<wl_shm>(&wl_shm_interface, 1);
  m_screen = m_connection->screenRect();
  return true;
}

wl_buffer* OScreenCapturerWlroots::_buffer(uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
  BufferShape shape{format, width, height, stride};
  // A buffer is reused only while format, size and stride all match; any change frees the old pool
  // and memory and makes new ones of stride × height bytes, e.g. 7680 × 1080 = 8,294,400.
  if (m_buffer && shape == m_bufferShape) {
    return m_buffer;
  }
  _dropBuffer();
  std::size_t bytes = static_cast<std::size_t>(stride) * height;
  auto memory = std::make_unique<OWaylandSharedMemory>(bytes);
  // The old buffer is already dropped, so a failure here leaves none and the next call tries
  // again.
  if (!memory->isValid()) {
    return nullptr;
  }
  m_memory = std::move(memory);
  m_pool = wl_shm_create_pool(m_shm, m_memory->fd(), static_cast<int32_t>(bytes));
  m_buffer = wl_shm_pool_create_buffer(m_pool, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                       static_cast<int32_t>(stride), format);
  m_bufferShape = shape;
  return m_buffer;
}

void OScreenCapturerWlroots::_dropBuffer() {
  if (m_buffer) {
    wl_buffer_destroy(m_buffer);
    m_buffer = nullptr;
  }
  if (m_pool) {
    wl_shm_pool_destroy(m_pool);
    m_pool = nullptr;
  }
  m_memory.reset();
}

bool OScreenCapturerWlroots::hasScreenSizeChanged() {
  if (!m_connection) {
    return false;
  }
  // Only events already read are dispatched, so this check never blocks on the socket.
  wl_display_dispatch_pending(m_connection->display());
  return m_connection->screenRect() != m_screen;
}

std::shared_ptr<OFrame> OScreenCapturerWlroots::capture(const ORectBase<int>* _rect) {
  if (!m_connection && !_open()) {
    return {};
  }
  // What the compositor said of its outputs since.
  if (!m_connection->roundtrip()) {
    OLOG_ERROR("The connection to the Wayland compositor was lost");
    return {};
  }
  m_screen = m_connection->screenRect();
  // The caller's rectangle comes first, then a non-empty configured one, then the whole screen.
  ORectBase<int> rect = _rect ? *_rect : (!m_props.rect.isEmpty() ? m_props.rect : m_screen);
  if (!OCHECK(rect.getWidth() > 0 && rect.getHeight() > 0)) {
    return {};
  }
  auto frame = std::make_shared<OFrameCpu>(rect.getWidth(), rect.getHeight());
  if (frame->getWidth() != rect.getWidth()) {
    return {};
  }
  std::vector<OWaylandConnection::Output> outputs = m_connection->outputs();
  // When no single output holds the whole rectangle, parts of it may fall between outputs, so the
  // frame is filled first.
  bool covered = std::any_of(outputs.begin(), outputs.end(), [&](const OWaylandConnection::Output& output) {
    return output.x <= rect.left && output.y <= rect.top && rect.right <= output.x + output.width / output.scale &&
           rect.bottom <= output.y + output.height / output.scale;
  });
  if (!covered) {
    frame->fillColor(0x000000FFu, nullptr, false);
  }
  for (const OWaylandConnection::Output& output : outputs) {
    ORectBase<int> place{output.x, output.y, output.x + output.width / output.scale,
                         output.y + output.height / output.scale};
    // Strict comparisons: an output that only touches the rectangle's edge copies nothing.
    bool overlaps = place.left < rect.right && rect.left < place.right && place.top < rect.bottom &&
                    rect.top < place.bottom;
    // One failing output drops the whole frame.
    if (overlaps && !_copyOutput(output, *frame, rect)) {
      return {};
    }
  }
  return frame;
}

bool OScreenCapturerWlroots::_copyOutput(const OWaylandConnection::Output& output, OFrame& target,
                                         const ORectBase<int>& rect) {
  auto& frame = static_cast<OFrameCpu&>(target);
  CopyState state;
  // The 0 asks for the picture without the cursor overlaid.
  zwlr_screencopy_frame_v1* copy = zwlr_screencopy_manager_v1_capture_output(m_manager, 0, output.output);
  zwlr_screencopy_frame_v1_add_listener(copy, &kFrameListener, &state);
  // Declared after state, so it is destroyed first and the frame object goes before the CopyState
  // its listener writes into, on every return path.
  struct FrameDestroyer {
    zwlr_screencopy_frame_v1* copy;
    ~FrameDestroyer() { zwlr_screencopy_frame_v1_destroy(copy); }
  } destroyer{copy};
  if (!m_connection->dispatchUntil([&] { return state.bufferKnown || state.failed; }, kCopyTimeoutMs) ||
      state.failed) {
    OLOG_ERROR("The Wayland compositor did not describe the screen's picture");
    return false;
  }
  if (!isBgrx(state.format) && !isRgbx(state.format)) {
    OLOG_ERROR("The Wayland compositor offers the screen in a format of pixels not read here (0x%08x)", state.format);
    return false;
  }
  // _buffer may replace m_memory; the rows below are read from the memory it leaves.
  wl_buffer* buffer = _buffer(state.format, state.width, state.height, state.stride);
  if (!buffer) {
    return false;
  }
  zwlr_screencopy_frame_v1_copy(copy, buffer);
  bool done = m_connection->dispatchUntil([&] { return state.ready || state.failed; }, kCopyTimeoutMs);
  if (!done || state.failed) {
    OLOG_ERROR("The Wayland compositor did not copy the screen");
    return false;
  }
  // The output's pixels that fall inside the rectangle, cut to the
  // output's logical size.
  int outputWidth = std::min<int>(static_cast<int>(state.width), output.width / output.scale);
  int outputHeight = std::min<int>(static_cast<int>(state.height), output.height / output.scale);
  int left = std::max(rect.left, output.x);
  int right = std::min(rect.right, output.x + outputWidth);
  int top = std::max(rect.top, output.y);
  int bottom = std::min(rect.bottom, output.y + outputHeight);
  bool bgrx = isBgrx(state.format);
  int height = rect.getHeight();
  for (int y = top; y < bottom; ++y) {
    int sourceRow = y - output.y;
    if (state.yInverted) {
      // Example: with a 1080-row buffer stored bottom-up, screen row 0 is read from buffer row
      // 1079.
      sourceRow = static_cast<int>(state.height) - 1 - sourceRow;
    }
    const uint8_t* source = m_memory->data() + static_cast<std::size_t>(sourceRow) * state.stride +
                            static_cast<std::size_t>(left - output.x) * 4;
    // Screen rows run top-down, frame rows bottom-up.
    uint8_t* target = frame.pixel(left - rect.left, height - 1 - (y - rect.top));
    if (bgrx) {
      copyRow<false>(source, target, right - left);
    } else {
      copyRow<true>(source, target, right - left);
    }
  }
  return true;
}
