#pragma once
// The block objects of a loaded macro: one class per built-in block type and
// BlockCustom for the script-defined ones. They carry data only; what a block
// does lies in the visitors (the performer runs them, the JSON writer writes
// them). Every parameter member is a BlockProperty: a link (0 = use the
// literal) and the literal, in the order of the block's descriptor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_buffer.h"
#include "qn_blocks/block_catalogue.h"

class OQNPdb;

namespace OQNBlocks {

class BlockVisitor;

struct BlockBase {
  BlockBase() = default;
  BlockBase(const BlockBase&) = delete;
  BlockBase& operator=(const BlockBase&) = delete;
  // Deletes the whole subtree, however deep, without recursion.
  virtual ~BlockBase();

  virtual BlockType getType() const = 0;
  virtual std::string getName() const = 0;
  virtual bool accept(BlockVisitor& visitor) = 0;

  int64_t id = 0;
  // Owned: each child belongs to exactly one parent's list.
  std::vector<BlockBase*> children;
};

#define OQN_BLOCK_CLASS_MEMBERS(code)                                                   \
  BlockType getType() const override { return code; }                                 \
  std::string getName() const override { return getBlockTypeInfo(code).name; }        \
  bool accept(BlockVisitor& visitor) override

struct Block_click : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_click);
  BlockProperty<OPointBase<float>> position;
  BlockProperty<double> duration;
};

struct Block_press : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_press);
  BlockProperty<OKeyCode> key{0, KeyUnknown};
};

struct Block_hold : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_hold);
  BlockProperty<OKeyCode> key{0, KeyUnknown};
};

struct Block_release : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_release);
  BlockProperty<OKeyCode> key{0, KeyUnknown};
};

struct Block_move : BlockBase {
  Block_move() = default;
  Block_move(const BlockProperty<OPointBase<float>>& to, const BlockProperty<double>& seconds)
      : position(to), duration(seconds) {}
  Block_move(OPointBase<float> point, double seconds) : position{0, point}, duration{0, seconds} {}
  OQN_BLOCK_CLASS_MEMBERS(BlockType_move);
  BlockProperty<OPointBase<float>> position;
  BlockProperty<double> duration;
};

struct Block_wheel : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_wheel);
  BlockProperty<double> delta;
  BlockProperty<double> duration;
};

struct Block_wait : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_wait);
  BlockProperty<double> duration;
};

struct Block_wait_till : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_wait_till);
  BlockProperty<std::string> time;
};

struct Block_focus : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_focus);
  BlockProperty<std::string> area;
  // Where the picture's centre must show, for a block that holds one (the
  // recorder's check of a click that keeps its place); none: anywhere on
  // the screen.
  std::optional<BlockProperty<OPointBase<float>>> place;
};

struct Block_type : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_type);
  BlockProperty<std::string> text;
};

struct Block_script : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_script);
  BlockProperty<ScriptValue> script;
  BlockProperty<OVariant> input;
};

struct Block_call : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_call);
  BlockProperty<CallValue> call;
};

struct Block_command : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_command);
  BlockProperty<CallValue> call;
  BlockProperty<std::vector<OKeyCode>> hotkey;
  BlockProperty<std::string> name;
};

struct Block_echo : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_echo);
  BlockProperty<OVariant> message;
  BlockProperty<bool> important;
};

struct Block_quit : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_quit);
};

struct Block_nothing : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_nothing);
};

struct Block_if : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_if);
  BlockProperty<bool> condition;
};

struct Block_while : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_while);
};

struct Block_repeat : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_repeat);
  BlockProperty<double> count;
};

struct Block_group : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_group);
};

struct Block_function : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_function);
};

struct Block_constant : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_constant);
  BlockProperty<VariantValue> value;
};

struct Block_argument : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_argument);
};

struct Block_not : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_not);
  BlockProperty<bool> input;
};

struct Block_and : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_and);
  BlockProperty<OVariant> input1;
  BlockProperty<OVariant> input2;
};

struct Block_or : BlockBase {
  OQN_BLOCK_CLASS_MEMBERS(BlockType_or);
  BlockProperty<OVariant> input1;
  BlockProperty<OVariant> input2;
  BlockProperty<OVariant> input3;
  BlockProperty<OVariant> input4;
};

#undef OQN_BLOCK_CLASS_MEMBERS

// A script-defined block, bound to its row of the custom table. Its row
// function reads each parameter as a packed value (byte_buffer.h) through
// one pointer per parameter, in the row's parameter order, and writes its
// result packed the same way:
//   capture, text, timestamp  a string: the JSON text of a boolean or a
//                             number, the text of a string, else empty
//   number                    a double
//   keycode                   an int32 key code
//   keycommand                a uint32 count, then an int32 key code each
//   language                  the first two bytes of the text, no length
//   boolean                   one byte, 0 or 1
//   position, offset          float x, float y
//   script                    the strings "type" and "content"
//   range                     float value, min, max, pitch
//   custom                    a string: the value's JSON text
// Call, variant and none values are not packed.
//
// The literals are packed into `varBuf` on the block's first run, and
// `props` is dropped then. Linked values are packed at every run into a
// buffer that lives for that run only; their pointers are stale between
// runs and rewritten before each call.
struct BlockCustom : BlockBase {
  struct Link {
    int index;     // of the parameter in the row's `params`
    int64_t link;  // id of the block that supplies it
  };

  // `row` null binds the block to an empty descriptor.
  explicit BlockCustom(const BlockTypeInfoCustom* row = nullptr);

  BlockType getType() const override { return BlockType_custom; }
  std::string getName() const override { return btic->name; }
  bool accept(BlockVisitor& visitor) override;

  // The shared empty descriptor of blocks whose row does not exist.
  static const BlockTypeInfoCustom& emptyRow();

  // Packs the literal properties into `values`, notes the linked ones in
  // `links`, and fills `pointers` with one pointer per parameter into
  // `values`. False when a literal cannot be packed.
  bool props2buf(OByteBuffer& values, OByteBuffer& pointers);
  // Packs the current values of the linked parameters into `arguments` and
  // points their entries of `ptrBuf` at them. False when a link names no
  // block of the store or a value cannot be packed. `arguments` must live as
  // long as the pointers are used.
  bool getParams(const OQNPdb& store, OByteBuffer& arguments);
  // Reads one packed value of `type`. Short bytes read as far as they go,
  // zero for the rest, except where a script or range is cut short (false).
  static bool paramData2varData(BlockParameterType type, OByteReader& reader, OVariant& out);

  const BlockTypeInfoCustom* btic;
  OVariant props;
  OByteBuffer varBuf;
  std::vector<Link> links;
  OByteBuffer ptrBuf;
  bool initialised = false;
};

// Packs `value` as a parameter of `type` (see BlockCustom); false for the
// types that are not packed.
bool _varData2paramData(BlockParameterType type, const OVariant& value, OByteWriter& writer);

}  // namespace OQNBlocks
