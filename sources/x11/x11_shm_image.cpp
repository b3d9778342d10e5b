#include "x11/x11_shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>

#include "common/log.h"
#include "common/posix_utils.h"
#include "x11/x11.h"

OX11ShmImage::OX11ShmImage(Display* display) : m_display(display) {
  m_segment.shmid = -1;
  m_segment.shmaddr = reinterpret_cast<char*>(-1);
  m_offered = display && XShmQueryExtension(display);
}

OX11ShmImage::~OX11ShmImage() {
  if (m_image) {
    XDestroyImage(m_image);
  }
  _release();
}

XImage* OX11ShmImage::get(Drawable drawable, const ORectBase<int>& rect) {
  if (!m_offered) {
    return nullptr;
  }
  int screen = DefaultScreen(m_display);
  Visual* visual = DefaultVisual(m_display, screen);
  int depth = DefaultDepth(m_display, screen);
  // A header per size: its size is the rectangle's, its bytes the
  // segment's. Destroying a shared-memory image frees the header alone.
  if (m_image && (m_image->width != rect.getWidth() || m_image->height != rect.getHeight())) {
    XDestroyImage(m_image);
    m_image = nullptr;
  }
  if (!m_image) {
    m_image = XShmCreateImage(m_display, visual, depth, ZPixmap, nullptr, &m_segment,
                              rect.getWidth(), rect.getHeight());
  }
  XImage* image = m_image;
  if (!image) {
    OLOG_ERROR("Cannot make a shared-memory image of %d x %d", rect.getWidth(), rect.getHeight());
    return nullptr;
  }
  if (!_reserve(static_cast<std::size_t>(image->bytes_per_line) * image->height)) {
    return nullptr;
  }
  image->data = m_segment.shmaddr;
  // The request waits for its reply; a refusal also reaches the error
  // handlers, which log it.
  if (!XShmGetImage(m_display, drawable, image, rect.left, rect.top, AllPlanes)) {
    OLOG_ERROR("XShmGetImage of (%d, %d, %d, %d) failed", rect.left, rect.top, rect.right,
               rect.bottom);
    return nullptr;
  }
  return image;
}

bool OX11ShmImage::_reserve(std::size_t bytes) {
  if (bytes <= m_capacity) {
    return true;
  }
  _release();
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    OPosixUtils::logLastError();
    OLOG_ERROR("shmget of %zu bytes failed", bytes);
    return false;
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    OPosixUtils::logLastError();
    OLOG_ERROR("shmat of a segment of %zu bytes failed", bytes);
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  m_segment.shmid = id;
  m_segment.shmaddr = static_cast<char*>(address);
  m_segment.readOnly = False;
  bool attached = false;
  {
    OX11ErrorTrap trap(m_display);
    attached = XShmAttach(m_display, &m_segment) && trap.sync();
  }
  // Both sides hold it now (or the server never will): from here on the
  // segment lives only as long as its attachments.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    OLOG_ERROR("The X server cannot attach a shared-memory segment; reading without it");
    shmdt(address);
    m_segment.shmid = -1;
    m_segment.shmaddr = reinterpret_cast<char*>(-1);
    m_offered = false;
    return false;
  }
  m_capacity = bytes;
  return true;
}

void OX11ShmImage::_release() {
  if (m_capacity == 0) {
    return;
  }
  XShmDetach(m_display, &m_segment);
  XSync(m_display, False);
  shmdt(m_segment.shmaddr);
  m_segment.shmid = -1;
  m_segment.shmaddr = reinterpret_cast<char*>(-1);
  m_capacity = 0;
}
