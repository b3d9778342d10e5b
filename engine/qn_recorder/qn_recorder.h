#pragma once
// The recorder turns the user's mouse and keyboard input into blocks, at one
// of six induction levels (the setting "induction"). Its static part, the
// table of levels and the page script that offers them to the editor, needs
// no recorder object.

#include <array>
#include <string>

#include "qn_appdata/js_writer.h"

class OQNRecorder {
 public:
  static constexpr int kInductionLevelCount = 6;

  // The page's translation call of each level's text; the index is the level.
  static const std::array<std::string, kInductionLevelCount>& getInductionLevels();

  // Appends "var g_inductionSettings = {};" and a function
  // "initRecorderData" that fills it with the levels' texts. Main thread.
  static void writeRecorderData(OQNAppData::JsWriter& writer);
};
