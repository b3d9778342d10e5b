#include "video/screen_capture/screen_capturer.h"

#include "video/screen_capture/screen_capturer_x11.h"
#include "video/screen_capture/screen_capturer_xdamage.h"

OScreenCapturer::OScreenCapturer(const OScreenCapturerBase::Props* props) {
  if (props && props->duplication) {
    auto damageDriven = std::make_unique<OScreenCapturerXDamage>();
    // Validity decides, not the result: a capturer that set up its reports
    // is valid whatever else _init met.
    (void)damageDriven->_init();
    if (damageDriven->isValid()) {
      m_capturer = std::move(damageDriven);
      return;
    }
  }
  m_capturer = std::make_unique<OScreenCapturerX11>();
}
