/*
 * Checks the block catalogue's fixed tables against literal expectations: the three block classes,
 * parameter and block type names in both directions, one descriptor row per built-in block, the
 * two script-defined block types, the two supported scripts, the rule of which parameter type may
 * feed which, and the helpers that read calls, positions, scripts, keys and variants out of
 * dynamic values. Lookups outside a table are expected to log and return an empty row rather than
 * stop. The local helpers json and paramList turn JSON text into a value and a descriptor's
 * parameters into one comparable string.
 */
#include "qn_blocks/block_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

using namespace OQNBlocks;

namespace {

// Parses JSON text into a value; a parse failure becomes a non-fatal test failure naming the text,
// and the value is still returned, so the calling test goes on with it.
OVariant json(const char* text) {
  OVariant value;
  EXPECT_TRUE(value.assign(text, OVariant::SourceJson)) << text;
  return value;
}

// "key:type" of each parameter, in order.
std::string paramList(const BlockTypeInfo& info) {
  // A blank goes before every pair but the first, so two parameters give "position:position
  // duration:number" and no parameters give an empty string, which the rows of quit and nothing
  // expect.
  std::string text;
  for (const BlockParameterInfo& param : info.params) {
    text += text.empty() ? "" : " ";
    text += param.key + ":" + paramTypeName(param.type);
  }
  return text;
}

// Class indices 0 to 2 are the valid ones, and the classIndex of every descriptor row below refers
// to them. Colours are compared as raw 32-bit numbers, and texts keep their _OT('...') wrapper
// exactly as stored.
TEST(BlockCatalogue, ClassTable) {
  EXPECT_EQ(getBlockClassInfo(0).colour, 0xbde0ffffu);
  EXPECT_EQ(getBlockClassInfo(0).name, "action");
  EXPECT_EQ(getBlockClassInfo(0).localName, "_OT('Action')");
  EXPECT_EQ(getBlockClassInfo(1).colour, 0xe6a3d9ffu);
  EXPECT_EQ(getBlockClassInfo(1).name, "control");
  EXPECT_EQ(getBlockClassInfo(1).description,
            "_OT('These blocks define whether child blocks are executed, order of execution, number of "
            "iterations etc.')");
  EXPECT_EQ(getBlockClassInfo(2).colour, 0xffae42ffu);
  EXPECT_EQ(getBlockClassInfo(2).localName, "_OT('Info')");
  EXPECT_EQ(getBlockClassInfo(2).description,
            "_OT('Info blocks are used to gather or transform information for other blocks. They do not change "
            "algorithm environment')");
}

TEST(BlockCatalogue, OutOfRangeLookupsAreLoggedAndGiveEmptyRows) {
  struct Case {
    const char* what;
    bool empty;
  };
  // Created before the cases, because each case makes its lookup while the vector is built; the
  // final count needs every one of those lookups to log inside this capture.
  LogCapture capture;
  // Index 3 is the first class past the table, and BlockType_custom is past the built-in rows, so
  // it too gives an empty row from getBlockTypeInfo.
  std::vector<Case> cases = {
      {"class -1", getBlockClassInfo(-1).name.empty()},
      {"class 3", getBlockClassInfo(3).name.empty()},
      {"custom type 26", getBlockTypeInfo(BlockType_custom).name.empty()},
      {"type -1", getBlockTypeInfo(static_cast<BlockType>(-1)).params.empty()},
      {"type 1000", getBlockTypeInfo(static_cast<BlockType>(1000)).name.empty()},
      {"parameter type 16", paramTypeName(static_cast<BlockParameterType>(16)).empty()},
      {"parameter type -1", paramTypeName(static_cast<BlockParameterType>(-1)).empty()},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.empty) << c.what;
  }
  // The log must hold as many lines as there were lookups, so a lookup that stayed silent or
  // logged twice shows up here.
  EXPECT_EQ(capture.lines().size(), cases.size());
}

TEST(BlockCatalogue, ParameterTypeNamesBothWays) {
  const char* names[] = {"capture",  "text",   "number", "keycode", "keycommand", "language", "timestamp", "boolean",
                         "position", "offset", "script", "range",   "call",       "variant",  "custom",    "none"};
  // Names are indexed by code, so this loop needs kParameterTypeCount to be at most the 16 names
  // listed; code 16 is already the out-of-range case of the previous test.
  for (int code = 0; code < kParameterTypeCount; ++code) {
    EXPECT_EQ(paramTypeName(static_cast<BlockParameterType>(code)), names[code]);
    EXPECT_EQ(paramTypeFromName(names[code]), code) << names[code];
  }
  // Name lookup is exact: an empty name, another case or a trailing blank all give
  // BlockParameter_none, the same code the name "none" gives.
  EXPECT_EQ(paramTypeFromName(""), BlockParameter_none);
  EXPECT_EQ(paramTypeFromName("Number"), BlockParameter_none);
  EXPECT_EQ(paramTypeFromName("number "), BlockParameter_none);
}

TEST(BlockCatalogue, BlockTypeNamesBothWays) {
  const char* names[] = {"click", "press",  "hold",     "release", "move",     "wheel", "wait",
                         "wait_till", "focus", "type", "script",  "call",     "command", "echo",
                         "quit",  "nothing", "if",     "while",   "repeat",   "group", "function",
                         "constant", "argument", "not", "and",     "or"};
  // Codes run 0 to kBuiltinBlockTypeCount-1 in the order of the names array; each name must map to
  // its code and back.
  for (int code = 0; code < kBuiltinBlockTypeCount; ++code) {
    EXPECT_EQ(getBlockTypeInfo(static_cast<BlockType>(code)).name, names[code]);
    EXPECT_EQ(blockTypeFromName(names[code]), code);
  }
  // Any other name, including the literal "custom" and the script-defined names speak and shift,
  // maps to BlockType_custom; those two get their own numbers only through getCustomBlockInfo.
  for (const char* other : {"speak", "shift", "", "Click", "custom"}) {
    EXPECT_EQ(blockTypeFromName(other), BlockType_custom) << other;
  }
}

TEST(BlockCatalogue, DescriptorRows) {
  struct Row {
    BlockType type;
    int classIndex;
    const char* params;
    BlockParameterType retval;
    std::vector<std::string> children;
  };
  // A children list holding only "__any__" is what repeat, group and function declare, while if
  // and while name exactly two child slots.
  const std::vector<std::string> any = {"__any__"};
  const Row rows[] = {
      {BlockType_click, 0, "position:position duration:number", BlockParameter_boolean, {}},
      {BlockType_press, 0, "key:keycode", BlockParameter_boolean, {}},
      {BlockType_hold, 0, "key:keycode", BlockParameter_boolean, {}},
      {BlockType_release, 0, "key:keycode", BlockParameter_boolean, {}},
      {BlockType_move, 0, "position:position duration:number", BlockParameter_boolean, {}},
      {BlockType_wheel, 0, "delta:number duration:number", BlockParameter_boolean, {}},
      {BlockType_wait, 0, "duration:number", BlockParameter_boolean, {}},
      {BlockType_wait_till, 0, "time:timestamp", BlockParameter_boolean, {}},
      {BlockType_focus, 2, "area:capture", BlockParameter_position, {}},
      {BlockType_type, 0, "text:text", BlockParameter_boolean, {}},
      {BlockType_script, 0, "script:script input:custom", BlockParameter_custom, {}},
      {BlockType_call, 0, "call:call", BlockParameter_variant, {}},
      {BlockType_command, 0, "call:call hotkey:keycommand name:text", BlockParameter_none, {}},
      {BlockType_echo, 0, "message:custom important:boolean", BlockParameter_none, {}},
      {BlockType_quit, 0, "", BlockParameter_none, {}},
      {BlockType_nothing, 0, "", BlockParameter_none, {}},
      {BlockType_if, 1, "condition:boolean", BlockParameter_variant, {"true", "false"}},
      {BlockType_while, 1, "", BlockParameter_none, {"condition", "loop"}},
      {BlockType_repeat, 1, "count:number", BlockParameter_none, any},
      {BlockType_group, 1, "", BlockParameter_variant, any},
      {BlockType_function, 1, "", BlockParameter_variant, any},
      {BlockType_constant, 2, "value:variant", BlockParameter_variant, {}},
      {BlockType_argument, 2, "", BlockParameter_variant, {}},
      {BlockType_not, 2, "input:boolean", BlockParameter_boolean, {}},
      {BlockType_and, 2, "input1:custom input2:custom", BlockParameter_variant, {}},
      {BlockType_or, 2, "input1:custom input2:custom input3:custom input4:custom", BlockParameter_variant, {}},
  };
  // One row per built-in type, so adding a built-in type fails here until its row is written.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kBuiltinBlockTypeCount));
  for (const Row& row : rows) {
    const BlockTypeInfo& info = getBlockTypeInfo(row.type);
    // Names the block in every failure reported inside this iteration.
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.classIndex, row.classIndex);
    EXPECT_EQ(paramList(info), row.params);
    EXPECT_EQ(info.retval, row.retval);
    EXPECT_EQ(info.childrenInfo, row.children);
    for (const BlockParameterInfo& param : info.params) {
      EXPECT_TRUE(param.extra.empty());
      // rfind from position 0 can only match at the start, so this is a prefix check for the _OT('
      // wrapper.
      EXPECT_EQ(param.localName.rfind("_OT('", 0), 0u);
    }
    EXPECT_EQ(info.description.rfind("_OT('", 0), 0u);
  }
}

TEST(BlockCatalogue, TextsThatDifferFromTheirNeighbours) {
  // Pins the texts that a row-by-row copy from a similar row would get wrong: click's second
  // parameter is a move duration, move's is a plain duration.
  EXPECT_EQ(getBlockTypeInfo(BlockType_click).params[1].localName, "_OT('Move duration (sec.)')");
  EXPECT_EQ(getBlockTypeInfo(BlockType_move).params[1].localName, "_OT('Duration (sec.)')");
  EXPECT_EQ(getBlockTypeInfo(BlockType_wheel).params[0].localName, "_OT('Offset')");
  EXPECT_EQ(getBlockTypeInfo(BlockType_repeat).params[0].localName, "_OT('Number of repeats')");
  EXPECT_EQ(getBlockTypeInfo(BlockType_command).description,
            "_OT('Makes its blocks a command that you start while the macro runs, with its hotkey or from the "
            "command panel. To start a program, use a Script block with a command line.')");
  EXPECT_EQ(getBlockTypeInfo(BlockType_script).description,
            "_OT('Executes custom script(use to transform data or perform system actions)')");
  EXPECT_EQ(getBlockTypeInfo(BlockType_not).description,
            "_OT('Transforms true or anything to false, false or nothing to true.')");
}

TEST(BlockCatalogue, CustomTable) {
  const CustomBlockTable& table = getCustomBlockInfo();
  // typeByName is a std::map, so it compares in key order, shift before speak, while rows stay in
  // table order with speak first.
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.typeByName, (std::map<std::string, int64_t>{{"shift", 28}, {"speak", 27}}));

  const BlockTypeInfoCustom& speak = table.rows[0];
  EXPECT_EQ(speak.name, "speak");
  EXPECT_EQ(speak.type, 27);
  EXPECT_EQ(paramList(speak), "text:text mode:text");
  EXPECT_EQ(speak.params[1].localName, "_OT('Speech mode')");
  EXPECT_EQ(speak.retval, BlockParameter_boolean);
  EXPECT_EQ(speak.description, "_OT('Converts text to speech (only local language is supported)')");

  const BlockTypeInfoCustom& shift = table.rows[1];
  EXPECT_EQ(shift.name, "shift");
  EXPECT_EQ(shift.type, 28);
  EXPECT_EQ(paramList(shift), "offset:offset duration:number");
  EXPECT_EQ(shift.description, "_OT('Shifts mouse pointer towards current position')");
  // Both script-defined rows are action blocks (class 0) without child slots.
  for (const BlockTypeInfoCustom& row : table.rows) {
    EXPECT_EQ(row.classIndex, 0);
    EXPECT_TRUE(row.childrenInfo.empty());
  }
}

TEST(BlockCatalogue, SupportedScripts) {
  // Scripts are looked up by position here: index 0 must be cmd and index 1 lua.
  ASSERT_EQ(supportedScripts.size(), 2u);
  EXPECT_EQ(supportedScripts[0].name, "cmd");
  EXPECT_EQ(supportedScripts[0].initialText, "sh");
  EXPECT_EQ(supportedScripts[0].description, "_OT('Use this script to send commands to operating system.')");
  EXPECT_EQ(supportedScripts[1].name, "lua");
  EXPECT_EQ(supportedScripts[1].initialText, "return INPUT");
  // One JavaScript expression: two translated sentences joined by a blank,
  // the apostrophe of the first escaped with one backslash.
  EXPECT_EQ(supportedScripts[1].description,
            std::string("_OT('Write code in Lua programming language for custom data processing. Use only when you "
                        "didn") +
                "\\" + "'t find suitable block.') + \" \" + _OT('Pay attention to 1-based array index.')");
}

TEST(BlockCatalogue, CompatibilityRule) {
  struct Case {
    BlockParameterType wanted;
    BlockParameterType given;
    bool accepted;
  };
  // The rule is not symmetric: keycommand accepts a keycode but not the other way round, and call
  // accepts a variant but not a text. Custom and variant accept anything listed here, even none,
  // and number and boolean feed each other.
  const Case cases[] = {
      {BlockParameter_number, BlockParameter_boolean, true},
      {BlockParameter_boolean, BlockParameter_number, true},
      {BlockParameter_keycode, BlockParameter_keycommand, false},
      {BlockParameter_keycommand, BlockParameter_keycode, true},
      {BlockParameter_keycode, BlockParameter_keycode, true},
      {BlockParameter_position, BlockParameter_custom, true},
      {BlockParameter_call, BlockParameter_text, false},
      {BlockParameter_call, BlockParameter_variant, true},
      {BlockParameter_text, BlockParameter_position, true},
      {BlockParameter_custom, BlockParameter_none, true},
      {BlockParameter_variant, BlockParameter_keycode, true},
      // A stored keycode feeds only key parameters and the accept-all ones.
      {BlockParameter_number, BlockParameter_keycode, false},
      {BlockParameter_capture, BlockParameter_keycode, false},
      // A stored boolean feeds a number, nothing else beyond step 1.
      {BlockParameter_position, BlockParameter_boolean, false},
      {BlockParameter_number, BlockParameter_number, true},
      {BlockParameter_number, BlockParameter_text, false},
      {BlockParameter_position, BlockParameter_position, true},
      {BlockParameter_position, BlockParameter_offset, false},
      {BlockParameter_number, BlockParameter_none, false},
      {BlockParameter_capture, BlockParameter_capture, true},
  };
  for (const Case& c : cases) {
    // The message reads as wanted <- given, so a failing case names the direction that was
    // checked.
    EXPECT_EQ(isParamTypeCompatible(c.wanted, c.given), c.accepted)
        << paramTypeName(c.wanted) << " <- " << paramTypeName(c.given);
  }
}

TEST(BlockCatalogue, CallValues) {
  struct Case {
    const char* json;
    int64_t function;
    std::vector<std::string> arguments;  // JSON of each
  };
  // Element 0 of the array is a pair whose first item is the function id, as a number or numeric
  // text; the elements after it are the arguments, kept as values and compared as their JSON text.
  // A map has no elements, so it gives function 0 and no arguments.
  const Case cases[] = {
      {"[[7, false], 1, \"a\"]", 7, {"1", "\"a\""}},
      {"[[7, false]]", 7, {}},
      {"[[9, false], [1, true], [4, false]]", 9, {"[1, true]", "[4, false]"}},
      {"[[\"12\", false]]", 12, {}},
      {"{\"0\": [7]}", 0, {}},  // string keys are not elements
  };
  for (const Case& c : cases) {
    CallValue call = callFromValue(json(c.json));
    EXPECT_EQ(call.function, c.function) << c.json;
    std::vector<std::string> arguments;
    for (const OVariant& argument : call.arguments) {
      arguments.push_back(argument.toJson());
    }
    EXPECT_EQ(arguments, c.arguments) << c.json;
  }

  // A plain text is no array either: function 0 and no arguments.
  EXPECT_EQ(callFromValue(OVariant("text")).function, 0);
  EXPECT_TRUE(callFromValue(OVariant("text")).arguments.empty());

  // A null at index 2 ends the arguments after the first.
  OVariant gap = json("[[3, false], 1]");
  // Setting index 3 of a two-element array leaves index 2 null; the arguments stop at that null,
  // so only the 1 before it is kept.
  gap.set(OVariant(3), OVariant("after the gap"));
  EXPECT_EQ(callFromValue(gap).arguments.size(), 1u);

  // The property form of a call is expected with link 0 next to the parsed call.
  BlockProperty<CallValue> property = callPropertyFromValue(json("[[5, false], 2]"));
  EXPECT_EQ(property.link, 0);
  EXPECT_EQ(property.value.function, 5);
}

TEST(BlockCatalogue, PositionsScriptsKeysAndVariants) {
  // Coordinates may be numbers or numeric text; a missing y is 0 and a value that is no array
  // gives the origin.
  OPointBase<float> point = positionFromValue(json("[\"10\", 20.5]"));
  EXPECT_EQ(point.x, 10.0f);
  EXPECT_EQ(point.y, 20.5f);
  point = positionFromValue(json("[3]"));
  EXPECT_EQ(point.x, 3.0f);
  EXPECT_EQ(point.y, 0.0f);
  point = positionFromValue(OVariant("5"));
  EXPECT_EQ(point.x, 0.0f);

  ScriptValue script = scriptFromValue(json("{\"type\": \"lua\", \"content\": \"return 1\"}"));
  EXPECT_EQ(script.type, "lua");
  EXPECT_EQ(script.content, "return 1");
  // A type that is no text leaves both fields empty, content included, though content was absent
  // anyway.
  script = scriptFromValue(json("{\"type\": 5}"));
  EXPECT_EQ(script.type, "");
  EXPECT_EQ(script.content, "");

  // Each entry is matched by its exact key name; an entry that is no key name, here the number 5,
  // becomes KeyUnknown and keeps its place. A single name outside an array gives an empty list.
  EXPECT_EQ(keysFromValue(json("[\"Ctrl\", \"A\", 5]")), (std::vector<OKeyCode>{KeyCtrl, KeyA, KeyUnknown}));
  EXPECT_TRUE(keysFromValue(OVariant("Ctrl")).empty());
  EXPECT_EQ(keyFromValue(OVariant("Enter")), KeyEnter);
  // Key names are case-sensitive, and a number is not read as a key code.
  EXPECT_EQ(keyFromValue(OVariant("enter")), KeyUnknown);
  EXPECT_EQ(keyFromValue(OVariant(9)), KeyUnknown);

  // A constant is a [value, type name] pair; anything else gives an empty type and a null value.
  VariantValue constant = variantFromValue(json("[42, \"number\"]"));
  EXPECT_EQ(constant.type, "number");
  EXPECT_EQ(constant.value.toInt(), 42);
  constant = variantFromValue(OVariant(42));
  EXPECT_EQ(constant.type, "");
  EXPECT_EQ(constant.value.getType(), OVariant::TypeNull);
}

}  // namespace
