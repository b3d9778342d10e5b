#include "web_interface/webkit_handler.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "common/log.h"
#include "common/singleton.h"
#include "common/str_utils.h"
#include "file/filesystem_posix.h"
#include "web_interface/url_utils.h"
#include "window/glib_ptr.h"
#include "window/window.h"

namespace {

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) {
      g_bytes_unref(bytes);
    }
  }
};
using OGBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// The page's messages come through this handler of the page's own world.
constexpr const char* kMessageHandlerName = "user_action";
// What WebKitGTK keeps inside the web process (the page's console) or
// never fetches for a page under a file URL (its icon) comes through this
// one: ["console", text, source, line] or ["icon", address].
constexpr const char* kHostHandlerName = "_host_";
// More elements than any page message has; a list that claims more (a
// sparse array can claim billions) is not read.
constexpr int32_t kMaxMessageElements = 4096;
// Queued work run in one turn of the main loop at most.
constexpr size_t kTasksPerDispatch = 256;
// Statements sent to the page as one script at most: about what the page
// runs within a frame, so input waits behind one script at most that long.
constexpr size_t kStatementsPerScript = 2000;
constexpr size_t kScriptBytes = 1 << 20;
// Statements queued for the page beyond which another thread's statement
// waits (kRoomWait at most) for the page to take some.
constexpr size_t kMaxQueuedStatements = 10000;
constexpr std::chrono::milliseconds kRoomWait{20};
// Where page text goes when neither the caller nor the view names a place.
constexpr const char* kDefaultPageAddress = "oblocal://index.htm";

// Relays the page's console functions and its uncaught errors with the
// place they come from, and reports the page's icon once the page's head
// has been read and whenever it changes later.
constexpr const char* kHostScript = R"js((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var host = handlers && handlers._host_;
  if (!host) {
    return;
  }
  function post(message) {
    try {
      host.postMessage(message.map(String));
    } catch (e) {
    }
  }
  // The caller of a console function: the third line of a stack taken in
  // `where`, after `where` itself and the console function.
  function where() {
    var lines = String(new Error().stack || '').split('\n');
    var found = /@(.*):(\d+):\d+$/.exec(lines[2] || '');
    return found ? [found[1], found[2]] : [location.href, '0'];
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var at = where();
      post(['console', Array.prototype.map.call(arguments, String).join(' '), at[0], at[1]]);
      return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (event) {
    post(['console', 'Uncaught ' + event.message, event.filename || location.href,
          event.lineno || 0]);
  });
  // The icon the head names once it has been read, and again whenever the
  // page names another one.
  var iconShown = '';
  function reportIcon() {
    var icon = document.querySelector('link[rel~="icon" i]');
    var href = icon && icon.href ? icon.href : '';
    if (href && href !== iconShown) {
      iconShown = href;
      post(['icon', href]);
    }
  }
  document.addEventListener('DOMContentLoaded', function () {
    reportIcon();
    new MutationObserver(reportIcon).observe(document.head || document.documentElement, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['href', 'rel']
    });
  });
})();)js";

// The elements of a page message, every one a string; an element of another
// type gives "". False when the value is not an array, or a longer one than
// any message.
bool readStrings(JSCValue* value, std::vector<std::string>& out) {
  if (!value || !jsc_value_is_array(value)) {
    return false;
  }
  OGObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
  double count = jsc_value_to_double(length.get());
  if (!(count >= 0 && count <= kMaxMessageElements)) {
    return false;
  }
  out.reserve(static_cast<size_t>(count));
  for (guint i = 0; i < static_cast<guint>(count); ++i) {
    OGObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(value, i));
    if (!jsc_value_is_string(item.get())) {
      out.emplace_back();
      continue;
    }
    // As bytes, so that a string holding NUL characters arrives whole.
    OGBytesPtr bytes(jsc_value_to_string_as_bytes(item.get()));
    gsize size = 0;
    const char* data =
        bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    out.emplace_back(data ? data : "", data ? size : 0);
  }
  return true;
}

// A page message: a list of texts, the first its name. Anything else is
// logged and gives an empty list.
std::vector<std::string> readMessage(WebKitJavascriptResult* result) {
  std::vector<std::string> args;
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  if (!readStrings(value, args) || args.empty()) {
    OLOG_ERROR("A page message is not a list of texts with a name first; dropped");
    args.clear();
  }
  return args;
}

void appendHtmlEscaped(const char* text, std::string& out) {
  for (const char* c = text ? text : ""; *c; ++c) {
    switch (*c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += *c;
        break;
    }
  }
}

// The page part of a URI: without its fragment, escapes undone.
std::string pageOf(const char* uri) {
  std::string text(uri);
  text.erase(std::min(text.find('#'), text.size()));
  OGCharPtr unescaped(g_uri_unescape_string(text.c_str(), nullptr));
  return unescaped ? std::string(unescaped.get()) : text;
}

bool isEmptyFrameDocument(const char* uri) {
  return std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0;
}

bool isOutsideScheme(const char* uri) {
  OGCharPtr scheme(g_uri_parse_scheme(uri));
  if (!scheme) {
    return false;
  }
  for (const char* allowed : {"http", "https", "mailto"}) {
    if (g_ascii_strcasecmp(scheme.get(), allowed) == 0) {
      return true;
    }
  }
  return false;
}

// Ends a load that the host itself replaced or refused, which is no error.
bool isAbortedLoad(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

int64_t windowHandleOf(GtkWidget* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) {
    return 0;
  }
  return static_cast<int64_t>(gdk_x11_window_get_xid(gdkWindow));
}

gboolean noCallback(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

// The notice of a stopped page, from its first showing until the host
// ends: its dialog while open, and once that is closed while the document
// lives only in memory, a bar in the page window that leads back to it.
// UI thread only.
struct OWebKitHandler::StoppedNotice {
  OPageStoppedNotice notice;
  GtkWidget* window = nullptr;
  GtkWidget* dialog = nullptr;
  GtkWidget* bar = nullptr;
  // Saved elsewhere: nothing is left only in memory.
  bool saved = false;
};

OWebKitHandler::OWebKitHandler(const OWebInterfaceSettings& settings, GMainLoop* loop)
    : m_settings(settings), m_loop(g_main_loop_ref(loop)), m_uiThread(std::this_thread::get_id()) {
  // Without prepare and check the source fires only when its ready time
  // has been set to now.
  static GSourceFuncs wakeUpFuncs = {nullptr, nullptr, &OWebKitHandler::_dispatch,
                                     nullptr, nullptr, nullptr};
  m_wakeUp = g_source_new(&wakeUpFuncs, sizeof(GSource));
  g_source_set_priority(m_wakeUp, G_PRIORITY_DEFAULT);
  g_source_set_callback(m_wakeUp, noCallback, this, nullptr);
  g_source_set_ready_time(m_wakeUp, -1);
  g_source_attach(m_wakeUp, g_main_loop_get_context(m_loop));
}

OWebKitHandler::~OWebKitHandler() {
  // run shuts the handler down on the UI thread; the last reference may be
  // dropped later on a thread that was just sending a statement.
  OASSERT(m_shutDown);
  if (m_wakeUp) {
    g_source_destroy(m_wakeUp);
    g_source_unref(m_wakeUp);
  }
  g_main_loop_unref(m_loop);
}

void OWebKitHandler::onAfterCreated(GtkWidget* window, WebKitWebView* view,
                                    const std::string& startUrl) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-received::user_action", G_CALLBACK(_onUserAction),
                   this);
  g_signal_connect(content, "script-message-received::_host_", G_CALLBACK(_onHostMessage), this);
  OCHECK(webkit_user_content_manager_register_script_message_handler(content, kMessageHandlerName));
  OCHECK(webkit_user_content_manager_register_script_message_handler(content, kHostHandlerName));
  WebKitUserScript* script =
      webkit_user_script_new(kHostScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  g_signal_connect(view, "notify::title", G_CALLBACK(_onTitleChanged), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(_onDecidePolicy), this);
  g_signal_connect(view, "create", G_CALLBACK(_onCreate), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(_onContextMenu), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(_onLoadFailed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(_onWebProcessTerminated), this);
  g_signal_connect(window, "destroy", G_CALLBACK(_onWindowDestroyed), this);

  {
    std::lock_guard lock(m_mutex);
    m_browsers.push_back({window, view, content, windowHandleOf(window)});
  }
  if (!startUrl.empty()) {
    m_pageUri = startUrl;
    webkit_web_view_load_uri(view, startUrl.c_str());
  }
  _post(Task(Task::Created));
}

void OWebKitHandler::shutDown() {
  std::vector<Browser> left;
  {
    std::lock_guard lock(m_mutex);
    m_shutDown = true;
    m_tasks.clear();
    m_room.notify_all();
    left = m_browsers;
  }
  // Windows are left only when something else ended the loop; they close
  // the ordinary way, each announced with "_close_".
  for (const Browser& browser : left) {
    gtk_widget_destroy(browser.window);
  }
  std::lock_guard lock(m_mutex);
  if (m_wakeUp) {
    g_source_destroy(m_wakeUp);
    g_source_unref(m_wakeUp);
    m_wakeUp = nullptr;
  }
}

bool OWebKitHandler::hasBrowsers() {
  std::lock_guard lock(m_mutex);
  return !m_browsers.empty();
}

int64_t OWebKitHandler::getWindowHandle() {
  std::lock_guard lock(m_mutex);
  return m_browsers.empty() ? 0 : m_browsers.front().handle;
}

void OWebKitHandler::exec(int mode, const char* code, const char* url) {
  if (mode != OWebInterfaceBase::ExecLoadPage && mode != OWebInterfaceBase::ExecScript) {
    return;
  }
  // A statement of the UI thread waits behind those other threads queued
  // before it: an answer sent after a run was stopped must not reach the
  // page ahead of that run's last reports.
  if (_isUiThread() && !_hasUnrunTasks()) {
    _execInMainFrame(mode, code, url);
    return;
  }
  Task task(Task::Exec);
  task.mode = mode;
  if (code) {
    task.code = code;
  }
  if (url) {
    task.url = url;
  }
  _post(std::move(task));
}

void OWebKitHandler::startDownload(const char* url) {
  Task task(Task::Download);
  task.url = url ? url : "";
  if (_isUiThread()) {
    _run(task);
    return;
  }
  _post(std::move(task));
}

void OWebKitHandler::closeAllBrowsers(bool force) {
  // Also on the UI thread the windows go from the loop, never from inside
  // a signal of the view that is asking.
  _postClose(force);
}

OWebKitHandler::Navigation OWebKitHandler::decideNavigation(const char* uri, bool ownPage,
                                                            bool newWindow, bool userGesture) {
  if (!uri) {
    return Navigation::Refuse;
  }
  if (!newWindow && (ownPage || isEmptyFrameDocument(uri))) {
    return Navigation::Show;
  }
  if (userGesture && isOutsideScheme(uri)) {
    return Navigation::OpenOutside;
  }
  return Navigation::Refuse;
}

bool OWebKitHandler::isSamePage(const char* uri, const char* pageUri) {
  if (!uri || !pageUri || !*pageUri) {
    return false;
  }
  return pageOf(uri) == pageOf(pageUri);
}

std::string OWebKitHandler::toAddress(const char* url) {
  if (!url) {
    return "";
  }
  if (!OSingleton<OFilesystemPosix>::val().isAbsolutePath(url)) {
    return url;
  }
  std::string path = OFilesystemBase::toNativePath(url);
  OGCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : "file://" + path;
}

std::string OWebKitHandler::makeErrorPage(const char* url, const char* errorText, int code) {
  std::string page = "<html><body bgcolor=\"white\"><h2>Failed to load URL ";
  appendHtmlEscaped(url, page);
  page += " with error ";
  appendHtmlEscaped(errorText, page);
  page += " (" + std::to_string(code) + ").</h2></body></html>";
  return page;
}

bool OWebKitHandler::setWindowIcon(int64_t windowHandle, const char* iconUrl) {
  std::string path;
  OUrlUtils::decode(iconUrl, path);
  if (iconUrl && g_str_has_prefix(iconUrl, "file:")) {
    // The whole file URL is undone, so that a folder with letters outside
    // ASCII in its name is still found.
    OGCharPtr file(g_filename_from_uri(iconUrl, nullptr, nullptr));
    if (file) {
      path = file.get();
    }
  }
  if (path.empty() || !OWindow(windowHandle).setIcon(path.c_str())) {
    OLOG_NOTICE("Failed to set icon from file: %s", path.c_str());
    return false;
  }
  return true;
}

bool OWebKitHandler::_post(Task task) {
  std::unique_lock lock(m_mutex);
  if (m_shutDown) {
    return false;
  }
  bool needsPage = task.kind == Task::Exec || task.kind == Task::Download;
  if (needsPage && m_browsers.empty()) {
    return false;
  }
  if (isStatement(task) && !_isUiThread()) {
    // A thread that sends statements faster than the page runs them waits
    // for room, so that what the page is sent stays a short wait behind;
    // never long, since the UI thread may itself be waiting for it.
    m_room.wait_for(lock, kRoomWait, [this] { return m_tasks.size() < kMaxQueuedStatements || m_shutDown; });
    if (m_shutDown) {
      return false;
    }
  }
  m_tasks.push_back(std::move(task));
  if (!m_scriptInFlight) {
    g_source_set_ready_time(m_wakeUp, 0);
  }
  return true;
}

void OWebKitHandler::_postClose(bool force) {
  std::lock_guard lock(m_mutex);
  if (m_shutDown) {
    return;
  }
  m_closeRequest = force || m_closeRequest.value_or(false);
  g_source_set_ready_time(m_wakeUp, 0);
}

gboolean OWebKitHandler::_dispatch(GSource*, GSourceFunc, gpointer self) {
  static_cast<OWebKitHandler*>(self)->_runTasks();
  return G_SOURCE_CONTINUE;
}

void OWebKitHandler::_runTasks() {
  std::vector<Task> batch;
  std::optional<bool> close;
  {
    std::lock_guard lock(m_mutex);
    close.swap(m_closeRequest);
    // A bounded share per turn of the loop, and at most one script the page
    // has not finished: a thread sending statements faster than the page
    // runs them must not keep input, drawing and WebKit's own messages
    // waiting, here or queued up in the web process.
    while (!m_scriptInFlight && !m_tasks.empty() && batch.size() < kTasksPerDispatch) {
      Task task = std::move(m_tasks.front());
      m_tasks.pop_front();
      if (isStatement(task)) {
        _joinStatements(task);
        m_scriptInFlight = true;
      }
      batch.push_back(std::move(task));
    }
    if (m_tasks.empty() || m_scriptInFlight) {
      // Work queued from now on, or the page's end of the script, wakes
      // the loop again.
      g_source_set_ready_time(m_wakeUp, -1);
    }
  }
  m_room.notify_all();
  if (close) {
    _closeBrowsers(*close);
  }
  m_batchLeft = batch.size();
  for (const Task& task : batch) {
    if (isStatement(task)) {
      _sendScript(task);
    } else {
      _run(task);
    }
    --m_batchLeft;
  }
}

bool OWebKitHandler::isStatement(const Task& task) {
  return task.kind == Task::Exec && task.mode == OWebInterfaceBase::ExecScript;
}

// Called with m_mutex held: the statements queued right behind `task` (for
// the same address) join it, each run by itself in the page's global scope
// as if it had come alone: one that throws or does not parse leaves the
// others running, and its error reaches the page's console uncaught.
void OWebKitHandler::_joinStatements(Task& task) {
  std::string script = "(function (statements) {\nfor (var i = 0; i < statements.length; ++i) {\n"
                       "try { (0, eval)(statements[i]); } catch (error) { setTimeout(function (e) { throw e; }, 0, error); }\n"
                       "}\n})([";
  size_t count = 0;
  auto append = [&](const Task& statement) {
    script += count++ ? ",\n\"" : "\"";
    OStrUtils::appendEscaped(OStrUtils::toValidUtf8(statement.code ? *statement.code : std::string_view()),
                             OStrUtils::kJsEscapes, script);
    script += '"';
  };
  append(task);
  while (!m_tasks.empty() && isStatement(m_tasks.front()) && m_tasks.front().url == task.url &&
         count < kStatementsPerScript && script.size() < kScriptBytes) {
    append(m_tasks.front());
    m_tasks.pop_front();
  }
  script += "]);";
  task.code = std::move(script);
}

void OWebKitHandler::_sendScript(const Task& task) {
  WebKitWebView* view = _getFirstView();
  if (!view) {
    _onScriptDone(m_scriptGeneration);
    return;
  }
  const char* shown = webkit_web_view_get_uri(view);
  std::string address = task.url ? toAddress(task.url->c_str()) : std::string(shown ? shown : "");
  auto* done = new ScriptDone{weak_from_this(), ++m_scriptGeneration};
  webkit_web_view_evaluate_javascript(
      view, task.code->c_str(), -1, nullptr, address.empty() ? nullptr : address.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
        // The script's value and a throw inside it (none: each statement
        // catches its own) are of no use here.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) {
          g_object_unref(value);
        }
        if (std::shared_ptr<OWebKitHandler> handler = done->handler.lock()) {
          handler->_onScriptDone(done->generation);
        }
      },
      done);
}

void OWebKitHandler::_onScriptDone(uint64_t generation) {
  if (generation == m_scriptGeneration) {
    _releaseScript();
  }
}

void OWebKitHandler::_forgetScript() {
  ++m_scriptGeneration;
  _releaseScript();
}

void OWebKitHandler::_releaseScript() {
  std::lock_guard lock(m_mutex);
  m_scriptInFlight = false;
  if (!m_tasks.empty() && !m_shutDown) {
    g_source_set_ready_time(m_wakeUp, 0);
  }
}

bool OWebKitHandler::_hasUnrunTasks() {
  if (m_batchLeft > 0) {
    return true;
  }
  std::lock_guard lock(m_mutex);
  return !m_tasks.empty();
}

void OWebKitHandler::_run(const Task& task) {
  switch (task.kind) {
    case Task::Created:
      if (hasBrowsers()) {
        _deliver({"_created_"});
      }
      return;
    case Task::Exec:
      _execInMainFrame(task.mode, task.code ? task.code->c_str() : nullptr,
                       task.url ? task.url->c_str() : nullptr);
      return;
    case Task::PageEnded:
      if (hasBrowsers()) {
        _deliver({"_page_ended_", *task.code, *task.url});
      }
      return;
    case Task::Download: {
      WebKitWebView* view = _getFirstView();
      if (view) {
        // The web context keeps the download going; our reference is not
        // needed for that.
        g_object_unref(webkit_web_view_download_uri(view, task.url->c_str()));
      }
      return;
    }
  }
}

void OWebKitHandler::_execInMainFrame(int mode, const char* code, const char* url) {
  WebKitWebView* view = _getFirstView();
  if (!view) {
    return;
  }
  const char* shown = webkit_web_view_get_uri(view);
  std::string address = url ? toAddress(url) : std::string(shown ? shown : "");
  if (mode == OWebInterfaceBase::ExecScript) {
    // WebKit takes the script as UTF-8 and runs nothing of a text that is
    // not; a stray byte (from a file name, a typed text) becomes U+FFFD
    // instead of silencing the whole statement.
    std::string script = OStrUtils::toValidUtf8(code ? code : "");
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr,
                                        address.empty() ? nullptr : address.c_str(), nullptr,
                                        nullptr, nullptr);
    return;
  }
  if (mode != OWebInterfaceBase::ExecLoadPage) {
    return;
  }
  if (address.empty()) {
    address = kDefaultPageAddress;
  }
  m_pageUri = address;
  m_webProcessEnded = false;
  // A script sent to the page before may never be finished by it.
  _forgetScript();
  if (code) {
    webkit_web_view_load_html(view, code, address.c_str());
    return;
  }
  if (!shown || !*shown) {
    webkit_web_view_load_uri(view, address.c_str());
  }
}

void OWebKitHandler::_closeBrowsers(bool force) {
  std::vector<GtkWidget*> windows;
  {
    std::lock_guard lock(m_mutex);
    for (const Browser& browser : m_browsers) {
      windows.push_back(browser.window);
    }
  }
  for (GtkWidget* window : windows) {
    if (force) {
      gtk_widget_destroy(window);
    } else {
      gtk_window_close(GTK_WINDOW(window));
    }
  }
}

void OWebKitHandler::_deliver(const std::vector<std::string>& args) {
  if (m_settings.messageCallback) {
    m_settings.messageCallback(args, m_settings.messageContext);
  }
}

bool OWebKitHandler::isPageResponsive() {
  WebKitWebView* view = _getFirstView();
  if (!view) {
    return true;
  }
  return !m_webProcessEnded && webkit_web_view_get_is_web_process_responsive(view);
}

WebKitWebView* OWebKitHandler::_getFirstView() {
  std::lock_guard lock(m_mutex);
  return m_browsers.empty() ? nullptr : m_browsers.front().view;
}

std::optional<OWebKitHandler::Browser> OWebKitHandler::_findBrowser(gconstpointer object) {
  std::lock_guard lock(m_mutex);
  for (const Browser& browser : m_browsers) {
    if (object == browser.window || object == browser.view || object == browser.content) {
      return browser;
    }
  }
  return std::nullopt;
}

bool OWebKitHandler::_showsOwnPage(WebKitWebView* view) {
  const char* shown = webkit_web_view_get_uri(view);
  if (isSamePage(shown, m_pageUri.c_str())) {
    return true;
  }
  OLOG_ERROR("Refused a page message from %s", shown ? shown : "(no address)");
  return false;
}

void OWebKitHandler::_openOutside(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    OGErrorPtr owned(error);
    OLOG_ERROR("Cannot open %s: %s", uri, error ? error->message : "no program for it");
  }
}

void OWebKitHandler::_onUserAction(WebKitUserContentManager* content,
                                   WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<OWebKitHandler*>(data);
  std::optional<Browser> browser = self->_findBrowser(content);
  if (!browser || !self->_showsOwnPage(browser->view)) {
    return;
  }
  std::vector<std::string> args = readMessage(result);
  if (!args.empty()) {
    self->_deliver(args);
  }
}

void OWebKitHandler::_onHostMessage(WebKitUserContentManager* content,
                                    WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<OWebKitHandler*>(data);
  std::optional<Browser> browser = self->_findBrowser(content);
  if (!browser || !self->_showsOwnPage(browser->view)) {
    return;
  }
  std::vector<std::string> args = readMessage(result);
  if (args.size() == 4 && args[0] == "console") {
    OLOG_NOTICE("Console message from %s:%d: %s", args[2].c_str(),
                static_cast<int>(OStrUtils::toInt64(args[3].c_str())), args[1].c_str());
  } else if (args.size() == 2 && args[0] == "icon" && !args[1].empty()) {
    setWindowIcon(browser->handle, args[1].c_str());
  }
}

void OWebKitHandler::_onTitleChanged(GObject* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<OWebKitHandler*>(data);
  std::optional<Browser> browser = self->_findBrowser(view);
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  // WebKit forgets the title when the page's web process ends, and before a
  // page loaded anew has named itself: the window keeps the last name it
  // had, as a window without one shows as unnamed. A page that is not
  // loaded again (it kept ending) would leave it so for good.
  if (!browser || !title || !*title) {
    return;
  }
  OWindow(browser->handle).setText(title);
}

gboolean OWebKitHandler::_onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;
  }
  auto* self = static_cast<OWebKitHandler*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool ownPage = isSamePage(uri, self->m_pageUri.c_str());
  switch (
      decideNavigation(uri, ownPage, newWindow, webkit_navigation_action_is_user_gesture(action))) {
    case Navigation::Show:
      webkit_policy_decision_use(decision);
      return TRUE;
    case Navigation::OpenOutside:
      webkit_policy_decision_ignore(decision);
      self->_openOutside(uri);
      return TRUE;
    case Navigation::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  if (newWindow) {
    OLOG_ERROR("Refused a pop-up window for %s", uri ? uri : "(no address)");
  } else {
    OLOG_ERROR("Refused to show %s in the page window", uri ? uri : "(no address)");
  }
  return TRUE;
}

GtkWidget* OWebKitHandler::_onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // A second window would be announced as a new page window and get the
  // page assembled over it.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  OLOG_ERROR("Refused a pop-up window for %s", uri && *uri ? uri : "(no address)");
  return nullptr;
}

gboolean OWebKitHandler::_onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                        WebKitHitTestResult*, gpointer) {
  return TRUE;
}

gboolean OWebKitHandler::_onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri,
                                       GError* error, gpointer data) {
  if (isAbortedLoad(error)) {
    return TRUE;
  }
  auto* self = static_cast<OWebKitHandler*>(data);
  const char* failed = uri ? uri : "";
  std::string page = makeErrorPage(failed, error ? error->message : "", error ? error->code : 0);
  self->m_pageUri = failed;
  webkit_web_view_load_alternate_html(view, page.c_str(), failed, failed);
  return TRUE;
}

void OWebKitHandler::_onWebProcessTerminated(WebKitWebView* view,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  OLOG_ERROR("The page's web process ended (reason %d)", static_cast<int>(reason));
  auto* self = static_cast<OWebKitHandler*>(data);
  std::optional<Browser> browser = self->_findBrowser(view);
  if (!browser || view != self->_getFirstView()) {
    return;
  }
  self->m_webProcessEnded = true;
  // The script it was running will not be finished.
  self->_forgetScript();
  // The window keeps its last picture, which no longer answers: the page
  // is loaded again at once, unless it keeps ending.
  bool reload = self->m_restarts.onEnded(OPageRestarts::Clock::now());
  Task task(Task::PageEnded);
  task.code = reload ? "reload" : "stop";
  task.url = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                                                                  : "ended";
  if (!reload) {
    // The person is told by the one who knows what became of the unsaved
    // document, in the page's language.
    OLOG_ERROR("The page's web process ended %d times within %lld seconds; the page is not loaded again",
               OPageRestarts::kMaxEnds, static_cast<long long>(OPageRestarts::kWindow.count()));
  }
  // From the loop: the page is loaded again outside WebKit's signal.
  self->_post(std::move(task));
}

namespace {

constexpr int kSaveResponse = 1;
constexpr int kCloseAnywayResponse = 2;

using StoppedNotice = OWebKitHandler::StoppedNotice;
using StoppedNoticeRef = std::shared_ptr<StoppedNotice>;

void showStoppedDialog(const StoppedNoticeRef& stopped);

// Every handler of a notice's widgets holds the notice: a handler may run
// after the host has moved on to another notice (a widget of the old one
// still shown, or a file chooser of it still open in a nested loop), and
// what it reads must still be there. The hold ends when GTK disconnects the
// handler, at the latest when the widget is destroyed.
template <typename Callback>
void connectHolding(GtkWidget* widget, const char* signal, Callback callback, const StoppedNoticeRef& stopped) {
  g_signal_connect_data(widget, signal, G_CALLBACK(callback), new StoppedNoticeRef(stopped),
                        +[](gpointer data, GClosure*) { delete static_cast<StoppedNoticeRef*>(data); },
                        GConnectFlags(0));
}

StoppedNoticeRef heldBy(gpointer data) { return *static_cast<StoppedNoticeRef*>(data); }

// Forgets a widget of the notice once GTK destroys it (with its window, say).
void forgetOnDestroy(GtkWidget* widget, const StoppedNoticeRef& stopped) {
  connectHolding(
      widget, "destroy",
      +[](GtkWidget* gone, gpointer data) {
        StoppedNotice& notice = *static_cast<StoppedNoticeRef*>(data)->get();
        if (notice.dialog == gone) {
          notice.dialog = nullptr;
        }
        if (notice.bar == gone) {
          notice.bar = nullptr;
        }
      },
      stopped);
}

// The person asked to save the unsaved document elsewhere: a file is
// chosen, written, and the dialog says how that went; it stays open, so
// that another try can follow.
void saveElsewhere(const StoppedNoticeRef& stopped) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(stopped->notice.saveLabel.c_str(), GTK_WINDOW(stopped->dialog),
                                                   GTK_FILE_CHOOSER_ACTION_SAVE,
                                                   stopped->notice.cancelButton.c_str(), GTK_RESPONSE_CANCEL,
                                                   stopped->notice.saveButton.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "unsaved.qnsc");
  // The chooser runs a loop of its own, in which the notice may be shown
  // anew or its dialog destroyed.
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT && stopped->dialog) {
    // A file chooser of the save action names a local file.
    OGCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
    OPageStoppedNotice::Saved outcome = stopped->notice.saveTo(file ? file.get() : "");
    stopped->saved = stopped->saved || outcome.saved;
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(stopped->dialog), "%s\n\n%s",
                                             stopped->notice.text.c_str(), outcome.said.c_str());
  }
  gtk_widget_destroy(chooser);
}

bool livesOnlyInMemory(const StoppedNotice& stopped) { return stopped.notice.saveTo && !stopped.saved; }

void onBarResponse(GtkInfoBar*, int, gpointer data) {
  const StoppedNoticeRef stopped = heldBy(data);
  showStoppedDialog(stopped);
  if (stopped->dialog) {
    saveElsewhere(stopped);
  }
}

// The bar above the page that leads back to the notice: made once, in a box
// that takes the page window's child below it.
void showStoppedBar(const StoppedNoticeRef& stopped) {
  if (!stopped->bar) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(stopped->window));
    if (!child) {
      return;
    }
    GtkWidget* bar = gtk_info_bar_new();
    gtk_widget_set_name(bar, "page_stopped_bar");
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_ERROR);
    GtkWidget* label = gtk_label_new(stopped->notice.heading.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), stopped->notice.saveLabel.c_str(), kSaveResponse);
    connectHolding(bar, "response", onBarResponse, stopped);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(stopped->window), child);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), child, TRUE, TRUE, 0);
    g_object_unref(child);
    gtk_container_add(GTK_CONTAINER(stopped->window), box);
    gtk_widget_show_all(box);
    stopped->bar = bar;
    forgetOnDestroy(bar, stopped);
  }
  gtk_widget_show(stopped->bar);
}

void onStoppedResponse(GtkDialog* dialog, int response, gpointer data) {
  const StoppedNoticeRef stopped = heldBy(data);
  if (response == kSaveResponse && stopped->notice.saveTo) {
    saveElsewhere(stopped);
    return;
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == kCloseAnywayResponse && stopped->notice.closeAnyway) {
    stopped->notice.closeAnyway();
    return;
  }
  if (livesOnlyInMemory(*stopped)) {
    showStoppedBar(stopped);
  }
}

void showStoppedDialog(const StoppedNoticeRef& stopped) {
  if (stopped->dialog) {
    gtk_widget_destroy(stopped->dialog);
  }
  if (stopped->bar) {
    gtk_widget_hide(stopped->bar);
  }
  const OPageStoppedNotice& notice = stopped->notice;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(stopped->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", notice.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.text.c_str());
  if (notice.saveTo) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), notice.saveLabel.c_str(), kSaveResponse);
  }
  if (notice.closeAnyway) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), notice.closeAnywayLabel.c_str(), kCloseAnywayResponse);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), notice.closeLabel.c_str(), GTK_RESPONSE_CLOSE);
  const char* title = gtk_window_get_title(GTK_WINDOW(stopped->window));
  gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");
  // Not modal: the page window stays closable behind it.
  connectHolding(dialog, "response", onStoppedResponse, stopped);
  stopped->dialog = dialog;
  forgetOnDestroy(dialog, stopped);
  gtk_widget_show(dialog);
}

// A notice replaced by one for another window goes whole: its dialog and
// its bar would otherwise lead to a notice no longer told.
void retire(StoppedNotice& stopped) {
  if (stopped.dialog) {
    gtk_widget_destroy(stopped.dialog);
  }
  if (stopped.bar) {
    gtk_widget_destroy(stopped.bar);
  }
}

}  // namespace

void OWebKitHandler::showPageStopped(const OPageStoppedNotice& notice) {
  std::optional<Browser> browser;
  {
    std::lock_guard lock(m_mutex);
    if (!m_browsers.empty()) {
      browser = m_browsers.front();
    }
  }
  if (!browser) {
    OLOG_ERROR("%s: %s", notice.heading.c_str(), notice.text.c_str());
    return;
  }
  // Shown again (at a close, say): the same notice, told anew.
  if (!m_stopped || m_stopped->window != browser->window) {
    if (m_stopped) {
      retire(*m_stopped);
    }
    m_stopped = std::make_shared<StoppedNotice>();
    m_stopped->window = browser->window;
  }
  m_stopped->notice = notice;
  showStoppedDialog(m_stopped);
}

void OWebKitHandler::_onWindowDestroyed(GtkWidget* window, gpointer data) {
  auto* self = static_cast<OWebKitHandler*>(data);
  std::optional<Browser> found = self->_findBrowser(window);
  if (!found) {
    return;
  }
  const Browser& browser = *found;
  g_signal_handlers_disconnect_by_data(browser.content, self);
  g_signal_handlers_disconnect_by_data(browser.view, self);
  self->_deliver({"_close_"});
  bool last = false;
  {
    std::lock_guard lock(self->m_mutex);
    auto& list = self->m_browsers;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [window](const Browser& b) { return b.window == window; }),
               list.end());
    last = list.empty();
    if (last) {
      // Nothing is left to run them in.
      self->m_tasks.clear();
    }
  }
  if (last) {
    g_main_loop_quit(self->m_loop);
  }
}
