/*
 * Answers the script parser's questions about block kinds from the built-in catalogue: which kind
 * a role or a name maps to, how many parameters and child slots a kind has, and whether a call's
 * next items fill named child slots. Every query goes through getDescriptor, so any kind outside
 * the built-in range reads as an empty name, zero counts and no typed children.
 */
#include "qn_blocks/block_library.h"

namespace OQNBlocks {

const BlockTypeInfo* BlockLibrary::getDescriptor(int64_t kind) {
  // Negative kinds and any number from kBuiltinBlockTypeCount up get null rather than a read past
  // the catalogue.
  if (kind < 0 || kind >= kBuiltinBlockTypeCount) {
    return nullptr;
  }
  return &getBlockTypeInfo(static_cast<BlockType>(kind));
}

int64_t BlockLibrary::kindOfRole(OParserRole role) {
  switch (role) {
    case OParserRole::Parameter:
      return BlockType_argument;
    case OParserRole::Function:
      return BlockType_function;
    case OParserRole::Group:
      return BlockType_group;
    case OParserRole::ScriptCall:
      return BlockType_call;
    case OParserRole::Constant:
      return BlockType_constant;
    default:
      return 0;
  }
}

std::optional<int64_t> BlockLibrary::findKind(std::string_view name) {
  BlockType type = blockTypeFromName(std::string(name));
  // blockTypeFromName answers BlockType_custom for a name it does not know, and that becomes no
  // kind.
  if (type == BlockType_custom) {
    return std::nullopt;
  }
  return type;
}

uint32_t BlockLibrary::getArgCount(int64_t kind) {
  const BlockTypeInfo* info = getDescriptor(kind);
  return info ? static_cast<uint32_t>(info->params.size()) : 0;
}

std::string BlockLibrary::getName(int64_t kind) {
  const BlockTypeInfo* info = getDescriptor(kind);
  return info ? info->name : std::string();
}

uint32_t BlockLibrary::getChildrenCount(int64_t kind) {
  const BlockTypeInfo* info = getDescriptor(kind);
  return info ? static_cast<uint32_t>(info->childrenInfo.size()) : 0;
}

bool BlockLibrary::hasTypedChildren(int64_t kind) {
  const BlockTypeInfo* info = getDescriptor(kind);
  return info && !info->childrenInfo.empty() && info->childrenInfo.front() != "__any__";
}

bool BlockLibrary::acceptsChild(uint32_t argCount, int64_t kind) {
  // For if, with its one parameter: an argCount of 0 gives false and an argCount of 1 gives true,
  // so the items after the condition fill its slots.
  return hasTypedChildren(kind) && argCount >= getArgCount(kind);
}

}  // namespace OQNBlocks
