/*
 * Puts the page host on WebKitGTK: run opens GTK once per process, makes a handler with its own
 * main loop, publishes it under m_mutex, lets OWebKitApp build the window and runs the loop until
 * the last window closes, then unpublishes it and shuts it down. Every other method forwards to
 * the published handler or does nothing.
 */
#include "web_interface/web_interface_webkit.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "common/log.h"
#include "web_interface/webkit_app.h"
#include "web_interface/webkit_handler.h"
#include "web_interface/webkit_painting.h"
#include "x11/x11.h"

namespace {

// GTK is opened once per process, on the X11 backend whatever the session
// offers, with Xlib made thread-safe first.
bool openGtk() {
  OX11::init();
  // The first attempt's result is kept for the process: a failed open is not tried again by a
  // later run.
  static const bool opened = [] {
    OWebKitPainting::choose();
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      return false;
    }
    // GTK put in its own X error handlers; ours log instead of exiting, and
    // a lost connection, GTK's too, ends the program with our own line.
    OX11::installErrorHandlers();
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
      OX11::endProcessWhenLost(gdk_x11_display_get_xdisplay(display));
    }
    return true;
  }();
  return opened;
}

}  // namespace

OWebInterfaceWebKit::OWebInterfaceWebKit() = default;

OWebInterfaceWebKit::~OWebInterfaceWebKit() = default;

int OWebInterfaceWebKit::run(const OWebInterfaceSettings* _wis, const char* startUrl) {
  if (!OASSERT(_wis)) {
    return 0;
  }
  if (!openGtk()) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
      OLOG_TELL("Cannot open the editor's window: there is no X display (DISPLAY is not set)");
    } else {
      OLOG_TELL("Cannot open the editor's window: the X display \"%s\" cannot be reached", display);
    }
    return 1;
  }
  if (_wis->paintCallback) {
    OLOG_ERROR("Off-screen painting is not offered; the page is shown in its own window");
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto handler = std::make_shared<OWebKitHandler>(*_wis, loop);
  {
    std::lock_guard lock(m_mutex);
    // A second run while one is running is refused: its new handler is shut down unused and the
    // caller gets 0.
    if (m_handler) {
      OLOG_ERROR("The page host is already running");
      handler->shutDown();
      g_main_loop_unref(loop);
      return 0;
    }
    m_handler = handler;
  }
  {
    OWebKitApp app(startUrl, handler);
    app.start();
    // With no page window nothing would ever quit the loop, since only the last window's
    // destruction does, so it is not entered.
    if (handler->hasBrowsers()) {
      g_main_loop_run(loop);
    }
    {
      // Unpublished before shutDown, so later calls from other threads find no handler; one that
      // already copied the pointer keeps the handler alive until it lets go.
      std::lock_guard lock(m_mutex);
      m_handler.reset();
    }
    handler->shutDown();
  }
  g_main_loop_unref(loop);
  return 0;
}

int64_t OWebInterfaceWebKit::getWindowHandle() {
  auto handler = _getHandler();
  return handler ? handler->getWindowHandle() : 0;
}

void OWebInterfaceWebKit::exec(int mode, const char* code, const char* url) {
  if (auto handler = _getHandler()) {
    handler->exec(mode, code, url);
  }
}

void OWebInterfaceWebKit::startDownload(const char* url) {
  if (auto handler = _getHandler()) {
    handler->startDownload(url);
  }
}

void OWebInterfaceWebKit::closeAll() {
  if (auto handler = _getHandler()) {
    handler->closeAllBrowsers(true);
  }
}

bool OWebInterfaceWebKit::isPageResponsive() {
  auto handler = _getHandler();
  // With no running host the page counts as responsive, as for a host that cannot tell.
  return !handler || handler->isPageResponsive();
}

void OWebInterfaceWebKit::showPageStopped(const OPageStoppedNotice& notice) {
  if (auto handler = _getHandler()) {
    handler->showPageStopped(notice);
  }
}

// Copied under the lock, so the caller holds its own reference while using the handler outside it.
std::shared_ptr<OWebKitHandler> OWebInterfaceWebKit::_getHandler() {
  std::lock_guard lock(m_mutex);
  return m_handler;
}
