/*
 * Checks the JavaScript that `writeDependentData` emits. It first declares the globals as empty
 * objects, then defines `initDependentData`, which fills supported scripts, block classes, block
 * types and app settings, in that order. Both the one-line and the indented layouts are checked,
 * with indentation counted from the writer's starting depth. Each run must end with the writer
 * back at that depth. Further tests cover single type entries, escaping, custom types placed after
 * the built-in ones, settings defaults written as JSON, and `colorToHex`.
 */
#include "qn_blocks/bootstrap_data.h"

#include <gtest/gtest.h>

#include <string>

#include "qn_appdata/settings_manager.h"

using namespace OQNBlocks;

namespace {

// Starts the writer at `indent` and checks that writing leaves it at the same depth.
std::string bootstrap(bool newLines, int indent) {
  std::string text;
  OQNAppData::JsWriter writer{indent, &text, newLines};
  writeDependentData(writer);
  EXPECT_EQ(writer.indent, indent) << "the writer ends where it began";
  return text;
}

// Line breaks are on, yet the expected entries in TypeEntries contain none, so one entry is
// written on a single line either way.
std::string typeEntry(BlockType type) {
  std::string text;
  OQNAppData::JsWriter writer{0, &text, true};
  writeBlockTypeInfo(getBlockTypeInfo(type), writer);
  return text;
}

// The text from `begin` up to and including the first `end` after it,
// inside the function that fills the globals.
std::string slice(const std::string& text, const std::string& begin, const std::string& end) {
  // The search starts at the function, so a `begin` such as "g_blockClasses = {" does not match
  // the empty declaration before it. If the function is missing, both finds give npos and the
  // missing marker is returned.
  std::size_t from = text.find(begin, text.find("function initDependentData"));
  if (from == std::string::npos) {
    return "<" + begin + " missing>";
  }
  // The end is searched after `begin`, so braces inside `begin` itself are not matched. With no
  // end found, the slice runs to the end of the text.
  std::size_t to = text.find(end, from + begin.size());
  return to == std::string::npos ? text.substr(from) : text.substr(from, to + end.size() - from);
}

// The three classes in catalogue order: action, control, info, each with a localised name, a
// colour and a description.
const char kClasses[] =
    "g_blockClasses = {action:{localName: _OT('Action'),color: '#bde0ff',description: _OT('Groups of blocks that "
    "perform actions and apply changes to environment. They receive optional parameters and usually return whether "
    "action successful or not.')},control:{localName: _OT('Control'),color: '#e6a3d9',description: _OT('These "
    "blocks define whether child blocks are executed, order of execution, number of iterations etc.')},info:{"
    "localName: _OT('Info'),color: '#ffae42',description: _OT('Info blocks are used to gather or transform "
    "information for other blocks. They do not change algorithm environment')}};";

TEST(BootstrapData, WithoutLineBreaksItIsOneRunOfText) {
  std::string text = bootstrap(false, 1);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  // `rfind` starting at position 0 can only match at offset 0, so this checks that the text begins
  // with the declarations and the first assignment. The lua description joins two translated
  // strings with a space.
  EXPECT_EQ(text.rfind("var g_blockClasses = {};var g_blockTypes2 = {};var g_appSettings = {};"
                       "var g_supportedScripts = {};var g_blockScripts = {};function initDependentData(){"
                       "g_supportedScripts = {'cmd': ['sh', _OT('Use this script to send commands to operating "
                       "system.')], 'lua': ['return INPUT', _OT('Write code in Lua programming language for custom "
                       "data processing. Use only when you didn\\'t find suitable block.') + \" \" + _OT('Pay "
                       "attention to 1-based array index.')]};g_blockClasses = {",
                       0),
            0u);
  EXPECT_EQ(slice(text, "g_blockClasses = {", "}};"), kClasses);
  // The types assignment follows the classes directly, with click as its first entry.
  EXPECT_NE(text.find("}};g_blockTypes2 = {'click':{"), std::string::npos);
  // The text ends with the last assignment's "};" and the function's closing brace.
  EXPECT_EQ(text.substr(text.size() - 3), "};}");
}

// Starting at depth 1: declarations sit at one tab, the function body at two, class entries at
// three and their fields at four.
TEST(BootstrapData, LineBreaksIndentByTheWritersDepth) {
  std::string text = bootstrap(true, 1);
  EXPECT_NE(text.find("var g_blockScripts = {};\n\tfunction initDependentData(){\n\t\tg_supportedScripts = {"),
            std::string::npos);
  EXPECT_EQ(slice(text, "g_blockClasses = {", "};"),
            "g_blockClasses = {\n"
            "\t\t\taction:{\n"
            "\t\t\t\tlocalName: _OT('Action'),\n"
            "\t\t\t\tcolor: '#bde0ff',\n"
            "\t\t\t\tdescription: " + getBlockClassInfo(0).description + "\n"
            "\t\t\t},\n"
            "\t\t\tcontrol:{\n"
            "\t\t\t\tlocalName: _OT('Control'),\n"
            "\t\t\t\tcolor: '#e6a3d9',\n"
            "\t\t\t\tdescription: " + getBlockClassInfo(1).description + "\n"
            "\t\t\t},\n"
            "\t\t\tinfo:{\n"
            "\t\t\t\tlocalName: _OT('Info'),\n"
            "\t\t\t\tcolor: '#ffae42',\n"
            "\t\t\t\tdescription: " + getBlockClassInfo(2).description + "\n"
            "\t\t\t}\n"
            "\t\t};");
  // Assignments are separated by a line that holds only the indentation.
  EXPECT_NE(text.find("}\n\t\t};\n\t\t\n\t\tg_blockTypes2 = {\n\t\t\t'click':{"), std::string::npos);
  // The custom shift entry closes the types, and the settings follow it.
  EXPECT_NE(text.find("_OT('Shifts mouse pointer towards current position')}\n\t\t};\n\t\t\n\t\tg_appSettings = {"),
            std::string::npos);
  // The writer is back at its own depth after the function.
  EXPECT_EQ(text.substr(text.size() - 7), "};\n\t}\n\t");
}

// Each entry gives the class in double quotes, then props mapping a parameter name to [label,
// editor kind], then the description, then childrenInfo listing child roles. Parts with nothing to
// show are left out, as for quit.
TEST(BootstrapData, TypeEntries) {
  struct Case {
    BlockType type;
    const char* entry;
  } cases[] = {
      {BlockType_click,
       "'click':{class: \"action\", props: {'position': [_OT('Position'), 'position'], 'duration': [_OT('Move "
       "duration (sec.)'), 'number']}, description: _OT('Clicks left mouse button')}"},
      {BlockType_while,
       "'while':{class: \"control\", description: _OT('Second block is executed while first block is evaluated to "
       "true'), childrenInfo: [\"condition\", \"loop\"]}"},
      // Neither props nor children.
      {BlockType_quit, "'quit':{class: \"action\", description: _OT('Stops algorithm execution')}"},
      {BlockType_repeat,
       "'repeat':{class: \"control\", props: {'count': [_OT('Number of repeats'), 'number']}, description: "
       "_OT('Executes block specified number of times'), childrenInfo: [\"__any__\"]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typeEntry(c.type), c.entry);
  }
}

// Single-quoted names escape ' and double backslashes, and childrenInfo strings escape ". The
// parameter's last field follows the kind as a third element. A default info is written with class
// "action" and no description.
TEST(BootstrapData, EntriesOfNamesThatNeedEscapingStayStrings) {
  BlockTypeInfo info;
  info.name = "it's";
  info.params.push_back({BlockParameter_text, "a'b", "", "x\\y"});
  info.childrenInfo = {"\"q\""};
  std::string text;
  OQNAppData::JsWriter writer{0, &text, false};
  writeBlockTypeInfo(info, writer);
  EXPECT_EQ(text,
            "'it\\'s':{class: \"action\", props: {'a\\'b': ['', 'text', 'x\\\\y']}, childrenInfo: "
            "[\"\\\"q\\\"\"]}");
}

// The custom speak and shift entries follow or. 26 built-in entries plus 2 custom rows give 28.
TEST(BootstrapData, TheCustomBlocksComeLastAfterOr) {
  std::string text = bootstrap(false, 1);
  std::string types = slice(text, "g_blockTypes2 = {", "};");
  EXPECT_NE(types.find("'or':{class: \"info\", props: {'input1': [_OT('Input 1'), 'custom'], 'input2': [_OT('Input "
                       "2'), 'custom'], 'input3': [_OT('Input 3'), 'custom'], 'input4': [_OT('Input 4'), 'custom']}, "
                       "description: _OT('Returns first non-empty element or false')},'speak':{class: \"action\", "
                       "props: {'text': [_OT('Text'), 'text'], 'mode': [_OT('Speech mode'), 'text']}, description: "
                       "_OT('Converts text to speech (only local language is supported)')},'shift':{"),
            std::string::npos);
  const std::string last = "description: _OT('Shifts mouse pointer towards current position')}};";
  EXPECT_EQ(types.substr(types.size() - last.size()), last);
  // One entry per type: the 26 built-in ones and the two custom rows.
  std::size_t entries = 0;
  // Each entry contains ":{class: " once; searching from at + 1 moves past the match just counted.
  for (std::size_t at = types.find(":{class: "); at != std::string::npos; at = types.find(":{class: ", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 28u);
}

// Each setting is [label, key, default as JSON, description]. The language default is read from
// `SettingsManager` rather than written out here.
TEST(BootstrapData, SettingsCarryTheirDefaultsAsJson) {
  std::string language = OQNAppData::SettingsManager::getSettingsInfo()[0].defaultValue.toJson();
  EXPECT_EQ(slice(bootstrap(false, 1), "g_appSettings = {", "};"),
            "g_appSettings = {language: [_OT('Language'), \"language\", " + language +
                ", _OT('Program language')],induction: [_OT('Induction'), \"induction\", {\"max\": 5, \"min\": 0, "
                "\"pitch\": 1, \"value\": 1}, _OT('How much the recorder makes of what you do: from your "
                "input as it was (0) to clicks that find what was clicked by its picture (2 and above).')]};");
}

// `colorToHex` appends to `out`, keeping the leading "x". It writes "#" and the top three bytes as
// two lower-case hex digits each and drops the low byte. For example 0xBDE0FF12 gives "#bde0ff".
TEST(BootstrapData, ColoursAreSixLowerCaseDigits) {
  struct Case {
    uint32_t colour;
    const char* hex;
  } cases[] = {
      {0x0a0b0c00, "#0a0b0c"},  // each byte padded to two digits
      {0xffae42ff, "#ffae42"},  // alpha dropped
      {0x000000ff, "#000000"},
      {0xBDE0FF12, "#bde0ff"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    OQNAppData::colorToHex(c.colour, out);
    EXPECT_EQ(out, std::string("x") + c.hex);
  }
}

}  // namespace
