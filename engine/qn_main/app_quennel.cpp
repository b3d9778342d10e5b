#include "qn_main/app_quennel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/console_output.h"
#include "common/log.h"
#include "common/posix_utils.h"
#include "common/program_start.h"
#include "common/singleton.h"
#include "desktop/desktop.h"
#include "common/str_utils.h"
#include "file/file.h"
#include "file/filesystem_posix.h"
#include "qn_appdata/appdata_folder.h"
#include "qn_appdata/echo.h"
#include "qn_main/screenshot_stream.h"
#include "qn_overlays/qn_desktop_overlay.h"
#include "qn_performer/qn_performer.h"
#include "qn_program_end/program_end.h"
#include "qn_recorder/qn_recorder.h"
#include "variant/variant.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "web_interface/web_interface.h"
#include "window/input.h"
#include "window/key_codes.h"
#include "window/message_kind.h"
#include "window/xi_raw_event_message.h"
#include "x11/x11.h"

namespace {

// How often a console run looks for a stop signal while its macro runs: a
// handler may not touch the performer's event, so the waiting thread looks.
constexpr unsigned kSignalPollMs = 20;

// How long the editor's end waits for its last log lines.
constexpr auto kLastLogLines = std::chrono::seconds(1);

// A second signal ends the program from the program's end itself.
static_assert(OAppQuennel::kExitSignal == OProgramEnd::kExitSignal);

OFilesystemPosix& fileSystem() { return OSingleton<OFilesystemPosix>::val(); }

// GLib's signal source takes SIGHUP, SIGINT and SIGTERM but refuses
// SIGQUIT (with a critical line at every start): that one comes through a
// pipe of our own, whose reading end the main loop watches.
int g_quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  int saved = errno;
  const char signal = SIGQUIT;
  if (::write(g_quitPipe[1], &signal, 1) < 0) {
    // The pipe is full: a quit is already waiting.
  }
  errno = saved;
}

}  // namespace

OAppQuennel::OAppQuennel(OWebInterfaceBase* webInterface) : m_webInterface(webInterface) {}

// Members go in reverse order: the performer (aborted and joined) before the
// listener registry it is registered in. Nothing is saved here.
OAppQuennel::~OAppQuennel() {
  if (m_runningWatch != 0) {
    g_source_remove(m_runningWatch);
  }
}

void OAppQuennel::_watchRunningBlock() {
  m_shownRunningBlock = 0;
  if (m_runningWatch != 0) {
    return;
  }
  m_runningWatch = g_timeout_add(
      kRunningBlockMs,
      [](gpointer self) -> gboolean {
        return static_cast<OAppQuennel*>(self)->_showRunningBlock() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this);
}

bool OAppQuennel::_showRunningBlock() {
  bool running = m_performer && m_performer->isRunning();
  int64_t id = running ? m_performer->runningBlock() : 0;
  if (id != m_shownRunningBlock) {
    m_shownRunningBlock = id;
    _reply("g_algManager.onBlockRunning(" + std::to_string(id) + ");");
  }
  if (!running) {
    m_runningWatch = 0;
  }
  return running;
}

int OAppQuennel::run(int argc, char** argv) {
  std::string wrong;
  CommandLine ask = _readCommandLine(std::vector<std::string>(argv, argv + argc), wrong);
  if (ask != CommandLine::Run) {
    return _answerCommandLine(ask, wrong);
  }
  OQNAppData::openDebugLog();
  std::string startFolder = fileSystem().getCurrentDirectory();
  std::string dir = fileSystem().getExecutableDirectory();
  std::string apps = OFilesystemBase::joinPath(dir.c_str(), "../apps/quennel");
  if (!dir.empty() && fileSystem().isDirectory(apps.c_str()) && ::chdir(dir.c_str()) != 0) {
    OLOG_ERROR("Cannot make %s the working folder: %s", dir.c_str(), std::strerror(errno));
  }

  m_args.assign(argv, argv + argc);
  // The document was named as seen from the folder the program was started
  // in, which the working folder may no longer be.
  if (m_args.size() >= 2 && !m_args[1].empty() && !fileSystem().isAbsolutePath(m_args[1].c_str()) &&
      !startFolder.empty()) {
    m_args[1] = fileSystem().getAbsolutePath(m_args[1].c_str(), startFolder.c_str());
  }

  for (std::size_t i = 2; i < m_args.size(); ++i) {
    if (m_args[i] == "-console") {
      return _runConsole();
    }
  }
  // The window's thread says most of the log: a standard error that does
  // not take lines (a pipe whose reader stalls) must never hold it.
  OConsoleOutput::startLog();
  OQNAppData::moveOldFiles();
  int code = _runEditor();
  // The last lines go out when standard error takes them soon; one that
  // does not, does not hold the end.
  OConsoleOutput::waitWritten(OConsoleOutput::Clock::now() + kLastLogLines, OConsoleOutput::Streams::ErrorOnly);
  return m_endSignal != 0 ? kExitSignal + m_endSignal : code;
}

// The macro's main run goes to its end; its commands, which only the editor
// can start, are not served.
int OAppQuennel::_runConsole() {
  const std::string& path = m_args[1];
  std::string document;
  if (int error = OFile::readAllTextOrReason(path.c_str(), document); error != 0) {
    OLOG_TELL("Cannot read the document %s: %s", path.c_str(), OPosixUtils::errorText(error).c_str());
    return kExitFailed;
  }
  OStrUtils::dropByteOrderMark(document);
  if (document.empty()) {
    OLOG_TELL("The document %s is empty", path.c_str());
    return kExitFailed;
  }
  // The reader lets the end of the text close whatever is still open, so a
  // file cut off before its end would run as some other, shorter macro.
  if (OVariant::isCutOffJson(document.c_str())) {
    OLOG_TELL("The document %s is incomplete: it ends before its blocks are closed", path.c_str());
    return kExitFailed;
  }
  // Every pointer and key step needs the desktop: without one, say so once
  // rather than at every step of the macro. Opening the X display says why
  // it failed.
  OX11DisplayPtr displayCheck;
  if (ODesktop::isWayland()) {
    std::string why;
    if (!ODesktop::check(why)) {
      OLOG_ERROR("%s", why.c_str());
      return kExitFailed;
    }
    OConsoleOutput::writeErrorText(ODesktop::describe() + "\n");
  } else {
    displayCheck = OX11::openDisplay();
    if (!displayCheck) {
      return kExitFailed;
    }
  }
  // Signals, the terminal and the display's end, until the performer has
  // ended.
  OProgramEnd::ConsoleWatch watch(std::move(displayCheck));
  m_performer = std::make_unique<OQNPerformer>(document, nullptr, &m_inputManager);
  while (!m_performer->waitForMainRun(kSignalPollMs) && !watch.stopSignal()) {
  }
  bool failed = m_performer->hasFailed();
  m_performer.reset();
  watch.finishOutput();
  int signal = watch.stopSignal();
  int status = signal != 0 ? kExitSignal + signal : failed ? kExitFailed : 0;
  watch.endAtOnceIfTheEndCouldWait(status);
  return status;
}

// The person's Escape, wherever the keyboard focus is: a macro that clicks
// into another window takes the focus from the editor, whose page would
// otherwise be the only place where Escape stops it. The macro's own
// Escape does not count.
void OAppQuennel::_onEscape() {
  if (auto* tool = dynamic_cast<OQNDesktopOverlayCapture*>(m_overlay.get()); tool && tool->isDelayed()) {
    tool->cancelDelay();
  }
  if (m_performer && m_performer->isRunning()) {
    OLOG_NOTICE("Escape: the run stops");
    // The page hears first that the person stopped the run, as from its own
    // Stop: the reports of the steps the stop cuts short, which come after,
    // are then no failures.
    _reply("g_algManager.abort();");
    _onExecAbort({"qn_exec_abort"});
  }
}

int OAppQuennel::_runEditor() {
  OWebInterfaceSettings settings;
  settings.messageCallback = &OAppQuennel::_onUiMessage;
  settings.messageContext = this;
  settings.resourceCallback = &OAppQuennel::_onResourceRead;
  settings.resourceContext = this;
  const char* key = _state().get("quick_view_enabled").toBool() ? "quick_view_pos" : "full_view_pos";
  ORectBase<int> rect = m_appState.getRect(key);
  if (rect.left < rect.right && rect.top < rect.bottom) {
    settings.windowRect = rect;
  }
  // A logout, a closed terminal or a kill(1) ends the editor as a close
  // that keeps the unsaved changes, never by the signal's default action;
  // one that the parent left ignored (nohup) does not end it at all.
  EndSignalWatch watches[] = {{this, SIGTERM}, {this, SIGHUP}, {this, SIGINT}};
  std::vector<guint> sources;
  for (EndSignalWatch& watch : watches) {
    if (OProgramStart::leftIgnored(watch.signal)) {
      continue;
    }
    sources.push_back(g_unix_signal_add(watch.signal, &OAppQuennel::_onEndSignal, &watch));
  }
  EndSignalWatch quit{this, SIGQUIT};
  struct sigaction before {};
  bool quitWatched = !OProgramStart::leftIgnored(SIGQUIT) && ::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) == 0;
  if (quitWatched) {
    auto onQuitPipe = [](gint fd, GIOCondition, gpointer watch) -> gboolean {
      char signals[16];
      while (::read(fd, signals, sizeof signals) > 0) {
      }
      return _onEndSignal(watch);
    };
    sources.push_back(g_unix_fd_add(g_quitPipe[0], G_IO_IN, onQuitPipe, &quit));
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGQUIT, &action, &before);
  }
  int code = m_webInterface->run(&settings, nullptr);
  for (guint source : sources) {
    g_source_remove(source);
  }
  if (quitWatched) {
    ::sigaction(SIGQUIT, &before, nullptr);
    for (int& fd : g_quitPipe) {
      ::close(std::exchange(fd, -1));
    }
  }
  return code;
}


int OAppQuennel::_onEndSignal(void* watch) {
  auto* ending = static_cast<EndSignalWatch*>(watch);
  ending->app->_endBySignal(ending->signal);
  return G_SOURCE_CONTINUE;
}

// The page is not asked: nobody may be there to answer (a logout), and the
// unsaved changes are already on disk. The copy stays for the next start;
// the run goes (its keys let go, its commands ended) as at any close.
void OAppQuennel::_endBySignal(int signal) {
  if (m_isClosing) {
    return;
  }
  OLOG_NOTICE("Signal %d: the editor closes; unsaved changes are kept for the next start", signal);
  m_endSignal = signal;
  _close();
}

void OAppQuennel::_onResourceRead(const char* path, void* buffer, int* size, void*) {
  // Never destroyed: its capturer's connection would be closed in static
  // destruction, which waits on the server.
  static OScreenshotStream& stream = *new OScreenshotStream(std::make_unique<OScreenCapturerX11>());
  if (buffer == nullptr) {
    stream.drop(path);
    return;
  }
  stream.read(path, buffer, size);
}

bool OAppQuennel::onMessage(int64_t windowHandle, const OMessage& message) {
  if (const auto* raw = dynamic_cast<const OXIRawEventMessage*>(&message)) {
    m_inputManager.dispatch(static_cast<uint64_t>(windowHandle), message);
    // After the pass: stopping the run deletes a registered listener. Only
    // the very Escape that the program injected is its own: another
    // client's (a remote desktop, a shared keyboard) stops the run also
    // while the run moves the pointer or types.
    if (message.getType() == MessageDown && message.getKey() == KeyEscape && !raw->isOwnKeyEvent()) {
      _onEscape();
    }
    return true;
  }
  if (message.getType() != MessageClose || m_isClosing) {
    return true;
  }
  if (!m_pageReady || (m_closeAsked && !m_webInterface->isPageResponsive())) {
    if (_askBeforeClosingStoppedPage()) {
      return false;
    }
    // Nobody is there to answer: close as the page would have agreed to.
    _close();
    return true;
  }
  m_closeAsked = true;
  _reply("g_appCommands.onClose();");
  return false;
}
