/*
 * Checks the block class hierarchy. Each of the built-in block classes must report its own type
 * code and catalogue name, and `accept` must dispatch to the matching `BlockVisitor` overload and
 * return that overload's answer. The file also checks the defaults of new blocks and custom blocks
 * bound to a row of the custom table. It covers both `Block_move` constructors and how deleting a
 * root frees a whole tree. `SlotVisitor` records which overload ran, and `Traced` logs destruction
 * order through a shared vector.
 */
#include "qn_blocks/blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qn_blocks/block_visitor.h"

using namespace OQNBlocks;

namespace {

// Records which overload ran, by its slot, and the block it was given.
class SlotVisitor final : public BlockVisitor {
 public:
  // -1 means no overload has run yet, so a dispatch that reaches no overload leaves a value that
  // no expected slot can match.
  int slot = -1;
  BlockBase* block = nullptr;

  bool visit(Block_or& b) override { return hit(0, b); }
  bool visit(Block_and& b) override { return hit(1, b); }
  bool visit(Block_not& b) override { return hit(2, b); }
  bool visit(Block_argument& b) override { return hit(3, b); }
  bool visit(Block_constant& b) override { return hit(4, b); }
  bool visit(Block_function& b) override { return hit(5, b); }
  bool visit(Block_group& b) override { return hit(6, b); }
  bool visit(Block_repeat& b) override { return hit(7, b); }
  bool visit(Block_while& b) override { return hit(8, b); }
  bool visit(Block_if& b) override { return hit(9, b); }
  bool visit(Block_nothing& b) override { return hit(10, b); }
  bool visit(Block_quit& b) override { return hit(11, b); }
  bool visit(Block_echo& b) override { return hit(12, b); }
  bool visit(Block_command& b) override { return hit(13, b); }
  bool visit(Block_call& b) override { return hit(14, b); }
  bool visit(Block_script& b) override { return hit(15, b); }
  bool visit(Block_type& b) override { return hit(16, b); }
  bool visit(Block_focus& b) override { return hit(17, b); }
  bool visit(Block_wait_till& b) override { return hit(18, b); }
  bool visit(Block_wait& b) override { return hit(19, b); }
  bool visit(Block_wheel& b) override { return hit(20, b); }
  bool visit(Block_move& b) override { return hit(21, b); }
  bool visit(Block_release& b) override { return hit(22, b); }
  bool visit(Block_hold& b) override { return hit(23, b); }
  bool visit(Block_press& b) override { return hit(24, b); }
  bool visit(Block_click& b) override { return hit(25, b); }
  bool visit(BlockCustom& b) override { return hit(26, b); }

 private:
  // Even slots answer true and odd slots false, so a test can tell that `accept` passes the
  // visitor's answer through and does not return a constant.
  bool hit(int s, BlockBase& b) {
    slot = s;
    block = &b;
    return s % 2 == 0;  // accept must hand the visitor's answer back
  }
};

// Blocks are built in type-code order, with click as code 0 and or as code 25, while the visitor's
// slots run the other way, so for each block slot == 25 - code.
std::vector<std::unique_ptr<BlockBase>> oneOfEachBuiltin() {
  std::vector<std::unique_ptr<BlockBase>> blocks;
  blocks.push_back(std::make_unique<Block_click>());
  blocks.push_back(std::make_unique<Block_press>());
  blocks.push_back(std::make_unique<Block_hold>());
  blocks.push_back(std::make_unique<Block_release>());
  blocks.push_back(std::make_unique<Block_move>());
  blocks.push_back(std::make_unique<Block_wheel>());
  blocks.push_back(std::make_unique<Block_wait>());
  blocks.push_back(std::make_unique<Block_wait_till>());
  blocks.push_back(std::make_unique<Block_focus>());
  blocks.push_back(std::make_unique<Block_type>());
  blocks.push_back(std::make_unique<Block_script>());
  blocks.push_back(std::make_unique<Block_call>());
  blocks.push_back(std::make_unique<Block_command>());
  blocks.push_back(std::make_unique<Block_echo>());
  blocks.push_back(std::make_unique<Block_quit>());
  blocks.push_back(std::make_unique<Block_nothing>());
  blocks.push_back(std::make_unique<Block_if>());
  blocks.push_back(std::make_unique<Block_while>());
  blocks.push_back(std::make_unique<Block_repeat>());
  blocks.push_back(std::make_unique<Block_group>());
  blocks.push_back(std::make_unique<Block_function>());
  blocks.push_back(std::make_unique<Block_constant>());
  blocks.push_back(std::make_unique<Block_argument>());
  blocks.push_back(std::make_unique<Block_not>());
  blocks.push_back(std::make_unique<Block_and>());
  blocks.push_back(std::make_unique<Block_or>());
  return blocks;
}

TEST(Blocks, EachClassReportsItsTypeAndNameAndVisitsItsSlot) {
  auto blocks = oneOfEachBuiltin();
  // The assert stops the test before the loop indexes past the vector if the class count and the
  // catalogue count differ.
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kBuiltinBlockTypeCount));
  for (int code = 0; code < kBuiltinBlockTypeCount; ++code) {
    BlockBase& block = *blocks[static_cast<std::size_t>(code)];
    EXPECT_EQ(block.getType(), code);
    EXPECT_EQ(block.getName(), getBlockTypeInfo(static_cast<BlockType>(code)).name);
    SlotVisitor visitor;
    bool answer = block.accept(visitor);
    // For example, click has code 0 and must reach slot 25, and or has code 25 and must reach slot
    // 0.
    EXPECT_EQ(visitor.slot, 25 - code) << block.getName();
    EXPECT_EQ(visitor.block, &block);
    EXPECT_EQ(answer, visitor.slot % 2 == 0);
  }
}

// A new block has id 0, no children, and its properties have link 0 and zeroed literals.
TEST(Blocks, NewBlocksHaveNoLinksLiteralsOrChildren) {
  for (auto& block : oneOfEachBuiltin()) {
    EXPECT_EQ(block->id, 0);
    EXPECT_TRUE(block->children.empty());
  }
  Block_click click;
  EXPECT_EQ(click.position.link, 0);
  EXPECT_EQ(click.position.value.x, 0.0f);
  EXPECT_EQ(click.duration.value, 0.0);
  Block_command command;
  EXPECT_EQ(command.call.value.function, 0);
  EXPECT_TRUE(command.hotkey.value.empty());
  // A key block made without a key must not press the first key code.
  EXPECT_EQ(Block_press().key.value, KeyUnknown);
}

// Row 1 of the custom table is "shift", and its name comes from that row. Slot 26 is even, so
// `accept` must return true.
TEST(Blocks, CustomBlockNamesItsRowAndVisitsTheLastSlot) {
  const CustomBlockTable& table = getCustomBlockInfo();
  BlockCustom shift(&table.rows[1]);
  EXPECT_EQ(shift.getName(), "shift");
  EXPECT_EQ(shift.getType(), BlockType_custom);
  EXPECT_FALSE(shift.initialised);
  SlotVisitor visitor;
  EXPECT_TRUE(shift.accept(visitor));
  EXPECT_EQ(visitor.slot, 26);
  EXPECT_EQ(visitor.block, &shift);

  // A null row binds to the shared empty row, so `getName` gives "" and never dereferences null.
  BlockCustom unbound(nullptr);
  EXPECT_EQ(unbound.btic, &BlockCustom::emptyRow());
  EXPECT_EQ(unbound.getName(), "");
}

TEST(Blocks, MoveConstructors) {
  // The first value of each pair is the link and the second is the literal, so position links to
  // block 12 while duration keeps the literal 0.75.
  BlockProperty<OPointBase<float>> position{12, {1.5f, 2.5f}};
  BlockProperty<double> duration{0, 0.75};
  Block_move linked(position, duration);
  EXPECT_EQ(linked.position.link, 12);
  EXPECT_EQ(linked.position.value.y, 2.5f);
  EXPECT_EQ(linked.duration.link, 0);
  EXPECT_EQ(linked.duration.value, 0.75);

  // The plain-value constructor stores literals and leaves both links at 0.
  Block_move recorded(OPointBase<float>{100.0f, 200.0f}, 0.5);
  EXPECT_EQ(recorded.position.link, 0);
  EXPECT_EQ(recorded.duration.link, 0);
  EXPECT_EQ(recorded.position.value.x, 100.0f);
  EXPECT_EQ(recorded.duration.value, 0.5);
}

// Counts destructions, in order, through a hook.
template <class Block>
struct Traced : Block {
  // Holds a reference to the log, so the vector must outlive the block, which is why `deleted` is
  // declared outside the scope.
  Traced(std::vector<int>& log, int tag) : m_log(log), m_tag(tag) {}
  // The derived destructor body runs before the base destructor frees the children, so a parent's
  // tag is logged before its children's tags.
  ~Traced() override { m_log.push_back(m_tag); }
  std::vector<int>& m_log;
  int m_tag;
};

// Tree: root 1 holds [2, inner 3 holding [4, 5], null, 6]. The expected 1..6 is a pre-order walk
// in which the null child is skipped without a crash.
TEST(Blocks, DeletingARootDeletesTheTreeAndSkipsNullChildren) {
  std::vector<int> deleted;
  {
    // Only the root is owned by a `unique_ptr`; the children are raw pointers that their parent
    // deletes.
    auto root = std::make_unique<Traced<Block_group>>(deleted, 1);
    auto* inner = new Traced<Block_repeat>(deleted, 3);
    inner->children.push_back(new Traced<Block_wait>(deleted, 4));
    inner->children.push_back(new Traced<Block_quit>(deleted, 5));
    root->children.push_back(new Traced<Block_nothing>(deleted, 2));
    root->children.push_back(inner);
    root->children.push_back(nullptr);
    root->children.push_back(new Traced<Block_nothing>(deleted, 6));
  }
  // Parents before children, siblings in list order.
  EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(Blocks, AChainFarDeeperThanTheStackIsDeleted) {
  auto root = std::make_unique<Block_group>();
  BlockBase* tail = root.get();
  // Builds a million nested groups, each the only child of the one before.
  for (int level = 0; level < 1'000'000; ++level) {
    tail->children.push_back(new Block_group());
    tail = tail->children.back();
  }
  root.reset();  // would overflow the stack if destruction recursed
  SUCCEED();
}

}  // namespace
