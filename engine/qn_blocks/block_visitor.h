#pragma once
// Everything that works on blocks dispatches on their type through this
// interface. The overloads are declared in slot order: the reverse of the
// block type order, the custom block last.

#include "qn_blocks/blocks.h"

namespace OQNBlocks {

class BlockVisitor {
 public:
  virtual bool visit(Block_or& block) = 0;
  virtual bool visit(Block_and& block) = 0;
  virtual bool visit(Block_not& block) = 0;
  virtual bool visit(Block_argument& block) = 0;
  virtual bool visit(Block_constant& block) = 0;
  virtual bool visit(Block_function& block) = 0;
  virtual bool visit(Block_group& block) = 0;
  virtual bool visit(Block_repeat& block) = 0;
  virtual bool visit(Block_while& block) = 0;
  virtual bool visit(Block_if& block) = 0;
  virtual bool visit(Block_nothing& block) = 0;
  virtual bool visit(Block_quit& block) = 0;
  virtual bool visit(Block_echo& block) = 0;
  virtual bool visit(Block_command& block) = 0;
  virtual bool visit(Block_call& block) = 0;
  virtual bool visit(Block_script& block) = 0;
  virtual bool visit(Block_type& block) = 0;
  virtual bool visit(Block_focus& block) = 0;
  virtual bool visit(Block_wait_till& block) = 0;
  virtual bool visit(Block_wait& block) = 0;
  virtual bool visit(Block_wheel& block) = 0;
  virtual bool visit(Block_move& block) = 0;
  virtual bool visit(Block_release& block) = 0;
  virtual bool visit(Block_hold& block) = 0;
  virtual bool visit(Block_press& block) = 0;
  virtual bool visit(Block_click& block) = 0;
  virtual bool visit(BlockCustom& block) = 0;

 protected:
  // Visitors are never deleted through this interface.
  ~BlockVisitor() = default;
};

}  // namespace OQNBlocks
