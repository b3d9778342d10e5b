#pragma once
// Readable forms of parsed entities for test tables:
//   id:kind(arguments){children}
// with the kind written by `kindName`, and arguments as "int 5", "float 0.5",
// "link 3", "custom 3", "end", "bool 1" or "string abc".

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/byte_buffer.h"
#include "parsers/parser_func/parser_func.h"
#include "parsers/parser_func/script_types.h"

using KindName = std::function<std::string(int64_t)>;

inline std::string argsText(const OParserFuncEntity& entity) {
  std::string out;
  OByteReader reader = entity.argsReader();
  while (reader.left() > 0) {
    Defs::ArgValue arg;
    if (!out.empty()) {
      out += ", ";
    }
    if (!Defs::readArg(reader, arg)) {
      return out + "<broken>";
    }
    char number[64];
    switch (arg.tag) {
      case Defs::TypeBool:
        out += arg.boolean ? "bool 1" : "bool 0";
        break;
      case Defs::TypeInt:
        out += "int " + std::to_string(arg.integer);
        break;
      case Defs::TypeFloat:
        std::snprintf(number, sizeof number, "float %g", arg.real);
        out += number;
        break;
      case Defs::TypeString:
        out += "string " + arg.text;
        break;
      case Defs::TypeLink:
        out += "link " + std::to_string(arg.integer);
        break;
      case Defs::TypeCustom:
        out += "custom " + std::to_string(arg.integer);
        break;
      default:
        out += "end";
        break;
    }
  }
  return out;
}

// Small trees only: it recurses.
inline std::string entityText(const OParserFuncEntity& entity, const KindName& kindName) {
  std::string out = std::to_string(entity.id) + ":" + kindName(entity.kind);
  if (entity.argsSize > 0) {
    out += "(" + argsText(entity) + ")";
  }
  if (entity.childCount > 0) {
    out += "{";
    for (uint32_t i = 0; i < entity.childCount; ++i) {
      out += (i ? ", " : "") + entityText(entity.children[i], kindName);
    }
    out += "}";
  }
  return out;
}

inline std::string hexOf(const OParserFuncEntity& entity) {
  std::string out;
  for (std::size_t i = 0; i < entity.argsSize; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", entity.args.data()[i]);
    out += (i ? " " : "") + std::string(byte);
  }
  return out;
}

// Every argument list of the tree decodes whole, without reading past its
// bytes; walked without recursion, so any depth is fine.
inline bool argumentsDecode(const OParserFuncEntity& root) {
  std::vector<const OParserFuncEntity*> work{&root};
  while (!work.empty()) {
    const OParserFuncEntity* entity = work.back();
    work.pop_back();
    OByteReader reader = entity->argsReader();
    while (reader.left() > 0) {
      Defs::ArgValue arg;
      if (!Defs::readArg(reader, arg)) {
        return false;
      }
    }
    for (const auto& child : entity->childList()) {
      work.push_back(&child);
    }
  }
  return true;
}
