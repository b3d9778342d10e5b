#pragma once
// The one interface through which the native side reaches the editor page:
// the page host runs until its last page window has closed, hands the page's
// messages and the reads of the local URL scheme to the callbacks of its
// settings block, and runs JavaScript statements in the page. Nothing ever
// comes back through exec.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/geometry.h"

class OWindow;

// Filled by the caller of run and copied by the page host at start; the
// caller's copy need not outlive the call.
struct OWebInterfaceSettings {
  // The page window's size when no usable windowRect is given.
  static constexpr int kDefaultWidth = 1600;
  static constexpr int kDefaultHeight = 900;

  // Every page message as UTF-8 strings: the name, then its arguments. The
  // host adds {"_created_"} once the page window exists, {"_close_"} when a
  // page window is about to close, and {"_page_ended_", WHAT, REASON} when
  // the web process of the first window's page has ended: WHAT is "reload"
  // when the page is to be loaded again at once (the callback loads it, as
  // after "_created_"), "stop" when it ended too often to go on (the host
  // has told the person); REASON is "crashed", "memory" or "ended". Null
  // drops the messages.
  void (*messageCallback)(const std::vector<std::string>& args, void* context) = nullptr;
  void* messageContext = nullptr;
  // One read of a resource of the local URL scheme, on a thread of the host
  // other than the one that runs `run`: `path` is the URL's path ("/" when
  // it has none); at most *size bytes go into `buffer`, and *size becomes
  // the count written, 0 ending the resource. A null `buffer` (with *size
  // 0) says that the page dropped the resource at `path` before its end:
  // it is not read further. Null refuses every address of the scheme.
  using ResourceReader = void (*)(const char* path, void* buffer, int* size, void* context);
  ResourceReader resourceCallback = nullptr;
  void* resourceContext = nullptr;
  // The page window's first position and size in screen pixels.
  ORectBase<int> windowRect{};
  // Null shows the page in a window of its own; otherwise the page is
  // rendered off-screen and each painted BGRA image is handed here.
  void (*paintCallback)(const void* buffer, int width, int height, void* context) = nullptr;
  void* paintContext = nullptr;

  // windowRect counts only when it has a positive width and height.
  bool hasWindowRect() const {
    return windowRect.right > windowRect.left && windowRect.bottom > windowRect.top;
  }

  // Where the page window goes on a screen whose work area is `area`: the
  // windowRect, or the default size centred in the area, made no larger
  // than the area and moved into it (a rectangle kept on a larger screen
  // would otherwise open partly out of sight). An empty area changes
  // nothing.
  ORectBase<int> placementIn(const ORectBase<int>& area) const {
    const bool given = hasWindowRect();
    // In 64 bits: a kept rectangle may span more than an int.
    const long long areaWidth = static_cast<long long>(area.right) - area.left;
    const long long areaHeight = static_cast<long long>(area.bottom) - area.top;
    const long long wantedWidth = given ? static_cast<long long>(windowRect.right) - windowRect.left : kDefaultWidth;
    const long long wantedHeight = given ? static_cast<long long>(windowRect.bottom) - windowRect.top : kDefaultHeight;
    if (areaWidth <= 0 || areaHeight <= 0) {
      return given ? windowRect : ORectBase<int>{0, 0, kDefaultWidth, kDefaultHeight};
    }
    const long long width = std::min(wantedWidth, areaWidth);
    const long long height = std::min(wantedHeight, areaHeight);
    long long left = given ? windowRect.left : area.left + (areaWidth - width) / 2;
    long long top = given ? windowRect.top : area.top + (areaHeight - height) / 2;
    left = std::clamp<long long>(left, area.left, area.right - width);
    top = std::clamp<long long>(top, area.top, area.bottom - height);
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + width),
            static_cast<int>(top + height)};
  }
};

// What the person is told, in a window of the host's own, when the page will
// not be loaded again: every text already in the person's language.
struct OPageStoppedNotice {
  // What a save elsewhere did: whether the document is in the file now, and
  // what the person is told.
  struct Saved {
    bool saved = false;
    std::string said;
  };

  std::string heading;
  std::string text;
  std::string closeLabel;
  // Set while the unsaved document lives only in the program's memory: the
  // label of the choice that saves it elsewhere, the labels of the file
  // chooser's two buttons, and what saves it to the file the person chose.
  // Until it is saved, closing the notice leaves a bar in the page window
  // that leads back to it.
  std::string saveLabel;
  std::string saveButton;
  std::string cancelButton;
  std::function<Saved(const std::string& file)> saveTo;
  // Set when the person closes the window while the document lives only in
  // memory: the window stays, and the notice asks first, with this choice
  // that closes it all the same and loses the document.
  std::string closeAnywayLabel;
  std::function<void()> closeAnyway;
};

// The implementation is the single page host of the process, deleted only
// through its own type.
class OWebInterfaceBase {
 public:
  enum ExecMode : int {
    // `code` is the whole HTML text of the page, loaded under `url`.
    ExecLoadPage = 0,
    // `code` is a JavaScript statement run in the page's main frame.
    ExecScript = 1,
  };

  // Starts the host with a copy of *_wis, opens the page window on startUrl
  // (null opens nothing) and runs the host's message loop on the calling
  // thread until the last page window has closed; then 0. 1 when the page
  // window cannot be shown at all (no display). In a sub-process of the
  // host, that process's exit code.
  virtual int run(const OWebInterfaceSettings* _wis, const char* startUrl) = 0;
  // The first page window, 0 when none is open.
  virtual int64_t getWindowHandle() = 0;
  // Returns at once from any thread; does nothing for another mode or while
  // no page window is open.
  virtual void exec(int mode, const char* code, const char* url) = 0;
  virtual void startDownload(const char* url) = 0;
  // Closes every page window; the page cannot refuse. From any thread.
  virtual void closeAll() = 0;
  // Whether the page can still answer: false while its process does not
  // respond or after it has ended. A host that cannot tell says true. Main
  // thread.
  virtual bool isPageResponsive() { return true; }
  // After "_page_ended_" with "stop": tells the person `notice`. A host
  // without windows of its own only logs it. Main thread.
  virtual void showPageStopped(const OPageStoppedNotice& notice);

  // The page window as a window object (window/window.h); the handle 0
  // while none is open. Main thread.
  OWindow getLocalWindow();

 protected:
  OWebInterfaceBase() = default;
  ~OWebInterfaceBase() = default;
  OWebInterfaceBase(const OWebInterfaceBase&) = delete;
  OWebInterfaceBase& operator=(const OWebInterfaceBase&) = delete;
};
