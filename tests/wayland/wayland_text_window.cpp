// A Wayland-native GTK window for the Wayland tests: a text field that has
// the keyboard focus, and below it a button that shows a picture. It says on
// standard output, one line each, flushed at once:
//   drawn              the window has drawn itself once
//   ready              the field has the keyboard focus
//   text: <text>       Return in the field; the field is emptied then
//   clicked            the picture's button was clicked
//   pressed <key>      a key press reached the window
//   released <key>     a key release reached the window
//   shifted            a key press came with Shift on
//   scrolled up|down   a notch of the wheel over the window
// Usage: wayland_text_window <picture.png> [busy]
// "busy": the window's main loop is held 100 ms of every 150, as a busy
// application's is: what the compositor sends waits that long for it.

#include <gtk/gtk.h>

#include <cstdio>

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

gboolean onDrawn(GtkWidget*, cairo_t*, gpointer) {
  static bool said = false;
  if (!said) {
    said = true;
    // After this draw: the frame it made is on its way to the compositor.
    g_idle_add(+[](gpointer) -> gboolean {
      say("drawn");
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  return FALSE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  if (event->direction == GDK_SCROLL_UP || event->direction == GDK_SCROLL_DOWN) {
    say(event->direction == GDK_SCROLL_UP ? "scrolled up" : "scrolled down");
  }
  return FALSE;
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer) {
  static bool said = false;
  if (!said) {
    said = true;
    say("ready");
  }
  return FALSE;
}

void onActivate(GtkEntry* entry, gpointer) {
  std::printf("text: %s\n", gtk_entry_get_text(entry));
  std::fflush(stdout);
  gtk_entry_set_text(entry, "");
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer) {
  bool released = event->type == GDK_KEY_RELEASE;
  std::printf("%s %s\n", released ? "released" : "pressed", gdk_keyval_name(event->keyval));
  if (!released && (event->state & GDK_SHIFT_MASK)) {
    std::printf("shifted\n");
  }
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: wayland_text_window <picture.png> [busy]\n");
    return 2;
  }
  if (argc == 3) {
    g_timeout_add(150, +[](gpointer) -> gboolean {
      g_usleep(100000);
      return G_SOURCE_CONTINUE;
    }, nullptr);
  }
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!picture) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error->message);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quennel Wayland test");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 40);
  GtkWidget* entry = gtk_entry_new();
  g_signal_connect(entry, "activate", G_CALLBACK(onActivate), nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(onFocusIn), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(onKey), nullptr);
  GtkWidget* button = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_container_add(GTK_CONTAINER(button), gtk_image_new_from_pixbuf(picture));
  // The click takes the focus to the button: it goes back to the field for
  // the next text.
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer entry) {
                     say("clicked");
                     gtk_widget_grab_focus(GTK_WIDGET(entry));
                   }),
                   entry);
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(holder), button, FALSE, FALSE, 300);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), holder, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect_after(window, "draw", G_CALLBACK(onDrawn), nullptr);
  // Notches, not smooth scrolling: a wheel's turn as the window sees it.
  gtk_widget_add_events(window, GDK_SCROLL_MASK);
  g_signal_connect(window, "scroll-event", G_CALLBACK(onScroll), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  g_object_unref(picture);
  return 0;
}
