#pragma once
// What the page windows do: the list of open windows, the page's messages
// to the settings' callback, statements and page text into the page, title,
// icon, console, load errors, and closing. The view shows only our own page:
// whatever else a page asks to show is refused, and links the user follows
// open in the desktop's own programs.
//
// Threads: the handler is made on the UI thread, which runs the GTK main
// loop, and everything that touches GTK or WebKit runs there. Other threads
// only queue work (exec, downloads, closing); one wake-up source of the main
// loop runs the queue in the order it was filled, so the statements of one
// thread reach the page in the order they were sent.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "web_interface/page_restarts.h"
#include "web_interface/web_interface.h"

class OWebKitHandler : public std::enable_shared_from_this<OWebKitHandler> {
 public:
  // What becomes of a navigation or a new window that a page asks for.
  enum class Navigation { Show, OpenOutside, Refuse };

  // On the UI thread; `loop` is the one `run` turns and quits when the last
  // page window has closed.
  OWebKitHandler(const OWebInterfaceSettings& settings, GMainLoop* loop);
  ~OWebKitHandler();
  OWebKitHandler(const OWebKitHandler&) = delete;
  OWebKitHandler& operator=(const OWebKitHandler&) = delete;

  const OWebInterfaceSettings& getSettings() const { return m_settings; }

  // UI thread. A new page window joins the list and opens `startUrl` (none
  // when empty); "_created_" follows once the loop runs.
  void onAfterCreated(GtkWidget* window, WebKitWebView* view, const std::string& startUrl);
  // UI thread, after the loop has ended: what is still queued is dropped,
  // and every later call of any thread does nothing.
  void shutDown();

  // UI thread. Whether the first page window's web process answers WebKit's
  // pings and has not ended since its page was loaded; true without a page
  // window (nothing is there to wait for).
  bool isPageResponsive();
  // UI thread. Tells the person, beside the first page window, that its
  // page is not loaded again; nothing without one.
  void showPageStopped(const OPageStoppedNotice& notice);

  // What showPageStopped shows (webkit_handler.cpp).
  struct StoppedNotice;

  // Any thread.
  bool hasBrowsers();
  int64_t getWindowHandle();
  void exec(int mode, const char* code, const char* url);
  void startDownload(const char* url);
  // With `force` the windows go at once; without it each gets a close
  // request, which its listener may refuse. Never waits.
  void closeAllBrowsers(bool force);

  // The rules, on their own.
  // `ownPage`: the URI is the page the host itself loaded. Only such a page,
  // and the empty documents of frames (about:blank, about:srcdoc), may show;
  // never in a new window. A web or mail address that the user opened goes to
  // the desktop's own program; anything else is refused.
  static Navigation decideNavigation(const char* uri, bool ownPage, bool newWindow,
                                     bool userGesture);
  // Whether `uri` is the page `pageUri`, escapes and fragment aside.
  static bool isSamePage(const char* uri, const char* pageUri);
  // The address that `url` of exec stands for: an absolute path becomes its
  // file URL; anything else stays as it is.
  static std::string toAddress(const char* url);
  // The page shown in place of one that failed to load; the URL and the
  // error text are escaped.
  static std::string makeErrorPage(const char* url, const char* errorText, int code);
  // Sets the icon of the window `windowHandle` from a file URL, or a path;
  // false, with the notice, when no icon can be read from it.
  static bool setWindowIcon(int64_t windowHandle, const char* iconUrl);

 private:
  struct Browser {
    GtkWidget* window;
    WebKitWebView* view;
    WebKitUserContentManager* content;
    int64_t handle;
  };

  struct Task {
    // PageEnded: `code` holds the "_page_ended_" message's WHAT, `url` its
    // REASON.
    enum Kind { Created, Exec, Download, PageEnded };
    explicit Task(Kind kind) : kind(kind) {}

    Kind kind;
    int mode = 0;
    std::optional<std::string> code;
    std::optional<std::string> url;
  };

  bool _isUiThread() const { return std::this_thread::get_id() == m_uiThread; }
  // True while tasks wait in m_tasks or in the batch being run. UI thread.
  bool _hasUnrunTasks();
  // A statement for the page, which goes with those queued behind it.
  static bool isStatement(const Task& task);
  void _joinStatements(Task& task);
  // Sends the joined statements; the page's end of them lets the next go.
  void _sendScript(const Task& task);
  void _onScriptDone(uint64_t generation);
  // The page will not finish the script sent last: the queue goes on.
  void _forgetScript();
  void _releaseScript();
  struct ScriptDone {
    std::weak_ptr<OWebKitHandler> handler;
    uint64_t generation;
  };
  // False when the host has shut down.
  bool _post(Task task);
  void _postClose(bool force);
  static gboolean _dispatch(GSource* source, GSourceFunc callback, gpointer self);
  void _runTasks();
  void _run(const Task& task);
  void _execInMainFrame(int mode, const char* code, const char* url);
  void _closeBrowsers(bool force);
  void _deliver(const std::vector<std::string>& args);
  WebKitWebView* _getFirstView();
  // A copy of the open window whose content manager or view this is; none
  // when there is none. A copy, since the list may change once unlocked.
  std::optional<Browser> _findBrowser(gconstpointer contentOrView);
  bool _showsOwnPage(WebKitWebView* view);
  void _openOutside(const char* uri);

  static void _onUserAction(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                            gpointer self);
  static void _onHostMessage(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                             gpointer self);
  static void _onTitleChanged(GObject* view, GParamSpec* property, gpointer self);
  static gboolean _onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* _onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean _onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                 WebKitHitTestResult* hit, gpointer self);
  static gboolean _onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                GError* error, gpointer self);
  static void _onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer self);
  static void _onWindowDestroyed(GtkWidget* window, gpointer self);

  const OWebInterfaceSettings m_settings;
  GMainLoop* const m_loop;
  const std::thread::id m_uiThread;
  // The page the host loaded last (UI thread only); nothing else may show.
  std::string m_pageUri;
  // Whether the web process of the page ended since the host loaded it (UI
  // thread only); WebKit starts a new one for the next load.
  bool m_webProcessEnded = false;
  // The ends of that web process (UI thread only).
  OPageRestarts m_restarts;

  std::mutex m_mutex;
  // Guarded by m_mutex: changed on the UI thread, read from any.
  std::vector<Browser> m_browsers;
  std::deque<Task> m_tasks;
  // Signalled when tasks leave m_tasks, for threads waiting for room.
  std::condition_variable m_room;
  // A close asked for goes ahead of queued statements, which the closing
  // page would not show anyway; true when some caller asked with force.
  std::optional<bool> m_closeRequest;
  // Tasks of the batch _runTasks is running that have not run yet. UI
  // thread only.
  size_t m_batchLeft = 0;
  // Guarded by m_mutex: a script was sent that the page has not finished;
  // queued tasks wait for it.
  bool m_scriptInFlight = false;
  // Counts the scripts sent (UI thread only); the end of one that is not
  // the last is no news.
  uint64_t m_scriptGeneration = 0;
  // Runs m_tasks on the UI thread; armed from any thread.
  GSource* m_wakeUp = nullptr;
  bool m_shutDown = false;
  // The notice of a stopped page once shown (UI thread only); its widgets
  // may go with the window before it does, and their handlers share it.
  std::shared_ptr<StoppedNotice> m_stopped;
};
