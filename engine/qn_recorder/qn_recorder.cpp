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
  writer.open("function initRecorderData() {");
  writer.open("g_inductionSettings = {");
  writer.open("levels: [");
  const auto& levels = getInductionLevels();
  writer.items(levels.size(), [&](std::size_t level) { writer << levels[level]; });
  writer << "]";
  --writer.indent;
  writer.lineBreak();
  writer << "};";
  --writer.indent;
  writer.lineBreak();
  writer << "}";
  writer.lineBreak();
}
