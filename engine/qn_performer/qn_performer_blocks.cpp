// The steps of the blocks that decide what runs and that compute values.
// Control blocks push their children one at a time and are visited again when
// a child has finished; value blocks finish in one step and leave their
// result in the store, where linked properties of later blocks find it.

#include <cmath>
#include <limits>

#include "qn_performer/qn_performer.h"
#include "web_interface/web_interface.h"

using namespace OQNBlocks;
using OQNAppData::EchoFail;
using OQNAppData::EchoFatal;
using OQNAppData::EchoInfo;
using OQNAppData::EchoWarning;

namespace {

// A repeat count as a number of passes: truncated toward zero, and kept
// within what a frame's counter holds. NaN and negative counts run nothing.
int passCount(double count) {
  if (std::isnan(count) || count < 1) {
    return 0;
  }
  constexpr double most = std::numeric_limits<int>::max();
  return count >= most ? std::numeric_limits<int>::max() : static_cast<int>(count);
}

}  // namespace

// Only a linked property can mismatch: both blocks are named, so that the
// person knows which link to mend.
bool OQNPerformer::_reportMismatch(int64_t link) {
  if (link == 0) {
    return _report(EchoFatal, "Type mismatch\n");
  }
  return _reportf(EchoFatal, "_OTf('Type mismatch: block {0} cannot use the result of block {1}',%lld,%lld)",
                  static_cast<long long>(_top().block->id), static_cast<long long>(link));
}

// A translation call with places, so that the page shows it in its
// language with both blocks named.
bool OQNPerformer::_reportUnusableResult(int64_t source, BlockParameterType wanted) {
  const char* text = wanted == BlockParameter_number
                         ? "Block {0} cannot take a number from the result of block {1}"
                         : "Block {0} cannot take a position from the result of block {1}";
  return _reportf(EchoFail, "_OTf('%s',%lld,%lld)", text, static_cast<long long>(_top().block->id),
                  static_cast<long long>(source));
}

// Blocks whose steps this performer does not run end the run visibly rather
// than passing for done.
bool OQNPerformer::_reportUnsupported(BlockBase& block) {
  return _reportf(EchoFatal, "Block not supported: %s\n", block.getName().c_str());
}

// ---------------------------------------------------------------------------
// Control flow

bool OQNPerformer::visit(Block_group& block) {
  StackFrame& frame = _top();
  if (static_cast<std::size_t>(frame.step) < block.children.size()) {
    _pushChild(block, frame.step);
    ++frame.step;
    return true;
  }
  return _popFrame();
}

// Children: 0 runs when the condition is true, 1 when it is false.
bool OQNPerformer::visit(Block_if& block) {
  if (block.children.size() != 2) {
    return _report(EchoFatal, "Incorrect children count\n");
  }
  StackFrame& frame = _top();
  if (frame.step != 0) {
    return _popFrame();
  }
  bool condition = false;
  if (!m_pdb.getParam<BlockParameter_boolean>(block.condition, condition)) {
    return _reportMismatch(block.condition.link);
  }
  _pushChild(block, condition ? 0 : 1);
  frame.step = 1;
  return true;
}

// Children: 0 is the condition, 1 the loop. The condition's result is the
// context's result when the while block is visited again.
bool OQNPerformer::visit(Block_while& block) {
  if (block.children.size() != 2) {
    return _report(EchoFatal, "Block children not available\n");
  }
  StackFrame& frame = _top();
  if (frame.step == 0) {
    _pushChild(block, 0);
    frame.step = 1;
    return true;
  }
  if (!m_currentContext->result.toBool()) {
    return _popFrame();
  }
  _pushChild(block, 1);
  frame.step = 0;
  return true;
}

// step: the passes still to make, the current one included (0 before the
// first visit); index: the next child of this pass.
bool OQNPerformer::visit(Block_repeat& block) {
  StackFrame& frame = _top();
  if (frame.step == 0) {
    double count = 0;
    if (std::optional<bool> ended = _fetch<BlockParameter_number>(block.count, count)) {
      return *ended;
    }
    int passes = passCount(count);
    if (passes <= 0) {
      return _popFrame();
    }
    frame.step = passes;
  }
  if (static_cast<std::size_t>(frame.index) < block.children.size()) {
    _pushChild(block, frame.index);
    ++frame.index;
    return true;
  }
  if (frame.step <= 1 || block.children.empty()) {
    return _popFrame();
  }
  --frame.step;
  _pushChild(block, 0);
  frame.index = 1;
  return true;
}

// Reached in the tree (step 0) a function only names itself. Called (step
// n >= 1) it runs child n - 1 next; argument children take the next call
// argument (index) without being visited.
bool OQNPerformer::visit(Block_function& block) {
  StackFrame& frame = _top();
  if (frame.step == 0) {
    return _setResult(OVariant(block.id));
  }
  std::size_t k = static_cast<std::size_t>(frame.step) - 1;
  if (k >= block.children.size()) {
    return _popFrame();
  }
  BlockBase* child = block.children[k];
  if (child->getType() != BlockType_argument) {
    _pushChild(block, static_cast<unsigned>(k));
    ++frame.step;
    return true;
  }
  const std::vector<OVariant>& arguments = m_currentContext->arguments;
  int a = frame.index;
  if (static_cast<std::size_t>(a) >= arguments.size()) {
    return _reportf(EchoFail, "Argument #%d definition missing\n", a);
  }
  const OVariant& argument = arguments[a];
  bool stored = false;
  if (argument.get(1).toBool()) {
    stored = m_pdb.setValue(child->id, BlockParameter_custom, argument.get(0));
  } else {
    const OQNPdb::BlockRecord& source = m_pdb.getValue(argument.get(0).toInt());
    OVariant value = source.value;  // the source may be the argument block itself
    stored = m_pdb.setValue(child->id, source.type, value);
  }
  if (!stored) {
    return _report(EchoFatal, "Failed to set child value\n");
  }
  ++frame.index;
  ++frame.step;
  return true;
}

bool OQNPerformer::visit(Block_call& block) {
  StackFrame& frame = _top();
  if (frame.step == 0) {
    CallValue linked;
    const CallValue* call = _fetchCall(block.call, linked);
    if (!call) {
      return false;
    }
    if (!_callFunction(block, *call)) {
      return false;
    }
    frame.step = 1;
    return true;
  }
  // The function has returned: its result is the context's.
  _endCall();
  ExecContext& context = *m_currentContext;
  m_pdb.setValue(block.id, context.resultType, context.result);
  context.stack.pop_back();
  return true;
}

bool OQNPerformer::_callFunction(BlockBase& caller, const CallValue& call) {
  ExecContext& context = *m_currentContext;
  if (context.callMemory() > m_callMemoryLimit) {
    return _reportf(EchoFatal, "Function calls nested too deeply: they hold more than %zu KiB\n",
                    m_callMemoryLimit >> 10);
  }
  context.savedArgumentBytes += context.arguments.capacity() * sizeof(OVariant);
  context.callerArguments.push_back(std::move(context.arguments));
  context.arguments = call.arguments;
  const OQNPdb::BlockRecord& named = m_pdb.getValue(call.function);
  BlockBase* function = named.block;
  // A function handed over as an argument: the argument holds its id.
  if (function && function->getType() == BlockType_argument) {
    function = m_pdb.getValue(named.value.toInt()).block;
  }
  if (function && function->getType() == BlockType_function) {
    context.stack.push_back({function, 1, 0});
    return true;
  }
  _echo({caller.id, EchoFail, "Function block not found"});
  return true;
}

void OQNPerformer::_endCall() {
  ExecContext& context = *m_currentContext;
  if (context.callerArguments.empty()) {
    context.arguments.clear();
    return;
  }
  context.arguments = std::move(context.callerArguments.back());
  context.callerArguments.pop_back();
  context.savedArgumentBytes -= context.arguments.capacity() * sizeof(OVariant);
}

// ---------------------------------------------------------------------------
// Values

bool OQNPerformer::visit(Block_constant& block) {
  VariantValue value;
  if (!m_pdb.getParam<BlockParameter_variant>(block.value, value)) {
    return _reportMismatch(block.value.link);
  }
  return _setResult(value.value);
}

// Argument blocks that a called function reaches are never visited.
bool OQNPerformer::visit(Block_argument&) { return _report(EchoFail, "Should be used inside function"); }

bool OQNPerformer::visit(Block_not& block) {
  bool input = false;
  if (!m_pdb.getParam<BlockParameter_boolean>(block.input, input)) {
    return _reportMismatch(block.input.link);
  }
  return _setResult(OVariant(!input));
}

bool OQNPerformer::visit(Block_and& block) {
  for (const BlockProperty<OVariant>* property : {&block.input1, &block.input2}) {
    OVariant input;
    if (!m_pdb.getParam<BlockParameter_custom>(*property, input)) {
      return _reportMismatch(property->link);
    }
    if (!input.toBool()) {
      return _setResult(OVariant(false));
    }
  }
  return _setResult(OVariant(true));
}

bool OQNPerformer::visit(Block_or& block) {
  for (const BlockProperty<OVariant>* property : {&block.input1, &block.input2, &block.input3, &block.input4}) {
    OVariant input;
    if (!m_pdb.getParam<BlockParameter_custom>(*property, input)) {
      return _reportMismatch(property->link);
    }
    if (input.toBool()) {
      return _setResult(input);
    }
  }
  return _setResult(OVariant(false));
}

bool OQNPerformer::visit(Block_nothing&) { return _setResult(OVariant(true)); }

bool OQNPerformer::visit(Block_quit&) { return _report(EchoFail, "Quit block execution", Ending::Deliberate); }

// The message goes to the page as JSON text: a string in its double quotes.
// A console prints a string as it stands.
bool OQNPerformer::visit(Block_echo& block) {
  bool important = false;
  if (!m_pdb.getParam<BlockParameter_boolean>(block.important, important)) {
    return _reportMismatch(block.important.link);
  }
  OVariant message;
  if (!m_pdb.getParam<BlockParameter_custom>(block.message, message)) {
    return _reportMismatch(block.message.link);
  }
  return _report(important ? EchoWarning : EchoInfo, _echoText(message));
}
