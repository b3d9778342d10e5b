#include "qn_main/app_quennel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "common/singleton.h"
#include "common/str_utils.h"
#include "file/file.h"
#include "file/filesystem_posix.h"
#include "process/command_groups.h"
#include "process/terminal_foreground.h"
#include "qn_appdata/echo.h"
#include "qn_main/screenshot_stream.h"
#include "qn_overlays/qn_desktop_overlay.h"
#include "qn_performer/qn_performer.h"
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

// The signal that asked a console run to stop, 0 while none has. Any thread
// may take the signal, so the flag is a lock-free atomic, which a handler may
// write.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The write end of the pipe through which the handler tells the watcher
// thread of every signal; -1 while no console run watches.
std::atomic<int> g_signalPipe{-1};

void onStopSignal(int signal) {
  int saved = errno;
  int expected = 0;
  g_stopSignal.compare_exchange_strong(expected, signal);
  unsigned char byte = static_cast<unsigned char>(signal);
  if (int fd = g_signalPipe.load(); fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// SIGINT and SIGTERM only note that the run is to stop while it lives, so
// that the macro is aborted the ordinary way and lets go of every key it
// holds; the earlier handlers come back after. A second one means that the
// person will not wait for that: a thread of its own, which no stuck step
// can hold, lets go of what the macro holds and ends the program at once
// (a handler may do neither). SIGPIPE is ignored: a reader of the output
// that goes away (`| head -1`) must not kill the program while its macro
// holds a key; the lines are then lost and the run goes on.
// SIGTTOU is ignored: while a command has the terminal, a terminal set to
// stop background writers would otherwise stop the program at its next
// line.
class OStopSignals {
 public:
  OStopSignals() {
    g_stopSignal = 0;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      m_readEnd = ends[0];
      g_signalPipe = ends[1];
      m_watcher = std::thread(&OStopSignals::_watch, m_readEnd);
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // The macro's thread may take the signal in the middle of a call.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &m_oldPipe);
    sigaction(SIGTTOU, &ignore, &m_oldTtou);
  }
  ~OStopSignals() {
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    sigaction(SIGPIPE, &m_oldPipe, nullptr);
    sigaction(SIGTTOU, &m_oldTtou, nullptr);
    int writeEnd = g_signalPipe.exchange(-1);
    if (writeEnd >= 0) {
      unsigned char done = 0;
      [[maybe_unused]] ssize_t written = ::write(writeEnd, &done, 1);
      m_watcher.join();
      ::close(writeEnd);
      ::close(m_readEnd);
    }
  }
  OStopSignals(const OStopSignals&) = delete;
  OStopSignals& operator=(const OStopSignals&) = delete;

  int received() const { return g_stopSignal; }

 private:
  // Reads the signals as they come; a byte 0 ends the watch.
  static void _watch(int readEnd) {
    int count = 0;
    unsigned char byte = 0;
    for (;;) {
      ssize_t got = ::read(readEnd, &byte, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got != 1 || byte == 0) {
        return;
      }
      if (++count < 2) {
        continue;
      }
      int released = OInput::letGoOfEverything();
      // The commands a chunk waits for would otherwise outlive the program.
      OCommandGroups::endAll();
      if (released > 0) {
        OLOG_NOTICE("A second signal: the program ends at once, letting go of %d held keys and buttons", released);
      } else {
        OLOG_NOTICE("A second signal: the program ends at once");
      }
      _exit(OAppQuennel::kExitSignal + g_stopSignal.load());
    }
  }

  int m_readEnd = -1;
  std::thread m_watcher;
  struct sigaction m_oldInt {};
  struct sigaction m_oldTerm {};
  struct sigaction m_oldPipe {};
  struct sigaction m_oldTtou {};
};

// How often a console run looks for a stop signal, and for a display that
// has gone, while its macro runs: a handler may not touch the performer's
// event, so the waiting thread looks.
constexpr unsigned kSignalPollMs = 20;

OFilesystemPosix& fileSystem() { return OSingleton<OFilesystemPosix>::val(); }

}  // namespace

OAppQuennel::OAppQuennel(OWebInterfaceBase* webInterface) : m_webInterface(webInterface) {}

// Members go in reverse order: the performer (aborted and joined) before the
// listener registry it is registered in. Nothing is saved here.
OAppQuennel::~OAppQuennel() = default;

int OAppQuennel::run(int argc, char** argv) {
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
  _runEditor();
  return 0;
}

// The macro's main run goes to its end; its commands, which only the editor
// can start, are not served.
int OAppQuennel::_runConsole() {
  const std::string& path = m_args[1];
  std::string document;
  if (!OFile::readAllText(path.c_str(), document)) {
    OLOG_ERROR("Cannot read the document %s", path.c_str());
    return kExitFailed;
  }
  OStrUtils::dropByteOrderMark(document);
  if (document.empty()) {
    OLOG_ERROR("The document %s is empty", path.c_str());
    return kExitFailed;
  }
  // The reader lets the end of the text close whatever is still open, so a
  // file cut off before its end would run as some other, shorter macro.
  if (OVariant::isCutOffJson(document.c_str())) {
    OLOG_ERROR("The document %s is incomplete: it ends before its blocks are closed", path.c_str());
    return kExitFailed;
  }
  // Every pointer and key step needs the display: without one, say so once
  // rather than at every step of the macro. Opening it says why it failed.
  // The connection stays open while the macro runs: closed before the
  // macro's thread has opened its own, it could be the server's last
  // client, and a server that resets then would turn the first step away.
  OX11DisplayPtr displayCheck = OX11::openDisplay();
  if (!displayCheck) {
    return kExitFailed;
  }
  OStopSignals signals;
  // The commands of its chunks may read the terminal it was started on.
  OTerminalForeground::lendToCommands(true);
  m_performer = std::make_unique<OQNPerformer>(document, nullptr, &m_inputManager);
  // The display check's connection also tells when the server has gone:
  // a run that waits or runs a command talks to no server meanwhile.
  while (!m_performer->waitForMainRun(kSignalPollMs) && !signals.received()) {
    OX11::noticeLoss(displayCheck.get());
  }
  bool failed = m_performer->hasFailed();
  m_performer.reset();
  OTerminalForeground::lendToCommands(false);
  if (signals.received()) {
    return kExitSignal + signals.received();
  }
  return failed ? kExitFailed : 0;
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

void OAppQuennel::_runEditor() {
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
  m_webInterface->run(&settings, nullptr);
}

void OAppQuennel::_onResourceRead(const char* path, void* buffer, int* size, void*) {
  static OScreenshotStream stream(std::make_unique<OScreenCapturerX11>());
  if (buffer == nullptr) {
    stream.drop(path);
    return;
  }
  stream.read(path, buffer, size);
}

bool OAppQuennel::onMessage(int64_t windowHandle, const OMessage& message) {
  if (dynamic_cast<const OXIRawEventMessage*>(&message)) {
    m_inputManager.dispatch(static_cast<uint64_t>(windowHandle), message);
    // After the pass: stopping the run deletes a registered listener.
    if (message.getType() == MessageDown && message.getKey() == KeyEscape &&
        !(OInput::isOwnInjectionTime() && message.isInjected())) {
      _onEscape();
    }
    return true;
  }
  if (message.getType() != MessageClose || m_isClosing) {
    return true;
  }
  if (!m_pageReady || (m_closeAsked && !m_webInterface->isPageResponsive())) {
    // Nobody is there to answer: close as the page would have agreed to.
    _close();
    return true;
  }
  m_closeAsked = true;
  _reply("g_appCommands.onClose();");
  return false;
}
