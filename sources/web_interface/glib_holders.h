#pragma once
// Owners for what GLib and GObject hand out, so every reference taken is
// given back on every path.

#include <glib-object.h>

#include <memory>

struct OGObjectUnref {
  void operator()(gpointer object) const {
    if (object) {
      g_object_unref(object);
    }
  }
};
// A full reference to a GObject.
template <typename T>
using OGObjectPtr = std::unique_ptr<T, OGObjectUnref>;

struct OGFree {
  void operator()(gpointer data) const { g_free(data); }
};
// Text that g_free releases.
using OGCharPtr = std::unique_ptr<gchar, OGFree>;

struct OGErrorFree {
  void operator()(GError* error) const {
    if (error) {
      g_error_free(error);
    }
  }
};
using OGErrorPtr = std::unique_ptr<GError, OGErrorFree>;

struct OGBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) {
      g_bytes_unref(bytes);
    }
  }
};
using OGBytesPtr = std::unique_ptr<GBytes, OGBytesUnref>;

// Fills an OGErrorPtr through a GError** out-parameter:
//   OGErrorPtr error;
//   call(..., OGErrorOut(error));
class OGErrorOut {
 public:
  explicit OGErrorOut(OGErrorPtr& owner) : m_owner(owner) {}
  ~OGErrorOut() { m_owner.reset(m_error); }
  OGErrorOut(const OGErrorOut&) = delete;
  OGErrorOut& operator=(const OGErrorOut&) = delete;
  operator GError**() { return &m_error; }

 private:
  OGErrorPtr& m_owner;
  GError* m_error = nullptr;
};
