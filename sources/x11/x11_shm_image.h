#pragma once
// A shared-memory segment that the X server writes screen images into
// (MIT-SHM), and the images read through it. The segment is private to its
// user (mode 0600) and is marked for removal as soon as both this process
// and the server have attached it, so it goes with the last of them even
// when the process dies.
//
// Threads: one connection and one thread at a time, like the connection.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>

#include "frame/geometry.h"

class OX11ShmImage {
 public:
  explicit OX11ShmImage(Display* display);
  ~OX11ShmImage();
  OX11ShmImage(const OX11ShmImage&) = delete;
  OX11ShmImage& operator=(const OX11ShmImage&) = delete;

  // Whether the server of the connection takes shared memory at all (a
  // remote server does not); asked once.
  bool isOffered() const { return m_offered; }

  // Reads `rect` of `drawable`, which must lie inside it, into the segment
  // (grown when too small) and hands out an image over the segment's bytes,
  // valid until the next call; null, logged, when the server refuses.
  XImage* get(Drawable drawable, const ORectBase<int>& rect);

 private:
  bool _reserve(std::size_t bytes);
  // Detaches and frees the segment; the image header stays.
  void _release();

  Display* m_display;
  bool m_offered = false;
  XShmSegmentInfo m_segment{};
  std::size_t m_capacity = 0;
  XImage* m_image = nullptr;
};
