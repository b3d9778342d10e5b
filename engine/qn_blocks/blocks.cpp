#include "qn_blocks/blocks.h"

#include "qn_blocks/block_visitor.h"

namespace OQNBlocks {

BlockBase::~BlockBase() {
  // Documents may nest as deep as they like, so the subtree is taken apart in
  // a loop: each block's children are moved out before it is deleted, which
  // leaves every destructor below this one with nothing to recurse into.
  // Blocks are deleted parent first, siblings in list order.
  std::vector<BlockBase*> pending(children.rbegin(), children.rend());
  children.clear();
  while (!pending.empty()) {
    BlockBase* block = pending.back();
    pending.pop_back();
    if (!block) {
      continue;
    }
    pending.insert(pending.end(), block->children.rbegin(), block->children.rend());
    block->children.clear();
    delete block;
  }
}

#define OQN_BLOCK_ACCEPT(Class) \
  bool Class::accept(BlockVisitor& visitor) { return visitor.visit(*this); }

OQN_BLOCK_ACCEPT(Block_click)
OQN_BLOCK_ACCEPT(Block_press)
OQN_BLOCK_ACCEPT(Block_hold)
OQN_BLOCK_ACCEPT(Block_release)
OQN_BLOCK_ACCEPT(Block_move)
OQN_BLOCK_ACCEPT(Block_wheel)
OQN_BLOCK_ACCEPT(Block_wait)
OQN_BLOCK_ACCEPT(Block_wait_till)
OQN_BLOCK_ACCEPT(Block_focus)
OQN_BLOCK_ACCEPT(Block_type)
OQN_BLOCK_ACCEPT(Block_script)
OQN_BLOCK_ACCEPT(Block_call)
OQN_BLOCK_ACCEPT(Block_command)
OQN_BLOCK_ACCEPT(Block_echo)
OQN_BLOCK_ACCEPT(Block_quit)
OQN_BLOCK_ACCEPT(Block_nothing)
OQN_BLOCK_ACCEPT(Block_if)
OQN_BLOCK_ACCEPT(Block_while)
OQN_BLOCK_ACCEPT(Block_repeat)
OQN_BLOCK_ACCEPT(Block_group)
OQN_BLOCK_ACCEPT(Block_function)
OQN_BLOCK_ACCEPT(Block_constant)
OQN_BLOCK_ACCEPT(Block_argument)
OQN_BLOCK_ACCEPT(Block_not)
OQN_BLOCK_ACCEPT(Block_and)
OQN_BLOCK_ACCEPT(Block_or)
OQN_BLOCK_ACCEPT(BlockCustom)

#undef OQN_BLOCK_ACCEPT

BlockCustom::BlockCustom(const BlockTypeInfoCustom* row) : btic(row ? row : &emptyRow()) {}

const BlockTypeInfoCustom& BlockCustom::emptyRow() {
  static const BlockTypeInfoCustom empty;
  return empty;
}

}  // namespace OQNBlocks
