#pragma once
// The tools that share the overlay machinery without cutting a picture at
// once: the motion tool (select an area, then send what changed there by
// the time the user presses Escape), click-to-position (the screen position
// of the first left click) and show-position (a crosshair on a point for
// about a second).
//
// Threads: main thread only, the raw input of the registry included.

#include <cstdint>
#include <memory>
#include <string>

#include "qn_appdata/input_manager.h"
#include "qn_overlays/qn_desktop_overlay.h"
#include "video/screen_capture/screen_capturer_x11.h"

class OQNDesktopMotionCapture final : public OQNDesktopOverlayCapture, public OQNAppData::InputListener {
 public:
  // Selecting on the overlay, watching the real desktop, done.
  enum class WatchState : uint8_t { Selecting = 0, Selected = 1, Watching = 2 };
  static constexpr int kMinSide = 5;

  // `inputManager` (not owned) is where the tool listens while it watches.
  OQNDesktopMotionCapture(OWebInterfaceBase* wiRef, OQNAppData::InputManager* inputManager,
                          const std::string& targetName, const std::string& hint, int delay);
  // Leaves the registry first: raw input must not reach a tool half gone.
  ~OQNDesktopMotionCapture() override;

  bool onMessage(int64_t windowHandle, const OMessage& message) override;
  void onFinish() override;
  // The first message after the selection arms the watch; Escape then
  // sends the changed part and answers false (the registry drops the tool).
  bool onInput(uint64_t window, const OMessage& message) override;

  WatchState getWatchState() const { return m_watchState; }

 private:
  // The part of the selected area that changed since the screenshot, cut
  // from the screenshot; empty when nothing changed or it cannot be had.
  std::shared_ptr<OFrame> _changedPart();

  OQNAppData::InputManager* m_inputManager;
  std::unique_ptr<OScreenCapturerX11> m_capturer;
  std::shared_ptr<OFrame> m_referenceImage;
  OPointBase<int> m_start{-1, -1};
  ORectBase<int> m_rect{};
  WatchState m_watchState = WatchState::Selecting;
};

class OQNDesktopClickPosition final : public OQNDesktopOverlayCapture {
 public:
  OQNDesktopClickPosition(OWebInterfaceBase* wiRef, const std::string& targetName, const std::string& hint);
  // Only the left button's press counts; Escape and other buttons are
  // ignored (another tool request replaces the tool).
  bool onMessage(int64_t windowHandle, const OMessage& message) override;
};

class OQNDesktopShowPosition final : public OQNDesktopOverlay {
 public:
  static constexpr const char* kImagePath = "../apps/quennel/img/crosshair_outline.png";
  static constexpr int kTimerId = 1;

  OQNDesktopShowPosition(OWebInterfaceBase* wiRef, const OPointBase<int>& point);
  bool onMessage(int64_t windowHandle, const OMessage& message) override;

 private:
  int m_duration = 1000;
  int m_remaining = m_duration;  // the countdown starts at the whole duration
  int m_step = 30;
};
