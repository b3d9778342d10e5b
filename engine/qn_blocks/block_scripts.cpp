// The palette's ready-made blocks: the built-in block scripts, parsed with
// the block catalogue as library and written as block records for the page
// ("g_blockScripts").

#include <string>
#include <vector>

#include "common/log.h"
#include "common/str_utils.h"
#include "qn_blocks/block_library.h"
#include "qn_blocks/bootstrap_data.h"
#include "window/input.h"

namespace OQNBlocks {

namespace {

using OQNAppData::jsQuoted;

// A call property: the called entity, then each argument as a literal or a
// link pair, as documents hold them: [[id, false], [5, true], [7, false]].
std::string callValue(const Defs::ArgValue& callee, OByteReader& reader) {
  std::string text = "[[" + std::to_string(callee.integer) + ", false]";
  Defs::ArgValue arg;
  while (reader.left() > 0 && Defs::readArg(reader, arg) && arg.tag != Defs::TypeNone) {
    if (arg.tag == Defs::TypeLink) {
      text += ", [" + std::to_string(arg.integer) + ", false]";
      continue;
    }
    std::string literal = _writeEntityParam(BlockParameter_custom, arg);
    if (!literal.empty()) {
      text += ", [" + literal + ", true]";
    }
  }
  return text + "]";
}

// One property's value from the next argument, or "" when it cannot be
// written (then the property is left out).
std::string propertyValue(const BlockParameterInfo& param, const Defs::ArgValue& arg, OByteReader& reader) {
  if (arg.tag == Defs::TypeLink) {
    // A call is never linked, and no block has the id 0: documents refuse
    // both, so they are left out rather than written.
    if (!OASSERT(param.type != BlockParameter_call) || !OASSERT(arg.integer != 0)) {
      return std::string();
    }
    return "[" + std::to_string(arg.integer) + ", false]";
  }
  if (param.type == BlockParameter_call && arg.tag == Defs::TypeCustom) {
    return callValue(arg, reader);
  }
  std::string literal = _writeEntityParam(param.type, arg);
  if (literal.empty() || param.type == BlockParameter_call || param.type == BlockParameter_variant) {
    return literal;
  }
  return "[" + literal + ", true]";
}

// "{", the id, the type and the properties of one entity; its children and
// its closing "}" are the caller's.
void appendRecordHead(const OParserFuncEntity& entity, std::string& out) {
  const BlockTypeInfo* info = BlockLibrary::getDescriptor(entity.kind);
  out += "{";
  if (entity.id != 0) {
    out += "id: \"" + std::to_string(entity.id) + "\", ";
  }
  out += "\"type\": " + jsQuoted(info ? info->name : std::string(), '"');
  if (!info || info->params.empty()) {
    return;
  }
  out += ", \"props\": {";
  OByteReader reader = entity.argsReader();
  bool first = true;
  for (const BlockParameterInfo& param : info->params) {
    // An argument that was never given leaves its property out: the page
    // reads a missing property as empty.
    Defs::ArgValue arg;
    if (reader.left() == 0 || !OASSERT(Defs::readArg(reader, arg))) {
      break;
    }
    std::string value = propertyValue(param, arg, reader);
    if (value.empty()) {
      continue;
    }
    out += (first ? "" : ", ") + jsQuoted(param.key, '"') + ": " + value;
    first = false;
  }
  out += "}";
}

}  // namespace

std::string _writeEntityParam(BlockParameterType paramType, const Defs::ArgValue& arg) {
  switch (arg.tag) {
    case Defs::TypeBool:
      return arg.boolean ? "true" : "false";
    case Defs::TypeInt:
      if (paramType == BlockParameter_keycode) {
        return jsQuoted("Key" + OInput::keyToName(static_cast<int>(arg.integer)), '"');
      }
      return std::to_string(arg.integer);
    case Defs::TypeFloat: {
      std::string text;
      OStrUtils::appendFixed6(arg.real, text);
      return text;
    }
    case Defs::TypeString:
      return jsQuoted(arg.text, '"');
    case Defs::TypeCustom:
      return "[[" + std::to_string(arg.integer) + ", false]]";
    default:
      OASSERT(!"Unexpected type!");
      return std::string();
  }
}

std::string _writeEntityBlock(const OParserFuncEntity& root) {
  // Depth first without recursion: a record opens, then its children follow
  // with separators between them, then it closes.
  enum class Step { Open, Separator, Close };
  struct Item {
    Step step;
    const OParserFuncEntity* entity;
  };
  std::string out;
  std::vector<Item> work{{Step::Open, &root}};
  while (!work.empty()) {
    Item item = work.back();
    work.pop_back();
    if (item.step == Step::Separator) {
      out += ", ";
      continue;
    }
    if (item.step == Step::Close) {
      out += "]}";
      continue;
    }
    appendRecordHead(*item.entity, out);
    if (item.entity->childCount == 0) {
      out += "}";
      continue;
    }
    out += ", \"children\": [";
    work.push_back({Step::Close, item.entity});
    for (uint32_t i = item.entity->childCount; i-- > 0;) {
      work.push_back({Step::Open, &item.entity->children[i]});
      if (i > 0) {
        work.push_back({Step::Separator, nullptr});
      }
    }
  }
  return out;
}

void writeBlockScripts(OQNAppData::JsWriter& writer) { writeBlockScripts(getBlockScripts(), writer); }

void writeBlockScripts(const std::vector<BlockScriptInfo>& rows, OQNAppData::JsWriter& writer) {
  struct Entry {
    const BlockScriptInfo* row;
    std::string record;
  };
  std::vector<Entry> entries;
  BlockScriptParser parser;
  for (const BlockScriptInfo& row : rows) {
    if (!parser.parse(row.source)) {
      std::string messages;
      parser.joinErrors(messages);
      OLOG_ERROR("Failed to parse block script: %s", messages.c_str());
      parser.errors.clear();
      // The parser stops inside the broken script and cannot read the next
      // one from there; a broken tree never reaches the page.
      OLOG_ERROR("Block script %s and the ones after it are left out of the page", row.name.c_str());
      break;
    }
    OParserFuncEntity result = parser.getResult();
    entries.push_back({&row, _writeEntityBlock(result)});
    // Later scripts may call this one by its name.
    parser.bindGlobal(row.name, result);
  }

  writer.open("g_blockScripts = {");
  writer.items(entries.size(), [&](std::size_t i) {
    const Entry& entry = entries[i];
    writer << jsQuoted(entry.row->name, '"');
    writer.open(": [");
    writer << entry.record << ",";
    writer.lineBreak();
    writer << (entry.row->description.empty() ? std::string("\"\"") : entry.row->description);
    --writer.indent;
    writer.lineBreak();
    writer << "]";
  });
  if (entries.empty()) {
    --writer.indent;
    writer.lineBreak();
  }
  writer << "};";
}

}  // namespace OQNBlocks
