#include "video/screen_capture/screen_capturer_base.h"

#include "common/log.h"

OScreenCapturerBase::~OScreenCapturerBase() {
  // A derived capturer has stopped the thread already; one that forgot
  // would end the process in std::thread's destructor.
  if (!OASSERT(!m_thread.joinable())) {
    stop();
  }
}

void OScreenCapturerBase::start(Callback callback, void* param) {
  stop();
  if (!OASSERT(callback)) {
    return;
  }
  m_running = true;
  m_thread = std::thread(&OScreenCapturerBase::_captureLoop, this, callback, param);
}

std::shared_ptr<OFrame> OScreenCapturerBase::capture(const ORectBase<int>*) { return {}; }

bool OScreenCapturerBase::isValid() { return false; }

void OScreenCapturerBase::stop() {
  m_running = false;
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void OScreenCapturerBase::_captureLoop(Callback callback, void* param) {
  while (m_running) {
    std::shared_ptr<OFrame> frame = capture(nullptr);
    callback(std::move(frame), param);
  }
}
