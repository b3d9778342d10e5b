#pragma once
// The block catalogue as the symbol library of the functional script
// parser: a script such as
//   (_pos, _time) => {move(_pos, _time); press(KeyLeftMouseButton);}
// parses into a tree of block entities whose kinds are block type numbers,
// ready to be written for the editor's palette (bootstrap_data.h).
//
// Built-in blocks are callable by name and take at most as many arguments as
// they have parameters; the named child slots of "if" and "while" make a
// call with a body, each slot one group of entities. Blocks whose one slot
// takes any number of children (repeat, group, function) cannot be called
// from a script, and arrays do not exist in block scripts.
//
// Stateless; the catalogue it reads is read-only, so any thread may use it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parsers/parser_func/parser_func.h"
#include "qn_blocks/block_catalogue.h"

namespace OQNBlocks {

struct BlockLibrary {
  static constexpr bool kSupportsArrays = false;

  // parameter: argument, function: function, group: group, script call:
  // call, constant: constant; any other role 0.
  static int64_t kindOfRole(OParserRole role);
  // The block type of a built-in block's name; nothing for any other name
  // (script-defined blocks are not callable by name).
  static std::optional<int64_t> findKind(std::string_view name);
  // The block's number of parameters.
  static uint32_t getArgCount(int64_t kind);
  static std::string getName(int64_t kind);
  // The number of the block's child slots.
  static uint32_t getChildrenCount(int64_t kind);
  // The block has named child slots ("true", "false"; "condition", "loop").
  static bool hasTypedChildren(int64_t kind);
  // Every parameter has been given, so what follows fills the child slots.
  static bool acceptsChild(uint32_t argCount, int64_t kind);

  // The descriptor of a built-in block's kind; null for any other kind (the
  // parser asks about every kind it meets, the root's included).
  static const BlockTypeInfo* getDescriptor(int64_t kind);
};

using BlockScriptParser = OParserFunc<BlockLibrary>;

}  // namespace OQNBlocks
