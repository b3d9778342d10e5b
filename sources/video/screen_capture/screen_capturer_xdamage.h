#pragma once
// The capturer that hands the desktop to the compute device only when it
// has changed: the X server's damage reports (XDamage) on the root window say
// when something was drawn, the screen is then read like the X11 capturer
// reads it and copied into an OpenCL image (an OFrameHpu). A capture waits at
// most 100 ms for a report and gives an empty frame when none came, so a
// still desktop costs one wake-up per time-out and no copies.
//
// The first capture delivers the desktop as it stands; every later one the
// desktop after the next change. Changes made while a frame is being read
// are reported to the next capture, never lost.
//
// Threads: _init runs on the thread that makes the capturer, capture on the
// capture thread once it is started (or on the owner's thread when it is
// not); both connections are used by one thread at a time.

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <memory>

#include "video/screen_capture/screen_capturer_base.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "x11/x11.h"

class OScreenCapturerXDamage : public OScreenCapturerBase {
 public:
  // How long a capture waits for the desktop to change.
  static constexpr int kWaitMs = 100;

  OScreenCapturerXDamage() = default;
  ~OScreenCapturerXDamage() override;

  // Opens the connection and asks for damage reports of the root window,
  // trying again for about 200 ms when the server refuses. False (logged)
  // when there is no display or no damage extension.
  bool _init();

  // The whole screen as a GPU frame; a rectangle is not supported (logged,
  // ignored). Empty when nothing changed within kWaitMs, without a message.
  std::shared_ptr<OFrame> capture(const ORectBase<int>* _reg) override;
  // Whether damage reports arrive.
  bool isValid() override { return m_damage != 0; }

 private:
  // Reads the reports that come; true when the screen changed within
  // kWaitMs.
  bool _waitForDamage();
  // Empties the damaged area; true when it was not empty.
  bool _takeDamage();
  bool _createDamage();

  OX11DisplayPtr m_display;
  int m_damageEventBase = 0;
  Damage m_damage = 0;
  XserverRegion m_parts = 0;  // what _takeDamage took out
  bool m_delivered = false;  // whether the desktop as it stood was handed out
  // Reads the pixels over a connection of its own.
  std::unique_ptr<OScreenCapturerX11> m_reader;
};
