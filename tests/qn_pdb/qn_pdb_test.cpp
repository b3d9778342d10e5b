/*
 * Tests OQNPdb::load, which turns a JSON document into a tree of blocks owned by the returned root
 * and fills the store's records, one per block id. A property is read as a [value, flag] pair. A
 * flag that reads as true keeps the value as a literal, and otherwise the value is also a link to
 * another block's id; call properties and constants have their own forms. Failed loads return null
 * with an error id and text or a logged assertion, and they drop the blocks built so far. Further
 * tests cover duplicate and missing ids, repeated loads, createBlock, deep nesting, getValue and
 * setValue.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pdb_test_support.h"
#include "support/log_capture.h"

using namespace OQNBlocks;

namespace {

// Each case is the duration of a wait block with id 5. The value is read as the literal whatever
// the flag, and it is also read as the link when the flag is not true. So [7, 0] gives link 7 and
// value 7.0, and ["9", null] takes link 9 from the string, while the flags 1 and "yes" count as
// true and keep link 0.
TEST(QnPdbLoad, LiteralOrLinkedProperty) {
  struct Case {
    const char* duration;  // the property's JSON, or "" for none
    int64_t link;
    double value;
  };
  const Case cases[] = {
      {"[2.5, true]", 0, 2.5},
      {"[7, false]", 7, 7.0},  // the literal is read even when linked
      {"[7]", 7, 7.0},         // a missing flag means linked
      {"[7, 0]", 7, 7.0},
      {"[7, \"\"]", 7, 7.0},
      {"[\"9\", null]", 9, 9.0},
      {"[2.5, 1]", 0, 2.5},
      {"[2.5, \"yes\"]", 0, 2.5},
      {"[\"1.25\", true]", 0, 1.25},
      {"", 0, 0.0},
  };
  for (const Case& c : cases) {
    // The first character tells an empty case apart. An empty case leaves props out, so duration
    // keeps link 0 and value 0.
    std::string props = *c.duration ? std::string(R"(, "props": {"duration": )") + c.duration + "}" : "";
    // A fresh store per case keeps one case's records out of the next load.
    OQNPdb pdb;
    Loaded loaded = loadText(pdb, R"({"type": "wait", "id": 5)" + props + "}");
    ASSERT_TRUE(loaded.root) << c.duration;
    auto& wait = as<Block_wait>(loaded.root.get());
    EXPECT_EQ(wait.id, 5);
    EXPECT_EQ(wait.duration.link, c.link) << c.duration;
    EXPECT_EQ(wait.duration.value, c.value) << c.duration;
  }
}

// Each case loads a single block of one type and checks how its properties convert. Number strings
// become numbers, and key names become key codes. Values of the wrong kind, unknown key names and
// absent properties leave the default value.
TEST(QnPdbLoad, PropertiesOfEachType) {
  struct Case {
    const char* document;
    std::function<void(BlockBase*)> check;
  };
  const Case cases[] = {
      {R"({"type": "click", "id": 1, "props": {"position": [["10", 20.5], true], "duration": [0.5, true]}})",
       [](BlockBase* b) {
         auto& click = as<Block_click>(b);
         EXPECT_EQ(click.position.value.x, 10.0f);
         EXPECT_EQ(click.position.value.y, 20.5f);
         EXPECT_EQ(click.duration.value, 0.5);
       }},
      {R"({"type": "move", "id": 1, "props": {"position": [3, false], "duration": [4, false]}})",
       [](BlockBase* b) {
         auto& move = as<Block_move>(b);
         EXPECT_EQ(move.position.link, 3);
         EXPECT_EQ(move.duration.link, 4);
       }},
      {R"({"type": "press", "id": 1, "props": {"key": ["Enter", true]}})",
       [](BlockBase* b) { EXPECT_EQ(as<Block_press>(b).key.value, KeyEnter); }},
      {R"({"type": "hold", "id": 1, "props": {"key": ["NoSuchKey", true]}})",
       [](BlockBase* b) { EXPECT_EQ(as<Block_hold>(b).key.value, KeyUnknown); }},
      {R"({"type": "release", "id": 1})", [](BlockBase* b) { EXPECT_EQ(as<Block_release>(b).key.value, KeyUnknown); }},
      {R"({"type": "wheel", "id": 1, "props": {"delta": [-120, true], "duration": [1, true]}})",
       [](BlockBase* b) {
         EXPECT_EQ(as<Block_wheel>(b).delta.value, -120.0);
         EXPECT_EQ(as<Block_wheel>(b).duration.value, 1.0);
       }},
      {R"({"type": "wait_till", "id": 1, "props": {"time": ["2024-01-02 03:04:05", true]}})",
       [](BlockBase* b) { EXPECT_EQ(as<Block_wait_till>(b).time.value, "2024-01-02 03:04:05"); }},
      {R"({"type": "focus", "id": 1, "props": {"area": ["data:image/png;base64,AAAA", true]}})",
       [](BlockBase* b) { EXPECT_EQ(as<Block_focus>(b).area.value, "data:image/png;base64,AAAA"); }},
      {R"({"type": "type", "id": 1, "props": {"text": [12, true]}})",
       [](BlockBase* b) { EXPECT_EQ(as<Block_type>(b).text.value, ""); }},  // not a string
      {R"({"type": "script", "id": 1, "props": {"script": [{"type": "lua", "content": "return 1"}, true],
           "input": [[1, 2], true]}})",
       [](BlockBase* b) {
         auto& script = as<Block_script>(b);
         EXPECT_EQ(script.script.value.type, "lua");
         EXPECT_EQ(script.script.value.content, "return 1");
         // The script's input keeps its raw JSON value, here the array [1, 2].
         EXPECT_EQ(script.input.value.toJson(), "[1, 2]");
       }},
      {R"({"type": "command", "id": 1, "props": {"call": [[9, false], [1, true]], "hotkey": [["Ctrl", "A"], true],
           "name": ["Mail", true]}})",
       [](BlockBase* b) {
         auto& command = as<Block_command>(b);
         EXPECT_EQ(command.call.value.function, 9);
         EXPECT_EQ(command.call.value.arguments.size(), 1u);
         // The hotkey's list of key names becomes key codes in the same order.
         EXPECT_EQ(command.hotkey.value, (std::vector<OKeyCode>{KeyCtrl, KeyA}));
         EXPECT_EQ(command.name.value, "Mail");
       }},
      {R"({"type": "echo", "id": 1, "props": {"message": [{"a": 1}, true], "important": [1, true]}})",
       [](BlockBase* b) {
         EXPECT_EQ(as<Block_echo>(b).message.value.toJson(), "{\"a\": 1}");
         // The literal 1 reads as a true boolean.
         EXPECT_TRUE(as<Block_echo>(b).important.value);
       }},
      {R"({"type": "if", "id": 1, "props": {"condition": [8, false]}})",
       [](BlockBase* b) { EXPECT_EQ(as<Block_if>(b).condition.link, 8); }},
      {R"({"type": "repeat", "id": 1, "props": {"count": [3, true]}})",
       [](BlockBase* b) { EXPECT_EQ(as<Block_repeat>(b).count.value, 3.0); }},
      {R"({"type": "not", "id": 1, "props": {"input": ["", true]}})",
       [](BlockBase* b) { EXPECT_FALSE(as<Block_not>(b).input.value); }},
      {R"({"type": "and", "id": 1, "props": {"input1": ["x", true], "input2": [6, false]}})",
       [](BlockBase* b) {
         // The string "x" is kept as a variant literal, while input2 is linked to block 6.
         EXPECT_EQ(as<Block_and>(b).input1.value.getString(), "x");
         EXPECT_EQ(as<Block_and>(b).input2.link, 6);
       }},
      {R"({"type": "or", "id": 1, "props": {"input4": [2.5, true]}})",
       [](BlockBase* b) {
         // An input that is not given stays null, and input4 loads on its own.
         EXPECT_EQ(as<Block_or>(b).input1.value.getType(), OVariant::TypeNull);
         EXPECT_EQ(as<Block_or>(b).input4.value.toDouble(), 2.5);
       }},
      // A property the type does not read is ignored.
      {R"({"type": "wait", "id": 1, "props": {"foo": [3, true], "count": [9, true]}})",
       [](BlockBase* b) { EXPECT_EQ(as<Block_wait>(b).duration.value, 0.0); }},
  };
  // A fresh store per case, and SCOPED_TRACE names the document in any failure reported by check.
  for (const Case& c : cases) {
    OQNPdb pdb;
    Loaded loaded = loadText(pdb, c.document);
    ASSERT_TRUE(loaded.root) << c.document;
    SCOPED_TRACE(c.document);
    c.check(loaded.root.get());
  }
}

// The call property is [[function, flag], argument...], and the loader never reads it as a [value,
// flag] pair. Link stays 0 even though the first pair's flag is false. Function 9 comes from that
// pair, and each later pair stays whole as an argument.
TEST(QnPdbLoad, CallPropertiesAreNeverLinked) {
  OQNPdb pdb;
  Loaded loaded = loadText(pdb, R"({"type": "call", "id": 3, "props": {"call": [[9, false], [1, true]]}})");
  ASSERT_TRUE(loaded.root);
  auto& call = as<Block_call>(loaded.root.get());
  EXPECT_EQ(call.call.link, 0);
  EXPECT_EQ(call.call.value.function, 9);
  ASSERT_EQ(call.call.value.arguments.size(), 1u);
  EXPECT_EQ(call.call.value.arguments[0].toJson(), "[1, true]");

  // A bare value would fail the link test anywhere else.
  loaded = loadText(pdb, R"({"type": "command", "id": 3, "props": {"call": 5}})");
  ASSERT_TRUE(loaded.root);
  // A bare 5 for call still loads, with function 0, while the same bare 5 for name below fails the
  // link test.
  EXPECT_EQ(as<Block_command>(loaded.root.get()).call.value.function, 0);
  // Collects the assertion line that the failing load writes, the same line BadDocuments compares.
  LogCapture capture;
  loaded = loadText(pdb, R"({"type": "command", "id": 3, "props": {"name": 5}})");
  EXPECT_FALSE(loaded.root);
}

// Each case is the value of a constant block. [value, type name] is a literal with that type. An
// empty or false second element makes the value a link with an empty type, and [7, true] is a
// literal with no type name.
TEST(QnPdbLoad, Constants) {
  struct Case {
    const char* value;
    int64_t link;
    const char* type;
    const char* json;
  };
  const Case cases[] = {
      {R"([42, "number"])", 0, "number", "42"},
      {R"([42, ""])", 42, "", "42"},
      {R"([42, false])", 42, "", "42"},
      {R"([[1, 2], "position"])", 0, "position", "[1, 2]"},
      {R"(["hello", "text"])", 0, "text", "\"hello\""},
      {R"([7, true])", 0, "", "7"},
      // The editor's earlier form of a literal: the pair inside a flag.
      {R"([[21, "number"], true])", 0, "number", "21"},
      {R"([[[3, 4], "position"], true])", 0, "position", "[3, 4]"},
      {R"([["hi", "text"], true])", 0, "text", "\"hi\""},
      // Not that form: a value that only looks like a pair stays whole.
      {R"([[21, "lemon"], true])", 0, "", "[21, \"lemon\"]"},
      {R"([[21, "number", 3], true])", 0, "", "[21, \"number\", 3]"},
      {R"([[21, "number"], 1])", 0, "", "[21, \"number\"]"},
  };
  // The earlier form is unwrapped only when the flag is exactly true, the inner array has two
  // elements and its type name is one the loader knows. So [[21, "number"], 1] stays whole,
  // although 1 counts as a true flag for other properties.
  for (const Case& c : cases) {
    OQNPdb pdb;
    Loaded loaded = loadText(pdb, std::string(R"({"type": "constant", "id": 2, "props": {"value": )") + c.value + "}}");
    ASSERT_TRUE(loaded.root) << c.value;
    auto& constant = as<Block_constant>(loaded.root.get());
    EXPECT_EQ(constant.value.link, c.link) << c.value;
    EXPECT_EQ(constant.value.value.type, c.type) << c.value;
    EXPECT_EQ(constant.value.value.value.toJson(), c.json) << c.value;
  }
}

// Each case must fail to load with the expected error id, error text and exact log lines. An error
// id of 0 with empty text marks a failure reported only through the log.
TEST(QnPdbLoad, BadDocuments) {
  struct Case {
    const char* document;
    int64_t errorId;
    const char* errorText;
    std::vector<std::string> log;
  };
  // The type is named, as far as it is a name at all.
  auto unknown = [](const char* name) { return std::string("_OTf('Unknown block type “{0}”','") + name + "')"; };
  const std::string nosuch = unknown("nosuch"), untyped = unknown("?"), capital = unknown("Wait");
  const std::string hostile = unknown("a?b?c?"), bogus = unknown("bogus");
  // A link of 0 trips this assertion with error id 0 and empty text. This holds for a bare value
  // that is no pair, for a property the type does not read and for a custom block's property.
  const std::vector<std::string> badLink = {"OASSERT failed on id != 0!"};
  const std::string notAMacro = "_OT('The document is not a macro')";
  const Case cases[] = {
      {R"({"type": "nosuch", "id": 4})", 4, nosuch.c_str(), {}},
      {R"({"id": 4})", 4, untyped.c_str(), {}},
      {R"({"type": 5, "id": 4})", 4, untyped.c_str(), {}},
      {R"({"type": "Wait", "id": 4})", 4, capital.c_str(), {}},
      {R"({"type": "a'b)c\n", "id": 4})", 4, hostile.c_str(), {}},
      {R"({"type": "wait", "id": 5, "props": {"duration": [0, false]}})", 0, "", badLink},
      {R"({"type": "wait", "id": 5, "props": {"duration": 2.5}})", 0, "", badLink},
      {R"({"type": "wait", "id": 5, "props": {"duration": "2.5"}})", 0, "", badLink},
      {R"({"type": "wait", "id": 5, "props": {"foo": [0, false]}})", 0, "", badLink},
      {R"({"type": "speak", "id": 5, "props": {"text": ["", false]}})", 0, "", badLink},
      {R"({"type": "command", "id": 5, "props": {"call": [[3, false]], "name": [null, false]}})", 0, "", badLink},
      // The link test comes before the id test.
      {R"({"type": "wait", "props": {"duration": [0, false]}})", 0, "", badLink},
      // Without an id at its top the JSON is no macro; a block inside one
      // without an id is named by the block that holds it.
      {R"({"type": "group", "children": []})", 0, notAMacro.c_str(), {}},
      {R"({"type": "wait", "id": "abc"})", 0, notAMacro.c_str(), {}},
      {R"({"type": "wait", "id": 0.5})", 0, notAMacro.c_str(), {}},
      {R"({"type": "group", "id": 1, "children": [{"type": "group", "id": 7, "children": [{"type": "wait"}]}]})", 7,
       "_OTf('A block inside block {0} has no id',7)", {}},
      // Children given as an object with string keys read as null nodes.
      {R"({"type": "group", "id": 1, "children": {"a": {"type": "wait", "id": 2}}})", 0, untyped.c_str(), {}},
      {R"({"type": "group", "id": 1, "children": [{"type": "group", "id": 2, "children": [
           {"type": "wait", "id": 3}, {"type": "bogus", "id": 4}]}]})",
       4, bogus.c_str(), {}},
      {R"({"type": "group", "id": 1, "children": [{"type": "wait", "id": 2}, 17]})", 0, untyped.c_str(), {}},
  };
  // A new LogCapture per case, so each case's log lines are compared on their own.
  for (const Case& c : cases) {
    LogCapture capture;
    OQNPdb pdb;
    Loaded loaded = loadText(pdb, c.document);
    EXPECT_FALSE(loaded.root) << c.document;
    EXPECT_EQ(loaded.error.id, c.errorId) << c.document;
    EXPECT_EQ(loaded.error.text, c.errorText) << c.document;
    EXPECT_EQ(capture.messages(), c.log) << c.document;
  }
}

// Blocks 1 to 5 are read in document order before the bogus block 6 fails the load, which gives
// the five records checked below.
TEST(QnPdbLoad, AFailedLoadFreesItsBlocksAndKeepsNoPointerToThem) {
  OQNPdb pdb;
  Loaded loaded = loadText(pdb, R"({"type": "group", "id": 1, "children": [
      {"type": "repeat", "id": 2, "children": [{"type": "wait", "id": 3}]},
      {"type": "group", "id": 4, "children": [{"type": "nothing", "id": 5}, {"type": "bogus", "id": 6}]}]})");
  ASSERT_FALSE(loaded.root);
  EXPECT_EQ(loaded.error.id, 6);
  // The records read before the failure stay, without their freed blocks.
  ASSERT_EQ(pdb.getRecords().size(), 5u);
  for (const auto& [id, record] : pdb.getRecords()) {
    EXPECT_EQ(record.block, nullptr) << id;
    EXPECT_EQ(record.type, BlockParameter_none);
  }
  // The leak checker of the sanitizer build sees any block left behind.
}

// The top-level "extra" key is ignored, and shift, which is no built-in type, becomes a custom
// block.
TEST(QnPdbLoad, TreeShapeAndRecords) {
  OQNPdb pdb;
  Loaded loaded = loadText(pdb, R"({"type": "group", "id": 1, "children": [
      {"type": "wait", "id": 2, "props": {"duration": [9, false]}},
      {"type": "if", "id": 3, "props": {"condition": [true, true]}, "children": [
          {"type": "nothing", "id": 4}, {"type": "quit", "id": 5}]},
      {"type": "constant", "id": 9, "props": {"value": [1, "number"]}},
      {"type": "shift", "id": 6, "props": {"offset": [[10, -5], true], "duration": [0, true]}}],
      "extra": "ignored"})");
  ASSERT_TRUE(loaded.root);
  BlockBase* root = loaded.root.get();
  EXPECT_EQ(root->getName(), "group");
  ASSERT_EQ(root->children.size(), 4u);
  EXPECT_EQ(root->children[0]->getName(), "wait");
  EXPECT_EQ(root->children[1]->getName(), "if");
  ASSERT_EQ(root->children[1]->children.size(), 2u);
  EXPECT_EQ(root->children[1]->children[1]->id, 5);
  EXPECT_EQ(root->children[2]->id, 9);

  // A link to a block further down the document loads; it is resolved by
  // id when the block runs.
  EXPECT_EQ(as<Block_wait>(root->children[0]).duration.link, 9);

  // The custom block's btic points at rows[1] of the custom block table, the block is not yet
  // initialised, and its props keep the raw JSON pairs.
  auto& shift = as<BlockCustom>(root->children[3]);
  EXPECT_EQ(shift.getName(), "shift");
  EXPECT_EQ(shift.btic, &getCustomBlockInfo().rows[1]);
  EXPECT_FALSE(shift.initialised);
  EXPECT_EQ(shift.props.get("offset").toJson(), "[[10, -5], true]");

  // Seven blocks give seven records, ids 1 to 6 and 9. Each points to its own block, with type
  // none and a null value until the block runs.
  ASSERT_EQ(pdb.getRecords().size(), 7u);
  for (const auto& [id, record] : pdb.getRecords()) {
    ASSERT_NE(record.block, nullptr);
    EXPECT_EQ(record.block->id, id);
    EXPECT_EQ(record.type, BlockParameter_none);
    EXPECT_EQ(record.value.getType(), OVariant::TypeNull);
  }
  // getValue finds a nested block's record by its id.
  EXPECT_EQ(pdb.getValue(4).block, root->children[1]->children[0]);
}

TEST(QnPdbLoad, DuplicateIdsAreLoggedAndTheFirstKeepsTheRecord) {
  LogCapture capture;
  OQNPdb pdb;
  Loaded loaded = loadText(pdb, R"({"type": "group", "id": 1, "children": [
      {"type": "wait", "id": 4}, {"type": "quit", "id": 4}]})");
  ASSERT_TRUE(loaded.root);
  EXPECT_EQ(loaded.root->children[0]->id, 4);
  EXPECT_EQ(loaded.root->children[1]->id, 4);
  // Both blocks keep id 4, and the record points to the one read first.
  EXPECT_EQ(pdb.getValue(4).block, loaded.root->children[0]);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0], "Block id 4 is used by more than one block; links to it read the first");
}

// A link to an id that no block has reads as an empty value when its block
// runs: the load still succeeds, and says so once per link.
TEST(QnPdbLoad, LinksToMissingBlocksAreLoggedOnceEach) {
  LogCapture capture;
  OQNPdb pdb;
  Loaded loaded = loadText(pdb, R"({"type": "group", "id": 1, "children": [
      {"type": "constant", "id": 2, "props": {"value": [1, "number"]}},
      {"type": "if", "id": 3, "props": {"condition": [9, false]}},
      {"type": "and", "id": 4, "props": {"input1": [8, false], "input2": [8, false]}},
      {"type": "or", "id": 5, "props": {"input1": [2, false], "input2": [3, true]}},
      {"type": "call", "id": 6, "props": {"call": [[50, false], [60, false], [61, true], [2, false]]}},
      {"type": "call", "id": 7, "props": {"call": [[0, false]]}}]})");
  ASSERT_TRUE(loaded.root);
  EXPECT_EQ(loaded.error.text, "");
  // Block 4 links to 8 twice but logs once. The links to 2, from block 5 and from block 6's
  // argument [2, false], find a block and log nothing, [61, true] is a literal, and block 7's
  // function 0 logs nothing. The call's function 50 and its argument [60, false] are both checked
  // as links.
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                    "Block 3 links to block 9, which is not in the document",
                                    "Block 4 links to block 8, which is not in the document",
                                    "Block 6 links to block 50, which is not in the document",
                                    "Block 6 links to block 60, which is not in the document",
                                }));
}

TEST(QnPdbLoad, EachLoadStartsFromEmptyRecords) {
  OQNPdb pdb;
  Loaded first = loadText(pdb, R"({"type": "group", "id": 1, "children": [{"type": "wait", "id": 2}]})");
  ASSERT_TRUE(first.root);
  EXPECT_TRUE(pdb.setValue(2, BlockParameter_boolean, OVariant(true)));
  Loaded second = loadText(pdb, R"({"type": "group", "id": 3})");
  ASSERT_TRUE(second.root);
  // The second load drops every record of the first, including the value set for id 2.
  EXPECT_EQ(pdb.getRecords().size(), 1u);
  EXPECT_EQ(pdb.getValue(2).block, nullptr);
  EXPECT_EQ(pdb.getValue(3).block, second.root.get());
}

TEST(QnPdbLoad, CustomBlocks) {
  // createBlock builds a block from a type name and a props object without any store. Both flags
  // are true, so no links are recorded.
  auto speak = OQNPdb::createBlock("speak", json(R"({"text": ["hi", true], "mode": ["", true]})"));
  ASSERT_TRUE(speak);
  EXPECT_EQ(speak->getType(), BlockType_custom);
  EXPECT_EQ(speak->getName(), "speak");
  auto& custom = as<BlockCustom>(speak.get());
  EXPECT_EQ(custom.btic->type, 27);
  EXPECT_EQ(custom.props.get("text").toJson(), "[\"hi\", true]");
  EXPECT_TRUE(custom.links.empty());

  // An unknown, empty or null type name gives null.
  EXPECT_FALSE(OQNPdb::createBlock("yell", OVariant()));
  EXPECT_FALSE(OQNPdb::createBlock("", OVariant()));
  EXPECT_FALSE(OQNPdb::createBlock(nullptr, OVariant()));
}

// Builds one node object. A non-null child becomes element 0 of a children array, so each node
// holds at most one child.
OVariant node(const char* type, int64_t id, const OVariant& child) {
  OVariant result;
  result.set("type", type);
  result.set("id", id);
  if (child.getType() != OVariant::TypeNull) {
    OVariant children;
    children.set(OVariant(0), child);
    result.set("children", children);
  }
  return result;
}

// Built directly rather than read from text: the JSON reader's own depth
// handling is its own concern, and its string scans are slow under the
// sanitizers' strict string checks.
OVariant chain(int depth, const char* bottomType) {
  // The bottom block's id, 5,000,000, cannot clash with the group ids 1 to depth.
  OVariant document = node(bottomType, 5'000'000, OVariant());
  for (int level = depth; level >= 1; --level) {
    // Wrapping from the inside out gives the outermost group id 1 and the group just above the
    // bottom id depth, depth + 1 nodes in all.
    document = node("group", level, document);
  }
  return document;
}

TEST(QnPdbLoad, DocumentNestedAHundredThousandLevels) {
  constexpr int kDepth = 100'000;
  OQNPdb pdb;
  OQNPdb::LoadError error;
  std::unique_ptr<BlockBase> root = pdb.load(chain(kDepth, "nothing"), error);
  ASSERT_TRUE(root);
  // Every level gets a record: 100,000 groups plus the bottom block.
  EXPECT_EQ(pdb.getRecords().size(), static_cast<std::size_t>(kDepth + 1));
  BlockBase* deepest = root.get();
  while (!deepest->children.empty()) {
    deepest = deepest->children[0];
  }
  EXPECT_EQ(deepest->id, 5'000'000);
  // Frees the whole chain before the second load, which also starts from empty records.
  root.reset();

  // A failure at the bottom frees the whole partial chain.
  EXPECT_FALSE(pdb.load(chain(kDepth, "bogus"), error));
  // The error id names the bogus bottom block, even under 100,000 enclosing groups.
  EXPECT_EQ(error.id, 5'000'000);
}

TEST(QnPdbRecords, GetAndSetValue) {
  OQNPdb pdb;
  Loaded loaded = loadText(pdb, R"({"type": "wait", "id": 5})");
  ASSERT_TRUE(loaded.root);

  // An unknown id returns a record with a null block, type capture and a null value, and no entry
  // is added for it.
  const OQNPdb::BlockRecord& missing = pdb.getValue(99);
  EXPECT_EQ(missing.block, nullptr);
  EXPECT_EQ(missing.type, BlockParameter_capture);
  EXPECT_EQ(missing.value.getType(), OVariant::TypeNull);
  // setValue refuses an id with no record and adds none.
  EXPECT_FALSE(pdb.setValue(99, BlockParameter_number, OVariant(1)));
  EXPECT_EQ(pdb.getRecords().count(99), 0u);

  OVariant shared = json(R"([1, 2])");
  EXPECT_TRUE(pdb.setValue(5, BlockParameter_position, shared));
  EXPECT_EQ(pdb.getValue(5).type, BlockParameter_position);
  shared.set(OVariant(2), OVariant(3));  // copies share their map
  EXPECT_EQ(pdb.getValue(5).value.toJson(), "[1, 2, 3]");
  // setValue replaced type and value but kept the record's block pointer.
  EXPECT_EQ(pdb.getValue(5).block, loaded.root.get());
}

}  // namespace
