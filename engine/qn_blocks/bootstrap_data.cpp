#include "qn_blocks/bootstrap_data.h"

#include "common/str_utils.h"
#include "qn_appdata/settings_manager.h"

namespace OQNBlocks {

namespace {

using OQNAppData::JsWriter;

// `text` as a JavaScript string literal between `quote`s.
std::string quoted(const std::string& text, char quote) {
  std::string literal(1, quote);
  OStrUtils::appendEscaped(text, OStrUtils::kJsEscapes, literal);
  literal.push_back(quote);
  return literal;
}

void writeSupportedScripts(JsWriter& writer) {
  writer << "g_supportedScripts = {";
  bool first = true;
  for (const SupportedScriptInfo& script : supportedScripts) {
    if (!first) {
      writer << ", ";
    }
    first = false;
    writer << quoted(script.name, '\'') << ": [" << quoted(script.initialText, '\'') << ", " << script.description
           << "]";
  }
  writer << "};";
  writer.lineBreak();
}

void writeBlockClasses(JsWriter& writer) {
  constexpr int kClassCount = 3;
  writer << "g_blockClasses = {";
  ++writer.indent;
  writer.lineBreak();
  for (int index = 0; index < kClassCount; ++index) {
    const BlockClassInfo& info = getBlockClassInfo(index);
    std::string colour;
    OQNAppData::colorToHex(info.colour, colour);
    writer << info.name << ":{";
    ++writer.indent;
    writer.lineBreak();
    writer << "localName: " << info.localName << ",";
    writer.lineBreak();
    writer << "color: '" << colour << "',";
    writer.lineBreak();
    writer << "description: " << info.description;
    --writer.indent;
    writer.lineBreak();
    if (index + 1 < kClassCount) {
      writer << "},";
    } else {
      writer << "}";
      --writer.indent;
    }
    writer.lineBreak();
  }
  writer << "};";
  writer.lineBreak();
  writer.lineBreak();
}

void writeBlockTypes(JsWriter& writer) {
  std::vector<const BlockTypeInfo*> entries;
  for (int type = 0; type < kBuiltinBlockTypeCount; ++type) {
    entries.push_back(&getBlockTypeInfo(static_cast<BlockType>(type)));
  }
  for (const BlockTypeInfoCustom& custom : getCustomBlockInfo().rows) {
    entries.push_back(&custom);
  }

  writer << "g_blockTypes2 = {";
  ++writer.indent;
  writer.lineBreak();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    writeBlockTypeInfo(*entries[i], writer);
    if (i + 1 < entries.size()) {
      writer << ",";
    } else {
      --writer.indent;
    }
    writer.lineBreak();
  }
  writer << "};";
  writer.lineBreak();
  writer.lineBreak();
}

void writeAppSettings(JsWriter& writer) {
  const std::vector<OQNAppData::SettingInfo>& rows = OQNAppData::SettingsManager::getSettingsInfo();
  writer << "g_appSettings = {";
  ++writer.indent;
  writer.lineBreak();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const OQNAppData::SettingInfo& row = rows[i];
    writer << row.name << ": [" << row.localName << ", " << quoted(row.typeName, '"') << ", "
           << row.defaultValue.toJson() << ", " << row.description << "]";
    if (i + 1 < rows.size()) {
      writer << ",";
    } else {
      --writer.indent;
    }
    writer.lineBreak();
  }
  writer << "};";
  writer.lineBreak();
}

}  // namespace

const std::vector<BlockScriptInfo>& getBlockScripts() {
  static const std::vector<BlockScriptInfo> scripts = {
      {"press", "(_x) => {hold(_x); release(_x);}", ""},
      {"click", "(_pos, _time) => {move(_pos, _time); press(KeyLeftMouseButton);}", ""},
      {"click_focus", "(_image, _time) => { move(focus(_image), _time); press(KeyLeftMouseButton);}",
       "_OT('Clicks on specified image')"},
      {"move_focus", "(_image, _time) => { move(focus(_image), _time); }", "_OT('Moves to specified image')"},
      {"wait_for_state", "(_checkFn, _checkTime) => { while(not(_checkFn())) { wait(_checkTime); } }",
       "_OT('Waits for a state')"},
  };
  return scripts;
}

void writeDependentData(JsWriter& writer) {
  for (const char* name : {"g_blockClasses", "g_blockTypes2", "g_appSettings", "g_supportedScripts", "g_blockScripts"}) {
    writer << "var " << name << " = {};";
    writer.lineBreak();
  }
  writer << "function initDependentData(){";
  ++writer.indent;
  writer.lineBreak();
  writeSupportedScripts(writer);
  writeBlockClasses(writer);
  writeBlockTypes(writer);
  writeAppSettings(writer);
  writeBlockScripts(writer);
  --writer.indent;
  writer.lineBreak();
  writer << "}";
  writer.lineBreak();
}

void writeBlockTypeInfo(const BlockTypeInfo& info, JsWriter& writer) {
  std::string entry = quoted(info.name, '\'') + ":{class: " + quoted(getBlockClassInfo(info.classIndex).name, '"');
  if (!info.params.empty()) {
    entry += ", props: {";
    for (std::size_t i = 0; i < info.params.size(); ++i) {
      const BlockParameterInfo& param = info.params[i];
      if (i > 0) {
        entry += ", ";
      }
      entry += quoted(param.key, '\'') + ": [" + (param.localName.empty() ? "''" : param.localName) + ", " +
               quoted(paramTypeName(param.type), '\'');
      if (!param.extra.empty()) {
        entry += ", " + quoted(param.extra, '\'');
      }
      entry += "]";
    }
    entry += "}";
  }
  if (!info.description.empty()) {
    entry += ", description: " + info.description;
  }
  if (!info.childrenInfo.empty()) {
    entry += ", childrenInfo: [";
    for (std::size_t i = 0; i < info.childrenInfo.size(); ++i) {
      entry += (i > 0 ? ", " : "") + quoted(info.childrenInfo[i], '"');
    }
    entry += "]";
  }
  entry += "}";
  writer << entry;
}

void writeBlockScripts(JsWriter& writer) {
  writer << "g_blockScripts = {";
  ++writer.indent;
  writer.lineBreak();
  --writer.indent;
  writer.lineBreak();
  writer << "};";
}

}  // namespace OQNBlocks
