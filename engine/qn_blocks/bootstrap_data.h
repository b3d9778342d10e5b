#pragma once
// The editor page's bootstrap data: the block catalogue as page script. The
// page assembly writes it into the page's first script element; it declares
// "g_blockClasses", "g_blockTypes2", "g_appSettings", "g_supportedScripts"
// and "g_blockScripts" and a function "initDependentData" that fills them
// once the page's translation function exists.
//
// Texts meant for the user are written as the page's translation calls,
// unquoted, so that the page evaluates them; every name written inside
// quotes is escaped for a JavaScript string.
//
// Main thread, during page assembly; the tables read here are built once and
// never change.

#include <string>
#include <vector>

#include "qn_appdata/js_writer.h"
#include "qn_blocks/block_catalogue.h"

namespace OQNBlocks {

// A palette block written in the functional script language.
struct BlockScriptInfo {
  std::string name;
  std::string source;
  // A translation call, or empty.
  std::string description;
};

// The five built-in block scripts, in the order the page lists them.
const std::vector<BlockScriptInfo>& getBlockScripts();

// The whole bootstrap text: the declarations, then initDependentData.
void writeDependentData(OQNAppData::JsWriter& writer);
// One entry of "g_blockTypes2"; no line breaks.
void writeBlockTypeInfo(const BlockTypeInfo& info, OQNAppData::JsWriter& writer);
// The "g_blockScripts = {...};" statement.
void writeBlockScripts(OQNAppData::JsWriter& writer);

}  // namespace OQNBlocks
