#pragma once
// Starts the page host: the web context with its stores under the
// application data folder and the local URL scheme, then the one page
// window, which it hands to the handler. Lives as long as `run`.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "web_interface/webkit_handler.h"
#include "window/glib_ptr.h"

class OWebKitApp {
 public:
  // The scheme whose addresses the settings' resource callback answers:
  // only those of the host kLocalHost, each with an image of kLocalMimeType
  // (the screenshots the program serves there); any other is refused.
  static constexpr const char* kLocalScheme = "oblocal";
  static constexpr const char* kLocalHost = "data";
  static constexpr const char* kLocalMimeType = "image/bmp";

  // `startUrl` may be null: the window then opens nothing.
  OWebKitApp(const char* startUrl, std::shared_ptr<OWebKitHandler> handler);
  ~OWebKitApp() = default;
  OWebKitApp(const OWebKitApp&) = delete;
  OWebKitApp& operator=(const OWebKitApp&) = delete;

  // On the UI thread: makes the context and the page window.
  void start();

  // Where WebKit keeps the page's stores and its cache:
  // <application data folder>/WebKit; "" when there is no data folder.
  static std::string getDataFolder();

 private:
  void _makeContext();
  void _makeWindow();
  static void _onLocalSchemeRequest(WebKitURISchemeRequest* request, gpointer reader);

  std::string m_startUrl;
  std::shared_ptr<OWebKitHandler> m_handler;
  OGObjectPtr<WebKitWebContext> m_context;
};
