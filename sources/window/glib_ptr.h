#pragma once
// Owners of the GLib and GObject handles the windows layer keeps.

#include <glib-object.h>
#include <glib.h>

#include <memory>

struct OGSourceDestroyer {
  // Detaches the source from its context first, so that it never runs again
  // even while the context still holds a reference during a dispatch.
  void operator()(GSource* source) const {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }
};
using OGSourcePtr = std::unique_ptr<GSource, OGSourceDestroyer>;

struct OGErrorFree {
  void operator()(GError* error) const {
    if (error) {
      g_error_free(error);
    }
  }
};
using OGErrorPtr = std::unique_ptr<GError, OGErrorFree>;

struct OGFree {
  void operator()(void* data) const { g_free(data); }
};
using OGCharPtr = std::unique_ptr<char, OGFree>;

struct OGObjectUnref {
  void operator()(void* object) const {
    if (object) {
      g_object_unref(object);
    }
  }
};
// A reference to a GObject of type T, dropped with the holder.
template <typename T>
using OGObjectPtr = std::unique_ptr<T, OGObjectUnref>;
