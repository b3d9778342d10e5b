#include "qn_performer/focus_resources.h"

#include <mutex>
#include <utility>

#include "image/image_stop.h"
#include "qn_appdata/image_data_url.h"
#include "desktop/desktop.h"
#include "video/screen_capture/screen_capturer_base.h"

namespace {

OQNFocusResources::Makers realMakers() {
  return {&ODesktop::makeScreenCapturer, &OQNAppData::loadImageBase64};
}

// The makers that new resources take. Guarded by makersMutex.
std::mutex makersMutex;
OQNFocusResources::Makers& currentMakers() {
  static OQNFocusResources::Makers makers = realMakers();
  return makers;
}

OQNFocusResources::Makers exchangeMakers(OQNFocusResources::Makers makers) {
  std::lock_guard lock(makersMutex);
  return std::exchange(currentMakers(), std::move(makers));
}

}  // namespace

OQNFocusResources::OQNFocusResources() {
  std::lock_guard lock(makersMutex);
  m_makers = currentMakers();
}

OQNFocusResources::~OQNFocusResources() = default;

std::shared_ptr<OFrame> OQNFocusResources::picture(const std::string& dataUrl, const std::atomic<bool>& stop) {
  auto found = m_pictures.find(dataUrl);
  if (found != m_pictures.end()) {
    return found->second.frame;
  }
  if (m_large.bytes != 0 && m_largeUrl == dataUrl) {
    return m_large.frame;
  }
  // The large one goes before another is decoded beside it.
  m_largeUrl.clear();
  m_large = {};
  std::shared_ptr<OFrame> frame;
  {
    OImageStop watch(stop);
    frame = m_makers.picture(dataUrl);
  }
  // Whatever a decoding that the stop cut short gave, even a frame, may
  // lack what it did not read.
  if (stop.load()) {
    return {};
  }
  _keep(dataUrl, frame);
  return frame;
}

void OQNFocusResources::_keep(const std::string& dataUrl, const std::shared_ptr<OFrame>& frame) {
  std::size_t bytes = dataUrl.size();
  if (frame) {
    bytes += static_cast<std::size_t>(frame->getWidth()) * frame->getHeight() * 4;
  }
  if (bytes > kPictureBytesLimit) {
    m_largeUrl = dataUrl;
    m_large = {frame, bytes};
    return;
  }
  while (m_pictureBytes + bytes > kPictureBytesLimit) {
    _forgetOldest();
  }
  auto [entry, inserted] = m_pictures.emplace(dataUrl, Picture{frame, bytes});
  m_pictureOrder.push_back(&entry->first);
  m_pictureBytes += bytes;
}

void OQNFocusResources::_forgetOldest() {
  auto found = m_pictures.find(*m_pictureOrder.front());
  m_pictureOrder.pop_front();
  m_pictureBytes -= found->second.bytes;
  m_pictures.erase(found);
}

std::shared_ptr<OFrame> OQNFocusResources::captureScreen() {
  if (m_capturer && m_capturer->hasScreenSizeChanged()) {
    m_capturer.reset();
  }
  if (!m_capturer) {
    m_capturer = m_makers.capturer();
    if (!m_capturer) {
      return {};
    }
  }
  std::shared_ptr<OFrame> frame = m_capturer->capture(nullptr);
  // A resize that the server made before this capture is reported before
  // the capture's reply: the frame has the old size, or there is none.
  if (m_capturer->hasScreenSizeChanged()) {
    m_capturer = m_makers.capturer();
    frame = m_capturer ? m_capturer->capture(nullptr) : nullptr;
  }
  return frame;
}

void OQNFocusResources::release() {
  m_capturer.reset();
  m_pictures.clear();
  m_pictureOrder.clear();
  m_pictureBytes = 0;
  m_largeUrl.clear();
  m_large = {};
}

OQNFocusResources::ScopedMakers::ScopedMakers(Makers makers) : m_previous(exchangeMakers(std::move(makers))) {}

OQNFocusResources::ScopedMakers::~ScopedMakers() { exchangeMakers(std::move(m_previous)); }
