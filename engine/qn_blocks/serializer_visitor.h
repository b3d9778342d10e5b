#pragma once
// Writes block objects as records of the macro document format, one record
// per visit, each ending in a comma. Records are flat: children are always
// written as an empty list, and the owner drops the comma after the last
// record.
//
// The output is meant to be read back as JSON: texts are JSON-escaped, numbers
// are written in the "C" form whatever the locale, and a literal that JSON
// cannot carry inside a property pair (a null value, an empty key set) is left
// out, since a missing property reads back as exactly that literal.

#include <string>
#include <vector>

#include "qn_blocks/block_visitor.h"

namespace OQNBlocks {

// ["Ctrl","A"]; [] for no keys.
std::string keysToJson(const std::vector<OKeyCode>& keys);

class SerializerVisitor final : public BlockVisitor {
 public:
  SerializerVisitor() = default;
  ~SerializerVisitor() = default;

  bool visit(Block_or& block) override;
  bool visit(Block_and& block) override;
  bool visit(Block_not& block) override;
  bool visit(Block_argument& block) override;
  bool visit(Block_constant& block) override;
  bool visit(Block_function& block) override;
  bool visit(Block_group& block) override;
  bool visit(Block_repeat& block) override;
  bool visit(Block_while& block) override;
  bool visit(Block_if& block) override;
  bool visit(Block_nothing& block) override;
  bool visit(Block_quit& block) override;
  bool visit(Block_echo& block) override;
  bool visit(Block_command& block) override;
  bool visit(Block_call& block) override;
  bool visit(Block_script& block) override;
  bool visit(Block_type& block) override;
  bool visit(Block_focus& block) override;
  bool visit(Block_wait_till& block) override;
  bool visit(Block_wait& block) override;
  bool visit(Block_wheel& block) override;
  bool visit(Block_move& block) override;
  bool visit(Block_release& block) override;
  bool visit(Block_hold& block) override;
  bool visit(Block_press& block) override;
  bool visit(Block_click& block) override;
  bool visit(BlockCustom& block) override;

  const std::string& getText() const { return m_text; }

 private:
  bool _writeBare(BlockBase& block);
  void _beginBlock(const BlockBase& block);
  void _endBlock();

  void _writeProperty(const char* name, const BlockProperty<OPointBase<float>>& property);
  void _writeProperty(const char* name, const BlockProperty<double>& property);
  void _writeProperty(const char* name, const BlockProperty<OKeyCode>& property);
  void _writeProperty(const char* name, const BlockProperty<std::vector<OKeyCode>>& property);
  void _writeProperty(const char* name, const BlockProperty<std::string>& property);
  void _writeProperty(const char* name, const BlockProperty<OVariant>& property);
  void _writeProperty(const char* name, const BlockProperty<bool>& property);
  void _writeProperty(const char* name, const BlockProperty<ScriptValue>& property);
  void _writeProperty(const char* name, const BlockProperty<CallValue>& property);
  void _writeProperty(const char* name, const BlockProperty<VariantValue>& property);

  // "name": [ ... the value part follows.
  void _openProperty(const char* name);
  // ,true], or ,false], by the link.
  void _closeProperty(int64_t link);
  // Writes a linked property whole and returns true; false for a literal.
  bool _writeLink(const char* name, int64_t link);

  std::string m_text;
};

}  // namespace OQNBlocks
