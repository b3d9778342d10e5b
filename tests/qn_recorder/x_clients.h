#pragma once
// Real X clients of the Athena widgets (xmessage, xcalc) on the display, as
// the recorder's tests click on them: where their widgets lie and what the
// screen shows there.

#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "frame/geometry.h"
#include "process/process_posix.h"
#include "support/eventually.h"
#include "x11/x11.h"

// A window of an X client in root coordinates.
struct Place {
  Window window = 0;
  ORectBase<int> rect;
};

// The child windows of a window where they lie on the screen, in the
// order the server keeps them.
inline std::vector<Place> childrenOf(Display* display, Window parent) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Place> places;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) {
    return places;
  }
  OX11Ptr<Window> owned(children);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
        !XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child)) {
      continue;
    }
    places.push_back({children[i], {x, y, x + attributes.width, y + attributes.height}});
  }
  return places;
}

inline OPointBase<int> middleOf(const ORectBase<int>& rect) {
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// The pixels of a part of the screen, as the server holds them now.
inline std::vector<unsigned long> pixelsOf(Display* display, const ORectBase<int>& rect) {
  std::vector<unsigned long> pixels;
  XImage* image = XGetImage(display, DefaultRootWindow(display), rect.left, rect.top, rect.getWidth(),
                            rect.getHeight(), AllPlanes, ZPixmap);
  if (!image) {
    return pixels;
  }
  for (int y = 0; y < rect.getHeight(); ++y) {
    for (int x = 0; x < rect.getWidth(); ++x) {
      pixels.push_back(XGetPixel(image, x, y));
    }
  }
  XDestroyImage(image);
  return pixels;
}

// An X client of the Athena widgets (xmessage, xcalc) on the display: its
// widgets are windows of their own, children of its one form.
class XClient {
 public:
  // False when it did not start or show its window in time. A client whose
  // widgets are not all drawn (xedit's grips and hidden parts) is taken
  // once it shows any, unless `eachWidgetDrawn`.
  bool start(Display* display, const std::string& commandLine, bool eachWidgetDrawn = true) {
    OProcessBase::StartOptions options;
    options.redirectIo = true;
    if (!m_process.start(commandLine.c_str(), &options)) {
      return false;
    }
    return eventually([&] {
      std::vector<int64_t> windows;
      m_process.getWindows(windows);
      for (int64_t window : windows) {
        std::vector<Place> form = childrenOf(display, static_cast<Window>(window));
        if (form.size() == 1) {
          m_widgets = childrenOf(display, form[0].window);
          // Drawn: the widgets show something besides their background.
          auto drawn = [&](const Place& widget) {
            auto pixels = pixelsOf(display, widget.rect);
            return std::any_of(pixels.begin(), pixels.end(), [&](unsigned long p) { return p != pixels[0]; });
          };
          return !m_widgets.empty() && (eachWidgetDrawn ? std::all_of(m_widgets.begin(), m_widgets.end(), drawn)
                                                        : std::any_of(m_widgets.begin(), m_widgets.end(), drawn));
        }
      }
      return false;
    });
  }
  ~XClient() {
    if (m_process.isRunning()) {
      m_process.terminate();
    }
  }

  // The form's widgets from the top down, each row from left to right.
  std::vector<Place> widgets() const {
    std::vector<Place> sorted = m_widgets;
    std::sort(sorted.begin(), sorted.end(), [](const Place& a, const Place& b) {
      return std::pair(a.rect.top, a.rect.left) < std::pair(b.rect.top, b.rect.left);
    });
    return sorted;
  }

  // What it wrote until it ended; empty when it does not end in time.
  std::string output() {
    if (m_process.wait(60000) != OProcessBase::WaitEnded) {
      return {};
    }
    std::string out;
    m_process.readOutput(out);
    return out;
  }

 private:
  OProcessPosix m_process;
  std::vector<Place> m_widgets;
};

