// What the editor page opens it writes back as it was: a document from the
// program's block writer, every block type with its properties literal and
// linked, opened and saved without an edit, is the same document; a
// constant's value, [value, type name], shows in its field, runs with F5
// and survives a save, also when the page's earlier form wrote it. Texts
// longer than an <input> holds (WebKit cuts one at 524,288 characters)
// stay whole when clicked into, typed at, kept through a kill of the page's
// web process or of the program itself, restored and saved.

#include "program_editing.h"

#include <signal.h>

#include "qn_blocks/serializer_visitor.h"
#include "qn_pdb/qn_pdb.h"
#include "support/program_folders.h"

// As editor_page_test.cpp: GLib's leaks need the slow unwinder to match
// their suppressions, and JavaScriptCore's objects go through our standard
// library.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" QN_SOURCE_DIR "/scripts/ubsan.supp"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using nlohmann::json;

// Every built-in type, each property once literal and once linked where
// the block has one, as the store reads them; the writer writes them back.
const char* const kEveryProperty = R"({"type": "group", "id": 1, "children": [
  {"type": "click", "id": 2, "props": {"position": [[10, 20.5], true], "duration": [0.25, true]}},
  {"type": "click", "id": 3, "props": {"position": [50, false], "duration": [51, false]}},
  {"type": "press", "id": 4, "props": {"key": ["Enter", true]}},
  {"type": "hold", "id": 5, "props": {"key": [52, false]}},
  {"type": "release", "id": 6, "props": {"key": ["LeftShift", true]}},
  {"type": "move", "id": 7, "props": {"position": [[-3, 4], true], "duration": [51, false]}},
  {"type": "move", "id": 8, "props": {"position": [50, false], "duration": [1.5, true]}},
  {"type": "wheel", "id": 9, "props": {"delta": [-240, true], "duration": [51, false]}},
  {"type": "wheel", "id": 10, "props": {"delta": [51, false], "duration": [0.5, true]}},
  {"type": "wait", "id": 11, "props": {"duration": [2.5, true]}},
  {"type": "wait", "id": 12, "props": {"duration": [51, false]}},
  {"type": "wait_till", "id": 13, "props": {"time": ["2031-02-03 04:05:06:007", true]}},
  {"type": "wait_till", "id": 14, "props": {"time": [53, false]}},
  {"type": "focus", "id": 15, "props": {"area": ["data:image/png;base64, iVBORw0KGgo=", true]}},
  {"type": "focus", "id": 16, "props": {"area": [53, false]}},
  {"type": "type", "id": 17, "props": {"text": ["He said \"hi\" \\ then\nleft \u00e9\u20ac\ud83d\ude00", true]}},
  {"type": "type", "id": 18, "props": {"text": [53, false]}},
  {"type": "script", "id": 19, "props": {"script": [{"type": "lua", "content": "return INPUT .. 'x'\n"}, true],
                                          "input": [{"a": [1, 2.5, "s"]}, true]}},
  {"type": "script", "id": 20, "props": {"script": [53, false], "input": [50, false]}},
  {"type": "function", "id": 21, "children": [
    {"type": "argument", "id": 22},
    {"type": "echo", "id": 23, "props": {"message": [22, false], "important": [true, true]}}]},
  {"type": "call", "id": 24, "props": {"call": [[21, false], [5, true], [50, false]]}},
  {"type": "call", "id": 25},
  {"type": "command", "id": 26, "props": {"call": [[21, false], ["mail", true]],
                                           "hotkey": [["LeftCtrl", "LeftAlt", "A"], true], "name": ["Mail", true]}},
  {"type": "command", "id": 27, "props": {"call": [[21, false], [52, false]], "hotkey": [52, false], "name": [53, false]}},
  {"type": "echo", "id": 28, "props": {"message": ["done", true], "important": [false, true]}},
  {"type": "echo", "id": 29, "props": {"message": [[1, "two", {"three": 3}], true], "important": [51, false]}},
  {"type": "echo", "id": 30, "props": {"message": [50, false]}},
  {"type": "if", "id": 31, "props": {"condition": [40, false]}, "children": [
    {"type": "nothing", "id": 32}, {"type": "quit", "id": 33}]},
  {"type": "if", "id": 34, "props": {"condition": [true, true]}, "children": [
    {"type": "group", "id": 35}, {"type": "nothing", "id": 36}]},
  {"type": "while", "id": 37, "children": [
    {"type": "not", "id": 40, "props": {"input": [false, true]}},
    {"type": "repeat", "id": 38, "props": {"count": [3, true]}, "children": [
      {"type": "wait", "id": 39, "props": {"duration": [51, false]}}]}]},
  {"type": "repeat", "id": 41, "props": {"count": [51, false]}},
  {"type": "not", "id": 42, "props": {"input": [52, false]}},
  {"type": "and", "id": 43, "props": {"input1": [50, false], "input2": [7, true]}},
  {"type": "or", "id": 44, "props": {"input1": [43, false], "input2": ["x", true], "input3": [[1, 2], true],
                                      "input4": [-1.5, true]}},
  {"type": "constant", "id": 50, "props": {"value": [42, "number"]}},
  {"type": "constant", "id": 51, "props": {"value": [[3, 4], "position"]}},
  {"type": "constant", "id": 52, "props": {"value": ["Enter", "keycode"]}},
  {"type": "constant", "id": 53, "props": {"value": ["text of a constant", "text"]}},
  {"type": "constant", "id": 54, "props": {"value": [true, "boolean"]}},
  {"type": "constant", "id": 55, "props": {"value": [{"k": ["v"]}, "custom"]}},
  {"type": "constant", "id": 56, "props": {"value": [7, true]}},
  {"type": "constant", "id": 57, "props": {"value": [50, false]}},
  {"type": "constant", "id": 58, "props": {"value": [53, ""]}}
]})";

// The writer writes flat records; the document's nesting is rebuilt around
// them from the tree, nothing else is touched.
json writeDocument(OQNBlocks::BlockBase& block) {
  OQNBlocks::SerializerVisitor writer;
  EXPECT_TRUE(block.accept(writer));
  std::string record = writer.getText();
  EXPECT_EQ(record.back(), ',');
  record.pop_back();
  json node = json::parse(record);
  for (OQNBlocks::BlockBase* child : block.children) {
    node["children"].push_back(writeDocument(*child));
  }
  return node;
}

std::string documentFromTheWriter() {
  OVariant source;
  EXPECT_TRUE(source.assign(kEveryProperty, OVariant::SourceJson));
  OQNPdb pdb;
  OQNPdb::LoadError error;
  std::unique_ptr<OQNBlocks::BlockBase> root(pdb.load(source, error));
  EXPECT_TRUE(root) << error.text;
  return root ? writeDocument(*root).dump(2) : "";
}

json readJson(const std::string& path) { return json::parse(readFileOrMissing(path), nullptr, false); }

// Ctrl+S has written the file once its text is no longer `before`.
Step savedOver(std::string name, const std::string& path, std::string before) {
  return Step{std::move(name), "", 0, [](int, int) { press({KeyLeftCtrl, KeyS}); }, "Editor.dirty === false",
              [path, before] { return readFileOrMissing(path) != before; }};
}

TEST_F(EditorPage, ADocumentFromTheProgramsWriterComesBackAsItWasWritten) {
  const std::string written = documentFromTheWriter();
  ASSERT_FALSE(written.empty());
  // What the writer chose, which the page must keep: a constant's pair, a
  // constant's link, a call of no function yet.
  json document = json::parse(written);
  auto props = [&document](int id) {
    for (const json& child : document["children"]) {
      if (child["id"] == id) {
        return child["props"];
      }
    }
    return json();
  };
  EXPECT_EQ(props(50)["value"], json::parse(R"([42, "number"])"));
  EXPECT_EQ(props(57)["value"], json::parse("[50, false]"));
  EXPECT_EQ(props(25)["call"], json::parse("[[0, false]]"));
  writeFile(m_document, written);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  LogCapture log;
  drive({
      Step{"page ready", "", 0, nullptr, "Editor.count() > 50 && Editor.dirty === false"},
      clickOn("a constant shows its value", ".block[data-id=\"50\"] > .block-head",
              "Editor.selectedId === 50 && $('#props .prop[data-key=\"value\"] input.num').val() === '42' && "
              "$('#props .variant-kind').val() === 'number'"),
      clickOn("the text of a type block shows whole", ".block[data-id=\"17\"] > .block-head",
              "$('#props .prop[data-key=\"text\"] .txt').val() === Editor.node(17).props.text[0]"),
      savedOver("saved without an edit", m_document, written),
  });
  json saved = readJson(m_document);
  EXPECT_EQ(saved, document) << "written:\n" << written << "\nsaved:\n" << saved.dump(2);
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Console message"), std::string::npos) << line;
  }
}

// Opened and saved without an edit, every example and the block writer's
// document of every type are the same JSON as their files: nothing that
// reading adds (an empty "props", the slots of an empty "if") is written.
TEST_F(EditorPage, EveryExampleComesBackAsItWasWritten) {
  std::vector<std::pair<std::string, std::string>> documents{{"the block writer's", documentFromTheWriter()}};
  for (const auto& entry : std::filesystem::directory_iterator(QN_SOURCE_DIR "/examples")) {
    if (entry.path().extension() == ".qnsc") {
      documents.emplace_back(entry.path().filename().string(), readFileOrMissing(entry.path().string()));
    }
  }
  ASSERT_GT(documents.size(), 5u);
  for (const auto& [name, text] : documents) {
    SCOPED_TRACE(name);
    // Two line ends more, so that the save is seen to have written.
    writeFile(m_document, text + "\n\n");
    NextStart editor;
    OAppQuennelTestAccess::setArgs(editor.app(), {"quennel", m_document});
    editor.run({
        Step{"page ready", "", 0, nullptr, "Editor.count() > 0 && Editor.dirty === false"},
        savedOver("saved without an edit", m_document, text + "\n\n"),
    });
    EXPECT_EQ(readJson(m_document), json::parse(text)) << "written:\n" << text << "\nsaved:\n"
                                                       << readFileOrMissing(m_document);
  }
}

// The program reads an integer as it is written, beyond 2^53 too: the page
// shows it, and saves it, exactly, in a property's literal and as a
// constant's value, also when another block was edited.
TEST_F(EditorPage, AnIntegerBeyond2To53IsShownAndSavedExactly) {
  const std::string text = R"({"type": "group", "id": 1, "children": [)"
                           R"({"type": "echo", "id": 2, "props": {"message": [9007199254740993, true]}},)"
                           R"({"type": "constant", "id": 3, "props": {"value": [18014398509481987, "number"]}},)"
                           R"({"type": "wait", "id": 4, "props": {"duration": [1e308, true]}}]})";
  writeFile(m_document, text);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string waitField = prop("duration", "input.num");
  drive({
      Step{"page ready", "", 0, nullptr, "Editor.count() === 3 && Editor.dirty === false"},
      Step{"the tree shows both", "", 0, nullptr,
           "$('.block[data-id=\"2\"]').text().indexOf('9007199254740993') >= 0 && "
           "$('.block[data-id=\"3\"]').text().indexOf('18014398509481987') >= 0"},
      clickOn("select the echo", block("echo"),
              "Editor.selectedId === 2 && $('#props .prop[data-key=\"message\"] .txt').val() === '9007199254740993'"),
      clickOn("select the constant", block("constant"),
              "Editor.selectedId === 3 && $('#props .prop[data-key=\"value\"] input.num').val() === '18014398509481987'"),
      clickOn("select the wait: its duration is a number", block("wait"),
              "Editor.selectedId === 4 && $(" + jsString(waitField) + ").val() === '1e308' && "
              "!$(" + jsString(waitField) + ").hasClass('invalid') && $('.block[data-id=\"4\"]').text().indexOf('Infinity') < 0"),
      Step{"click into the duration", waitField, 0, [](int x, int y) { click(x, y); },
           "$(" + jsString(waitField) + ").is(':focus')"},
      typeHere("type another", "2", "Editor.node(4).props.duration[0] === 2"),
      savedOver("saved", m_document, text),
  });
  const std::string saved = readFileOrMissing(m_document);
  EXPECT_NE(saved.find("[9007199254740993, true]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("[18014398509481987, \"number\"]"), std::string::npos) << saved;
  ProgramRun console(QN_PROGRAM, {m_document, "-console"});
  ASSERT_TRUE(console.started());
  EXPECT_EQ(console.waitForExit(), 0) << console.both();
  EXPECT_NE(console.both().find("Info (block 2): 9007199254740993\n"), std::string::npos) << console.both();
}

// A text with CRLF lines and a lone CR, typed into and the key taken back
// (by BackSpace, then by Ctrl+Z), is saved with the very same line ends.
TEST_F(EditorPage, ATypedTextKeepsItsLineEndsThroughAKeyTakenBack) {
  const std::string typed = "one\r\ntwo\rthree\r\n";
  const std::string text = R"({"type": "group", "id": 1, "children": [)"
                           R"({"type": "type", "id": 2, "props": {"text": ["one\r\ntwo\rthree\r\n", true]}}]})";
  writeFile(m_document, text);
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string field = prop("text", ".txt");
  const std::string asRead = "Editor.node(2).props.text[0] === " + json(typed).dump();
  drive({
      Step{"page ready", "", 0, nullptr, "Editor.count() === 1 && Editor.dirty === false"},
      clickOn("select the type block", block("type"), "Editor.selectedId === 2"),
      Step{"click into the text", field, 0, [](int x, int y) { click(x, y); },
           "$(" + jsString(field) + ").first().is(':focus')"},
      keys("Ctrl+Home", {KeyLeftCtrl, KeyHome}, "$(" + jsString(field) + ").get(0).selectionStart === 0"),
      keys("End", {KeyEnd}, "$(" + jsString(field) + ").get(0).selectionStart === 3"),
      Step{"x", "", 0, [](int, int) { typeText("x"); }, "Editor.node(2).props.text[0].indexOf('onex\\r\\n') === 0"},
      keys("BackSpace", {KeyBack}, asRead),
      Step{"y", "", 0, [](int, int) { typeText("y"); }, "Editor.node(2).props.text[0].indexOf('oney\\r\\n') === 0"},
      keys("Ctrl+Z", {KeyLeftCtrl, KeyZ}, asRead),
      keys("Ctrl+S", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  EXPECT_EQ(m_at, m_steps.size()) << "every step done";
  EXPECT_EQ(readJson(m_document)["children"][0]["props"]["text"][0], typed) << readFileOrMissing(m_document);
}

// A constant and an echo of its result.
std::string constantAndEcho(const std::string& value) {
  return R"({"type": "group", "id": 1, "children": [{"type": "constant", "id": 2, "props": {"value": )" + value +
         R"(}}, {"type": "echo", "id": 3, "props": {"message": [2, false]}}]})";
}

// A console run of the document echoes the constant's 21.
void consoleEchoes21(const std::string& document) {
  ProgramRun console(QN_PROGRAM, {document, "-console"});
  ASSERT_TRUE(console.started());
  EXPECT_EQ(console.waitForExit(), 0) << console.both();
  EXPECT_NE(console.both().find("Info (block 3): 21\n"), std::string::npos) << console.both();
}

// The constant's field shows its value, F5 runs it, Ctrl+S writes it in
// the program's form; a console run of the file echoes it, before and
// after.
class ConstantPage : public EditorPage {
 protected:
  void check(const std::string& value) {
    const std::string text = constantAndEcho(value);
    writeFile(m_document, text);
    {
      SCOPED_TRACE("the file as it was");
      consoleEchoes21(m_document);
    }
    OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
    drive({
        Step{"page ready", "", 0, nullptr, "Editor.count() === 2 && Editor.dirty === false"},
        clickOn("select the constant", block("constant"),
                "Editor.selectedId === 2 && $('#props .prop[data-key=\"value\"] input.num').val() === '21'"),
        keys("F5 runs it", {KeyF5},
             "$('.log-entry.level-Info .log-text').map(function () { return $(this).text(); }).get().join() === '21' "
             "&& !g_algManager.run.running"),
        savedOver("saved", m_document, text),
    });
    EXPECT_EQ(readJson(m_document)["children"][0]["props"]["value"], json::parse(R"([21, "number"])"))
        << readFileOrMissing(m_document);
    SCOPED_TRACE("the file the page saved");
    consoleEchoes21(m_document);
  }
};

TEST_F(ConstantPage, InTheProgramsFormRunsWithF5AndIsSaved) { check(R"([21, "number"])"); }

// The page's earlier form, the pair inside a literal flag, means the same.
TEST_F(ConstantPage, InThePagesEarlierFormRunsWithF5AndIsSavedInTheProgramsForm) {
  check(R"([[21, "number"], true])");
}

// 600,000 characters, lines among them, none of the keys typed after them.
std::string longText(const std::string& start) {
  std::string text = start;
  for (int piece = 1; text.size() < 600000; ++piece) {
    text += piece % 100 == 0 ? "line break here\n" : "0123456789 abcdefghij ABC ";
  }
  return text.substr(0, 600000);
}

const std::string kMessage = longText("message ");
const std::string kTypedText = longText("typed text ");

// An echo whose message and a type block whose text are long.
std::string longTextsDocument() {
  return json{{"type", "group"},
              {"id", 1},
              {"children",
               {{{"type", "echo"}, {"id", 2}, {"props", {{"message", {kMessage, true}}}}},
                {{"type", "type"}, {"id", 3}, {"props", {{"text", {kTypedText, true}}}}}}}}
      .dump();
}

// True once block `id`'s `key` holds `text` and then `typed`, checked by its
// length and its end (the text itself is too long for the question).
std::string holds(int id, const std::string& key, const std::string& text, const std::string& typed) {
  const std::string whole = text + typed;
  const std::string value = "Editor.node(" + std::to_string(id) + ").props." + key + "[0]";
  return "(Editor.node(" + std::to_string(id) + ") !== null && " + value + ".length === " +
         std::to_string(whole.size()) + " && " + value + ".slice(-40) === " + jsString(whole.substr(whole.size() - 40)) +
         " && " + value + ".indexOf('line break here\\n') > 0)";
}

std::string savedValue(const std::string& document, std::size_t child, const std::string& key) {
  json saved = readJson(document);
  if (!saved.is_object() || saved["children"].size() != 2) {
    return "(no document)";
  }
  const json& value = saved["children"][child]["props"][key][0];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Clicked into with the pointer, the end of the text, then keys.
std::vector<Step> clickIntoAndTypeAtTheEnd(const std::string& key, const std::string& typed, std::string until) {
  const std::string field = prop(key, ".txt");
  return {
      Step{"click into the " + key, field, 0, [](int x, int y) { click(x, y); },
           "$(" + jsString(field) + ").first().is(':focus')"},
      Step{"type at the end of the " + key, "", 0,
           [typed](int, int) {
             press({KeyLeftCtrl, KeyEnd});
             typeText(typed);
           },
           std::move(until)},
  };
}

// The block selected, its field clicked into with the pointer, and Tab
// through it: the field's commit writes what it holds over the property.
std::vector<Step> clickIntoAndTabThrough(const std::string& type, int id, const std::string& key,
                                         const std::string& until) {
  const std::string field = prop(key, ".txt");
  return {
      clickOn("select the " + type + " block", block(type), "Editor.selectedId === " + std::to_string(id)),
      Step{"click into the " + key, field, 0, [](int x, int y) { click(x, y); },
           "$(" + jsString(field) + ").first().is(':focus')"},
      keys("Tab through the " + key, {KeyTab}, "!$(" + jsString(field) + ").first().is(':focus') && " + until),
  };
}

// The long texts outlive the page's web process, killed with kill -9 while
// the type block's field has the focus; restored, Tab through the message
// and Ctrl+S write them whole.
TEST_F(EditorPage, LongTextsStayWholeTypedKeptThroughAKillRestoredAndSaved) {
  writeFile(m_document, longTextsDocument());
  OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
  const std::string typedBoth = holds(2, "message", kMessage, "xyz") + " && " + holds(3, "text", kTypedText, "uvw");
  std::vector<Step> steps{
      Step{"page ready", "", 0, nullptr, "Editor.count() === 2 && Editor.dirty === false"},
      clickOn("select the echo", block("echo"), "Editor.selectedId === 2"),
  };
  for (Step& step : clickIntoAndTypeAtTheEnd("message", "xyz", holds(2, "message", kMessage, "xyz"))) {
    steps.push_back(std::move(step));
  }
  steps.push_back(clickOn("select the type block", block("type"), "Editor.selectedId === 3"));
  for (Step& step : clickIntoAndTypeAtTheEnd("text", "uvw", typedBoth)) {
    steps.push_back(std::move(step));
  }
  steps.insert(steps.end(), {
      Step{"the program keeps both", "", 0, nullptr, "true",
           [] {
             std::string kept = keptCopies();
             return kept.find("xyz") != std::string::npos && kept.find("uvw") != std::string::npos;
           }},
      Step{"the web process is killed", "", 0, [](int, int) { ASSERT_TRUE(killWebProcess()); },
           "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('stopped unexpectedly') >= 0"},
      clickOn("restore", ".ui-dialog .ui-button.primary", "!$('.recovery-offer').length && " + typedBoth),
  });
  for (Step& step : clickIntoAndTabThrough("echo", 2, "message", typedBoth)) {
    steps.push_back(std::move(step));
  }
  steps.push_back(keys("Ctrl+S writes them", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"));
  drive(std::move(steps));
  EXPECT_TRUE(savedValue(m_document, 0, "message") == kMessage + "xyz")
      << "the message saved has " << savedValue(m_document, 0, "message").size() << " characters";
  EXPECT_TRUE(savedValue(m_document, 1, "text") == kTypedText + "uvw")
      << "the text saved has " << savedValue(m_document, 1, "text").size() << " characters";
}

// The same long texts outlive the program itself, a process of its own
// ended while the type block's field has the focus: with the last key only
// in the copy's journal (as a splice at the end of the long text), or once
// the pause's whole copy holds it. The next start offers them; restored,
// each field clicked into and Tab through it, Ctrl+S writes them whole.
TEST_F(EditorPage, LongTextsStayWholeThroughAnEndOfTheProgramRestoredAndSaved) {
  const std::string typedBoth = holds(2, "message", kMessage, "xyz") + " && " + holds(3, "text", kTypedText, "uvw");
  const std::string wholeMessage = json(kMessage + "xyz").dump();
  const std::string wholeText = json(kTypedText + "uvw").dump();
  // The journal's record of the last key: "w" inserted at the end of the
  // text before it, removing nothing.
  const std::string lastKey = "\t~" + std::to_string(kTypedText.size() + 2) + " 0\t\"w\"\n";
  auto wholeCopyKept = [&] {
    std::string kept = keptCopies();
    return kept.find(wholeMessage) != std::string::npos && kept.find(wholeText) != std::string::npos;
  };
  auto lastKeyKept = [&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(recoveryFolder(), error)) {
      if (entry.path().extension() == ".journal" && readFileOrMissing(entry.path().string()).ends_with(lastKey)) {
        return true;
      }
    }
    return wholeCopyKept();
  };
  struct Case {
    const char* name;
    int signal;
    bool wholeCopy;
  } cases[] = {
      {"kill -9 once the last key is kept", SIGKILL, false},
      {"kill -9 once the whole copy is kept", SIGKILL, true},
      {"SIGTERM once the last key is kept", SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
    writeFile(m_document, longTextsDocument());
    {
      ProgramEditing editing(m_document);
      ASSERT_TRUE(editing.program().started());
      // Down selects the echo, Enter goes to the kind of its message, Tab to
      // the message's text; Escape leaves it for the tree, Down selects the
      // type block and Enter goes to its text.
      ASSERT_TRUE(editing.reach({XK_Down, XK_Return, XK_Tab}));
      editing.keyboard().chord(XK_Control_L, XK_End);
      ASSERT_TRUE(editing.type("xyz"));
      for (KeySym key : {XK_Escape, XK_Down, XK_Return}) {
        editing.keyboard().press(key);
      }
      editing.keyboard().chord(XK_Control_L, XK_End);
      editing.keyboard().type("uvw");
      ASSERT_TRUE(editing.waitUntilKept(c.wholeCopy ? "the whole copy" : "the last key",
                                        c.wholeCopy ? std::function<bool()>(wholeCopyKept) : lastKeyKept));
      std::printf("%s: the whole copy %s kept at the end\n", c.name, wholeCopyKept() ? "was" : "was not yet");
      editing.end(c.signal);
    }
    EXPECT_EQ(readFileOrMissing(m_document), longTextsDocument()) << "not saved by itself";
    NextStart next;
    OAppQuennelTestAccess::setArgs(next.app(), {"quennel", m_document});
    std::vector<Step> steps{
        Step{"the typed texts are offered", "", 0, nullptr,
             "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('ended before') >= 0"},
        clickOn("restore", ".ui-dialog .ui-button.primary", "!$('.recovery-offer').length && " + typedBoth),
    };
    for (Step& step : clickIntoAndTabThrough("echo", 2, "message", typedBoth)) {
      steps.push_back(std::move(step));
    }
    for (Step& step : clickIntoAndTabThrough("type", 3, "text", typedBoth)) {
      steps.push_back(std::move(step));
    }
    steps.push_back(keys("Ctrl+S writes them", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"));
    next.run(std::move(steps));
    EXPECT_EQ(next.stepsDone(), 9u) << "every step done";
    EXPECT_TRUE(savedValue(m_document, 0, "message") == kMessage + "xyz")
        << "the message saved has " << savedValue(m_document, 0, "message").size() << " characters";
    EXPECT_TRUE(savedValue(m_document, 1, "text") == kTypedText + "uvw")
        << "the text saved has " << savedValue(m_document, 1, "text").size() << " characters";
  }
}

}  // namespace
