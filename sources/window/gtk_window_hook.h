#pragma once
// Listening to a GtkWindow that someone else owns: a record attached to the
// window object (and freed with it) holds the listener, and a handler of the
// window's delete-event turns each close request into MessageClose for it.
// Everything here runs on the main thread.

#include <gtk/gtk.h>

#include <cstdint>

#include "window/window_base.h"

class OGtkWindowHook {
 public:
  // The GtkWindow of this process whose X window is `handle`; null for any
  // other window and while GTK has no X display.
  static GtkWindow* findWindow(int64_t handle);
  // The hook of `window`, attached on first use.
  static OGtkWindowHook& of(GtkWindow* window);
  // The listener of the GtkWindow `handle`; null when it has none.
  static OWindowBase::Listener* findListener(int64_t handle);

  void setListener(OWindowBase::Listener* listener) { m_listener = listener; }

  ~OGtkWindowHook() = default;
  OGtkWindowHook(const OGtkWindowHook&) = delete;
  OGtkWindowHook& operator=(const OGtkWindowHook&) = delete;

 private:
  OGtkWindowHook() = default;
  static void _free(gpointer hook);
  static gboolean _onDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer hook);

  OWindowBase::Listener* m_listener = nullptr;
};
