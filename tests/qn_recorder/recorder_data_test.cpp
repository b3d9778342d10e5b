#include "qn_recorder/qn_recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string recorderData(bool newLines, int indent) {
  std::string text;
  OQNAppData::JsWriter writer{indent, &text, newLines};
  OQNRecorder::writeRecorderData(writer);
  EXPECT_EQ(writer.indent, indent);
  return text;
}

TEST(InductionLevels, WithLineBreaksEachPieceIsALineAtItsDepth) {
  EXPECT_EQ(recorderData(true, 0),
            "var g_inductionSettings = {};\n"
            "function initRecorderData() {\n"
            "\tg_inductionSettings = {\n"
            "\t\tlevels: [\n"
            "\t\t\t_OT('Actions are recorded as is'),\n"
            "\t\t\t_OT('Action group analysis'),\n"
            "\t\t\t_OT('Basic desktop image recognition (in development)'),\n"
            "\t\t\t_OT('User behaviour analysis (planned)'),\n"
            "\t\t\t_OT('Advanced desktop image recognition (planned)'),\n"
            "\t\t\t_OT('User behaviour optimization (planned)')\n"
            "\t\t]\n"
            "\t};\n"
            "}\n");
}

TEST(InductionLevels, WithoutLineBreaksTheSamePiecesFollowEachOther) {
  EXPECT_EQ(recorderData(false, 1),
            "var g_inductionSettings = {};function initRecorderData() {g_inductionSettings = {levels: ["
            "_OT('Actions are recorded as is'),_OT('Action group analysis'),_OT('Basic desktop image recognition (in "
            "development)'),_OT('User behaviour analysis (planned)'),_OT('Advanced desktop image recognition "
            "(planned)'),_OT('User behaviour optimization (planned)')]};}");
}

}  // namespace
