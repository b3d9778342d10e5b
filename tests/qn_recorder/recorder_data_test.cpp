/*
 * Checks the script that OQNRecorder::writeRecorderData writes into a JsWriter: a
 * g_inductionSettings variable, then an initRecorderData function that fills its levels array with
 * six _OT texts. Both layouts hold the same pieces, either one line per piece with tabs for depth
 * or run together.
 */
#include "qn_recorder/qn_recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a writer over an empty string, starting at `indent`, lets writeRecorderData fill it, and
// returns the text.
std::string recorderData(bool newLines, int indent) {
  std::string text;
  OQNAppData::JsWriter writer{indent, &text, newLines};
  OQNRecorder::writeRecorderData(writer);
  // Each level the writer opens must be closed again, so the indent ends where it began.
  EXPECT_EQ(writer.indent, indent);
  return text;
}

TEST(InductionLevels, WithLineBreaksEachPieceIsALineAtItsDepth) {
  // From indent 0, each nesting level adds one tab, so the levels' entries sit at three.
  EXPECT_EQ(recorderData(true, 0),
            "var g_inductionSettings = {};\n"
            "function initRecorderData() {\n"
            "\tg_inductionSettings = {\n"
            "\t\tlevels: [\n"
            "\t\t\t_OT('Every press, release and pointer move is recorded as it was made.'),\n"
            "\t\t\t_OT('Quick presses become key presses and clicks, typing becomes text, and small pointer moves are left out.'),\n"
            "\t\t\t_OT('As level 1, and each click also takes a picture of what was clicked, so that the replay finds it wherever it is.'),\n"
            "\t\t\t_OT('As level 2; a deeper analysis of what you do is planned for this level.'),\n"
            "\t\t\t_OT('As level 2; finer recognition of the pictures on the screen is planned for this level.'),\n"
            "\t\t\t_OT('As level 2; shortening what you did to what it achieves is planned for this level.')\n"
            "\t\t]\n"
            "\t};\n"
            "}\n");
}

TEST(InductionLevels, WithoutLineBreaksTheSamePiecesFollowEachOther) {
  // Starting at indent 1 still writes no tabs: without line breaks, no indentation appears.
  EXPECT_EQ(recorderData(false, 1),
            "var g_inductionSettings = {};function initRecorderData() {g_inductionSettings = {levels: ["
            "_OT('Every press, release and pointer move is recorded as it was made.'),"
            "_OT('Quick presses become key presses and clicks, typing becomes text, and small pointer moves are left out.'),"
            "_OT('As level 1, and each click also takes a picture of what was clicked, so that the replay finds it wherever it is.'),"
            "_OT('As level 2; a deeper analysis of what you do is planned for this level.'),"
            "_OT('As level 2; finer recognition of the pictures on the screen is planned for this level.'),"
            "_OT('As level 2; shortening what you did to what it achieves is planned for this level.')]};}");
}

}  // namespace
