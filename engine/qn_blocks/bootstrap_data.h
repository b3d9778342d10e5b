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

struct OParserFuncEntity;
namespace Defs {
struct ArgValue;
}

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
// The "g_blockScripts = {...};" statement of the built-in block scripts:
// each parsed in turn by one parser (so that their ids are distinct, and a
// script may call the ones before it by name) and written as a block record
// with its description. A script that does not parse is logged and left out
// with the ones after it, which the parser could not read from where it
// stopped.
void writeBlockScripts(OQNAppData::JsWriter& writer);
void writeBlockScripts(const std::vector<BlockScriptInfo>& rows, OQNAppData::JsWriter& writer);

// The block record of a parsed entity tree, as documents write blocks:
// {id: "N", "type": "T", "props": {...}, "children": [...]}, the id left out
// when it is 0. Properties are read from the entity's arguments in the
// order of its block's parameters: a link as [id, false], a call as
// [[id, false], argument pairs...], any other value as [value, true]; a
// parameter without an argument is left out.
std::string _writeEntityBlock(const OParserFuncEntity& entity);
// The text of one argument value for a parameter of type `paramType`: a key
// code as "KeyName", a float with six decimals, a string quoted, a called
// entity as [[id, false]]; "" (and a logged assertion) for any other tag.
std::string _writeEntityParam(BlockParameterType paramType, const Defs::ArgValue& arg);

}  // namespace OQNBlocks
