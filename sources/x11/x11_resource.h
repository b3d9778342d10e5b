#pragma once
// The owner of one server resource (window, cursor, colormap, pixmap) of a
// connection, freed with the holder by the matching Xlib call.

#include <X11/Xlib.h>

#include <utility>

template <int (*Free)(Display*, XID)>
class OX11Resource {
 public:
  OX11Resource() = default;
  OX11Resource(Display* display, XID id) : m_display(display), m_id(id) {}
  ~OX11Resource() { reset(); }
  OX11Resource(OX11Resource&& other) noexcept
      : m_display(other.m_display), m_id(std::exchange(other.m_id, 0)) {}
  OX11Resource& operator=(OX11Resource&& other) noexcept {
    if (this != &other) {
      reset();
      m_display = other.m_display;
      m_id = std::exchange(other.m_id, 0);
    }
    return *this;
  }
  OX11Resource(const OX11Resource&) = delete;
  OX11Resource& operator=(const OX11Resource&) = delete;

  XID get() const { return m_id; }
  explicit operator bool() const { return m_id != 0; }

  void reset() {
    if (m_id) {
      Free(m_display, std::exchange(m_id, 0));
    }
  }

 private:
  Display* m_display = nullptr;
  XID m_id = 0;
};

using OX11Window = OX11Resource<XDestroyWindow>;
using OX11Cursor = OX11Resource<XFreeCursor>;
using OX11Colormap = OX11Resource<XFreeColormap>;
using OX11Pixmap = OX11Resource<XFreePixmap>;

// A graphics context of a connection, made for drawables like `drawable`.
class OX11Gc {
 public:
  OX11Gc(Display* display, Drawable drawable)
      : m_display(display), m_gc(XCreateGC(display, drawable, 0, nullptr)) {}
  ~OX11Gc() { XFreeGC(m_display, m_gc); }
  OX11Gc(const OX11Gc&) = delete;
  OX11Gc& operator=(const OX11Gc&) = delete;
  GC get() const { return m_gc; }

 private:
  Display* m_display;
  GC m_gc;
};
