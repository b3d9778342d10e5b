#pragma once
// A page in a bare WebKitWebView with its own message handler: the
// reference that the page host and the editor are measured against. The
// page posts ["ready"] when it runs and ["done"] when it has done its work.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "web_interface/webkit_painting.h"

struct BareRun {
  explicit BareRun(std::string page) : page(std::move(page)) {}

  std::string page;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void()> onReady;
  std::function<void()> onDone;

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<BareRun*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
    char* name = jsc_value_to_string(first);
    std::string message = name;
    g_free(name);
    g_object_unref(first);
    if (message == "ready") {
      self->onReady();
    } else if (message == "done") {
      self->onDone();
    }
  }

  void run() {
    // Painted the way the page host paints on this machine, whichever of
    // the two a benchmark starts first: they are measured alike.
    OWebKitPainting::choose();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::user_action", G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, "user_action");
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1600, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, page.c_str(), "file:///tmp/bench/index.htm");
    g_main_loop_run(loop);
    gtk_widget_destroy(window);
    g_object_unref(content);
    g_object_unref(context);
    g_object_unref(manager);
    g_main_loop_unref(loop);
  }

  void close() { g_main_loop_quit(loop); }
};
