#pragma once
// The application object: it owns everything that lives as long as the
// editor (the page-message table, the settings and state, the raw-input
// listeners, the running macro) and runs the program's life in `run`,
// either a macro without the editor ("-console") or the page host. It is
// also the listener of the page window: raw input goes to the listener
// registry, and a close request becomes a question to the page.
//
// Threads: everything here runs on the main thread, which is the page
// host's UI thread while `run` waits in the host. The performer reports to
// the page from its own thread, through the page host.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/filesystem_base.h"
#include "frame/geometry.h"
#include "qn_appdata/appstate_manager.h"
#include "qn_appdata/input_manager.h"
#include "qn_appdata/recovery_copies.h"
#include "qn_appdata/settings_manager.h"
#include "qn_pdb/qn_pdb.h"
#include "window/window_base.h"

class OQNDesktopOverlay;
class OQNKeyRecorderForEditor;
class OQNPerformer;
class OQNRecorder;
class OWebInterfaceBase;
struct OPageStoppedNotice;

class OAppQuennel final : public OWindowBase::Listener {
 public:
  using MessageHandler = std::function<void(const std::vector<std::string>& args)>;

  // Exit codes of `run` besides 0.
  static constexpr int kExitFailed = 1;  // no document or display, or the macro failed
  static constexpr int kExitUsage = 2;  // a wrong option
  static constexpr int kExitSignal = 128;  // plus the signal's number

  // The program's version, as --version and the page give it.
  static constexpr const char* kVersion = "1.06";

  // `webInterface` (not owned) is the page host, the process's one instance
  // in the program and a recording fake in tests.
  explicit OAppQuennel(OWebInterfaceBase* webInterface);
  ~OAppQuennel();
  OAppQuennel(const OAppQuennel&) = delete;
  OAppQuennel& operator=(const OAppQuennel&) = delete;

  // Runs the program's life: "-h" or "--help" prints the usage and
  // "--version" the version (exit 0); any other option than "-console"
  // after the document prints the usage on standard error (kExitUsage);
  // otherwise a console run when "-console" is among the
  // arguments from the third on (the program path first), else the editor
  // until its window has closed. Returns the process's exit code: 0 when
  // the console run's main run ended normally or by a quit block;
  // kExitFailed when its document cannot be read or loaded, when there is
  // no X display, when the run reported a Fail or Fatal message other than
  // the quit block's, or when a step ended it early without a report; or
  // kExitSignal plus the signal when SIGINT, SIGQUIT, SIGTERM or SIGHUP
  // aborted it.
  // The editor returns 0, or kExitSignal plus the signal when SIGTERM,
  // SIGHUP, SIGINT or SIGQUIT closed it: as a close that nobody answers
  // (the page is not asked), its run ended and its keys let go, the unsaved
  // changes kept for the next start.
  int run(int argc, char** argv);

  // The listener of the page window: raw input goes to the registry (true),
  // and the person's Escape, wherever the focus is, stops a run that goes
  // on and a capture tool's delay;
  // a close request is swallowed (false) and put to the page until the page
  // has agreed with "qn_close_win". A page that hangs or never loaded its
  // scripts must not keep the window open for ever, so a close request goes
  // through at once while the page has not said that it loaded, and a
  // repeated one while the page host finds the page unresponsive. A quiet
  // page is no reason: it may be waiting for the person to answer its own
  // question about unsaved work.
  bool onMessage(int64_t windowHandle, const OMessage& message) override;

  // The page host's message callback; `context` is the application object.
  static void _onUiMessage(const std::vector<std::string>& args, void* context);

  // The page host's reader of the local URL scheme, on its worker threads:
  // the process's one screenshot stream, made on first use; a null
  // `buffer` drops `path`. `context` is not used.
  static void _onResourceRead(const char* path, void* buffer, int* size, void* context);

  // The first text, then for each further text: quote, separator, quote and
  // the text. An empty list gives "".
  static std::string _joinQuoted(const std::vector<std::string>& texts, const std::string& quote,
                                 const std::string& separator);
  // Where the main window goes when it enters a view mode: `stored` when it
  // overlaps the desktop, else 300 x 400 at the desktop's top right corner
  // (quick view) or half the desktop centred on it (full view).
  static ORectBase<int> _getViewRect(bool quick, const ORectBase<int>& stored, const ORectBase<int>& desk);
  // Whether "qn_fake_href" may hand the address to the desktop: only web and
  // mail addresses.
  static bool _isOpenableLink(const std::string& url);
  // "YYYY-MM-DD hh:mm:ss:mmm" in local time.
  static std::string _formatTime(std::chrono::system_clock::time_point time);

  // A file-dialog text as it goes into a single-quoted string of a page
  // statement: the page reads back the same text (backslashes, apostrophes,
  // line breaks and U+2028/U+2029 are escaped).
  static std::string _escapePathForJs(const std::string& text);
  // "" for a folder, else the size in the largest unit up to TB that keeps
  // it 1 or more ("1023 B", "1 KB"); "???" from 1024 TB on.
  static std::string _formatFileSize(const OFilesystemBase::FileInfo& info);

  // The page's own script and style files, relative to the folder "../apps"
  // of the executable's folder, in the order the page loads them: the lines
  // of kPageFileList that are neither empty nor comments ("#"). The same
  // list makes the bundle (scripts/make-bundle). Empty, with a logged error,
  // when the list cannot be read.
  static constexpr const char* kPageFileList = "../apps/page-files";
  static std::vector<std::string> _getPageFiles();
  // The enciphered page bundle in the working folder: when it exists, the
  // page's scripts and styles come from it instead of the loose files.
  static constexpr const char* kBundleFile = "qn_appdata";
  // Appends the page's script and style elements: the bundle's records
  // inlined, or else links to the loose files. False when the bundle could
  // not be read completely; what was appended before stays.
  static bool _getExternalScripts(std::string& page);
  // The page's language for a "language" setting: a code of the language
  // table, else "en".
  static std::string _pageLanguage(const OVariant& setting);

 private:
  friend class OAppQuennelTestAccess;

  // What the command line asks for (command_line.cpp); `wrong` is the
  // first option that is not one.
  enum class CommandLine { Run, Help, Version, Wrong };
  static CommandLine _readCommandLine(const std::vector<std::string>& args, std::string& wrong);
  // Prints what `ask` asks for and gives the exit code.
  static int _answerCommandLine(CommandLine ask, const std::string& wrong);

  int _runConsole();
  // 0, or kExitFailed when the page window cannot be shown (no display).
  int _runEditor();
  void _onEscape();
  // A signal asks the editor to end: GLib's signal source calls this on the
  // main thread with an EndSignalWatch (a GSourceFunc: gboolean, gpointer).
  struct EndSignalWatch {
    OAppQuennel* app;
    int signal;
  };
  static int _onEndSignal(void* watch);
  void _endBySignal(int signal);
  // The signal that closed the editor, 0 for none.
  int m_endSignal = 0;

  // While a macro runs, the page's tree marks the block whose step runs:
  // looked at every kRunningBlockMs on the main thread (most steps take
  // microseconds, not worth a statement each) and told when it changed,
  // 0 once none runs. The watch ends with the run.
  static constexpr unsigned kRunningBlockMs = 100;
  void _watchRunningBlock();
  bool _showRunningBlock();
  unsigned m_runningWatch = 0;  // the GLib source, 0 for none
  int64_t m_shownRunningBlock = 0;

  void _initMessageHandlers();
  void _dispatch(const std::vector<std::string>& args);
  void _reply(const std::string& statement);
  // The state's and the settings' data, each loaded on first use.
  OVariant& _state() { return m_appState.data(); }
  OVariant& _settingsData() { return m_settings.data(); }
  // What "qn_close_win" does, also when a close goes through unanswered.
  void _close();

  // The page window exists: it becomes ours (raw input, close requests)
  // and gets the page.
  void _onCreated(const std::vector<std::string>& args);
  // Assembles the page with the globals of now and loads it
  // (page_assembly.cpp).
  void _loadPage();
  // The page's web process has ended: the page cannot answer until it has
  // loaded again, its run is stopped (nothing would be left to stop it
  // with), and it is loaded again when the host says so.
  void _onPageEnded(const std::vector<std::string>& args);
  // The page's copy of its unsaved document, or "" for none.
  void _onRecoveryCopy(const std::vector<std::string>& args);
  // A keystroke's change of the document whose copy the program holds:
  // appended to the copy's journal at once, and kept here until the page
  // sends the whole copy again.
  void _onRecoveryEdit(const std::vector<std::string>& args);
  // The held copy's text becomes the text with the changes typed since.
  void _foldRecoveryEdits();
  // Writes the held copy to disk and tells the page when that starts or
  // stops failing.
  void _keepRecoveryCopy();
  void _tellCopyFailure();
  // A copy written: the page learns where, when the usual folder could not
  // take it, or that the failure it showed is over (`failedBefore`).
  void _tellCopyKept(bool failedBefore);
  void _tellCopyElsewhere();
  // The page cannot restore the copy it was offered, or the person opens
  // the file instead ("open"): the copy is set aside, not lost, and the
  // page is told where it lies. Only while a copy is offered: at any other
  // time the message is logged and ignored.
  void _onRecoverySetAside(const std::vector<std::string>& args);
  // Tells the page, once each, of what stood in copies' places and was set
  // aside or left, and of a recovery folder that was not used.
  void _tellCopiesFound();
  // Offers the next copy an ended run left, once the page has let go of
  // the one before; nothing when none is left.
  void _offerNextLeftBehind();
  std::string _fileSinceCopy() const;
  // Adopts a copy an ended run left, preferring one of `preferred`; false
  // when there is none.
  bool _adoptLeftBehind(const std::string& preferred);
  // The page will not be loaded again: the held copy is written once more
  // and the person is told what became of it (page_stopped.cpp).
  void _onPageStopped();
  // The notice is shown when the page stops, and again when the person
  // closes the window while the document lives only in memory; then it asks
  // before the document is lost.
  enum class StoppedNoticeAt { Stop, Close };
  OPageStoppedNotice _pageStoppedNotice(StoppedNoticeAt at);
  // Whether the page has stopped with the unsaved document neither on disk
  // nor saved elsewhere.
  bool _livesOnlyInMemory() const;
  // At a close of the window: true, with the notice shown again, when the
  // window must stay because closing would lose the document.
  bool _askBeforeClosingStoppedPage();
  // What "qn_app_ready" answers to a page loaded again after its process
  // ended: the notice, and the unsaved document it had.
  void _answerRestartedPage();
  // Offers the held copy to the page, which says that `reason` ended the
  // page that had it; `next` for a copy offered after another, which a
  // Discard only drops.
  void _offerRecoveryCopy(const std::string& reason, bool next = false);
  // The held copy is no longer needed, in memory and on disk.
  void _dropRecoveryCopy();
  // The held copy is gone from memory (dropped or set aside); a failure to
  // keep it no longer stands.
  void _forgetRecoveryCopy();
  // Opens `path` in the page, or a new document when it is "".
  void _openStartDocument(std::string path);
  // The document this run was started with: the first argument, else the
  // one last opened; "" for a new one.
  std::string _startDocument();
  // The page's first script element: the application's globals, the state,
  // the language and the bootstrap data.
  std::string _writePageGlobals();

  // The entries of one file-dialog answer as they are gathered: folders
  // (and drives) go first in the answer, then files.
  struct FileListing {
    std::string folders;
    std::string files;
  };
  void _onFillFd(const std::vector<std::string>& args);
  void _onContextFd(const std::vector<std::string>& args);
  // Lists the folder `folder` into `listing`; false when it cannot be read
  // whole (what could be read is listed).
  bool _listFolder(FileListing& listing, const std::string& folder);
  // `name` is an entry of the open folder `folderFd`.
  bool _appendFileEntry(FileListing& listing, int folderFd, const std::string& name);
  bool _appendDriveEntry(FileListing& listing, const char* drive);

  void _onCloseWin(const std::vector<std::string>& args);
  void _onFileNew(const std::vector<std::string>& args);
  void _onFileLoad(const std::vector<std::string>& args);
  void _onFileSave(const std::vector<std::string>& args);
  void _onSaveImage(const std::vector<std::string>& args);
  void _onLoadImage(const std::vector<std::string>& args);
  void _onLaunch(const std::vector<std::string>& args);
  void _onRequestOptions(const std::vector<std::string>& args);
  void _onSaveOptions(const std::vector<std::string>& args);
  void _onExecAbort(const std::vector<std::string>& args);
  void _onAppReady(const std::vector<std::string>& args);
  void _onDisableIntro(const std::vector<std::string>& args);
  void _onQuickMode(const std::vector<std::string>& args);
  void _onActiveSidePanels(const std::vector<std::string>& args);
  void _onFakeHref(const std::vector<std::string>& args);
  void _onGetTimeNow(const std::vector<std::string>& args);

  // The tools and the commands (app_tools.cpp).
  void _onCaptureArea(const std::vector<std::string>& args);
  void _onClickToPosition(const std::vector<std::string>& args);
  void _onShowPosition(const std::vector<std::string>& args);
  void _onKeycodePress(const std::vector<std::string>& args);
  void _onRecord(const std::vector<std::string>& args);
  void _onRecordStop(const std::vector<std::string>& args);
  void _onPdbView(const std::vector<std::string>& args);
  void _onExecCommand(const std::vector<std::string>& args);
  void _onCancelCommand(const std::vector<std::string>& args);
  void _sendPdbView(const std::vector<OVariant>& values);
  // The recorder's induction level in the settings, held to the levels
  // there are.
  int _inductionLevel();
  // Replaces the current overlay; the old one goes first, so that its
  // window and its keyboard are gone before a new tool shows itself.
  template <typename Tool, typename... Args>
  Tool* _replaceOverlay(Args&&... args);

  OWebInterfaceBase* m_webInterface;
  std::map<std::string, MessageHandler> m_messageHandlers;
  bool m_isClosing = false;
  OQNAppData::SettingsManager m_settings;
  OQNAppData::AppstateManager m_appState;
  OQNAppData::InputManager m_inputManager;
  // These four are destroyed before the registry they may be registered in.
  std::unique_ptr<OQNDesktopOverlay> m_overlay;
  std::unique_ptr<OQNRecorder> m_recorder;
  std::unique_ptr<OQNPerformer> m_performer;
  std::unique_ptr<OQNKeyRecorderForEditor> m_keyRecorder;
  OQNPdb m_pdb;
  std::vector<std::string> m_args;
  // Whether the page has said that it loaded ("qn_app_ready"); until then
  // nobody could answer a close request.
  bool m_pageReady = false;
  // Whether the page was asked to close and has sent nothing since; any page
  // message shows that the page is alive and clears it.
  bool m_closeAsked = false;
  // Why the page's web process ended ("crashed", "memory", "ended") while
  // the page loaded again has not said that it is ready; "" otherwise.
  std::string m_pageEndReason;
  // The page's copy of its unsaved document ("" when it has none) and the
  // document's path: kept here, where a web process that dies cannot take
  // it, and offered to the page loaded after. The same copy is on disk as
  // soon as it arrives, for the next start when the program itself ends
  // before the person has decided about it.
  std::string m_recoveryText;
  std::string m_recoveryPath;
  // Keystrokes typed since m_recoveryText came, not yet made in it (one a
  // property: a later keystroke of the same replaces it).
  std::vector<OQNAppData::PropertyEdit> m_recoveryEdits;
  OQNAppData::RecoveryCopies m_recoveryCopies;
  // Whether this run has looked for a copy that an earlier one left.
  bool m_leftCopyLooked = false;
  // Whether the copy held is one an earlier run left, not yet taken up by
  // the page.
  bool m_recoveryLeftBehind = false;
  // What the held copy's document file was when its changes began, and of
  // a copy found on disk whether a later change could not be written over
  // it.
  OQNAppData::FileStamp m_recoveryStamp;
  bool m_recoveryBehind = false;
  // The document the page was last given to open, stamped with the bytes
  // it was given, so that the stamp as its changes begin need not read
  // them again.
  struct Loaded {
    std::string path;
    OQNAppData::FileStamp stamp;
  };
  Loaded m_loaded;
  // Whether the page has been offered the held copy and has not answered
  // yet (a copy, a discard or a set-aside).
  bool m_recoveryOfferOpen = false;
  // Why the copy could not be written, as the page was told; "" while
  // copies are written.
  std::string m_copyFailure;
  // The folder the copy is kept in instead of the usual one and why, as
  // the page was told; "" while it lies in the usual one.
  std::string m_copyElsewhere;
  // Copies that ended runs left besides the one offered, offered in turn.
  unsigned m_otherLeftCopies = 0;
  // What the look for copies left behind found that cannot be offered, to
  // be told to the page once: set aside (where they lie now) or left.
  std::vector<std::string> m_setAsideCopies;
  std::vector<std::string> m_unreadableCopies;
  // Whether the page will not be loaded again, and the file the person
  // saved its unsaved document to since ("" for none).
  bool m_pageStopped = false;
  std::string m_savedElsewhere;
  // Whether the page was told of a recovery folder that is not used.
  bool m_refusedFolderTold = false;
};
