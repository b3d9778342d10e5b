// Runs of small macros with the exact statements the page gets. Values that
// the page would not otherwise see are shown by echo blocks linked to the
// block in question: an echo sends its message as JSON text.

#include <string>
#include <vector>

#include "performer_support.h"

namespace {

// Each case is a name, a document and the statements the page must get from running that document.
TEST(FlowBlocks, GroupsAndLoading) {
  // A document that fails to load is reported as Fatal on block id 0, while an unknown type is
  // reported on the block that has it. In the value case, group 2 holds one nothing block and so
  // is true, while group 4 has no children and is null.
  expectRuns({
      {"empty group", R"~({"type": "group", "id": 1, "children": []})~", {}},
      {"root without a type is a group",
       R"~({"id": 1, "children": [{"type": "echo", "id": 2, "props": {"message": ["hi", true]}}]})~",
       {R"~(g_algManager.echoMessage('\"hi\"',2,'Info');)~"}},
      {"a group's value is its last child's; an empty group's is null",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "group", "id": 2, "children": [{"type": "nothing", "id": 3}]},
           {"type": "group", "id": 4},
           {"type": "echo", "id": 5, "props": {"message": [2, false]}},
           {"type": "echo", "id": 6, "props": {"message": [4, false]}}]})~",
       {R"~(g_algManager.echoMessage('true',5,'Info');)~", R"~(g_algManager.echoMessage('null',6,'Info');)~"}},
      {"unknown block type",
       R"~({"type": "group", "id": 1, "children": [{"type": "fly", "id": 5}]})~",
       {"g_algManager.echoMessage(_OTf('Unknown block type “{0}”','fly'),5,'Fatal');"}},
      {"block without an id", R"~({"type": "group", "children": []})~",
       {"g_algManager.echoMessage(_OT('The document is not a macro'),0,'Fatal');"}},
      {"JSON that is no macro", R"~({"language": "fr", "induction": 2})~",
       {"g_algManager.echoMessage(_OT('The document is not a macro'),0,'Fatal');"}},
      {"not JSON", "{{{", {"g_algManager.echoMessage('Failed to compile blocks',0,'Fatal');"}},
  });
}

// An echo's message goes out as its JSON text inside single quotes, with the double quotes, single
// quotes and backslashes of that text escaped once more. So don't "x" becomes "don't \"x\"" and
// then \"don\'t \\\"x\\\"\".
TEST(FlowBlocks, EchoTexts) {
  // A whole number prints as 5 but 2.5 as 2.500000. The important flag turns Info into Warning,
  // and an echo without props sends null. Quit is sent as Fail, and the echo after it never runs.
  expectRuns({
      {"quotes are escaped inside the JSON text",
       R"~({"type": "echo", "id": 2, "props": {"message": ["don't \"x\"", true]}})~",
       {R"~(g_algManager.echoMessage('\"don\'t \\\"x\\\"\"',2,'Info');)~"}},
      {"a message that is a translation call is still a quoted text",
       R"~({"type": "echo", "id": 2, "props": {"message": ["_OT('Done')", true]}})~",
       {R"~(g_algManager.echoMessage('\"_OT(\'Done\')\"',2,'Info');)~"}},
      {"important, numbers, objects, nothing",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 2, "props": {"message": [5, true], "important": [true, true]}},
           {"type": "echo", "id": 3, "props": {"message": [2.5, true]}},
           {"type": "echo", "id": 4, "props": {"message": [{"a": [1, 2]}, true]}},
           {"type": "echo", "id": 5}]})~",
       {R"~(g_algManager.echoMessage('5',2,'Warning');)~", R"~(g_algManager.echoMessage('2.500000',3,'Info');)~",
        R"~(g_algManager.echoMessage('{\"a\": [1, 2]}',4,'Info');)~", R"~(g_algManager.echoMessage('null',5,'Info');)~"}},
      {"echo and warning do not end the run",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 2, "props": {"message": ["a", true]}},
           {"type": "echo", "id": 3, "props": {"message": ["b", true], "important": [true, true]}},
           {"type": "echo", "id": 4, "props": {"message": [2, false]}}]})~",
       {R"~(g_algManager.echoMessage('\"a\"',2,'Info');)~", R"~(g_algManager.echoMessage('\"b\"',3,'Warning');)~",
        R"~(g_algManager.echoMessage('false',4,'Info');)~"}},
      {"quit ends the run",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 2, "props": {"message": ["a", true]}},
           {"type": "quit", "id": 3},
           {"type": "echo", "id": 4, "props": {"message": ["b", true]}}]})~",
       {R"~(g_algManager.echoMessage('\"a\"',2,'Info');)~", "g_algManager.echoMessage('Quit block execution',3,'Fail');"}},
  });
}

// "yes" runs for the true branch, "no" for the false one.
#define BRANCHES                                                         \
  R"~("children": [{"type": "echo", "id": 8, "props": {"message": ["yes", true]}},)~" \
  R"~({"type": "echo", "id": 9, "props": {"message": ["no", true]}}])~"

// An if runs its first child when the condition holds and its second child otherwise. A text
// counts by whether it is empty, so the text "no" takes the true branch. A missing condition, or a
// link to a block that has not yet run, takes the false branch.
TEST(FlowBlocks, Branches) {
  const std::string yes = R"~(g_algManager.echoMessage('\"yes\"',8,'Info');)~";
  const std::string no = R"~(g_algManager.echoMessage('\"no\"',9,'Info');)~";
  // Block 3 comes after the if, so it holds no value when the condition is read. The if takes the
  // value of the branch it ran, here the constant 7. With one child, the if stops the run before
  // echo 4.
  expectRuns({
      {"literal true", R"~({"type": "if", "id": 2, "props": {"condition": [true, true]}, )~" BRANCHES "}", {yes}},
      {"literal false", R"~({"type": "if", "id": 2, "props": {"condition": [false, true]}, )~" BRANCHES "}", {no}},
      {"no condition", R"~({"type": "if", "id": 2, )~" BRANCHES "}", {no}},
      {"linked to the text no",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "constant", "id": 3, "props": {"value": ["no", "text"]}},
           {"type": "if", "id": 2, "props": {"condition": [3, false]}, )~" BRANCHES "}]}",
       {yes}},
      {"linked to an empty text",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "constant", "id": 3, "props": {"value": ["", "text"]}},
           {"type": "if", "id": 2, "props": {"condition": [3, false]}, )~" BRANCHES "}]}",
       {no}},
      {"linked to a block that has not run",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "if", "id": 2, "props": {"condition": [3, false]}, )~" BRANCHES R"~(},
           {"type": "constant", "id": 3, "props": {"value": ["x", "text"]}}]})~",
       {no}},
      {"the value of an if is its branch's",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "if", "id": 2, "props": {"condition": [true, true]}, "children": [
             {"type": "constant", "id": 3, "props": {"value": [7, "number"]}}, {"type": "nothing", "id": 4}]},
           {"type": "echo", "id": 5, "props": {"message": [2, false]}}]})~",
       {R"~(g_algManager.echoMessage('7',5,'Info');)~"}},
      {"one child",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "if", "id": 2, "props": {"condition": [true, true]}, "children": [{"type": "nothing", "id": 3}]},
           {"type": "echo", "id": 4, "props": {"message": ["unreached", true]}}]})~",
       {R"~(g_algManager.echoMessage('Incorrect children count\n',2,'Fatal');)~"}},
  });
}

// A while block's first child is the condition, run before each pass, and its second child is the
// body. In both loops here the while's own value afterwards is false.
TEST(FlowBlocks, WhileLoops) {
  // In the linked case, block 5 has no value at first, so not gives true and the body runs. The
  // body sets block 5 to "done", a non-empty text, so the next check gives false after one pass.
  expectRuns({
      {"a false condition runs once and the loop never",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "while", "id": 2, "children": [
             {"type": "constant", "id": 3, "props": {"value": [false, "boolean"]}},
             {"type": "echo", "id": 4, "props": {"message": ["loop", true]}}]},
           {"type": "echo", "id": 5, "props": {"message": [2, false]}}]})~",
       {R"~(g_algManager.echoMessage('false',5,'Info');)~"}},
      // The condition is "not" of a block that the loop sets: true until the
      // first pass has run.
      {"a linked condition that the loop turns false",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "while", "id": 2, "children": [
             {"type": "not", "id": 3, "props": {"input": [5, false]}},
             {"type": "group", "id": 4, "children": [
               {"type": "constant", "id": 5, "props": {"value": ["done", "text"]}},
               {"type": "echo", "id": 6, "props": {"message": ["pass", true]}}]}]},
           {"type": "echo", "id": 7, "props": {"message": [2, false]}}]})~",
       {R"~(g_algManager.echoMessage('\"pass\"',6,'Info');)~", R"~(g_algManager.echoMessage('false',7,'Info');)~"}},
      {"one child",
       R"~({"type": "while", "id": 2, "children": [{"type": "nothing", "id": 3}]})~",
       {R"~(g_algManager.echoMessage('Block children not available\n',2,'Fatal');)~"}},
  });
}

// A repeat of `count` (a property pair) over one echo, then a closing echo.
std::string repeatEcho(const std::string& count, const std::string& before = "") {
  // before is spliced ahead of the repeat with no comma added, so it must end in one. The cases
  // put their helper block at id 9 and link the count to it.
  return R"~({"type": "group", "id": 1, "children": [)~" + before + R"~({"type": "repeat", "id": 2, "props": {"count": )~" +
         count +
         R"~(}, "children": [{"type": "echo", "id": 3, "props": {"message": ["r", true]}}]},
         {"type": "echo", "id": 4, "props": {"message": ["end", true]}}]})~";
}

// A count is cut to whole passes, and anything below one runs none: 2.9 gives two passes, while
// 0.99, 0, -1 and -1e300 give none. A linked text is read as a number, so "nan" and "-inf" give
// NaN and minus infinity, which also run nothing.
TEST(FlowBlocks, RepeatCounts) {
  const std::string r = R"~(g_algManager.echoMessage('\"r\"',3,'Info');)~";
  const std::string end = R"~(g_algManager.echoMessage('\"end\"',4,'Info');)~";
  const std::string textNan = R"~({"type": "constant", "id": 9, "props": {"value": ["nan", "text"]}},)~";
  const std::string textMinusInf = R"~({"type": "constant", "id": 9, "props": {"value": ["-inf", "text"]}},)~";
  // A not of false stores a boolean true, which counts as one pass. A nothing block's value echoes
  // as true too, yet a count linked to it is refused, so the check goes by the stored type and not
  // the value.
  const std::string storedTrue = R"~({"type": "not", "id": 9, "props": {"input": [false, true]}},)~";
  const std::string nothing = R"~({"type": "nothing", "id": 9},)~";
  std::vector<RunCase> cases;
  std::vector<std::string> documents;  // kept alive for the cases' pointers
  struct Row {
    const char* name;
    std::string count;
    std::string before;
    std::vector<std::string> statements;
  } rows[] = {
      {"2.9 runs twice", "[2.9, true]", "", {r, r, end}},
      {"0 runs nothing", "[0, true]", "", {end}},
      {"-1 runs nothing", "[-1, true]", "", {end}},
      {"0.99 runs nothing", "[0.99, true]", "", {end}},
      {"-1e300 runs nothing", "[-1e300, true]", "", {end}},
      {"NaN runs nothing", "[9, false]", textNan, {end}},
      {"minus infinity runs nothing", "[9, false]", textMinusInf, {end}},
      {"a stored true counts once", "[9, false]", storedTrue, {r, end}},
      {"a stored nothing is a type mismatch", "[9, false]", nothing,
       {"g_algManager.echoMessage(_OTf('Type mismatch: block {0} cannot use the result of block {1}',2,9),2,'Fatal');"}},
      {"a block without a record is a type mismatch", "[99, false]", "",
       {"g_algManager.echoMessage(_OTf('Type mismatch: block {0} cannot use the result of block {1}',2,99),2,'Fatal');"}},
  };
  // All documents are built before any c_str() is taken. A push_back that grows the vector moves
  // its strings, which can leave earlier pointers dangling.
  for (Row& row : rows) {
    documents.push_back(repeatEcho(row.count, row.before));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // rows and documents share an index, because each document was pushed in the order of the
    // rows.
    cases.push_back({rows[i].name, documents[i].c_str(), rows[i].statements});
  }
  expectRuns(cases);
}

// Each boundary repeat quits at the end of its first pass, so even a count of 1e300 or infinity
// ends the test at once. The echo before the quit shows that at least one pass began.
TEST(FlowBlocks, RepeatBoundaries) {
  const std::string quitAfterOne =
      R"~([{"type": "echo", "id": 3, "props": {"message": ["r", true]}}, {"type": "quit", "id": 4}])~";
  const std::string ranOnce = R"~(g_algManager.echoMessage('\"r\"',3,'Info');)~";
  const std::string quit = "g_algManager.echoMessage('Quit block execution',4,'Fail');";
  // huge is the root on its own, with no group; infinite reaches its count through the text "inf"
  // at block 9.
  std::string huge = R"~({"type": "repeat", "id": 2, "props": {"count": [1e300, true]}, "children": )~" + quitAfterOne + "}";
  std::string infinite = R"~({"type": "group", "id": 1, "children": [
      {"type": "constant", "id": 9, "props": {"value": ["inf", "text"]}},
      {"type": "repeat", "id": 2, "props": {"count": [9, false]}, "children": )~" +
                         quitAfterOne + "}]}";
  // A repeat with no children still makes its passes, but its value is null.
  expectRuns({
      // Counts beyond the largest pass count are clamped to it, not wrapped.
      {"1e300 passes", huge.c_str(), {ranOnce, quit}},
      {"infinite passes", infinite.c_str(), {ranOnce, quit}},
      {"three passes of nothing",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "repeat", "id": 2, "props": {"count": [3, true]}},
           {"type": "echo", "id": 3, "props": {"message": [2, false]}}]})~",
       {R"~(g_algManager.echoMessage('null',3,'Info');)~"}},
      {"the children in order each pass",
       R"~({"type": "repeat", "id": 2, "props": {"count": [2, true]}, "children": [
           {"type": "echo", "id": 3, "props": {"message": ["a", true]}},
           {"type": "echo", "id": 4, "props": {"message": ["b", true]}}]})~",
       {R"~(g_algManager.echoMessage('\"a\"',3,'Info');)~", R"~(g_algManager.echoMessage('\"b\"',4,'Info');)~",
        R"~(g_algManager.echoMessage('\"a\"',3,'Info');)~", R"~(g_algManager.echoMessage('\"b\"',4,'Info');)~"}},
  });
}

// A call's first pair links to the function, and each further pair is an argument, numbered from
// 0. In the second case, #0 is the literal 5 and #1 is block 7's value "x". The call takes the
// value of the function's last child, here 42.
TEST(FlowBlocks, FunctionsAndCalls) {
  // A missing argument is a Fail blamed on the function, and the run ends there. A call to a
  // missing or non-function block is a Fail on the call, but the run goes on and the call's value
  // is false. Function 30 is handed the literal 10 and calls it through argument 31. An argument
  // block outside any function stops the run.
  expectRuns({
      {"a function reached in sequence names itself and runs nothing",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "function", "id": 2, "children": [{"type": "echo", "id": 3, "props": {"message": ["body", true]}}]},
           {"type": "echo", "id": 4, "props": {"message": [2, false]}}]})~",
       {R"~(g_algManager.echoMessage('2',4,'Info');)~"}},
      {"literal and linked arguments; the call's value is the function's",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "constant", "id": 7, "props": {"value": ["x", "text"]}},
           {"type": "function", "id": 10, "children": [
             {"type": "argument", "id": 11}, {"type": "argument", "id": 12},
             {"type": "echo", "id": 13, "props": {"message": [11, false]}},
             {"type": "echo", "id": 14, "props": {"message": [12, false]}},
             {"type": "constant", "id": 15, "props": {"value": [42, "number"]}}]},
           {"type": "call", "id": 20, "props": {"call": [[10, false], [5, true], [7, false]]}},
           {"type": "echo", "id": 21, "props": {"message": [20, false]}}]})~",
       {R"~(g_algManager.echoMessage('5',13,'Info');)~", R"~(g_algManager.echoMessage('\"x\"',14,'Info');)~",
        R"~(g_algManager.echoMessage('42',21,'Info');)~"}},
      {"a missing argument ends the run",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "function", "id": 10, "children": [{"type": "argument", "id": 11}, {"type": "argument", "id": 12}]},
           {"type": "call", "id": 20, "props": {"call": [[10, false], [1, true]]}},
           {"type": "echo", "id": 21, "props": {"message": ["unreached", true]}}]})~",
       {R"~(g_algManager.echoMessage('Argument #1 definition missing\n',10,'Fail');)~"}},
      {"a call without arguments reaches argument #0",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "function", "id": 10, "children": [{"type": "argument", "id": 11}]},
           {"type": "call", "id": 20, "props": {"call": [[10, false]]}}]})~",
       {R"~(g_algManager.echoMessage('Argument #0 definition missing\n',10,'Fail');)~"}},
      {"a missing function is reported and the run goes on",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "call", "id": 20, "props": {"call": [[99, false]]}},
           {"type": "echo", "id": 21, "props": {"message": ["after", true]}}]})~",
       {"g_algManager.echoMessage('Function block not found',20,'Fail');",
        R"~(g_algManager.echoMessage('\"after\"',21,'Info');)~"}},
      {"calling a block that is not a function",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "echo", "id": 5, "props": {"message": ["e", true]}},
           {"type": "call", "id": 20, "props": {"call": [[5, false]]}},
           {"type": "echo", "id": 21, "props": {"message": [20, false]}}]})~",
       {R"~(g_algManager.echoMessage('\"e\"',5,'Info');)~", "g_algManager.echoMessage('Function block not found',20,'Fail');",
        R"~(g_algManager.echoMessage('false',21,'Info');)~"}},
      {"a function handed over as an argument",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "function", "id": 10, "children": [{"type": "echo", "id": 11, "props": {"message": ["in F", true]}}]},
           {"type": "function", "id": 30, "children": [
             {"type": "argument", "id": 31},
             {"type": "call", "id": 32, "props": {"call": [[31, false]]}}]},
           {"type": "call", "id": 40, "props": {"call": [[30, false], [10, true]]}}]})~",
       {R"~(g_algManager.echoMessage('\"in F\"',11,'Info');)~"}},
      // G echoes its argument; F calls G(1) before it reads its own.
      {"a function reads its own arguments after a nested call",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "function", "id": 10, "children": [
             {"type": "argument", "id": 11}, {"type": "echo", "id": 12, "props": {"message": [11, false]}}]},
           {"type": "function", "id": 30, "children": [
             {"type": "call", "id": 31, "props": {"call": [[10, false], [1, true]]}},
             {"type": "argument", "id": 32},
             {"type": "echo", "id": 33, "props": {"message": [32, false]}}]},
           {"type": "call", "id": 40, "props": {"call": [[30, false], [9, true]]}}]})~",
       {R"~(g_algManager.echoMessage('1',12,'Info');)~", R"~(g_algManager.echoMessage('9',33,'Info');)~"}},
      {"an argument block outside a function",
       R"~({"type": "group", "id": 1, "children": [{"type": "argument", "id": 2},
           {"type": "echo", "id": 3, "props": {"message": ["unreached", true]}}]})~",
       {"g_algManager.echoMessage('Should be used inside function',2,'Fail');"}},
  });
}

// A macro that repeats its work by calling itself at the end goes one call
// deeper each pass. Function 10 calls itself until block 50 holds true,
// which the test sets once the calls are 200 000 deep; then every call
// returns and the run goes on.
TEST(FlowBlocks, ADeepRecursionCompletes) {
  // The not of true makes block 50 false from the start. While 50 is false, if 20 runs its second
  // child, call 22, so each call of function 10 calls it again.
  constexpr std::size_t kDepth = 200'000;
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(R"({"type": "group", "id": 1, "children": [
      {"type": "not", "id": 50, "props": {"input": [true, true]}},
      {"type": "function", "id": 10, "children": [
        {"type": "if", "id": 20, "props": {"condition": [50, false]}, "children": [
          {"type": "nothing", "id": 21}, {"type": "call", "id": 22, "props": {"call": [[10, false]]}}]}]},
      {"type": "call", "id": 30, "props": {"call": [[10, false]]}},
      {"type": "echo", "id": 31, "props": {"message": [50, false]}}]})",
                         &page, &inputs);
  // Polls until the calls are 200 000 deep or the main run has ended; waitForMainRun is asked with
  // a zero wait.
  ASSERT_TRUE(eventually(
      [&] { return OQNPerformerTestAccess::callDepth(performer) >= kDepth || performer.waitForMainRun(0); }));
  // A run that has already ended means the calls broke off before that depth. The message gives
  // the depth reached and what the page got.
  ASSERT_FALSE(performer.waitForMainRun(0)) << "the calls ended at a depth of "
                                            << OQNPerformerTestAccess::callDepth(performer) << ": "
                                            << testing::PrintToString(page.statements());
  // With block 50 true, the next if to run takes its first child, nothing. The deepest call then
  // ends, every call beneath it returns in turn, and echo 31 reads true.
  OQNPerformerTestAccess::setValue(performer, 50, OQNBlocks::BlockParameter_boolean, OVariant(true));
  ASSERT_TRUE(page.waitFor(kLaunchEnd));
  EXPECT_EQ(page.statements(),
            (std::vector<std::string>{"g_algManager.echoMessage('true',31,'Info');", "g_algManager.onLaunchEnd(true);"}));
}

// A call holds the frames of the call block and of its function, a saved
// argument list and a frame or two of the function's own blocks: a million
// such calls, each with a few arguments, fit under the cap.
static_assert(OQNPerformer::kCallMemoryLimit >=
              1'000'000 * (4 * sizeof(OQNPerformer::StackFrame) + 2 * sizeof(std::vector<OVariant>) +
                           4 * sizeof(OVariant)));

// The cap on nesting is what the calls hold, lowered here so that the
// endless recursion meets it soon.
TEST(FlowBlocks, EndlessRecursionIsStopped) {
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(R"~({"type": "group", "id": 1, "children": [
      {"type": "function", "id": 10, "children": [{"type": "call", "id": 11, "props": {"call": [[10, false]]}}]},
      {"type": "call", "id": 20, "props": {"call": [[10, false]]}},
      {"type": "echo", "id": 21, "props": {"message": ["unreached", true]}}]})~",
                         &page, &inputs);
  // 64 << 10 is 65 536 bytes, the 64 KiB that the message names.
  OQNPerformerTestAccess::setCallMemoryLimit(performer, 64 << 10);
  ASSERT_TRUE(page.waitFor(kLaunchEnd));
  // The cap is reported as Fatal on call 11, the call inside the function, and echo 21 never runs.
  EXPECT_EQ(page.statements(),
            (std::vector<std::string>{
                R"~(g_algManager.echoMessage('Function calls nested too deeply: they hold more than 64 KiB\n',11,'Fatal');)~",
                "g_algManager.onLaunchEnd(true);"}));
}

// An argument keeps the type of what it was given: a literal is custom, which
// every parameter accepts; a linked one has its source's type.
TEST(FlowBlocks, ArgumentTypes) {
  // Function 10 passes its argument 11 on as the count of repeat 12; the call's argument is
  // spliced in as a property pair.
  auto document = [](const std::string& argument) {
    return R"~({"type": "group", "id": 1, "children": [
        {"type": "nothing", "id": 5},
        {"type": "function", "id": 10, "children": [
          {"type": "argument", "id": 11},
          {"type": "repeat", "id": 12, "props": {"count": [11, false]}, "children": [
            {"type": "echo", "id": 13, "props": {"message": ["r", true]}}]}]},
        {"type": "call", "id": 20, "props": {"call": [[10, false], )~" +
           argument + "]}}]}";
  };
  std::string literal = document("[2, true]");
  std::string linkedToNothing = document("[5, false]");
  // A literal 2 gives two passes. Linked to nothing block 5, the mismatch names the repeat (12)
  // and the argument (11), not block 5.
  expectRuns({
      {"a literal count", literal.c_str(),
       {R"~(g_algManager.echoMessage('\"r\"',13,'Info');)~", R"~(g_algManager.echoMessage('\"r\"',13,'Info');)~"}},
      {"a count linked to a nothing block", linkedToNothing.c_str(),
       {"g_algManager.echoMessage(_OTf('Type mismatch: block {0} cannot use the result of block {1}',12,11),12,'Fatal');"}},
  });
}

// A linked constant echoes the first element of its [value, type] pair. Both not and and count a
// non-empty text as true. The and of 0 with a link to block 99, which has no record, gives false
// and reports nothing.
TEST(FlowBlocks, Values) {
  // An or gives the first input that counts as true, as it is: null, 0 and "" all count as false,
  // so or 2 gives "a" and or 4 gives the array [1, 2]. An or with only 0 gives false, not 0. A
  // nothing block's value is true.
  expectRuns({
      {"constants",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "constant", "id": 2, "props": {"value": [42, "number"]}},
           {"type": "constant", "id": 3, "props": {"value": [2, false]}},
           {"type": "echo", "id": 4, "props": {"message": [2, false]}},
           {"type": "echo", "id": 5, "props": {"message": [3, false]}}]})~",
       // A linked constant reads a [value, type] pair; a plain stored value
       // gives null.
       {R"~(g_algManager.echoMessage('42',4,'Info');)~", R"~(g_algManager.echoMessage('null',5,'Info');)~"}},
      {"not",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "constant", "id": 2, "props": {"value": ["no", "text"]}},
           {"type": "not", "id": 3, "props": {"input": [false, true]}},
           {"type": "not", "id": 4, "props": {"input": [2, false]}},
           {"type": "echo", "id": 5, "props": {"message": [3, false]}},
           {"type": "echo", "id": 6, "props": {"message": [4, false]}}]})~",
       {R"~(g_algManager.echoMessage('true',5,'Info');)~", R"~(g_algManager.echoMessage('false',6,'Info');)~"}},
      {"and",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "and", "id": 2, "props": {"input1": [1, true], "input2": ["", true]}},
           {"type": "and", "id": 3, "props": {"input1": [1, true], "input2": ["a", true]}},
           {"type": "and", "id": 4, "props": {"input1": [0, true], "input2": [99, false]}},
           {"type": "echo", "id": 5, "props": {"message": [2, false]}},
           {"type": "echo", "id": 6, "props": {"message": [3, false]}},
           {"type": "echo", "id": 7, "props": {"message": [4, false]}}]})~",
       {R"~(g_algManager.echoMessage('false',5,'Info');)~", R"~(g_algManager.echoMessage('true',6,'Info');)~",
        R"~(g_algManager.echoMessage('false',7,'Info');)~"}},
      {"or",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "or", "id": 2, "props": {"input1": [null, true], "input2": [0, true], "input3": ["", true],
                                             "input4": ["a", true]}},
           {"type": "or", "id": 3, "props": {"input1": [0, true]}},
           {"type": "or", "id": 4, "props": {"input2": [[1, 2], true], "input3": ["b", true]}},
           {"type": "echo", "id": 5, "props": {"message": [2, false]}},
           {"type": "echo", "id": 6, "props": {"message": [3, false]}},
           {"type": "echo", "id": 7, "props": {"message": [4, false]}}]})~",
       {R"~(g_algManager.echoMessage('\"a\"',5,'Info');)~", R"~(g_algManager.echoMessage('false',6,'Info');)~",
        R"~(g_algManager.echoMessage('[1, 2]',7,'Info');)~"}},
      {"nothing",
       R"~({"type": "group", "id": 1, "children": [
           {"type": "nothing", "id": 2},
           {"type": "echo", "id": 3, "props": {"message": [2, false]}}]})~",
       {R"~(g_algManager.echoMessage('true',3,'Info');)~"}},
  });
}

}  // namespace
