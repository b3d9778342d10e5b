#include "video/screen_capture/screen_capturer_x11.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/log.h"
#include "frame/frame_cpu.h"
#include "window/window.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Whether the image's pixels are already the bytes B, G, R, x of a frame.
bool isBgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF &&
         (image.byte_order == LSBFirst) == (std::endian::native == std::endian::little);
}

void copyBgrxRow(const uint8_t* source, uint8_t* target, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
  for (; x + 4 <= width; x += 4, source += 16, target += 16) {
    __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_or_si128(pixels, opaque));
  }
#endif
  for (; x < width; ++x, source += 4, target += 4) {
    uint32_t pixel;
    std::memcpy(&pixel, source, 4);
    pixel |= kOpaque;
    std::memcpy(target, &pixel, 4);
  }
}

// One colour channel of a pixel by its mask, scaled to 8 bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) {
    return 0;
  }
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  unsigned long value = (pixel & mask) >> shift;
  return bits >= 8 ? static_cast<uint8_t>(value >> (bits - 8))
                   : static_cast<uint8_t>(value * 255 / ((1ul << bits) - 1));
}

// Any other visual, one pixel at a time: 16-bit screens and the like.
void convertRow(XImage& image, int y, uint8_t* target, int width) {
  for (int x = 0; x < width; ++x, target += 4) {
    unsigned long pixel = XGetPixel(&image, x, y);
    target[0] = channel(pixel, image.blue_mask);
    target[1] = channel(pixel, image.green_mask);
    target[2] = channel(pixel, image.red_mask);
    target[3] = 0xFF;
  }
}

ORectBase<int> intersect(const ORectBase<int>& a, const ORectBase<int>& b) {
  ORectBase<int> r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) {
    return {};
  }
  return r;
}

}  // namespace

void OScreenCapturerX11::ImageDestroyer::operator()(XImage* image) const {
  if (image) {
    XDestroyImage(image);
  }
}

OScreenCapturerX11::OScreenCapturerX11() { _open(); }

bool OScreenCapturerX11::_open() {
  m_display = OX11::openDisplay();
  if (!m_display) {
    return false;
  }
  Display* display = m_display.get();
  int screen = DefaultScreen(display);
  m_openedSize = {DisplayWidth(display, screen), DisplayHeight(display, screen)};
  m_reportedSize = m_openedSize;
  // The root window's configure reports tell of resizes. Selected on this
  // connection alone, so no other client's selection changes.
  XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
  m_shm = std::make_unique<OX11ShmImage>(display);
  return true;
}

OScreenCapturerX11::~OScreenCapturerX11() {
  stop();
  // The segment goes before the connection it is attached through.
  m_plainImage.reset();
  m_shm.reset();
}

std::shared_ptr<OFrame> OScreenCapturerX11::capture(const ORectBase<int>* _rect) {
  // A server that turned the connection away once (at its client limit)
  // may take it now.
  if (!m_display && !_open()) {
    OLOG_ERROR("No X display to capture the screen from");
    return {};
  }
  ORectBase<int> rect = _rect ? *_rect : _defaultRect();
  if (!OCHECK(!rect.isEmpty())) {
    return {};
  }
  // A rectangle turned inside out has no pixels either.
  if (!OCHECK(rect.getWidth() > 0 && rect.getHeight() > 0)) {
    return {};
  }
  int width = rect.getWidth();
  int height = rect.getHeight();
  auto frame = std::make_shared<OFrameCpu>(width, height);
  if (frame->getWidth() != width) {
    return {};
  }
  Display* display = m_display.get();
  int screen = DefaultScreen(display);
  ORectBase<int> screenRect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  ORectBase<int> visible = intersect(rect, screenRect);
  if (visible != rect) {
    frame->fillColor(0x000000FFu, nullptr, false);
  }
  if (visible.isEmpty()) {
    return frame;
  }
  XImage* image = _read(visible);
  if (!image) {
    return {};
  }
  int visibleWidth = visible.getWidth();
  bool bgrx = isBgrx(*image);
  for (int y = 0; y < visible.getHeight(); ++y) {
    // Screen rows run top-down, frame rows bottom-up.
    int frameRow = height - 1 - (visible.top - rect.top + y);
    uint8_t* target = frame->pixel(visible.left - rect.left, frameRow);
    if (bgrx) {
      auto* source = reinterpret_cast<const uint8_t*>(image->data) +
                     static_cast<std::size_t>(y) * image->bytes_per_line;
      copyBgrxRow(source, target, visibleWidth);
    } else {
      convertRow(*image, y, target, visibleWidth);
    }
  }
  return frame;
}

bool OScreenCapturerX11::hasScreenSizeChanged() {
  if (!m_display) {
    return false;
  }
  Display* display = m_display.get();
  // The root's configure reports are all that this connection is sent
  // besides replies, so an empty queue (after one read of what has
  // arrived, without waiting) means no resize: a capture loop pays one
  // read, not the scans and flushes of a search of the queue.
  if (XEventsQueued(display, QueuedAfterReading) == 0) {
    return m_reportedSize != m_openedSize;
  }
  XEvent event;
  // The last report is the size now.
  while (XCheckTypedWindowEvent(display, DefaultRootWindow(display), ConfigureNotify, &event)) {
    m_reportedSize = {event.xconfigure.width, event.xconfigure.height};
  }
  return m_reportedSize != m_openedSize;
}

ORectBase<int> OScreenCapturerX11::_defaultRect() const {
  if (m_props.window != 0) {
    return OWindow(m_props.window).getClientScreenRect();
  }
  if (!m_props.rect.isEmpty()) {
    return m_props.rect;
  }
  Display* display = m_display.get();
  int screen = DefaultScreen(display);
  return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

XImage* OScreenCapturerX11::_read(const ORectBase<int>& visible) {
  Display* display = m_display.get();
  Window root = DefaultRootWindow(display);
  if (m_shm->isOffered()) {
    if (XImage* image = m_shm->get(root, visible)) {
      return image;
    }
  }
  m_plainImage.reset(XGetImage(display, root, visible.left, visible.top, visible.getWidth(),
                               visible.getHeight(), AllPlanes, ZPixmap));
  if (!m_plainImage) {
    OLOG_ERROR("XGetImage of (%d, %d, %d, %d) failed", visible.left, visible.top, visible.right,
               visible.bottom);
    return nullptr;
  }
  return m_plainImage.get();
}
