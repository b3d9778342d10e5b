#pragma once
// Listening to a GtkWindow that someone else owns: a record attached to the
// window object (and freed with it) holds the listener, and a handler of the
// window's delete-event turns each close request into MessageClose for it.
// The record also keeps the window's last outer rectangle in the normal
// state, which is what a maximised window is placed back at.
// Everything here runs on the main thread.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "frame/geometry.h"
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

  // The hook of `window` when it has one; null otherwise.
  static const OGtkWindowHook* find(GtkWindow* window);

  // The window's rectangle on the screen, the window manager's frame
  // included; before it is realized, what GTK will ask for.
  static ORectBase<int> outerRect(GtkWindow* window);
  // True while the window is maximised, fullscreen or iconified.
  static bool isPlacedByState(GtkWindow* window);

  void setListener(OWindowBase::Listener* listener) { m_listener = listener; }
  // The outer rectangle the window last had while in none of those states;
  // none when it has not been seen in the normal state since the hook came.
  const std::optional<ORectBase<int>>& normalRect() const { return m_normalRect; }
  // What getRect would give as of the window's last configure event, kept
  // then: asking again would wait on the server, which an end must not.
  const std::optional<ORectBase<int>>& knownRect() const { return m_knownRect; }

  ~OGtkWindowHook() = default;
  OGtkWindowHook(const OGtkWindowHook&) = delete;
  OGtkWindowHook& operator=(const OGtkWindowHook&) = delete;

 private:
  OGtkWindowHook() = default;
  static void _free(gpointer hook);
  static gboolean _onDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer hook);
  static gboolean _onConfigureEvent(GtkWidget* widget, GdkEvent* event, gpointer hook);
  void _rememberNormalRect(GtkWindow* window);

  OWindowBase::Listener* m_listener = nullptr;
  std::optional<ORectBase<int>> m_normalRect;
  std::optional<ORectBase<int>> m_knownRect;
};
