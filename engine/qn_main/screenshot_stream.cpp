/*
 * Hands out one screen capture at a time as a BMP byte stream. A read of a new name captures and
 * encodes the whole screen, later reads of that name return the following pieces, and drop gives
 * up a half-read image so that the next name captures afresh. Every member runs under m_mutex.
 */
#include "qn_main/screenshot_stream.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "image/image.h"
#include "video/screen_capture/screen_capturer_base.h"

OScreenshotStream::OScreenshotStream(std::unique_ptr<OScreenCapturerBase> capturer)
    : m_capturer(std::move(capturer)) {}

OScreenshotStream::~OScreenshotStream() = default;

void OScreenshotStream::read(const std::string& name, void* buffer, int* size) {
  std::lock_guard lock(m_mutex);
  if (name != m_name) {
    if (m_position != m_bytes.size()) {
      *size = 0;
      return;
    }
    m_position = 0;
    m_name = name;
    m_bytes.clear();
    std::shared_ptr<OFrame> frame = m_capturer->capture(nullptr);
    if (frame && !OImage::saveToMemory(frame, ".bmp", m_bytes)) {
      OLOG_ERROR("Cannot encode the screenshot %s", name.c_str());
      m_bytes.clear();
    }
  }
  // A negative *size counts as zero; an empty image gives 0 bytes.
  std::size_t n = std::min(m_bytes.size() - m_position, static_cast<std::size_t>(std::max(*size, 0)));
  if (n > 0) {
    std::memcpy(buffer, m_bytes.data() + m_position, n);
  }
  m_position += n;
  *size = static_cast<int>(n);
}

void OScreenshotStream::drop(const std::string& name) {
  std::lock_guard lock(m_mutex);
  if (name != m_name || m_position == m_bytes.size()) {
    return;
  }
  m_name.clear();
  m_bytes.clear();
  m_position = 0;
}
