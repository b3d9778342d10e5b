/*
 * Writes the editor page's bootstrap script. It first declares five globals as empty objects, then
 * writes initDependentData, whose body assigns each global in turn from the supported scripts, the
 * block classes, every built-in and custom block type, the app settings and the parsed block
 * scripts. Each helper writes one whole assignment through the shared JsWriter, so the order of
 * calls in writeDependentData is the order of the statements on the page.
 */
#include "qn_blocks/bootstrap_data.h"

#include "qn_appdata/settings_manager.h"

namespace OQNBlocks {

namespace {

using OQNAppData::JsWriter;
using OQNAppData::jsQuoted;

void writeSupportedScripts(JsWriter& writer) {
  writer << "g_supportedScripts = {";
  bool first = true;
  // Written on one line with its own comma separators; the description goes in unquoted, as a
  // translation call for the page to evaluate.
  for (const SupportedScriptInfo& script : supportedScripts) {
    if (!first) {
      writer << ", ";
    }
    first = false;
    writer << jsQuoted(script.name, '\'') << ": [" << jsQuoted(script.initialText, '\'') << ", "
           << script.description << "]";
  }
  writer << "};";
  writer.lineBreak();
}

void writeBlockClasses(JsWriter& writer) {
  // getBlockClassInfo is asked for indices 0, 1 and 2 only.
  constexpr int kClassCount = 3;
  writer.open("g_blockClasses = {");
  writer.items(kClassCount, [&](std::size_t index) {
    const BlockClassInfo& info = getBlockClassInfo(static_cast<int>(index));
    std::string colour;
    OQNAppData::colorToHex(info.colour, colour);
    // The class name is written bare as an object key, while localName and description are
    // translation calls and stay unquoted.
    writer << info.name;
    writer.open(":{");
    writer << "localName: " << info.localName << ",";
    writer.lineBreak();
    writer << "color: '" << colour << "',";
    writer.lineBreak();
    writer << "description: " << info.description;
    --writer.indent;
    writer.lineBreak();
    writer << "}";
  });
  writer << "};";
  writer.lineBreak();
  writer.lineBreak();
}

void writeBlockTypes(JsWriter& writer) {
  std::vector<const BlockTypeInfo*> entries;
  // Built-in types come first by number, then the custom rows in table order; custom rows go in
  // through their BlockTypeInfo base, so both kinds pass through writeBlockTypeInfo alike.
  for (int type = 0; type < kBuiltinBlockTypeCount; ++type) {
    entries.push_back(&getBlockTypeInfo(static_cast<BlockType>(type)));
  }
  for (const BlockTypeInfoCustom& custom : getCustomBlockInfo().rows) {
    entries.push_back(&custom);
  }
  writer.open("g_blockTypes2 = {");
  writer.items(entries.size(), [&](std::size_t i) { writeBlockTypeInfo(*entries[i], writer); });
  writer << "};";
  writer.lineBreak();
  writer.lineBreak();
}

void writeAppSettings(JsWriter& writer) {
  const std::vector<OQNAppData::SettingInfo>& rows = OQNAppData::SettingsManager::getSettingsInfo();
  writer.open("g_appSettings = {");
  writer.items(rows.size(), [&](std::size_t i) {
    const OQNAppData::SettingInfo& row = rows[i];
    // The name is a bare key, and localName and description are unquoted translation calls; only
    // typeName is quoted, and the default goes in as its JSON text.
    writer << row.name << ": [" << row.localName << ", " << jsQuoted(row.typeName, '"') << ", "
           << row.defaultValue.toJson() << ", " << row.description << "]";
  });
  writer << "};";
  writer.lineBreak();
}

}  // namespace

const std::vector<BlockScriptInfo>& getBlockScripts() {
  // Built once on first call. The scripts are parsed in this order and each name is bound only
  // after its own script, so a row may call only the names of rows above it.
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
  // Each global exists as an empty object until initDependentData runs; these names must match the
  // ones the writers inside the function assign.
  for (const char* name :
       {"g_blockClasses", "g_blockTypes2", "g_appSettings", "g_supportedScripts", "g_blockScripts"}) {
    writer << "var " << name << " = {};";
    writer.lineBreak();
  }
  writer.open("function initDependentData(){");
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
  std::string entry =
      jsQuoted(info.name, '\'') + ":{class: " + jsQuoted(getBlockClassInfo(info.classIndex).name, '"');
  if (!info.params.empty()) {
    entry += ", props: {";
    for (std::size_t i = 0; i < info.params.size(); ++i) {
      const BlockParameterInfo& param = info.params[i];
      if (i > 0) {
        entry += ", ";
      }
      // An empty localName is written as '' so that the type name stays the array's second
      // element.
      entry += jsQuoted(param.key, '\'') + ": [" + (param.localName.empty() ? "''" : param.localName) + ", " +
               jsQuoted(paramTypeName(param.type), '\'');
      // The parameter's array holds a third element only when extra is non-empty.
      if (!param.extra.empty()) {
        entry += ", " + jsQuoted(param.extra, '\'');
      }
      entry += "]";
    }
    entry += "}";
  }
  if (!info.description.empty()) {
    entry += ", description: " + info.description;
  }
  // Slot names are written as they are, the "__any__" marker included.
  if (!info.childrenInfo.empty()) {
    entry += ", childrenInfo: [";
    for (std::size_t i = 0; i < info.childrenInfo.size(); ++i) {
      entry += (i > 0 ? ", " : "") + jsQuoted(info.childrenInfo[i], '"');
    }
    entry += "]";
  }
  entry += "}";
  writer << entry;
}


}  // namespace OQNBlocks
