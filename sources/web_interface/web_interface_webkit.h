#pragma once
// The page host on WebKitGTK: the editor page in a WebKitWebView inside a
// GTK window of its own, which is the program's main window, run on the GTK
// main loop of the thread that calls `run`. The one instance of the process
// is OSingleton<OWebInterfaceWebKit>::val().
//
// Statements may be sent from any thread at any time, also before the page
// window exists or after it has closed (they are then dropped): the host
// that ran is kept alive by whoever is still using it.

#include <memory>
#include <mutex>

#include "web_interface/web_interface.h"

class OWebKitHandler;

class OWebInterfaceWebKit final : public OWebInterfaceBase {
 public:
  OWebInterfaceWebKit();
  ~OWebInterfaceWebKit();

  // Opens GTK on the display of $DISPLAY (X11 only), then runs until the
  // page window has closed; always 0. WebKit's helper processes are
  // programs of their own, so this process is never one of them.
  int run(const OWebInterfaceSettings* _wis, const char* startUrl) override;
  // The X window of the page window.
  int64_t getWindowHandle() override;
  void exec(int mode, const char* code, const char* url) override;
  void startDownload(const char* url) override;
  void closeAll() override;
  // Asks WebKit whether the page's web process answers.
  bool isPageResponsive() override;
  void showPageStopped(const OPageStoppedNotice& notice) override;

 private:
  std::shared_ptr<OWebKitHandler> _getHandler();

  std::mutex m_mutex;
  // The running host; null before run has made it and after it has ended.
  std::shared_ptr<OWebKitHandler> m_handler;
};
