#include "web_interface/webkit_app.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "common/log.h"
#include "file/filesystem_base.h"
#include "sysinfo/sysinfo.h"
#include "web_interface/local_resource_stream.h"
#include "web_interface/url_utils.h"
#include "window/gtk_window_hook.h"
#include "window/window.h"

namespace {

// The languages the page is offered in.
const gchar* const kPreferredLanguages[] = {"ru-RU", "ru", nullptr};

// What the local scheme's reader needs, kept by the web context for as
// long as it serves the scheme.
struct LocalSchemeReader {
  OWebInterfaceSettings::ResourceReader resourceCallback;
  void* resourceContext;

  static void destroy(gpointer reader) { delete static_cast<LocalSchemeReader*>(reader); }
};

std::string childOf(const std::string& folder, const char* name) {
  return OFilesystemBase::joinPath(folder.c_str(), name);
}

// The kept rectangle is the outer one, frame included, as the window's
// rectangle is read when it is kept; GTK sizes the client area. Once the
// window is mapped the window manager's frame is known, and the window is
// placed again with the frame taken off.
void placeOuterOnceMapped(GtkWidget* window, const ORectBase<int>& rect) {
  // The handler's data, freed with the handler.
  auto kept = std::make_unique<ORectBase<int>>(rect);
  auto onMap = +[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
    const auto& wanted = *static_cast<const ORectBase<int>*>(data);
    OWindow placed(static_cast<int64_t>(gdk_x11_window_get_xid(gtk_widget_get_window(widget))));
    ORectBase<int> outer = placed.getRect();
    ORectBase<int> client = placed.getClientScreenRect();
    if (outer.getWidth() != client.getWidth() || outer.getHeight() != client.getHeight()) {
      placed.setRect(wanted);
    }
    g_signal_handlers_disconnect_by_data(widget, data);
    return FALSE;
  };
  auto free = +[](gpointer data, GClosure*) {
    std::unique_ptr<ORectBase<int>> owned(static_cast<ORectBase<int>*>(data));
  };
  g_signal_connect_data(window, "map-event", G_CALLBACK(onMap), kept.release(), free,
                        GConnectFlags(0));
}

}  // namespace

OWebKitApp::OWebKitApp(const char* startUrl, std::shared_ptr<OWebKitHandler> handler)
    : m_startUrl(startUrl ? startUrl : ""), m_handler(std::move(handler)) {}

void OWebKitApp::start() {
  _makeContext();
  _makeWindow();
}

std::string OWebKitApp::getDataFolder() {
  // The same folder the program keeps its settings in.
  std::string data = OSysInfo::getKnownFolderPath(OSysInfo::FolderLocalAppData);
  if (data.empty()) {
    return "";
  }
  return childOf(OSysInfo::getProgramDataFolder(), "WebKit");
}

void OWebKitApp::_makeContext() {
  std::string folder = getDataFolder();
  OGObjectPtr<WebKitWebsiteDataManager> manager;
  if (folder.empty()) {
    OLOG_ERROR("No application data folder; the page keeps nothing");
    manager.reset(webkit_website_data_manager_new_ephemeral());
  } else {
    std::string data = childOf(folder, "data");
    std::string cache = childOf(folder, "cache");
    manager.reset(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr));
  }
  m_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitWebContext* context = m_context.get();
  webkit_web_context_set_preferred_languages(context, kPreferredLanguages);

  const OWebInterfaceSettings& settings = m_handler->getSettings();
  auto reader = std::make_unique<LocalSchemeReader>(
      LocalSchemeReader{settings.resourceCallback, settings.resourceContext});
  webkit_web_context_register_uri_scheme(context, kLocalScheme, _onLocalSchemeRequest,
                                         reader.release(), LocalSchemeReader::destroy);
  webkit_security_manager_register_uri_scheme_as_local(
      webkit_web_context_get_security_manager(context), kLocalScheme);
}

void OWebKitApp::_makeWindow() {
  OGObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // The page lives under a file URL and reads its own folder.
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), TRUE);
  OGObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "settings",
                              settings.get(), "user-content-manager", content.get(), nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "-");
  const OWebInterfaceSettings& hostSettings = m_handler->getSettings();
  // Kept to the screen's free part: the default size, or a rectangle kept
  // on a larger screen, would leave the window's side out of sight.
  const ORectBase<int> area = OWindow::getWorkArea();
  if (hostSettings.hasWindowRect() || !area.isEmpty()) {
    const ORectBase<int> rect = hostSettings.placementIn(area);
    gtk_window_move(GTK_WINDOW(window), rect.left, rect.top);
    gtk_window_set_default_size(GTK_WINDOW(window), rect.getWidth(), rect.getHeight());
    placeOuterOnceMapped(window, rect);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), OWebInterfaceSettings::kDefaultWidth,
                                OWebInterfaceSettings::kDefaultHeight);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  // From the start, so that a maximised window still reports where it goes
  // back to.
  OGtkWindowHook::of(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  m_handler->onAfterCreated(window, WEBKIT_WEB_VIEW(view), m_startUrl);
}

// On the UI thread: the answer is a stream whose reads run elsewhere.
void OWebKitApp::_onLocalSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& reader = *static_cast<const LocalSchemeReader*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string host, path, scheme;
  OUrlUtils::split(uri, host, path, scheme);
  if (host != kLocalHost || reader.resourceCallback == nullptr) {
    OLOG_ERROR("Refused the address %s: nothing is served there", uri);
    OGErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Nothing is served under this address"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  OGObjectPtr<GInputStream> stream(
      o_local_resource_stream_new(reader.resourceCallback, reader.resourceContext, path));
  OGObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), -1));
  webkit_uri_scheme_response_set_content_type(response.get(), kLocalMimeType);
  // The page sees the type only as a header (a fetched blob's type).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", kLocalMimeType);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}
