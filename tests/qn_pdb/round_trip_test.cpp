// A document with every built-in block type is loaded, written back with
// the block writer and loaded again; both trees must hold the same types,
// ids, literals and links. The trees are compared through a dump of every
// member that does not share code with the writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pdb_test_support.h"
#include "qn_blocks/serializer_visitor.h"

using namespace OQNBlocks;

namespace {

// Renders a whole tree as text: name#id, then the block's properties in parentheses, then its
// children in brackets. Children are visited in order through accept, so two trees give equal
// strings only when their types, ids, values, links and nesting all match.
class DumpVisitor final : public BlockVisitor {
 public:
  // Collects the text for the whole tree. dump makes a fresh visitor for each call, so the outputs
  // of two trees never mix.
  std::ostringstream out;

  bool visit(Block_or& b) override { return put(b, {P(b.input1), P(b.input2), P(b.input3), P(b.input4)}); }
  bool visit(Block_and& b) override { return put(b, {P(b.input1), P(b.input2)}); }
  bool visit(Block_not& b) override { return put(b, {P(b.input)}); }
  bool visit(Block_argument& b) override { return put(b, {}); }
  bool visit(Block_constant& b) override {
    // The constant holds a link plus a typed value. Block 21 dumps as "0/number/42", which the
    // test looks for.
    return put(b, {std::to_string(b.value.link) + "/" + b.value.value.type + "/" + b.value.value.value.toJson()});
  }
  bool visit(Block_function& b) override { return put(b, {}); }
  bool visit(Block_group& b) override { return put(b, {}); }
  bool visit(Block_repeat& b) override { return put(b, {P(b.count)}); }
  bool visit(Block_while& b) override { return put(b, {}); }
  bool visit(Block_if& b) override { return put(b, {P(b.condition)}); }
  bool visit(Block_nothing& b) override { return put(b, {}); }
  bool visit(Block_quit& b) override { return put(b, {}); }
  bool visit(Block_echo& b) override { return put(b, {P(b.message), P(b.important)}); }
  bool visit(Block_command& b) override { return put(b, {P(b.call), P(b.hotkey), P(b.name)}); }
  bool visit(Block_call& b) override { return put(b, {P(b.call)}); }
  bool visit(Block_script& b) override { return put(b, {P(b.script), P(b.input)}); }
  bool visit(Block_type& b) override { return put(b, {P(b.text)}); }
  bool visit(Block_focus& b) override {
    // place is present only when the document gives one, so block 9 dumps one property and block
    // 32 dumps two; 32's place shows up as "115.000000;140.500000".
    return b.place ? put(b, {P(b.area), P(*b.place)}) : put(b, {P(b.area)});
  }
  bool visit(Block_wait_till& b) override { return put(b, {P(b.time)}); }
  bool visit(Block_wait& b) override { return put(b, {P(b.duration)}); }
  bool visit(Block_wheel& b) override { return put(b, {P(b.delta), P(b.duration)}); }
  bool visit(Block_move& b) override { return put(b, {P(b.position), P(b.duration)}); }
  bool visit(Block_release& b) override { return put(b, {P(b.key)}); }
  bool visit(Block_hold& b) override { return put(b, {P(b.key)}); }
  bool visit(Block_press& b) override { return put(b, {P(b.key)}); }
  bool visit(Block_click& b) override { return put(b, {P(b.position), P(b.duration)}); }
  bool visit(BlockCustom& b) override { return put(b, {b.props.toJson()}); }

 private:
  // std::to_string prints six decimals, so 140.5 becomes "140.500000", and the expected pieces
  // rely on that form.
  static std::string value(double v) { return std::to_string(v); }
  static std::string value(bool v) { return v ? "yes" : "no"; }
  static std::string value(OKeyCode v) { return "key" + std::to_string(static_cast<int>(v)); }
  static std::string value(const std::string& v) { return "'" + v + "'"; }
  static std::string value(const OVariant& v) { return v.toJson(); }
  static std::string value(const OPointBase<float>& v) { return value(double(v.x)) + ";" + value(double(v.y)); }
  static std::string value(const ScriptValue& v) { return v.type + ":" + v.content; }
  // Puts a comma after every key, including the last, so an empty list gives an empty string.
  static std::string value(const std::vector<OKeyCode>& v) {
    std::string text;
    for (OKeyCode key : v) {
      text += value(key) + ",";
    }
    return text;
  }
  // Prints "fn" and the function id, then the JSON of each argument after a comma. Call block 16
  // gives "fn13,[5, true],[21, false]".
  static std::string value(const CallValue& v) {
    std::string text = "fn" + std::to_string(v.function);
    for (const OVariant& argument : v.arguments) {
      text += "," + argument.toJson();
    }
    return text;
  }

  // Every property is printed as its link number, a slash, then its value in the matching overload
  // above.
  template <class T>
  static std::string P(const BlockProperty<T>& property) {
    return std::to_string(property.link) + "/" + value(property.value);
  }

  // Puts a space after each property, then recurses into the children inside the brackets. It
  // always returns true, so every visit reports success.
  bool put(BlockBase& block, const std::vector<std::string>& properties) {
    out << block.getName() << "#" << block.id << "(";
    for (const std::string& property : properties) {
      out << property << " ";
    }
    out << ")[";
    for (BlockBase* child : block.children) {
      child->accept(*this);
    }
    out << "]";
    return true;
  }
};

std::string dump(BlockBase& root) {
  DumpVisitor visitor;
  root.accept(visitor);
  return visitor.out.str();
}

// The writer writes flat records; the document's nesting is rebuilt around
// them from the tree.
OVariant writeDocument(BlockBase& block) {
  // Only this block's own record comes from the writer. The children are written by recursion and
  // set under their positions 0, 1, … so the rebuilt tree keeps the loaded order.
  SerializerVisitor writer;
  EXPECT_TRUE(block.accept(writer));
  std::string record = writer.getText();
  // Each record ends with a comma; it is checked and removed so that the text parses on its own.
  EXPECT_EQ(record.back(), ',');
  record.pop_back();
  OVariant node = json(record);
  OVariant children;
  for (std::size_t index = 0; index < block.children.size(); ++index) {
    children.set(OVariant(static_cast<int64_t>(index)), writeDocument(*block.children[index]));
  }
  node.set("children", children);
  return node;
}

// Beyond one block of each type, the document covers ids out of order (10 before 9), a negative
// id, blocks with no props, focus both with and without place, a quote, a backslash and a newline
// in text, literals mixed with links, an or that skips input3, and nesting under if, while and
// repeat.
const char* const kEveryType = R"({"type": "group", "id": 1, "children": [
  {"type": "click", "id": 2, "props": {"position": [[10, 20.5], true], "duration": [0.25, true]}},
  {"type": "press", "id": 3, "props": {"key": ["Enter", true]}},
  {"type": "hold", "id": 4, "props": {"key": [30, false]}},
  {"type": "release", "id": 5, "props": {"key": ["Shift", true]}},
  {"type": "move", "id": 6, "props": {"position": [9, false], "duration": [1.5, true]}},
  {"type": "wheel", "id": 7, "props": {"delta": [-240, true], "duration": [26, false]}},
  {"type": "wait", "id": 8, "props": {"duration": [2.5, true]}},
  {"type": "wait_till", "id": 10, "props": {"time": ["23:59:00", true]}},
  {"type": "focus", "id": 9, "props": {"area": ["data:image/png;base64, iVBORw0KGgo=", true]}},
  {"type": "type", "id": 11, "props": {"text": ["He said \"hi\" \\ then\nleft", true]}},
  {"type": "script", "id": 12, "props": {"script": [{"type": "lua", "content": "return INPUT .. 'x'\n"}, true],
                                          "input": [{"a": [1, 2.5, "s"]}, true]}},
  {"type": "function", "id": 13, "children": [
    {"type": "argument", "id": 14},
    {"type": "echo", "id": 15, "props": {"message": [14, false], "important": [true, true]}}]},
  {"type": "call", "id": 16, "props": {"call": [[13, false], [5, true], [21, false]]}},
  {"type": "command", "id": 17, "props": {"call": [[13, false], ["mail", true]],
                                           "hotkey": [["Ctrl", "Alt", "A"], true], "name": ["Mail", true]}},
  {"type": "echo", "id": 18, "props": {"message": ["done", true], "important": [0, true]}},
  {"type": "if", "id": 19, "props": {"condition": [24, false]}, "children": [
    {"type": "nothing", "id": 20}, {"type": "quit", "id": 22}]},
  {"type": "while", "id": 23, "children": [
    {"type": "not", "id": 24, "props": {"input": [false, true]}},
    {"type": "repeat", "id": 25, "props": {"count": [3, true]}, "children": [
      {"type": "wait", "id": 40, "props": {"duration": [21, false]}}]}]},
  {"type": "constant", "id": 21, "props": {"value": [42, "number"]}},
  {"type": "constant", "id": 26, "props": {"value": [[3, 4], "position"]}},
  {"type": "constant", "id": 27, "props": {"value": [21, false]}},
  {"type": "and", "id": 28, "props": {"input1": [21, false], "input2": [7, true]}},
  {"type": "or", "id": 29, "props": {"input1": [28, false], "input2": ["x", true], "input4": [-1.5, true]}},
  {"type": "echo", "id": -30},
  {"type": "command", "id": 31},
  {"type": "focus", "id": 32, "props": {"area": ["data:image/png;base64, iVBORw0KGgo=", true],
                                         "place": [[115, 140.5], true]}}
]})";

TEST(BlockRoundTrip, EveryBuiltinTypeSurvivesTheWriter) {
  OQNPdb pdb;
  Loaded first = loadText(pdb, kEveryType);
  ASSERT_TRUE(first.root) << first.error.text;

  // Every type is there.
  std::vector<bool> seen(kBuiltinBlockTypeCount);
  for (const auto& [id, record] : pdb.getRecords()) {
    // Each record marks its type once, so the count equals kBuiltinBlockTypeCount only when every
    // built-in type appears at least once.
    seen[static_cast<std::size_t>(record.block->getType())] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kBuiltinBlockTypeCount);

  OVariant written = writeDocument(*first.root);
  // The written tree is loaded into the same pdb, and the two dumps must match exactly.
  Loaded second = loadText(pdb, written.toJson());
  ASSERT_TRUE(second.root) << second.error.text;
  EXPECT_EQ(dump(*second.root), dump(*first.root));

  // The dump is sensitive to what the writer could lose.
  std::string text = dump(*first.root);
  for (const char* piece : {"'He said \"hi\" \\ then\nleft'", "lua:return INPUT .. 'x'\n", "fn13,[5, true],[21, false]",
                            "0/number/42", "0/position/[3, 4]", "21//21", "echo#-30", "key11,key12,key136,",
                            "115.000000;140.500000"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
}

}  // namespace
