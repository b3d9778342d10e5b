// The script block (a Lua chunk in the performer's own Lua state, or a
// command line started as a process) and the command machinery: command
// blocks register their hotkeys as the main run passes them; the page asks
// for a command by id, or the user releases a key while exactly a hotkey's
// keys are held; the command's function then runs on the command context,
// between two steps of the main run or after it.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/log.h"
#include "process/process_posix.h"
#include "qn_performer/qn_performer.h"
#include "scripts/script_lua/lua_thread.h"
#include "desktop/desktop.h"
#include "window/held_input.h"
#include "window/input.h"

using namespace OQNBlocks;
using OQNAppData::EchoFail;

namespace {

// Whether the held keys are exactly the hotkey. The desktop reports which
// side's Ctrl, Shift or Alt is down, while a hotkey may name the modifier
// without a side: such a key of the hotkey is matched by either side's key.
// A key the hotkey names with its side matches only that side.
bool hotkeyMatches(const std::set<OKeyCode>& hotkey, const std::set<OKeyCode>& held) {
  if (hotkey.empty() || hotkey.size() != held.size()) {
    return false;
  }
  std::set<OKeyCode> unmatched = hotkey;
  std::vector<OKeyCode> sided;
  for (OKeyCode key : held) {
    if (unmatched.erase(key) == 0) {
      sided.push_back(key);
    }
  }
  for (OKeyCode key : sided) {
    auto generic = static_cast<OKeyCode>(OInput::toGenericKey(key));
    if (generic == key || unmatched.erase(generic) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The script block

bool OQNPerformer::visit(Block_script& block) {
  // A literal script, the usual case, is read in place: a macro may run a
  // small chunk many thousand times.
  ScriptValue linked;
  if (block.script.link != 0 && !m_pdb.getParam<BlockParameter_script>(block.script, linked)) {
    return _reportMismatch(block.script.link);
  }
  const ScriptValue& script = block.script.link != 0 ? linked : block.script.value;
  if (script.type == "cmd") {
    return _setResult(OVariant(_runCommandLine(block.id, script.content)));
  }
  if (script.type != "lua") {
    return _setResult(OVariant());
  }
  OVariant input;
  if (!m_pdb.getParam<BlockParameter_custom>(block.input, input)) {
    return _reportMismatch(block.input.link);
  }
  if (!m_lua) {
    std::string why;
    if (!OLuaThread::mayStart(why)) {
      return _report(EchoFail, why.c_str());
    }
    m_lua = std::make_unique<OLuaThread>();
  }
  OEvent& cancel = m_currentContext->cancel;
  OVariant result;
  std::string error;
  OLuaThread::Outcome outcome = m_lua->run(script.content, input, cancel, result, error, block.id);
  if (outcome == OLuaThread::Outcome::Unresponsive) {
    // The state went with the chunk; a later script block starts afresh.
    m_lua.reset();
    return _report(EchoFail, "The Lua chunk did not stop when asked: it is left to end on its own");
  }
  if (cancel.m_flag.load()) {
    return _report(EchoFail, "Process cancelled");
  }
  if (outcome == OLuaThread::Outcome::Failed) {
    _echo({block.id, EchoFail, error});
  }
  return _setResult(result);
}

// The block starts the program and lets it go: it neither waits for it nor
// reads its output, and the program runs on after the block, the run and the
// performer. It is reaped when it ends, whoever is still there. A program
// that cannot start is one line naming the block and the program, in the
// log and, as a warning, in the editor's log too (a person there never sees
// the program's standard error); the run goes on.
bool OQNPerformer::_runCommandLine(int64_t blockId, const std::string& commandLine) {
  OProcessPosix process;
  OProcessBase::StartOptions options;
  options.workDir = nullptr;
  options.redirectIo = false;
  options.showWindow = true;
  bool started = process.start(commandLine.c_str(), &options);
  if (!started) {
    const OProcessPosix::StartFailure& failure = process.startFailure();
    std::string line = "The script block " + std::to_string(blockId) + " cannot start \"" + failure.program +
                       "\": " + failure.reason;
    OLOG_ERROR("%s", line.c_str());
    if (m_webInterface) {
      _echo({blockId, OQNAppData::EchoWarning, line});
    }
  }
  process.close();
  return started;
}

// ---------------------------------------------------------------------------
// The command block

// step 0: the main run passes the block, which registers its hotkey;
// step 1: the command runs (execCommand pushed it so) and calls its function;
// step 2: the function has returned.
bool OQNPerformer::visit(Block_command& block) {
  StackFrame& frame = _top();
  if (frame.step == 0) {
    std::vector<OKeyCode> keys;
    if (!m_pdb.getParam<BlockParameter_keycommand>(block.hotkey, keys)) {
      return _reportMismatch(block.hotkey.link);
    }
    if (std::ranges::find(keys, KeyUnknown) != keys.end()) {
      return _report(EchoFail, "Failed to get command key\n");
    }
    _registerCommand(std::set<OKeyCode>(keys.begin(), keys.end()), &block);
    _send("g_algManager.onPassCommandBlock(" + std::to_string(block.id) + ");");
    return _setResult(OVariant(true));
  }
  if (frame.step == 1) {
    CallValue linked;
    const CallValue* call = _fetchCall(block.call, linked);
    if (!call) {
      return false;
    }
    frame.step = 2;
    return _callFunction(block, *call);
  }
  _endCall();
  return _setResult(OVariant(true));
}

const CallValue* OQNPerformer::_fetchCall(const BlockProperty<CallValue>& property, CallValue& linked) {
  // A call property is always literal; only a linked one needs a copy.
  if (property.link == 0) {
    return &property.value;
  }
  if (!m_pdb.getParam<BlockParameter_call>(property, linked)) {
    _reportMismatch(property.link);
    return nullptr;
  }
  return &linked;
}

// ---------------------------------------------------------------------------
// Commands requested by the page

bool OQNPerformer::execCommand(int64_t id) { return _startCommand(id, false); }

bool OQNPerformer::_startCommand(int64_t id, bool byHotkey) {
  PageLock lock(*this);
  return _startCommandLocked(id, byHotkey);
}

bool OQNPerformer::_startCommandLocked(int64_t id, bool byHotkey) {
  if (id == 0) {
    _onCommandExecFinished(0, "_OT('Incorrect command')");
    return false;
  }
  if (m_mailbox.peek(0) != 0) {
    _onCommandExecFinished(id, "_OT('Previous command not finished')");
    return false;
  }
  BlockBase* block = m_pdb.getValue(id).block;
  // Only a command block runs as a command, and only while the thread is
  // there to run it.
  if (!block || block->getType() != BlockType_command || !m_servesCommands) {
    _onCommandExecFinished(id, "_OT('Command block not available')");
    return false;
  }
  if (byHotkey) {
    _send("g_algManager.setCommandsEnabled(false, " + std::to_string(id) + ");");
  }
  _resetContext(m_commandContext);
  m_currentContext = &m_commandContext;
  m_commandContext.stack.push_back({block, 1, 0});
  m_mailbox.post(id);
  return true;
}

void OQNPerformer::cancelCommand(int64_t id) {
  m_commandContext.cancel.set();
  PageLock lock(*this);
  _cancelCommandLocked(id);
}

void OQNPerformer::_cancelCommandLocked(int64_t id) {
  m_mailbox.clear();
  _endRunKeys(m_commandContext, true);
  _resetContext(m_commandContext);
  m_currentContext = &m_mainContext;
  _onCommandExecFinished(id, "_OT('Command cancelled')");
}

bool OQNPerformer::_postRequest(int64_t id, RequestKind kind) {
  {
    std::lock_guard lock(m_requestMutex);
    if (m_requestsClosed) {
      return false;
    }
    m_pageRequests.push_back({id, kind});
    m_requestsPending.store(true);
  }
  m_mailbox.wake();
  return true;
}

void OQNPerformer::postCommand(int64_t id) {
  if (!_postRequest(id, RequestKind::Start)) {
    execCommand(id);
  }
}

void OQNPerformer::postCancel(int64_t id) {
  if (!_postRequest(id, RequestKind::Cancel)) {
    cancelCommand(id);
    return;
  }
  // At once, so that a waiting command step ends before its turn comes.
  // After the post: a start that the thread takes meanwhile resets the
  // event, and then finds this cancel queued (see _servePageRequests).
  m_commandContext.cancel.set();
}

void OQNPerformer::_servePageRequests() {
  if (!m_requestsPending.load()) {
    return;
  }
  std::vector<PageRequest> requests;
  {
    std::lock_guard lock(m_requestMutex);
    requests.swap(m_pageRequests);
    m_requestsPending.store(false);
  }
  for (const PageRequest& request : requests) {
    switch (request.kind) {
      case RequestKind::Start:
        _startCommandLocked(request.id, false);
        break;
      case RequestKind::StartByHotkey:
        _startCommandLocked(request.id, true);
        break;
      case RequestKind::Cancel:
        _cancelCommandLocked(request.id);
        break;
    }
  }
  // A cancel posted while these were taken set the event before a start or
  // cancel above reset it: set it again, or the command would run to its
  // end before its cancel's turn came.
  std::lock_guard lock(m_requestMutex);
  bool cancelQueued = std::any_of(m_pageRequests.begin(), m_pageRequests.end(),
                                  [](const PageRequest& r) { return r.kind == RequestKind::Cancel; });
  if (cancelQueued) {
    m_commandContext.cancel.set();
  }
}

void OQNPerformer::_closePageRequests() {
  {
    std::lock_guard lock(m_requestMutex);
    m_requestsClosed = true;
  }
  std::lock_guard lock(m_execMutex);
  // Nobody runs a command from now on: refuse what is left.
  m_servesCommands = false;
  _servePageRequests();
}

void OQNPerformer::_registerCommand(const std::set<OKeyCode>& hotkey, BlockBase* block) {
  std::lock_guard lock(m_hotkeyMutex);
  m_commands[hotkey] = block;
}

bool OQNPerformer::_hasCommands() {
  std::lock_guard lock(m_hotkeyMutex);
  return !m_commands.empty();
}

// ---------------------------------------------------------------------------
// Hotkeys

bool OQNPerformer::onInput(uint64_t, const OMessage& message) {
  auto key = static_cast<OKeyCode>(message.getKey());
  if (message.getType() == MessageDown) {
    m_pressedKeys.insert(key);
    return true;
  }
  if (message.getType() != MessageUp) {
    return true;
  }
  // A release without its press (a key held before the macro started, or
  // one the listener missed) fires nothing.
  if (!m_pressedKeys.contains(key)) {
    return true;
  }
  // The released key still counts as held. The macro's own keys count as
  // held too, but do not fire its hotkeys.
  if (!OInput::isOwnInjectionTime() || !message.isInjected()) {
    _checkHotkeys(m_pressedKeys);
  }
  m_pressedKeys.erase(key);
  return true;
}

// The hotkey lock is released before the command takes the execution lock:
// the other order is the one a command block takes, and would deadlock.
void OQNPerformer::_checkHotkeys(const std::set<OKeyCode>& pressed) {
  int64_t id = 0;
  {
    std::lock_guard lock(m_hotkeyMutex);
    auto exact = m_commands.find(pressed);
    if (exact != m_commands.end() && !pressed.empty()) {
      id = exact->second->id;
    } else {
      for (const auto& [hotkey, block] : m_commands) {
        if (hotkeyMatches(hotkey, pressed)) {
          id = block->id;
          break;
        }
      }
    }
  }
  // Taken between two steps of the performer's thread: a held hotkey must
  // not stop the main thread for as long as a step runs.
  if (id != 0 && !_postRequest(id, RequestKind::StartByHotkey)) {
    _startCommand(id, true);
  }
}

bool OQNPerformer::_inject(int kind, int a, int b) {
  // A press that the guardian could not let go of, were the program to end
  // now, is never made: the run fails at its first press instead.
  if (kind != MessageUp && kind != MessageMouseMove) {
    std::string whyNot;
    if (!OHeldInput::guarded(&whyNot)) {
      if (!m_pressRefused) {
        m_pressRefused = true;
        _echo({m_currentContext->stack.back().block->id, OQNAppData::EchoFail, whyNot}, Ending::Failure);
      }
      return false;
    }
  }
  OInput::OwnInjection mark;
  return ODesktop::input().sendInput(kind, a, b);
}
