#pragma once
// The static description of every kind of block a macro can hold: type
// numbers and names, the three block classes, the parameter types with the
// rule of which stored result may feed which parameter, the descriptor of
// each built-in block, the script-defined ("custom") blocks and the script
// languages. Every table is built once on first use and read-only afterwards,
// so any thread may read it without a lock.
//
// Texts meant for the user are translation calls of the page ("_OT('...')"),
// passed to the page unchanged.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/geometry.h"
#include "variant/variant.h"
#include "window/key_codes.h"

class OByteBuffer;
class OEvent;

namespace OQNBlocks {

// The number of a block type; the name is the document's "type" word.
enum BlockType : int {
  BlockType_click = 0,
  BlockType_press = 1,
  BlockType_hold = 2,
  BlockType_release = 3,
  BlockType_move = 4,
  BlockType_wheel = 5,
  BlockType_wait = 6,
  BlockType_wait_till = 7,
  BlockType_focus = 8,
  BlockType_type = 9,
  BlockType_script = 10,
  BlockType_call = 11,
  BlockType_command = 12,
  BlockType_echo = 13,
  BlockType_quit = 14,
  BlockType_nothing = 15,
  BlockType_if = 16,
  BlockType_while = 17,
  BlockType_repeat = 18,
  BlockType_group = 19,
  BlockType_function = 20,
  BlockType_constant = 21,
  BlockType_argument = 22,
  BlockType_not = 23,
  BlockType_and = 24,
  BlockType_or = 25,
  // Every script-defined block; its own number (27 up) is in the custom table.
  BlockType_custom = 26,
};
constexpr int kBuiltinBlockTypeCount = 26;
constexpr int64_t kFirstCustomBlockNumber = 27;

enum BlockParameterType : int {
  BlockParameter_capture = 0,
  BlockParameter_text = 1,
  BlockParameter_number = 2,
  BlockParameter_keycode = 3,
  BlockParameter_keycommand = 4,
  BlockParameter_language = 5,
  BlockParameter_timestamp = 6,
  BlockParameter_boolean = 7,
  BlockParameter_position = 8,
  BlockParameter_offset = 9,
  BlockParameter_script = 10,
  BlockParameter_range = 11,
  BlockParameter_call = 12,
  BlockParameter_variant = 13,
  BlockParameter_custom = 14,
  BlockParameter_none = 15,
};
constexpr int kParameterTypeCount = 16;

// One parameter of a block object: link 0 means the literal `value` holds;
// any other link is the id of the block whose stored result supplies it.
template <class T>
struct BlockProperty {
  int64_t link = 0;
  T value{};
};

struct ScriptValue {
  std::string type;  // "cmd" or "lua"
  std::string content;
};

struct CallValue {
  int64_t function = 0;  // id of the function block to run
  std::vector<OVariant> arguments;
};

struct VariantValue {
  std::string type;  // a parameter type name
  OVariant value;
};

struct BlockClassInfo {
  uint32_t colour = 0;  // 0xRRGGBBAA
  std::string name;
  std::string localName;
  std::string description;
};

struct BlockParameterInfo {
  BlockParameterType type = BlockParameter_none;
  std::string key;
  std::string localName;
  std::string extra;
};

struct BlockTypeInfo {
  std::string name;
  int classIndex = 0;
  std::vector<BlockParameterInfo> params;
  BlockParameterType retval = BlockParameter_none;
  std::string description;
  // "__any__" alone: any number of children; empty: no children.
  std::vector<std::string> childrenInfo;
};

// A custom block's work: the packed value of each parameter (one pointer per
// parameter, in `params` order), their count, the buffer that receives the
// packed result, and where the running context keeps its cancel event.
using CustomBlockFunction = bool (*)(const uint8_t* const* params, int paramCount, OByteBuffer& result,
                                     OEvent* const* cancelEvent);

struct BlockTypeInfoCustom : BlockTypeInfo {
  CustomBlockFunction run = nullptr;
  int64_t type = 0;  // 27 + the row's index
};

struct CustomBlockTable {
  std::vector<BlockTypeInfoCustom> rows;
  std::map<std::string, int64_t> typeByName;
};

struct SupportedScriptInfo {
  std::string name;
  std::string initialText;
  std::string description;
};

extern const std::array<SupportedScriptInfo, 2> supportedScripts;

// Out-of-range indices and codes are logged and answered with an empty row
// (and "" for a name), never read past a table.
const BlockClassInfo& getBlockClassInfo(int index);
const BlockTypeInfo& getBlockTypeInfo(BlockType type);
std::string paramTypeName(BlockParameterType type);

// Unknown names give BlockParameter_none and BlockType_custom.
BlockParameterType paramTypeFromName(const std::string& name);
BlockType blockTypeFromName(const std::string& name);

// Whether a stored result of type `given` may feed a parameter of type
// `wanted`. Not symmetric.
bool isParamTypeCompatible(BlockParameterType wanted, BlockParameterType given);

const CustomBlockTable& getCustomBlockInfo();

// Whether a stored result whose type may feed a parameter of type `wanted`
// also holds a value that stands for one: a focus block that found nothing
// leaves false under the type position, and a click must not read it as
// (0, 0). Positions and offsets want two numbers, numbers a number (a
// boolean reads as 1 or 0, a text as the number it begins with); every
// value stands for the other types, whose conversions make no place or
// amount out of nothing.
bool canStandFor(BlockParameterType wanted, const OVariant& value);

// Conversions of a dynamic value (the form of documents and stored results)
// into the typed value of a parameter.
OKeyCode keyFromValue(const OVariant& value);
OPointBase<float> positionFromValue(const OVariant& value);
ScriptValue scriptFromValue(const OVariant& value);
CallValue callFromValue(const OVariant& value);
BlockProperty<CallValue> callPropertyFromValue(const OVariant& value);
std::vector<OKeyCode> keysFromValue(const OVariant& value);
VariantValue variantFromValue(const OVariant& value);

// The value type a parameter of type W holds in a block, and the conversion
// of a dynamic value into it. Only the types that some block uses have one.
template <BlockParameterType W>
struct ParamValue;

struct TextParamValue {
  using Type = std::string;
  static Type from(const OVariant& value) { return value.getString(); }
};
template <>
struct ParamValue<BlockParameter_capture> : TextParamValue {};
template <>
struct ParamValue<BlockParameter_text> : TextParamValue {};
template <>
struct ParamValue<BlockParameter_timestamp> : TextParamValue {};
template <>
struct ParamValue<BlockParameter_number> {
  using Type = double;
  static Type from(const OVariant& value) { return value.toDouble(); }
};
template <>
struct ParamValue<BlockParameter_keycode> {
  using Type = OKeyCode;
  static Type from(const OVariant& value) { return keyFromValue(value); }
};
template <>
struct ParamValue<BlockParameter_keycommand> {
  using Type = std::vector<OKeyCode>;
  static Type from(const OVariant& value) { return keysFromValue(value); }
};
template <>
struct ParamValue<BlockParameter_boolean> {
  using Type = bool;
  static Type from(const OVariant& value) { return value.toBool(); }
};
template <>
struct ParamValue<BlockParameter_position> {
  using Type = OPointBase<float>;
  static Type from(const OVariant& value) { return positionFromValue(value); }
};
template <>
struct ParamValue<BlockParameter_script> {
  using Type = ScriptValue;
  static Type from(const OVariant& value) { return scriptFromValue(value); }
};
template <>
struct ParamValue<BlockParameter_call> {
  using Type = CallValue;
  static Type from(const OVariant& value) { return callFromValue(value); }
};
template <>
struct ParamValue<BlockParameter_variant> {
  using Type = VariantValue;
  static Type from(const OVariant& value) { return variantFromValue(value); }
};
template <>
struct ParamValue<BlockParameter_custom> {
  using Type = OVariant;
  static Type from(const OVariant& value) { return value; }
};

}  // namespace OQNBlocks
