// The step of a script-defined block: its literals are packed on its first
// run, its linked values at every run, and its row function gets them with
// the cancel event of the running context, so that a function that waits
// (speech, a pointer move) ends when the run is aborted.
//
// The failure texts are bare translation calls, without a trailing line
// feed, so that the page translates them rather than showing them quoted.

#include "common/log.h"
#include "qn_performer/qn_performer.h"

using namespace OQNBlocks;
using OQNAppData::EchoFatal;

bool OQNPerformer::visit(BlockCustom& block) {
  const BlockTypeInfoCustom& row = *block.btic;
  if (!row.run) {
    return _reportUnsupported(block);
  }
  if (!block.initialised) {
    if (!OASSERT(block.props2buf(block.varBuf, block.ptrBuf))) {
      return _report(EchoFatal, "_OT('Failed to initialize block')");
    }
    block.initialised = true;
    block.props = OVariant();
  }
  // The packing reads every linked result as the parameter's own type,
  // whatever it holds; one that stands for no such value (a false for the
  // offset) ends the run instead.
  // A link to no block at all is the packing's own failure, reported below.
  for (const BlockCustom::Link& link : block.links) {
    BlockParameterType type = row.params[static_cast<std::size_t>(link.index)].type;
    if (m_pdb.getRecords().contains(link.link) && !canStandFor(type, m_pdb.getValue(link.link).value)) {
      return _reportUnusableResult(link.link, type);
    }
  }
  // Lives through the call: the linked parameters' pointers point into it.
  OByteBuffer arguments;
  if (!block.getParams(m_pdb, arguments)) {
    return _report(EchoFatal, "_OT('Failed to get block parameters')");
  }
  OByteBuffer result;
  OEvent* cancel = &m_currentContext->cancel;
  row.run(reinterpret_cast<const uint8_t* const*>(block.ptrBuf.data()), static_cast<int>(row.params.size()), result,
          &cancel);
  // A function that wrote less than its result reads zeros for the rest:
  // the buffer's unwritten bytes are zero.
  OByteReader reader(result.data(), result.data() + result.capacity());
  OVariant value;
  if (!OASSERT(BlockCustom::paramData2varData(row.retval, reader, value))) {
    // Not only logged: the page would otherwise never learn why the run
    // stopped.
    return _report(EchoFatal, "_OT('Failed to read block result')");
  }
  return _setResult(value);
}
