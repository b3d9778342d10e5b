#pragma once
// A plain X window for display tests: it covers the screen (or a given
// rectangle), holds the keyboard focus, and records on a thread of its own
// what reaches it: the text of its key presses, as a real client reads it
// through an input method, the keycodes pressed, and its button presses and releases with the
// modifiers held at the time (the wheel comes as buttons 4 and 5, the side
// buttons as 8 and 9). It can show an image, for tests that look for one
// on the screen.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "frame/geometry.h"
#include "x11/x11.h"

class XTestWindow {
 public:
  struct Button {
    int button;
    bool pressed;
    int rootX;
    int rootY;

    bool operator==(const Button&) const = default;
  };

  // Null, with the reason logged, when the display or its input method
  // cannot be had. An empty rectangle covers the whole screen. A managed
  // window is left to the window manager, as an application's is; the
  // others stand where they are put, above all.
  enum class Kind { Unmanaged, Managed };
  static std::unique_ptr<XTestWindow> open(ORect rect = {}, Kind kind = Kind::Unmanaged);
  ~XTestWindow();
  XTestWindow(const XTestWindow&) = delete;
  XTestWindow& operator=(const XTestWindow&) = delete;

  std::string text() const;
  // The keycode of each key press, in order.
  std::vector<unsigned> keycodes() const;
  std::vector<Button> buttons() const;
  // The modifier and button mask of each recorded button event, in the
  // order of buttons().
  std::vector<unsigned> buttonStates() const;
  void clear();

  // How long the waits below take by default: only a hang runs into it,
  // not a loaded machine.
  static constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

  // Waits until `done` holds for what was recorded, re-checking whenever
  // something new arrives; false when the time ran out first.
  bool waitFor(const std::function<bool(const XTestWindow&)>& done,
               std::chrono::milliseconds timeout = kPatience) const;
  // Waits until the text is `expected` or the time runs out; the text.
  std::string waitForText(const std::string& expected,
                          std::chrono::milliseconds timeout = kPatience) const;

  Window window() const { return m_window; }

  // Shows the frame's pixels (4 bytes each, rows bottom-up as in every
  // frame) with their top-left corner at `at` in window coordinates, in
  // front of any shown before, and paints them again whenever the window
  // is exposed. Returns once the server has drawn them.
  void showImage(const std::shared_ptr<OFrame>& image, OPoint at);

 private:
  XTestWindow() = default;
  void _run();
  void _handle(XEvent& event);
  // Paints every shown image; under m_mutex.
  void _paintImages();

  struct ShownImage {
    std::vector<char> rows;  // top-down B, G, R, x
    int width;
    int height;
    OPoint at;
  };

  OX11DisplayPtr m_display;
  Window m_window = 0;
  XIM m_im = nullptr;
  XIC m_ic = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  uint64_t m_changes = 0;
  std::string m_text;
  std::vector<unsigned> m_keycodes;
  std::vector<Button> m_buttons;
  std::vector<unsigned> m_buttonStates;
  std::vector<ShownImage> m_images;
};

// The rectangle a window covers on the screen; empty when it cannot be
// read (the window has gone).
ORect screenRectOf(Display* display, Window window);
