#pragma once
// Runs one macro. The performer loads its document into a block store of its
// own on a thread of its own and runs the block tree without recursion: an
// explicit stack of frames, one per block that has started and not finished,
// and a loop that lets the block on top take one step (one accept with the
// performer as visitor) at a time. When the tree is done and the macro
// registered commands, the thread stays and runs the commands that the page
// or a hotkey asks for. Everything it says to the page goes through exec.
//
// Threads: the performer's own thread runs every step under m_execMutex and
// releases it between steps. The page's thread constructs and deletes the
// performer, delivers raw input, and starts and cancels commands; it touches
// the store, the tree and the contexts only under m_execMutex. The page's
// command requests and hotkey starts are posted (m_pageRequests) and taken
// by the performer's thread between two steps, so that the page's thread
// never waits for a running step there. Lock order: m_execMutex, then
// m_hotkeyMutex or m_requestMutex, then the mailbox's mutex.
//
// Deleting never hangs: the stop request (m_stop) is set once and never
// cleared, every loop and every wait of the thread watches it, and a context
// reset keeps the cancel event set once a stop has been asked for. A Lua
// chunk runs on its state's own thread (OLuaThread), which the step leaves
// behind when the chunk does not stop in time.
//
// Nothing that a run pressed stays down after it: a run that fails or is
// aborted lets go of its keys and buttons at once; one that ends normally
// keeps them held, as its document said, while the performer's thread
// still serves its commands, and lets go of them when the thread ends.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/event.h"
#include "qn_appdata/echo.h"
#include "qn_appdata/input_manager.h"
#include "qn_appdata/timed_action.h"
#include "qn_blocks/block_visitor.h"
#include "qn_pdb/qn_pdb.h"
#include "qn_performer/focus_resources.h"

class OLuaThread;
class OWebInterfaceBase;

class OQNPerformer final : public OQNBlocks::BlockVisitor, public OQNAppData::InputListener {
 public:
  // Function calls nested so deeply that their frames and saved arguments
  // hold more than this end the run with a Fatal report: a function that
  // calls itself without end would otherwise grow the stack until memory
  // runs out. A macro that repeats its work by calling itself at the end
  // goes one call deeper each pass, so the cap is set by memory, not by a
  // depth: a call costs a few dozen bytes, and millions of them fit.
  static constexpr std::size_t kCallMemoryLimit = std::size_t{256} << 20;

  // Block and progress of one started block. Control blocks count their
  // children in `step` and `index`; both are 0 when the frame is pushed.
  struct StackFrame {
    OQNBlocks::BlockBase* block = nullptr;
    int step = 0;
    int index = 0;
  };

  // The state of one run: the macro's own, or a command's.
  struct ExecContext {
    // The top frame is the back. A deque, because visits keep a reference to
    // their own frame while they push a child above it.
    std::deque<StackFrame> stack;
    // The result of the block that finished last with a value or a report.
    OVariant result;
    OQNBlocks::BlockParameterType resultType = OQNBlocks::BlockParameter_none;
    // The arguments of the running call, each a property pair
    // [value or source id, isLiteral].
    std::vector<OVariant> arguments;
    // The arguments of the calls below the running one, innermost last. A
    // call gives them back when its function returns, so that a function
    // reads its own arguments after a nested call; the size is the depth of
    // calls.
    std::vector<std::vector<OVariant>> callerArguments;
    // The bytes that the elements of callerArguments hold.
    std::size_t savedArgumentBytes = 0;
    // Set to abort the context's run; waits inside steps wait on it.
    OEvent cancel;
    // The capturer and the decoded pictures of the run's focus steps, kept
    // until the run ends.
    OQNFocusResources focus;

    // Also releases what the focus steps kept.
    void reset();
    // What the stack and the saved arguments of nested calls hold.
    std::size_t callMemory() const;
  };

  // The id of the command that is to run or is running, 0 for none, with a
  // flag that says that one was posted.
  class CommandMailbox {
   public:
    void post(int64_t id);
    // Waits up to the time-out for the flag; the id when it is set, else 0.
    // The flag stays as it is.
    int64_t peek(unsigned timeoutMs);
    // The id without waiting, leaving the mailbox empty; 0 when it was.
    int64_t take();
    void clear();
    // Wakes a waiter, which then looks at the stop request; the id stays.
    void wake();
    // Waits for the flag, for `stop` or for `other`; the id, or 0 once
    // `stop` is set or while only `other` is.
    int64_t waitForRequest(const std::atomic<bool>& stop, const std::atomic<bool>& other);

   private:
    OEvent m_event;
    int64_t m_id = 0;  // guarded by m_event.m_mutex
  };

  // Starts the run at once; `webInterface` may be null (a console run: the
  // messages are printed, see _echo). The performer registers itself in
  // `inputManager`.
  OQNPerformer(const std::string& document, OWebInterfaceBase* webInterface,
               OQNAppData::InputManager* inputManager);
  // Aborts the run and waits for the thread, which sends the end report.
  ~OQNPerformer();

 private:
  // The execution lock as the page's thread takes it.
  class PageLock {
   public:
    explicit PageLock(OQNPerformer& performer);
    ~PageLock() { m_lock.unlock(); }

   private:
    std::unique_lock<std::mutex> m_lock;
  };
  void _yieldToPage();

 public:
  OQNPerformer(const OQNPerformer&) = delete;
  OQNPerformer& operator=(const OQNPerformer&) = delete;

  // Page's thread. Runs the command block of `id` on the command context,
  // between two steps of the main run or after it; false, with an answer to
  // the page, when it cannot.
  bool execCommand(int64_t id);
  // Page's thread. Stops the running command and tells the page.
  void cancelCommand(int64_t id);
  // Page's thread. As execCommand and cancelCommand, but without waiting
  // for a running step: the request goes to the performer's thread, which
  // takes it between two steps (a cancel first ends a waiting command step
  // at once). A thread that has ended takes nothing more, so the page's
  // thread then does the work itself, which no longer waits. The answers to
  // the page are those of execCommand and cancelCommand.
  void postCommand(int64_t id);
  void postCancel(int64_t id);

  // Page's thread. Tracks the held keys and runs the command whose hotkey is
  // held exactly when a key is released.
  bool onInput(uint64_t window, const OMessage& message) override;

  // What a run comes to, for an owner without a page (the console run).
  // Any thread. Waits up to the time-out (OEvent::kInfinite: forever) for
  // the main run to end; a document that does not load ends it at once. True
  // when it has ended. The command phase, if any, comes after.
  bool waitForMainRun(unsigned timeoutMs) { return m_mainRunEnded.wait(timeoutMs); }
  // Any thread. Whether the run has failed so far: the document did not
  // load, a Fail or Fatal message was reported (the quit block's, a
  // deliberate stop, aside), or a step ended the run without a report.
  bool hasFailed() const { return m_failed.load(); }
  // Any thread. Whether the run goes on: its thread has not ended (a run
  // with commands goes on after its main run, serving them).
  bool isRunning() const { return !m_runOver.load(); }
  // Any thread. The id of the block whose step runs now (a command's,
  // while one runs), 0 between runs and steps of none: what the page shows
  // as running, as often as it looks.
  int64_t runningBlock() const { return m_runningBlock.load(); }

 private:
  friend class OQNPerformerTestAccess;

  // The steps of the blocks, reached only through BlockBase::accept. Each
  // works on the top frame of the current context: it pushes one frame and
  // returns true (the block is visited again when that frame has popped), or
  // finishes its block through _setResult, _popFrame or _report and returns
  // what they return. False ends the run of the current context.
  bool visit(OQNBlocks::Block_or& block) override;
  bool visit(OQNBlocks::Block_and& block) override;
  bool visit(OQNBlocks::Block_not& block) override;
  bool visit(OQNBlocks::Block_argument& block) override;
  bool visit(OQNBlocks::Block_constant& block) override;
  bool visit(OQNBlocks::Block_function& block) override;
  bool visit(OQNBlocks::Block_group& block) override;
  bool visit(OQNBlocks::Block_repeat& block) override;
  bool visit(OQNBlocks::Block_while& block) override;
  bool visit(OQNBlocks::Block_if& block) override;
  bool visit(OQNBlocks::Block_nothing& block) override;
  bool visit(OQNBlocks::Block_quit& block) override;
  bool visit(OQNBlocks::Block_echo& block) override;
  bool visit(OQNBlocks::Block_command& block) override;
  bool visit(OQNBlocks::Block_call& block) override;
  bool visit(OQNBlocks::Block_script& block) override;
  bool visit(OQNBlocks::Block_type& block) override;
  bool visit(OQNBlocks::Block_focus& block) override;
  bool visit(OQNBlocks::Block_wait_till& block) override;
  bool visit(OQNBlocks::Block_wait& block) override;
  bool visit(OQNBlocks::Block_wheel& block) override;
  bool visit(OQNBlocks::Block_move& block) override;
  bool visit(OQNBlocks::Block_release& block) override;
  bool visit(OQNBlocks::Block_hold& block) override;
  bool visit(OQNBlocks::Block_press& block) override;
  bool visit(OQNBlocks::Block_click& block) override;
  bool visit(OQNBlocks::BlockCustom& block) override;

  void _threadProc();
  // Performer's thread, under m_execMutex: the page's posted requests, in
  // the order they came.
  void _servePageRequests();
  // Performer's thread, at its end: later requests are done by the page's
  // thread itself.
  void _closePageRequests();
  // The bodies of _startCommand and cancelCommand, under m_execMutex.
  bool _startCommandLocked(int64_t id, bool byHotkey);
  void _cancelCommandLocked(int64_t id);
  // Runs the tree on the main context, letting commands run between two of
  // its steps; true however it ends.
  bool _run(OQNBlocks::BlockBase* root);
  // After the main run: runs each requested command until the stop.
  void _serveCommands();

  // Stack operations of the visits, all on the current context.
  StackFrame& _top() { return m_currentContext->stack.back(); }
  void _pushChild(OQNBlocks::BlockBase& block, unsigned n);
  // Finishes the top block with the context's result as its value (null when
  // it has no children); the context's result stays.
  bool _popFrame();
  // Finishes the top block with a value of its descriptor's result type.
  bool _setResult(const OVariant& value);
  // Finishes the top block with a message to the page; false for Fail and
  // Fatal, which end the run.
  // A quit block's report ends the run as any Fail does, but the macro
  // asked for it: it is no failure of the run.
  enum class Ending { Failure, Deliberate };
  // `text` is moved into the report: an echo's text may be a result near
  // its bound.
  bool _report(OQNAppData::EchoLevel level, std::string text, Ending ending = Ending::Failure);
  bool _reportf(OQNAppData::EchoLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A Fatal "Type mismatch" of the top block, whose property linked to
  // `link` got a result it cannot take.
  bool _reportMismatch(int64_t link);
  // A Fail naming the block on top and the block `source` whose stored
  // result, of a type that may feed `wanted`, holds no value for it.
  bool _reportUnusableResult(int64_t source, OQNBlocks::BlockParameterType wanted);
  // Fetches a property as a parameter of type W. Nothing when it was had;
  // otherwise the top block has been finished with a report and the value
  // is what its visit returns: a Fatal "Type mismatch" when the linked
  // result's type may not feed W, and a Fail naming both blocks when it may
  // but the result stands for no such value (a focus block that found
  // nothing leaves false for a position): a run never clicks at a place or
  // waits for a time that a failure made up.
  template <OQNBlocks::BlockParameterType W, class T>
  std::optional<bool> _fetch(const OQNBlocks::BlockProperty<T>& property, T& out) {
    if (!m_pdb.getParam<W>(property, out)) {
      return _reportMismatch(property.link);
    }
    if (property.link != 0 && !OQNBlocks::canStandFor(W, m_pdb.getValue(property.link).value)) {
      return _reportUnusableResult(property.link, W);
    }
    return std::nullopt;
  }
  bool _reportUnsupported(OQNBlocks::BlockBase& block);

  // Starts a call for the top block `caller`: the call's arguments replace
  // the context's, and the function's frame is pushed. A missing function is
  // only reported; the caller then finishes with the context's result.
  // False (the run ends) when calls are nested too deeply. Every started
  // call is ended by its caller with _endCall once it is visited again.
  bool _callFunction(OQNBlocks::BlockBase& caller, const OQNBlocks::CallValue& call);
  void _endCall();

  // Whether the page's cancel, not a stop, ended the run of `context`.
  bool _isCancelledByPage(ExecContext& context);
  // Keeps the cancel event set when a stop has been asked for.
  void _resetContext(ExecContext& context);

  // Presses (down) and releases (up) a key or button for the block, keeping
  // account of what the current run holds. A failed event is echoed as
  // Fatal and gives false; the block is not finished here.
  bool _sendKey(int64_t blockId, OKeyCode key, bool down, bool up);
  // At the end of a run of `context`: a run that failed or was aborted
  // releases every key and button it pressed and still holds; one that
  // ended normally leaves them held, as its document said, until the
  // performer's thread ends (_releaseKeys).
  void _endRunKeys(ExecContext& context, bool release);
  // Lets go of what the run of `context` (null: any run) still holds, with
  // one log line that names the keys.
  void _releaseKeys(ExecContext* context);
  // The key blocks: press, hold and release differ only in the events.
  bool _keyStep(OQNBlocks::BlockBase& block, const OQNBlocks::BlockProperty<OKeyCode>& key, bool down,
                bool up);
  // The pointer move of "click" and "move". Nothing when the pointer has
  // arrived; otherwise the block has been finished with a report and the
  // value is what its visit returns.
  std::optional<bool> _movePointer(const OQNBlocks::BlockProperty<OPointBase<float>>& position,
                                   const OQNBlocks::BlockProperty<double>& duration);
  // Runs a timed action on the current context's cancel event; as
  // _movePointer. A cancelled action ends with "Process cancelled".
  std::optional<bool> _runTimed(OQNAppData::TimedAction& action, double duration, const char* failure);

  // Enters a command block under its hotkey, replacing one with the same
  // keys.
  void _registerCommand(const std::set<OKeyCode>& hotkey, OQNBlocks::BlockBase* block);
  bool _hasCommands();
  void _checkHotkeys(const std::set<OKeyCode>& pressed);
  // execCommand; a hotkey's start tells the page that commands are disabled
  // before the command can run, and so before its end report.
  bool _startCommand(int64_t id, bool byHotkey);
  // The call of a "call" or "command" block, fetched when it is linked;
  // null after a Fatal report of a mismatch.
  const OQNBlocks::CallValue* _fetchCall(const OQNBlocks::BlockProperty<OQNBlocks::CallValue>& property,
                                         OQNBlocks::CallValue& linked);
  // Starts the program and lets it go; whether it started.
  bool _runCommandLine(int64_t blockId, const std::string& commandLine);

  // Injects one input event for the run, marked as the program's own so
  // that the hotkey listener (and a recording) does not take the macro's
  // own keys for the user's.
  bool _inject(int kind, int a, int b);

  // Every message of the run goes through here: it is noted for hasFailed
  // and sent to the page. Without a page (a console run) the messages are
  // the program's output: the lower levels each a plain line on standard
  // output, Fail and Fatal a line of the log.
  void _echo(OQNAppData::EchoMessage message, Ending ending = Ending::Failure);
  // One line of the run's account of where it looked and where it
  // clicked, for the top block: in the page's log panel, and in the
  // program's log, which a console run writes to its standard error.
  void _tell(std::string text);
  // The focus step of a block that holds a place: whether its picture
  // shows there.
  bool _checkPlace(OQNBlocks::Block_focus& block, const std::shared_ptr<OFrame>& screen,
                   const std::shared_ptr<OFrame>& pattern);
  // Tells where the pointer stands as block `blockId` clicks.
  void _tellClick(int64_t blockId, const char* text);
  // The text of an echo block's message: JSON for the page, which shows it
  // so; a text as it stands on a console.
  std::string _echoText(const OVariant& message) const;
  void _send(const std::string& statement);
  void _onLaunchEnd();
  // `message`, when not empty, is a JavaScript expression passed unchanged.
  void _onCommandExecFinished(int64_t id, const std::string& message);

  ExecContext m_mainContext;
  ExecContext m_commandContext;
  ExecContext* m_currentContext = &m_mainContext;
  std::string m_document;
  OWebInterfaceBase* m_webInterface;
  OQNAppData::InputManager* m_inputManager;
  std::map<std::set<OKeyCode>, OQNBlocks::BlockBase*> m_commands;  // guarded by m_hotkeyMutex
  CommandMailbox m_mailbox;
  // The page's thread's posted command requests.
  enum class RequestKind { Start, StartByHotkey, Cancel };
  struct PageRequest {
    int64_t id;
    RequestKind kind;
  };
  // Queues the request for the performer's thread; false when that thread
  // takes no more (the caller then does the work itself).
  bool _postRequest(int64_t id, RequestKind kind);
  std::mutex m_requestMutex;
  std::vector<PageRequest> m_pageRequests;  // guarded by m_requestMutex
  bool m_requestsClosed = false;            // guarded by m_requestMutex
  // Set while m_pageRequests holds a request; wakes the command phase.
  std::atomic<bool> m_requestsPending{false};
  std::mutex m_hotkeyMutex;
  std::mutex m_execMutex;
  // Made by the first "lua" script block and kept, so that globals live
  // from one script block to the next; closed as the thread ends (its
  // finalizers bounded in time). Performer's thread only.
  std::unique_ptr<OLuaThread> m_lua;
  OQNPdb m_pdb;
  // The loaded tree. It lives as long as the performer, not only as long as
  // the thread: the store's records point into it, and a late command
  // request reads them.
  std::unique_ptr<OQNBlocks::BlockBase> m_root;
  // The keys held on the desktop as the input listener sees them, for the
  // hotkeys. Page's thread only.
  std::set<OKeyCode> m_pressedKeys;
  // The keys and buttons that a run of this performer pressed and has not
  // released, each with the context of the run that pressed it; null once
  // that run has ended normally. Guarded by m_execMutex.
  std::map<OKeyCode, ExecContext*> m_injectedKeys;
  // False once the thread will run no more commands: after a main run that
  // registered none, or a document that did not load. Guarded by
  // m_execMutex.
  bool m_servesCommands = true;
  std::atomic<bool> m_stop{false};
  // How many calls of the page's thread wait for m_execMutex. The run loop
  // lets them in between two steps: std::mutex is not fair, and a loop that
  // retakes the lock at once could keep the page's thread waiting.
  std::atomic<int> m_pageWaiting{0};
  // Set once the main run has ended or the document failed to load.
  OEvent m_mainRunEnded;
  // kCallMemoryLimit; only tests lower it. Guarded by m_execMutex.
  std::size_t m_callMemoryLimit = kCallMemoryLimit;
  std::atomic<bool> m_failed{false};
  // A press was refused for want of the input guardian: the run ends there,
  // failed. Performer's thread only.
  bool m_pressRefused = false;
  // Set as the thread sends its end report.
  std::atomic<bool> m_runOver{false};
  // Set before each step; see runningBlock.
  std::atomic<int64_t> m_runningBlock{0};
  // How many Fail and Fatal messages the run has sent, the quit block's
  // included: a step that ends the run without one has failed silently.
  std::atomic<std::size_t> m_endingReports{0};
  std::thread m_thread;
};
