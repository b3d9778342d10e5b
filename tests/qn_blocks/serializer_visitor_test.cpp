/*
 * Checks that `SerializerVisitor` appends one JSON record per visited block, each followed by a
 * comma. A record holds an optional id, the type name, a props object and an empty children list.
 * A literal property is written as [value,true], a link as [id,false], and a constant gives its
 * kind in place of true. The tests cover every built-in type and show which literals are left out
 * because JSON could not carry them back. They also cover text escaping, non-finite numbers,
 * locale independence, the refusal of custom blocks, and `keysToJson`.
 */
#include "qn_blocks/serializer_visitor.h"

#include <gtest/gtest.h>

#include <cmath>

#include <clocale>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"

using namespace OQNBlocks;

namespace {

// `accept` must return true for a built-in block; `getText` returns everything written so far.
std::string write(BlockBase& block) {
  SerializerVisitor writer;
  EXPECT_TRUE(block.accept(writer));
  return writer.getText();
}

// Parses JSON into an `OVariant`, and the test fails if the text is rejected.
OVariant json(const char* text) {
  OVariant value;
  EXPECT_TRUE(value.assign(text, OVariant::SourceJson)) << text;
  return value;
}

// Default-constructs the block, lets `fill` set fields, and returns it as a `BlockBase`, so all
// cases fit in one array.
template <class Block>
std::unique_ptr<BlockBase> make(std::function<void(Block&)> fill = nullptr) {
  auto block = std::make_unique<Block>();
  if (fill) {
    fill(*block);
  }
  return block;
}

// A few conventions appear here. Floats are written with six decimals, a wheel delta of -120
// becoming -120.000000, and keys are written by name. A hold with link 0 keeps its literal, while
// a release with link 4 writes only the link. A call's pairs are written as they are, with no
// flag, and a constant's kind takes the place of true.
TEST(SerializerVisitor, RecordsOfEveryBuiltinType) {
  struct Case {
    std::unique_ptr<BlockBase> block;
    const char* text;
  };
  Case cases[] = {
      {make<Block_click>([](Block_click& b) { b.position.value = {100, 200}; }),
       R"({"type":"click","props":{"position": [[100.000000,200.000000],true],"duration": [0.000000,true]},"children": []},)"},
      {make<Block_press>([](Block_press& b) { b.key.value = KeyEnter; }),
       R"({"type":"press","props":{"key": ["Enter",true]},"children": []},)"},
      {make<Block_hold>([](Block_hold& b) { b.key = {0, KeyShift}; }),
       R"({"type":"hold","props":{"key": ["Shift",true]},"children": []},)"},
      {make<Block_release>([](Block_release& b) { b.key = {4, KeyShift}; }),
       R"({"type":"release","props":{"key": [4,false]},"children": []},)"},
      {std::make_unique<Block_move>(OPointBase<float>{-1.5f, 2.25f}, 0.5),
       R"({"type":"move","props":{"position": [[-1.500000,2.250000],true],"duration": [0.500000,true]},"children": []},)"},
      {make<Block_wheel>([](Block_wheel& b) { b.delta.value = -120; b.duration.link = 3; }),
       R"({"type":"wheel","props":{"delta": [-120.000000,true],"duration": [3,false]},"children": []},)"},
      {make<Block_wait>([](Block_wait& b) { b.duration.value = 2.5; }),
       R"({"type":"wait","props":{"duration": [2.500000,true]},"children": []},)"},
      {make<Block_wait_till>([](Block_wait_till& b) { b.time.value = "12:30:00"; }),
       R"({"type":"wait_till","props":{"time": ["12:30:00",true]},"children": []},)"},
      {make<Block_focus>([](Block_focus& b) { b.area.value = "data:image/png;base64, AAAA"; }),
       R"({"type":"focus","props":{"area": ["data:image/png;base64, AAAA",true]},"children": []},)"},
      {make<Block_type>([](Block_type& b) { b.text.value = "hello"; }),
       R"({"type":"type","props":{"text": ["hello",true]},"children": []},)"},
      {make<Block_script>([](Block_script& b) { b.script.value = {"lua", "return INPUT"}; b.input.link = 8; }),
       R"({"type":"script","props":{"script": [{"type":"lua","content":"return INPUT"},true],"input": [8,false]},"children": []},)"},
      {make<Block_call>([](Block_call& b) { b.call.value = callFromValue(json(R"([[9, false], [1, true], [4, false]])")); }),
       R"({"type":"call","props":{"call": [[9, false], [1, true], [4, false]]},"children": []},)"},
      {make<Block_command>([](Block_command& b) {
         b.call.value.function = 20;
         b.hotkey.value = {KeyCtrl, KeyA};
         b.name.value = "Mail";
       }),
       R"({"type":"command","props":{"call": [[20, false]],"hotkey": [["Ctrl","A"],true],"name": ["Mail",true]},"children": []},)"},
      {make<Block_echo>([](Block_echo& b) { b.message.value = OVariant("done"); b.important.value = true; }),
       R"({"type":"echo","props":{"message": ["done",true],"important": [true,true]},"children": []},)"},
      {make<Block_quit>(), R"({"type":"quit","props":{},"children": []},)"},
      {make<Block_nothing>(), R"({"type":"nothing","props":{},"children": []},)"},
      {make<Block_if>([](Block_if& b) { b.condition.link = 5; }),
       R"({"type":"if","props":{"condition": [5,false]},"children": []},)"},
      {make<Block_while>(), R"({"type":"while","props":{},"children": []},)"},
      {make<Block_repeat>([](Block_repeat& b) { b.count.value = 3; }),
       R"({"type":"repeat","props":{"count": [3.000000,true]},"children": []},)"},
      {make<Block_group>(), R"({"type":"group","props":{},"children": []},)"},
      {make<Block_function>(), R"({"type":"function","props":{},"children": []},)"},
      {make<Block_constant>([](Block_constant& b) { b.value.value = {"number", OVariant(42)}; }),
       R"({"type":"constant","props":{"value": [42,"number"]},"children": []},)"},
      {make<Block_argument>(), R"({"type":"argument","props":{},"children": []},)"},
      {make<Block_not>([](Block_not& b) { b.input.value = false; }),
       R"({"type":"not","props":{"input": [false,true]},"children": []},)"},
      {make<Block_and>([](Block_and& b) { b.input1.value = OVariant(1); b.input2.link = 2; }),
       R"({"type":"and","props":{"input1": [1,true],"input2": [2,false]},"children": []},)"},
      {make<Block_or>([](Block_or& b) {
         b.input1.value = json("[1, 2]");
         b.input2.value = OVariant(2.5);
         b.input3.value = OVariant("x");
         b.input4.link = 9;
       }),
       R"({"type":"or","props":{"input1": [[1, 2],true],"input2": [2.500000,true],"input3": ["x",true],"input4": [9,false]},"children": []},)"},
  };
  // Checks that there is one case per built-in type, so a new type without a case fails here.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kBuiltinBlockTypeCount));
  for (Case& c : cases) {
    EXPECT_EQ(write(*c.block), c.text);
  }
}

// Children are never written, so a group holding a quit still gets an empty list. The id member
// appears only for a non-zero id.
TEST(SerializerVisitor, IdAndFlatChildren) {
  Block_group group;
  group.id = 7;
  group.children.push_back(new Block_quit());
  EXPECT_EQ(write(group), R"({"id": 7,"type":"group","props":{},"children": []},)");

  Block_wait wait;
  wait.id = -3;  // written signed, so that it reads back as itself
  EXPECT_EQ(write(wait), R"({"id": -3,"type":"wait","props":{"duration": [0.000000,true]},"children": []},)");
}

// Each record carries its own trailing comma, so the text of several records is a list body, and a
// single record must lose its comma before it parses.
TEST(SerializerVisitor, RecordsFollowEachOtherEachWithItsComma) {
  Block_press press;
  press.key.value = KeyEnter;
  Block_quit quit;
  quit.id = 2;
  SerializerVisitor writer;
  press.accept(writer);
  quit.accept(writer);
  EXPECT_EQ(writer.getText(),
            R"({"type":"press","props":{"key": ["Enter",true]},"children": []},)"
            R"({"id": 2,"type":"quit","props":{},"children": []},)");
}

TEST(SerializerVisitor, LiteralsThatJsonCannotCarryInAPairAreLeftOut) {
  // The reader drops nulls and empty containers, so [null,true] would read
  // back as [true]: a link to block 1. A missing property reads as the
  // same literal the block holds.
  Block_and both;
  // Zero is not null, so this input is written while the null input1 is left out.
  both.input2.value = OVariant(0);
  EXPECT_EQ(write(both), R"({"type":"and","props":{"input2": [0,true]},"children": []},)");

  Block_command command;
  command.call.value.function = 4;
  // The empty hotkey list is left out, but the empty name is kept because an empty string is not
  // dropped.
  EXPECT_EQ(write(command), R"({"type":"command","props":{"call": [[4, false]],"name": ["",true]},"children": []},)");

  Block_constant constant;
  // A default constant holds a null value, so no value property is written.
  EXPECT_EQ(write(constant), R"({"type":"constant","props":{},"children": []},)");
  constant.value.value = {"", OVariant("x")};
  // With an empty kind the flag falls back to true.
  EXPECT_EQ(write(constant), R"({"type":"constant","props":{"value": ["x",true]},"children": []},)");
  constant.value.link = 12;
  // A link replaces the literal.
  EXPECT_EQ(write(constant), R"({"type":"constant","props":{"value": [12,false]},"children": []},)");
}

TEST(SerializerVisitor, TextsAreJsonEscaped) {
  Block_type type;
  type.text.value = "say \"hi\"\\ \n\tnow";
  std::string text = write(type);
  EXPECT_EQ(text, R"({"type":"type","props":{"text": ["say \"hi\"\\ \n\tnow",true]},"children": []},)");
  // Drops the record's trailing comma so it parses as a single JSON value.
  text.pop_back();
  Block_type control;
  control.text.value = "a\x01\x08\x1f\x7f" "b";
  EXPECT_EQ(write(control), "{\"type\":\"type\",\"props\":{\"text\": [\"a\\u0001\\u0008\\u001f\x7f" "b\",true]},\"children\": []},");
  OVariant record = json(text.c_str());
  EXPECT_EQ(record.get("props").get("text").get(OVariant(0)).getString(), type.text.value);

  Block_script script;
  script.script.value = {"lua", "return 'a' .. \"b\"\n"};
  text = write(script);
  text.pop_back();
  record = json(text.c_str());
  const OVariant& value = record.get("props").get("script").get(OVariant(0));
  EXPECT_EQ(value.get("type").getString(), "lua");
  EXPECT_EQ(value.get("content").getString(), script.script.value.content);
}

TEST(SerializerVisitor, NumbersWithoutAFiniteValue) {
  Block_wait wait;
  // Infinity is written as 1e999, while NaN below is written as a zero and logged once.
  wait.duration.value = HUGE_VAL;
  EXPECT_EQ(write(wait), R"({"type":"wait","props":{"duration": [1e999,true]},"children": []},)");
  LogCapture capture;
  wait.duration.value = std::nan("");
  EXPECT_EQ(write(wait), R"({"type":"wait","props":{"duration": [0.000000,true]},"children": []},)");
  EXPECT_EQ(capture.lines().size(), 1u);
}

// Anywhere in a value: written as null, a NaN standing alone would read back
// as [true], a link to block 1, and in a list it would move what follows.
TEST(SerializerVisitor, NotANumberIsAZeroWhereverItStands) {
  struct Case {
    const char* message;
    const char* written;
  };
  for (const Case& c : std::vector<Case>{
           {"-nan", R"({"type":"echo","props":{"message": [0.000000,true],"important": [false,true]},"children": []},)"},
           {"[1, -nan, 2]", R"({"type":"echo","props":{"message": [[1, 0.000000, 2],true],"important": [false,true]},"children": []},)"},
           {R"({"a": [-nan]})", R"({"type":"echo","props":{"message": [{"a": [0.000000]},true],"important": [false,true]},"children": []},)"},
       }) {
    // Wraps the message in a list and takes element 0, so a bare value is parsed as a document.
    OVariant document = json((std::string("[") + c.message + "]").c_str());
    Block_echo echo;
    echo.message.value = document.get(OVariant(0));
    LogCapture capture;
    EXPECT_EQ(write(echo), c.written) << c.message;
    // Each case logs exactly one line, including the NaN nested inside a map.
    EXPECT_EQ(capture.lines().size(), 1u) << c.message;
  }
}

TEST(SerializerVisitor, TextsSpelledLikeJsonLiteralsStayTexts) {
  // The reader takes a quoted "null" for null, which would turn
  // ["null",true] into [true]: a link to block 1.
  for (const char* word : {"null", "true", "false"}) {
    // Writes each word both as `type` text and as an echo message, reads it back, and requires a
    // string with a true flag.
    Block_type type;
    type.text.value = word;
    Block_echo echo;
    echo.message.value = OVariant(word);
    for (BlockBase* block : {static_cast<BlockBase*>(&type), static_cast<BlockBase*>(&echo)}) {
      std::string text = write(*block);
      text.pop_back();
      OVariant pair = json(text.c_str()).get("props").get(block == &type ? "text" : "message");
      EXPECT_EQ(pair.get(OVariant(0)).getType(), OVariant::TypeString) << text;
      EXPECT_EQ(pair.get(OVariant(0)).getString(), word) << text;
      EXPECT_TRUE(pair.get(OVariant(1)).toBool()) << text;
    }
  }
  Block_type type;
  type.text.value = "null";
  EXPECT_EQ(write(type), R"({"type":"type","props":{"text": ["\u006eull",true]},"children": []},)");

  // Inside lists and maps too: an echo message and a call argument.
  Block_echo echo;
  // The parser decodes the escape to "true", and the writer escapes it again inside the list.
  echo.message.value = json(R"(["\u0074rue", "x"])");
  EXPECT_EQ(write(echo), R"({"type":"echo","props":{"message": [["\u0074rue", "x"],true],"important": [false,true]},"children": []},)");
  Block_call call;
  call.call.value.function = 4;
  // The map sits inside a call argument. Element 1 of the call list is this argument's pair, after
  // the function pair at 0.
  call.call.value.arguments.push_back(json(R"([{"a": "\u0074rue"}, true])"));
  std::string text = write(call);
  text.pop_back();
  const OVariant argument = json(text.c_str()).get("props").get("call").get(OVariant(1)).get(OVariant(0));
  EXPECT_EQ(argument.get("a").getType(), OVariant::TypeString) << text;
  EXPECT_EQ(argument.get("a").getString(), "true") << text;
}

TEST(SerializerVisitor, NumbersIgnoreTheLocale) {
  // The name returned by `setlocale` may be overwritten by a later call, so it is copied before
  // the locale is changed.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous ? previous : "C";
  // A German locale uses a comma as its decimal separator. If neither spelling is installed, the
  // test is skipped.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8")) {
    GTEST_SKIP() << "no German locale installed";
  }
  Block_click click;
  click.position.value = {1.5f, 2.5f};
  click.duration.value = 0.25;
  std::string text = write(click);
  // The saved locale is restored right after writing, so later tests run under it whatever the
  // checks find.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text,
            R"({"type":"click","props":{"position": [[1.500000,2.500000],true],"duration": [0.250000,true]},"children": []},)");
}

// A custom block is refused: `accept` returns false, nothing is written, and exactly one assertion
// message is logged.
TEST(SerializerVisitor, CustomBlocksAreNotWritten) {
  LogCapture capture;
  BlockCustom speak(&getCustomBlockInfo().rows[0]);
  SerializerVisitor writer;
  EXPECT_FALSE(speak.accept(writer));
  EXPECT_EQ(writer.getText(), "");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"OASSERT failed on !\"Unexpected\"!"}));
}

// Keys are written as names in the given order; an empty set gives [], and `KeyUnknown` gives
// "Unknown".
TEST(SerializerVisitor, KeySets) {
  EXPECT_EQ(keysToJson({}), "[]");
  EXPECT_EQ(keysToJson({KeyCtrl, KeyA}), R"(["Ctrl","A"])");
  EXPECT_EQ(keysToJson({KeyUnknown}), R"(["Unknown"])");
}

}  // namespace
