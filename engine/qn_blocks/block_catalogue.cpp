/*
 * Serves the read-only block catalogue: the built-in descriptor rows indexed by BlockType, the
 * script-defined rows numbered from 27 with their run functions, the three class rows and the
 * parameter type names. Each is built into a function-local static on first use. The name lookups
 * are built from those tables, so blockTypeFromName depends on getBlockTypeInfo, and both depend
 * on makeDescriptorTable pushing rows in enum order. isParamTypeCompatible decides whether a
 * stored result may feed a parameter by its declared type, and canStandFor by its actual value.
 * The *FromValue functions then turn that OVariant into the parameter's typed value.
 */
#include "qn_blocks/block_catalogue.h"

#include <limits>

#include "common/log.h"
#include "common/str_utils.h"
#include "qn_blocks/custom_functions.h"
#include "window/input.h"

namespace OQNBlocks {

namespace {

// Indices into the array of getBlockClassInfo, so they follow its order: action, control, info.
constexpr int kClassAction = 0;
constexpr int kClassControl = 1;
constexpr int kClassInfo = 2;

// Indexed by BlockParameterType code, so the order must match the enum: code 2 gives "number" and
// code 15 gives "none". paramTypeFromName builds its reverse map from this same array.
const char* const kParamTypeNames[kParameterTypeCount] = {
    "capture", "text",   "number", "keycode", "keycommand", "language", "timestamp", "boolean",
    "position", "offset", "script", "range",  "call",       "variant",  "custom",    "none",
};

// Builds one descriptor row; the default empty childrenInfo means the block takes no children.
BlockTypeInfo row(const char* name, int classIndex, std::vector<BlockParameterInfo> params,
                  BlockParameterType retval, const char* description,
                  std::vector<std::string> childrenInfo = {}) {
  BlockTypeInfo info;
  info.name = name;
  info.classIndex = classIndex;
  info.params = std::move(params);
  info.retval = retval;
  info.description = description;
  info.childrenInfo = std::move(childrenInfo);
  return info;
}

// The extra field is left empty; key is the name under which a block's properties hold the value,
// and localName is the label shown to the user.
BlockParameterInfo param(const char* key, BlockParameterType type, const char* localName) {
  return BlockParameterInfo{type, key, localName, ""};
}

// Rows are pushed in BlockType order because getBlockTypeInfo returns table[type]: row 0 must be
// click and row 25 must be or. A row inserted anywhere but the end would shift every later type
// onto the wrong descriptor. The 26 rows match kBuiltinBlockTypeCount, which both the reserve here
// and the range check in getBlockTypeInfo use.
std::vector<BlockTypeInfo> makeDescriptorTable() {
  // Parameter rows shared by several blocks; each row's initializer list copies them into its own
  // vector.
  const BlockParameterInfo key = param("key", BlockParameter_keycode, "_OT('Key')");
  const BlockParameterInfo duration = param("duration", BlockParameter_number, "_OT('Duration (sec.)')");
  const BlockParameterInfo position = param("position", BlockParameter_position, "_OT('Position')");
  const BlockParameterInfo call = param("call", BlockParameter_call, "_OT('Function')");
  const std::vector<std::string> any = {"__any__"};

  std::vector<BlockTypeInfo> table;
  table.reserve(kBuiltinBlockTypeCount);
  // Reuses the key "duration" with its own label, so a click's move time is stored under the same
  // property name as a move's duration.
  table.push_back(row("click", kClassAction,
                      {position, param("duration", BlockParameter_number, "_OT('Move duration (sec.)')")},
                      BlockParameter_boolean, "_OT('Clicks left mouse button')"));
  table.push_back(row("press", kClassAction, {key}, BlockParameter_boolean, "_OT('Pushes and releases a key')"));
  table.push_back(row("hold", kClassAction, {key}, BlockParameter_boolean, "_OT('Presses and holds a key')"));
  table.push_back(
      row("release", kClassAction, {key}, BlockParameter_boolean, "_OT('Releases previously pressed key')"));
  table.push_back(row("move", kClassAction, {position, duration}, BlockParameter_boolean,
                      "_OT('Moves mouse cursor to specified area')"));
  table.push_back(row("wheel", kClassAction, {param("delta", BlockParameter_number, "_OT('Offset')"), duration},
                      BlockParameter_boolean, "_OT('Moves mouse wheel')"));
  table.push_back(row("wait", kClassAction, {duration}, BlockParameter_boolean,
                      "_OT('Waits specified amount of time before executing next block')"));
  table.push_back(row("wait_till", kClassAction, {param("time", BlockParameter_timestamp, "_OT('Time')")},
                      BlockParameter_boolean, "_OT('Waits till specified time point')"));
  table.push_back(row("focus", kClassInfo, {param("area", BlockParameter_capture, "_OT('Area')")},
                      BlockParameter_position, "_OT('Gives the location of specified image on screen')"));
  table.push_back(row("type", kClassAction, {param("text", BlockParameter_text, "_OT('Text')")},
                      BlockParameter_boolean, "_OT('Inputs text as it was typed on keyboard')"));
  table.push_back(row("script", kClassAction,
                      {param("script", BlockParameter_script, "_OT('Script')"),
                       param("input", BlockParameter_custom, "_OT('Input')")},
                      BlockParameter_custom,
                      "_OT('Executes custom script(use to transform data or perform system actions)')"));
  table.push_back(
      row("call", kClassAction, {call}, BlockParameter_variant, "_OT('Executes previously defined function')"));
  // Three parameters: the function to run, its hotkey as a key list, and a display name.
  table.push_back(row("command", kClassAction,
                      {call, param("hotkey", BlockParameter_keycommand, "_OT('Hotkey')"),
                       param("name", BlockParameter_text, "_OT('Name')")},
                      BlockParameter_none,
                      "_OT('Makes its blocks a command that you start while the macro runs, with its hotkey or from the "
                      "command panel. To start a program, use a Script block with a command line.')"));
  table.push_back(row("echo", kClassAction,
                      {param("message", BlockParameter_custom, "_OT('Message')"),
                       param("important", BlockParameter_boolean, "_OT('Important')")},
                      BlockParameter_none, "_OT('Prints message in log')"));
  table.push_back(row("quit", kClassAction, {}, BlockParameter_none, "_OT('Stops algorithm execution')"));
  table.push_back(row("nothing", kClassAction, {}, BlockParameter_none, "_OT('Does nothing')"));
  // Two named children, "true" then "false", in the order the description calls first and second.
  table.push_back(row("if", kClassControl, {param("condition", BlockParameter_boolean, "_OT('Condition')")},
                      BlockParameter_variant,
                      "_OT('Executes first or second block if condition is evaluated to true or false')",
                      {"true", "false"}));
  // No parameters: the condition is the first child rather than a value, and the loop body is the
  // second child.
  table.push_back(row("while", kClassControl, {}, BlockParameter_none,
                      "_OT('Second block is executed while first block is evaluated to true')",
                      {"condition", "loop"}));
  // The shared "__any__" list lets repeat, group and function hold any number of children.
  table.push_back(row("repeat", kClassControl,
                      {param("count", BlockParameter_number, "_OT('Number of repeats')")}, BlockParameter_none,
                      "_OT('Executes block specified number of times')", any));
  table.push_back(row("group", kClassControl, {}, BlockParameter_variant,
                      "_OT('Group of blocks executed immediately')", any));
  table.push_back(row("function", kClassControl, {}, BlockParameter_variant,
                      "_OT('Function are created anywhere and executed later with arguments')", any));
  table.push_back(row("constant", kClassInfo, {param("value", BlockParameter_variant, "_OT('Value')")},
                      BlockParameter_variant, "_OT('A fixed value')"));
  table.push_back(
      row("argument", kClassInfo, {}, BlockParameter_variant,
          "_OT('Piece of data from outside. Receives data passed to functions or to entire script')"));
  table.push_back(row("not", kClassInfo, {param("input", BlockParameter_boolean, "_OT('Input')")},
                      BlockParameter_boolean,
                      "_OT('Transforms true or anything to false, false or nothing to true.')"));
  table.push_back(row("and", kClassInfo,
                      {param("input1", BlockParameter_custom, "_OT('Input 1')"),
                       param("input2", BlockParameter_custom, "_OT('Input 2')")},
                      BlockParameter_variant, "_OT('Returns true when all arguments are not empty')"));
  // All four inputs are custom, so a stored result of any type may feed them;
  // isParamTypeCompatible accepts everything for custom.
  table.push_back(row("or", kClassInfo,
                      {param("input1", BlockParameter_custom, "_OT('Input 1')"),
                       param("input2", BlockParameter_custom, "_OT('Input 2')"),
                       param("input3", BlockParameter_custom, "_OT('Input 3')"),
                       param("input4", BlockParameter_custom, "_OT('Input 4')")},
                      BlockParameter_variant, "_OT('Returns first non-empty element or false')"));
  return table;
}

// Assigns the descriptor into the base part of a custom row; run stays null and type stays 0 until
// makeCustomTable sets them.
BlockTypeInfoCustom customRow(BlockTypeInfo info) {
  BlockTypeInfoCustom custom;
  static_cast<BlockTypeInfo&>(custom) = std::move(info);
  return custom;
}

// Each custom row gets its run function right after its push, then a number in push order: speak
// 27, shift 28. typeByName maps each name to its number; if two rows share a name, operator[]
// keeps the later row's number.
CustomBlockTable makeCustomTable() {
  CustomBlockTable table;
  table.rows.push_back(customRow(row("speak", kClassAction,
                                     {param("text", BlockParameter_text, "_OT('Text')"),
                                      param("mode", BlockParameter_text, "_OT('Speech mode')")},
                                     BlockParameter_boolean,
                                     "_OT('Converts text to speech (only local language is supported)')")));
  // back() is the row just pushed, so run lands on speak before shift is added.
  table.rows.back().run = &speakBlock;
  table.rows.push_back(customRow(row("shift", kClassAction,
                                     {param("offset", BlockParameter_offset, "_OT('Offset')"),
                                      param("duration", BlockParameter_number, "_OT('Duration (sec.)')")},
                                     BlockParameter_boolean,
                                     "_OT('Shifts mouse pointer towards current position')")));
  table.rows.back().run = &shiftBlock;
  for (std::size_t index = 0; index < table.rows.size(); ++index) {
    BlockTypeInfoCustom& custom = table.rows[index];
    custom.type = kFirstCustomBlockNumber + static_cast<int64_t>(index);
    table.typeByName[custom.name] = custom.type;
  }
  return table;
}

}  // namespace

// A new "cmd" script starts with the command interpreter that every system
// of ours has.
const std::array<SupportedScriptInfo, 2> supportedScripts = {{
    {"cmd", "sh", "_OT('Use this script to send commands to operating system.')"},
    {"lua", "return INPUT",
     "_OT('Write code in Lua programming language for custom data processing. Use only when you didn\\'t find "
     "suitable block.')"
     " + \" \" + "
     "_OT('Pay attention to 1-based array index.')"},
}};

// The order of this array fixes the meaning of kClassAction, kClassControl and kClassInfo.
const BlockClassInfo& getBlockClassInfo(int index) {
  static const std::array<BlockClassInfo, 3> classes = {{
      {0xbde0ffff, "action", "_OT('Action')",
       "_OT('Groups of blocks that perform actions and apply changes to environment. They receive optional "
       "parameters and usually return whether action successful or not.')"},
      {0xe6a3d9ff, "control", "_OT('Control')",
       "_OT('These blocks define whether child blocks are executed, order of execution, number of iterations "
       "etc.')"},
      {0xffae42ff, "info", "_OT('Info')",
       "_OT('Info blocks are used to gather or transform information for other blocks. They do not change "
       "algorithm environment')"},
  }};
  // Static, so the returned reference stays valid after the call; its colour is 0 and its strings
  // are empty.
  static const BlockClassInfo empty;
  if (index < 0 || index >= static_cast<int>(classes.size())) {
    OLOG_ERROR("Block class %d is not in the catalogue", index);
    return empty;
  }
  return classes[static_cast<std::size_t>(index)];
}

// Built on the first call and kept for the program's lifetime, so the returned references never
// dangle.
const BlockTypeInfo& getBlockTypeInfo(BlockType type) {
  static const std::vector<BlockTypeInfo> table = makeDescriptorTable();
  static const BlockTypeInfo empty;
  // BlockType_custom (26) falls outside rows 0..25, so it gets the empty descriptor and a log
  // line; custom rows live in getCustomBlockInfo.
  if (type < 0 || type >= kBuiltinBlockTypeCount) {
    OLOG_ERROR("Block type %d has no built-in descriptor", static_cast<int>(type));
    return empty;
  }
  return table[static_cast<std::size_t>(type)];
}

// Returns a copy of the name. A code outside 0..15 is logged and gives an empty text.
std::string paramTypeName(BlockParameterType type) {
  if (type < 0 || type >= kParameterTypeCount) {
    OLOG_ERROR("Parameter type %d is not in the catalogue", static_cast<int>(type));
    return std::string();
  }
  return kParamTypeNames[type];
}

BlockParameterType paramTypeFromName(const std::string& name) {
  // "none" is left out on purpose: it is what every unknown name gives.
  static const std::map<std::string, BlockParameterType> byName = [] {
    std::map<std::string, BlockParameterType> names;
    for (int code = 0; code < BlockParameter_none; ++code) {
      names.emplace(kParamTypeNames[code], static_cast<BlockParameterType>(code));
    }
    return names;
  }();
  // Exact, case-sensitive match: "Number" is unknown and gives BlockParameter_none.
  auto found = byName.find(name);
  return found == byName.end() ? BlockParameter_none : found->second;
}

// The map is built from the descriptor rows on the first call, through getBlockTypeInfo for codes
// 0..25. emplace keeps the first row when two rows share a name. Any unknown name, a custom
// block's included, gives BlockType_custom.
BlockType blockTypeFromName(const std::string& name) {
  static const std::map<std::string, BlockType> byName = [] {
    std::map<std::string, BlockType> names;
    for (int code = 0; code < kBuiltinBlockTypeCount; ++code) {
      BlockType type = static_cast<BlockType>(code);
      names.emplace(getBlockTypeInfo(type).name, type);
    }
    return names;
  }();
  auto found = byName.find(name);
  return found == byName.end() ? BlockType_custom : found->second;
}

// Text, boolean, variant and custom parameters accept any given type. Otherwise a keycode result
// feeds keycode or keycommand, a boolean feeds only number, a variant or custom result feeds
// anything, and every other pair needs equal types. For example, wanted number with given boolean
// is true, and wanted keycommand with given keycode is true. Wanted keycode with given keycommand
// falls through to equality and is false, and wanted position with given boolean is false.
bool isParamTypeCompatible(BlockParameterType wanted, BlockParameterType given) {
  switch (wanted) {
    case BlockParameter_text:
    case BlockParameter_boolean:
    case BlockParameter_variant:
    case BlockParameter_custom: return true;
    default: break;
  }
  if (given == BlockParameter_keycode) {
    return wanted == BlockParameter_keycode || wanted == BlockParameter_keycommand;
  }
  if (given == BlockParameter_boolean) {
    return wanted == BlockParameter_number;
  }
  if (given == BlockParameter_variant || given == BlockParameter_custom) {
    return true;
  }
  return wanted == given;
}

// Built on the first call; every caller gets a reference to the same table for the program's
// lifetime.
const CustomBlockTable& getCustomBlockInfo() {
  static const CustomBlockTable table = makeCustomTable();
  return table;
}

OKeyCode keyFromValue(const OVariant& value) {
  // A value that is not a string reads as "", which names no key.
  return OInput::nameToKey(value.getString());
}

namespace {

// A double beyond float's range has no float value: the cast would be
// undefined, so it is clamped to the largest float of its sign.
float toFloat(double value) {
  // Values past float's largest finite value are clamped: 1e39 gives the float maximum, and -1e39
  // gives its negative.
  constexpr double kMost = std::numeric_limits<float>::max();
  if (value > kMost) {
    return std::numeric_limits<float>::max();
  }
  if (value < -kMost) {
    return -std::numeric_limits<float>::max();
  }
  return static_cast<float>(value);
}

// A text reads as the number it begins with, as the conversions read it.
bool readsAsNumber(const OVariant& value, bool booleans) {
  switch (value.getType()) {
    case OVariant::TypeInt:
    case OVariant::TypeDouble: return true;
    case OVariant::TypeBool: return booleans;
    case OVariant::TypeString: {
      const char* text = value.getString().c_str();
      const char* end = text;
      OStrUtils::toDouble(text, &end);
      return end != text;
    }
    default: return false;
  }
}

}  // namespace

// A number parameter accepts a boolean, but each coordinate must be an int, a double or a numeric
// text. So {0: 10, 1: "5"} stands for a position and {0: true, 1: 2} does not. A bare false fails
// the TypeMap test before any element is read.
bool canStandFor(BlockParameterType wanted, const OVariant& value) {
  switch (wanted) {
    case BlockParameter_number: return readsAsNumber(value, true);
    case BlockParameter_position:
    case BlockParameter_offset:
      return value.getType() == OVariant::TypeMap && readsAsNumber(value.get(OVariant(0)), false) &&
             readsAsNumber(value.get(OVariant(1)), false);
    default: return true;
  }
}

// Element 0 becomes x and element 1 becomes y, each clamped into float range by toFloat; the shape
// is not checked here, because canStandFor is the check.
OPointBase<float> positionFromValue(const OVariant& value) {
  OPointBase<float> point{};
  point.x = toFloat(value.get(OVariant(0)).toDouble());
  point.y = toFloat(value.get(OVariant(1)).toDouble());
  return point;
}

// Reads the members "type" and "content" as texts.
ScriptValue scriptFromValue(const OVariant& value) {
  return ScriptValue{value.get("type").getString(), value.get("content").getString()};
}

// The function id is element 0 of element 0. The arguments are elements 1, 2, … up to the first
// null one, so a map with elements 1 and 3 but no 2 passes only element 1.
CallValue callFromValue(const OVariant& value) {
  CallValue call;
  call.function = value.get(OVariant(0)).get(OVariant(0)).toInt();
  for (int64_t index = 1;; ++index) {
    const OVariant& argument = value.get(OVariant(index));
    if (argument.getType() == OVariant::TypeNull) {
      break;
    }
    call.arguments.push_back(argument);
  }
  return call;
}

// Link 0 marks the call as a literal value, not a result fed by another block.
BlockProperty<CallValue> callPropertyFromValue(const OVariant& value) {
  return BlockProperty<CallValue>{0, callFromValue(value)};
}

// One key per element, in the order getMap iterates; the element keys themselves are not read.
std::vector<OKeyCode> keysFromValue(const OVariant& value) {
  std::vector<OKeyCode> keys;
  for (const auto& [index, element] : value.getMap()) {
    keys.push_back(keyFromValue(element));
  }
  return keys;
}

// Element 1 holds the type name and element 0 the value, the reverse of VariantValue's field
// order.
VariantValue variantFromValue(const OVariant& value) {
  return VariantValue{value.get(OVariant(1)).getString(), value.get(OVariant(0))};
}

}  // namespace OQNBlocks
