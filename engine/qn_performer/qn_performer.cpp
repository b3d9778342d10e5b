#include "qn_performer/qn_performer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "common/log.h"
#include "common/program_ending.h"
#include "qn_program_end/program_end.h"
#include "scripts/script_lua/lua_thread.h"
#include "web_interface/web_interface.h"
#include "window/input.h"
#include "window/held_input.h"

using namespace OQNBlocks;
using OQNAppData::EchoLevel;

// ---------------------------------------------------------------------------
// Contexts and the mailbox

void OQNPerformer::ExecContext::reset() {
  stack.clear();
  arguments.clear();
  callerArguments.clear();
  savedArgumentBytes = 0;
  result = OVariant();
  resultType = BlockParameter_none;
  cancel.reset();
  focus.release();
}

std::size_t OQNPerformer::ExecContext::callMemory() const {
  return stack.size() * sizeof(StackFrame) + callerArguments.capacity() * sizeof(callerArguments[0]) +
         savedArgumentBytes;
}

void OQNPerformer::CommandMailbox::post(int64_t id) {
  {
    std::lock_guard lock(m_event.m_mutex);
    m_id = id;
    m_event.m_flag.store(true);
  }
  m_event.m_cond.notify_all();
}

int64_t OQNPerformer::CommandMailbox::peek(unsigned timeoutMs) {
  std::unique_lock lock(m_event.m_mutex);
  return m_event.waitLocked(lock, timeoutMs) ? m_id : 0;
}

int64_t OQNPerformer::CommandMailbox::take() {
  std::lock_guard lock(m_event.m_mutex);
  if (!m_event.m_flag.load()) {
    return 0;
  }
  int64_t id = m_id;
  m_event.reset();
  m_id = 0;
  return id;
}

void OQNPerformer::CommandMailbox::wake() {
  { std::lock_guard lock(m_event.m_mutex); }
  m_event.m_cond.notify_all();
}

void OQNPerformer::CommandMailbox::clear() {
  std::lock_guard lock(m_event.m_mutex);
  m_event.reset();
  m_id = 0;
}

// `stop` is set before the destructor posts, and the post notifies under the
// mutex, so a waiter that has just found both clear cannot miss it.
int64_t OQNPerformer::CommandMailbox::waitForRequest(const std::atomic<bool>& stop, const std::atomic<bool>& other) {
  std::unique_lock lock(m_event.m_mutex);
  while (!m_event.m_flag.load() && !stop.load() && !other.load()) {
    m_event.m_cond.wait(lock);
  }
  return stop.load() || !m_event.m_flag.load() ? 0 : m_id;
}

// ---------------------------------------------------------------------------
// Life of a performer

OQNPerformer::OQNPerformer(const std::string& document, OWebInterfaceBase* webInterface,
                           OQNAppData::InputManager* inputManager)
    : m_document(document), m_webInterface(webInterface), m_inputManager(inputManager) {
  OProgramEnd::watchExits();
  // Before the run's first key goes down: whatever ends the program then,
  // the guardian lets go of what the run still holds.
  OHeldInput::startGuardian();
  m_thread = std::thread(&OQNPerformer::_threadProc, this);
  if (OASSERT(m_inputManager)) {
    m_inputManager->addListener(this);
  }
}

OQNPerformer::~OQNPerformer() {
  if (m_inputManager) {
    m_inputManager->removeListener(this);
  }
  m_stop.store(true);
  // First so that a step waiting on its context ends, then again under the
  // lock in case a reset ran between the two.
  m_mainContext.cancel.set();
  m_commandContext.cancel.set();
  {
    PageLock lock(*this);
    m_mainContext.cancel.set();
    m_commandContext.cancel.set();
    // Only a wake-up: posting 0 would overwrite the id of a command still
    // running, whose end report must carry its own id.
    m_mailbox.wake();
  }
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void OQNPerformer::_threadProc() {
  if (m_stop.load()) {
    {
      std::lock_guard lock(m_execMutex);
      m_servesCommands = false;
    }
    m_mainRunEnded.set();
    _closePageRequests();
    _onLaunchEnd();
    return;
  }
  // A document read only in part is not run: what was read before the
  // error is no macro that anybody wrote. The reader has logged where it
  // stopped.
  OVariant document;
  if (!document.assign(m_document.c_str(), OVariant::SourceJson)) {
    _echo({0, OQNAppData::EchoFatal, "Failed to compile blocks"});
    m_mainRunEnded.set();
    _closePageRequests();
    _onLaunchEnd();
    return;
  }
  if (!document.has("type")) {
    document.set("type", "group");
  }
  OQNPdb::LoadError error;
  BlockBase* root = nullptr;
  {
    // A command request of the page reads the store under this lock.
    std::lock_guard lock(m_execMutex);
    m_root = m_pdb.load(document, error);
    root = m_root.get();
    m_servesCommands = root != nullptr;
  }
  if (!root) {
    std::string text = error.text.empty() ? std::string("Failed to compile blocks") : error.text;
    _echo({error.id, OQNAppData::EchoFatal, text});
    m_mainRunEnded.set();
    _closePageRequests();
    _onLaunchEnd();
    return;
  }
  _run(root);
  if (_hasCommands()) {
    m_mainRunEnded.set();
    _serveCommands();
  }
  // Before the run counts as over: an owner that ends the program then must
  // not cut the finalizers short.
  m_lua.reset();
  {
    std::lock_guard lock(m_execMutex);
    _releaseKeys(nullptr);
  }
  // After the keys: an owner that ends the program when the run has ended
  // must find them released.
  m_mainRunEnded.set();
  _closePageRequests();
  _onLaunchEnd();
}

bool OQNPerformer::_run(BlockBase* root) {
  {
    std::lock_guard lock(m_execMutex);
    m_mainContext.stack.clear();
    m_mainContext.callerArguments.clear();
    m_mainContext.savedArgumentBytes = 0;
    m_mainContext.stack.push_back({root, 0, 0});
  }
  for (;;) {
    _yieldToPage();
    std::unique_lock lock(m_execMutex);
    _servePageRequests();
    ExecContext& context = *m_currentContext;
    bool finished = context.stack.empty();
    OProgramEnding::stopHereIfUnderWay();
    if (!finished && !context.cancel.m_flag.load() && !m_stop.load()) {
      std::size_t reportsBefore = m_endingReports;
      m_runningBlock.store(context.stack.back().block->id);
      if (context.stack.back().block->accept(*this) && !m_pressRefused) {
        continue;
      }
      if (m_endingReports == reportsBefore) {
        m_failed.store(true);
      }
    }
    m_runningBlock.store(0);
    // Frames left on the stack: the run failed or was aborted.
    _endRunKeys(context, !finished);
    if (&context != &m_commandContext) {
      context.focus.release();
      // Decided under the lock that a command request also takes, so that
      // no request is accepted that nobody would run.
      m_servesCommands = _hasCommands();
      return true;
    }
    // A command that interrupted the main run has ended; the main run goes
    // on where it was.
    bool cancelled = _isCancelledByPage(m_commandContext);
    _resetContext(m_commandContext);
    m_currentContext = &m_mainContext;
    if (!cancelled) {
      _onCommandExecFinished(m_mailbox.take(), {});
    }
  }
}

void OQNPerformer::_serveCommands() {
  for (;;) {
    // A cancel that waits for the lock goes first: it empties the mailbox.
    _yieldToPage();
    m_mailbox.waitForRequest(m_stop, m_requestsPending);
    if (m_stop.load()) {
      return;
    }
    std::lock_guard lock(m_execMutex);
    _servePageRequests();
    // Read again under the lock: the page may have cancelled the request,
    // or cancelled it and made another, while this thread waited for it.
    int64_t id = m_mailbox.peek(0);
    if (id == 0) {
      continue;
    }
    // A command's frames are only ever pushed with the command context made
    // current, so the visits below work on it.
    ExecContext& context = m_commandContext;
    bool completed = true;
    while (!context.stack.empty()) {
      OProgramEnding::stopHereIfUnderWay();
      m_runningBlock.store(context.stack.back().block->id);
      if (context.cancel.m_flag.load() || m_stop.load() || !context.stack.back().block->accept(*this)) {
        completed = false;
        break;
      }
    }
    m_runningBlock.store(0);
    _endRunKeys(context, !completed);
    context.focus.release();
    if (_isCancelledByPage(context)) {
      continue;
    }
    // Emptied before the page hears of the end, so that a request sent in
    // answer to it is not refused as overlapping this one.
    m_mailbox.clear();
    _onCommandExecFinished(id, {});
  }
}

// A command the page cancelled gets one end report, the cancel's own, so the
// run that stops sends none. A stop of the whole performer is no cancel: the
// running command then reports its end with its own id.
bool OQNPerformer::_isCancelledByPage(ExecContext& context) {
  return &context == &m_commandContext && context.cancel.m_flag.load() && !m_stop.load();
}

OQNPerformer::PageLock::PageLock(OQNPerformer& performer) : m_lock(performer.m_execMutex, std::defer_lock) {
  performer.m_pageWaiting.fetch_add(1);
  m_lock.lock();
  performer.m_pageWaiting.fetch_sub(1);
}

void OQNPerformer::_yieldToPage() {
  while (m_pageWaiting.load() > 0 && !m_stop.load()) {
    std::this_thread::yield();
  }
}

void OQNPerformer::_resetContext(ExecContext& context) {
  context.reset();
  if (m_stop.load()) {
    context.cancel.set();
  }
}

// ---------------------------------------------------------------------------
// Stack operations

void OQNPerformer::_pushChild(BlockBase& block, unsigned n) {
  m_currentContext->stack.push_back({block.children[n], 0, 0});
}

bool OQNPerformer::_popFrame() {
  ExecContext& context = *m_currentContext;
  BlockBase* block = context.stack.back().block;
  if (block->children.empty()) {
    m_pdb.setValue(block->id, BlockParameter_none, OVariant());
  } else {
    m_pdb.setValue(block->id, context.resultType, context.result);
  }
  context.stack.pop_back();
  return true;
}

static BlockParameterType resultTypeOf(const BlockBase& block) {
  if (block.getType() == BlockType_custom) {
    return static_cast<const BlockCustom&>(block).btic->retval;
  }
  return getBlockTypeInfo(block.getType()).retval;
}

bool OQNPerformer::_setResult(const OVariant& value) {
  ExecContext& context = *m_currentContext;
  BlockBase* block = context.stack.back().block;
  BlockParameterType type = resultTypeOf(*block);
  m_pdb.setValue(block->id, type, value);
  context.stack.pop_back();
  context.result = value;
  context.resultType = type;
  return true;
}

// Fail and Fatal end the run; the lower levels are messages only, so an echo
// block does not stop its macro.
bool OQNPerformer::_report(EchoLevel level, std::string text, Ending ending) {
  ExecContext& context = *m_currentContext;
  BlockBase* block = context.stack.back().block;
  context.result = OVariant(level == OQNAppData::EchoFatal);
  context.resultType = BlockParameter_boolean;
  _echo({block->id, level, std::move(text)}, ending);
  m_pdb.setValue(block->id, BlockParameter_boolean, context.result);
  context.stack.pop_back();
  return level < OQNAppData::EchoFail;
}

bool OQNPerformer::_reportf(EchoLevel level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return _report(level, text);
}

// ---------------------------------------------------------------------------
// Reports to the page

void OQNPerformer::_echo(OQNAppData::EchoMessage message, Ending ending) {
  bool failure = message.level >= OQNAppData::EchoFail;
  if (failure) {
    ++m_endingReports;
    if (ending == Ending::Failure) {
      m_failed.store(true);
    }
  }
  if (m_webInterface) {
    OQNAppData::echo(message, m_webInterface);
  } else if (failure) {
    OLOG_TELL("%s", OQNAppData::echoLine(message).c_str());
  } else {
    OQNAppData::printEcho(std::move(message));
  }
}

void OQNPerformer::_tell(std::string text) {
  OQNAppData::EchoMessage message{_top().block->id, OQNAppData::EchoInfo, std::move(text)};
  OLOG_NOTICE("%s", OQNAppData::echoLine(message).c_str());
  if (m_webInterface) {
    OQNAppData::echo(message, m_webInterface);
  }
}

// The page reads its own form of JSON; standard output is read by other
// programs, which take standard JSON only.
std::string OQNPerformer::_echoText(const OVariant& message) const {
  if (m_webInterface) {
    return message.toJson();
  }
  if (message.getType() == OVariant::TypeString) {
    return message.getString();
  }
  return message.toStandardJson();
}

void OQNPerformer::_send(const std::string& statement) {
  if (m_webInterface) {
    m_webInterface->exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
  }
}

// A run without a page (a console run) has nobody to tell.
void OQNPerformer::_onLaunchEnd() {
  m_runOver.store(true);
  _send(std::string("g_algManager.onLaunchEnd(") + (_hasCommands() ? "false" : "true") + ");");
}

void OQNPerformer::_onCommandExecFinished(int64_t id, const std::string& message) {
  std::string statement = "g_algManager.onCommandExecFinished(" + std::to_string(id);
  if (!message.empty()) {
    statement += ',';
    statement += message;
  }
  statement += ");";
  _send(statement);
}
