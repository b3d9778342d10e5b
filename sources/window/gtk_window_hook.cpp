#include "window/gtk_window_hook.h"

#include <gdk/gdkx.h>

#include <memory>

#include "window/x11_event_message.h"

namespace {

constexpr const char* kHookKey = "quennel-window-hook";

}  // namespace

GtkWindow* OGtkWindowHook::findWindow(int64_t handle) {
  if (handle <= 0) {
    return nullptr;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    return nullptr;
  }
  GdkWindow* gdkWindow = gdk_x11_window_lookup_for_display(display, static_cast<Window>(handle));
  if (!gdkWindow) {
    return nullptr;
  }
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdkWindow, &widget);
  return widget && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
}

OGtkWindowHook& OGtkWindowHook::of(GtkWindow* window) {
  auto* hook = static_cast<OGtkWindowHook*>(g_object_get_data(G_OBJECT(window), kHookKey));
  if (hook) {
    return *hook;
  }
  // The window object owns the hook from here on: GObject frees it with
  // the window, after the window's signal handlers are gone.
  auto owned = std::unique_ptr<OGtkWindowHook>(new OGtkWindowHook);
  hook = owned.get();
  g_object_set_data_full(G_OBJECT(window), kHookKey, owned.release(), &OGtkWindowHook::_free);
  g_signal_connect(window, "delete-event", G_CALLBACK(&OGtkWindowHook::_onDeleteEvent), hook);
  g_signal_connect(window, "configure-event", G_CALLBACK(&OGtkWindowHook::_onConfigureEvent),
                   hook);
  // A window placed where it asked to be may get no configure event.
  g_signal_connect(window, "map-event", G_CALLBACK(&OGtkWindowHook::_onConfigureEvent), hook);
  hook->_rememberNormalRect(window);
  return *hook;
}

const OGtkWindowHook* OGtkWindowHook::find(GtkWindow* window) {
  return static_cast<const OGtkWindowHook*>(g_object_get_data(G_OBJECT(window), kHookKey));
}

ORectBase<int> OGtkWindowHook::outerRect(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (gtk_widget_get_realized(widget)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(widget), &frame);
    return {frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  return {x, y, x + width, y + height};
}

bool OGtkWindowHook::isPlacedByState(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_realized(widget)) {
    return false;
  }
  constexpr int kPlaced =
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;
  return (gdk_window_get_state(gtk_widget_get_window(widget)) & kPlaced) != 0;
}

void OGtkWindowHook::_rememberNormalRect(GtkWindow* window) {
  // Before it is realized the window has no place of its own yet.
  if (!gtk_widget_get_realized(GTK_WIDGET(window))) {
    return;
  }
  if (!isPlacedByState(window)) {
    m_normalRect = outerRect(window);
  }
  m_knownRect = m_normalRect ? m_normalRect : outerRect(window);
}

gboolean OGtkWindowHook::_onConfigureEvent(GtkWidget* widget, GdkEvent*, gpointer data) {
  static_cast<OGtkWindowHook*>(data)->_rememberNormalRect(GTK_WINDOW(widget));
  // GTK's own handling goes on.
  return FALSE;
}

void OGtkWindowHook::_free(gpointer hook) {
  std::unique_ptr<OGtkWindowHook> owned(static_cast<OGtkWindowHook*>(hook));
}

OWindowBase::Listener* OGtkWindowHook::findListener(int64_t handle) {
  GtkWindow* window = findWindow(handle);
  if (!window) {
    return nullptr;
  }
  auto* hook = static_cast<OGtkWindowHook*>(g_object_get_data(G_OBJECT(window), kHookKey));
  return hook ? hook->m_listener : nullptr;
}

gboolean OGtkWindowHook::_onDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* hook = static_cast<OGtkWindowHook*>(data);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (!hook->m_listener || !gdkWindow) {
    return FALSE;
  }
  Window xid = gdk_x11_window_get_xid(gdkWindow);
  XEvent close = OX11EventMessage::makeCloseEvent(GDK_WINDOW_XDISPLAY(gdkWindow), xid);
  OX11EventMessage message(close);
  // The listener may destroy the window: nothing of the hook is touched
  // after it returns.
  bool goOn = hook->m_listener->onMessage(static_cast<int64_t>(xid), message);
  return goOn ? FALSE : TRUE;
}
