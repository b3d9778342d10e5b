#include "qn_recorder/qn_recorder.h"

const std::array<std::string, OQNRecorder::kInductionLevelCount>& OQNRecorder::getInductionLevels() {
  static const std::array<std::string, kInductionLevelCount> levels = {
      "_OT('Actions are recorded as is')",
      "_OT('Action group analysis')",
      "_OT('Basic desktop image recognition (in development)')",
      "_OT('User behaviour analysis (planned)')",
      "_OT('Advanced desktop image recognition (planned)')",
      "_OT('User behaviour optimization (planned)')",
  };
  return levels;
}

void OQNRecorder::writeRecorderData(OQNAppData::JsWriter& writer) {
  writer << "var g_inductionSettings = {};";
  writer.lineBreak();
  writer << "function initRecorderData() {";
  ++writer.indent;
  writer.lineBreak();
  writer << "g_inductionSettings = {";
  ++writer.indent;
  writer.lineBreak();
  writer << "levels: [";
  ++writer.indent;
  writer.lineBreak();
  const auto& levels = getInductionLevels();
  for (std::size_t level = 0; level < levels.size(); ++level) {
    writer << levels[level];
    if (level + 1 < levels.size()) {
      writer << ",";
    } else {
      --writer.indent;
    }
    writer.lineBreak();
  }
  writer << "]";
  --writer.indent;
  writer.lineBreak();
  writer << "};";
  --writer.indent;
  writer.lineBreak();
  writer << "}";
  writer.lineBreak();
}
