/*
 * Writes each visited block as one record appended to m_text, {"id":
 * n,"type":"name","props":{...},"children": []}, with the id left out when it is 0. Every visit
 * runs _beginBlock, one _writeProperty per slot, then _endBlock, which trims the comma after the
 * last property. Each property is a pair whose second element is the literal flag: a linked
 * property holds the link id and false, a literal holds its value and true. Constants put their
 * type name in the flag's place, and calls are written as a list of pairs.
 */
#include "qn_blocks/serializer_visitor.h"

#include <charconv>

#include "common/log.h"
#include "common/str_utils.h"
#include "parsers/parser_json/parser_json.h"
#include "window/input.h"

namespace OQNBlocks {

namespace {

// Signed, so that a negative id reads back as itself.
void appendInteger(int64_t value, std::string& out) {
  // 24 bytes hold the longest int64 (20 characters with the sign), so to_chars cannot run out of
  // room and its ptr marks the end.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendJsonString(const std::string& text, std::string& out) {
  // Callers write no quotes of their own around the text, so the quoting comes from appendString.
  OParserJson<OVariant>::appendString(text, OParserJson<OVariant>::kJsonEscapes, out);
}

// A number inside a property pair: NaN has no JSON form that keeps its
// place in the pair, so it is written as 0 with an error.
void appendNumber(double value, std::string& out) {
  OVariant(value).appendJson(out, false, OVariant::NanForm::LoggedZero);
}

// Anywhere in a value, a NaN written as null would be dropped by the
// reader: standing alone it would shift the flag into the value's place.
void appendValueJson(const OVariant& value, std::string& out) {
  value.appendJson(out, false, OVariant::NanForm::LoggedZero);
}

// The reader drops nulls and empty containers, so inside a property pair
// they would shift the flag into the value's place.
bool isLostInPair(const OVariant& value) {
  // Any other type, a non-empty map included, is kept.
  return value.getType() == OVariant::TypeNull ||
         (value.getType() == OVariant::TypeMap && value.getMap().empty());
}

}  // namespace

std::string keysToJson(const std::vector<OKeyCode>& keys) {
  std::string text = "[";
  for (OKeyCode key : keys) {
    text += '"';
    text += OInput::keyToName(key);
    text += "\",";
  }
  // With no keys the text is still "[", so nothing is dropped and the result is "[]".
  if (text.back() == ',') {
    text.pop_back();
  }
  text += ']';
  return text;
}

// ---------------------------------------------------------------------------
// Records

void SerializerVisitor::_beginBlock(const BlockBase& block) {
  // Opens the record and its "props" object, which stays open for the properties and is closed by
  // _endBlock.
  m_text += '{';
  if (block.id != 0) {
    m_text += "\"id\": ";
    appendInteger(block.id, m_text);
    m_text += ',';
  }
  m_text += "\"type\":\"";
  m_text += block.getName();
  m_text += "\",\"props\":{";
}

void SerializerVisitor::_endBlock() {
  // Every property ends in "],", so the last comma is dropped; with no properties the text ends in
  // '{' and "props" stays {}.
  if (m_text.back() == ',') {
    m_text.pop_back();
  }
  // The trailing comma after the record is the one the owner drops after the last record.
  m_text += "},\"children\": []},";
}

bool SerializerVisitor::_writeBare(BlockBase& block) {
  // A block with no slots, e.g. {"type":"nothing","props":{},"children": []},.
  _beginBlock(block);
  _endBlock();
  return true;
}

// ---------------------------------------------------------------------------
// Properties

void SerializerVisitor::_openProperty(const char* name) {
  m_text += '"';
  m_text += name;
  m_text += "\": [";
}

void SerializerVisitor::_closeProperty(int64_t link) {
  // A link of 0 marks a literal, so the flag is true; any other link gives false.
  m_text += link == 0 ? ",true]," : ",false],";
}

bool SerializerVisitor::_writeLink(const char* name, int64_t link) {
  // Link 0 leaves the value to the caller; any other link is the whole pair, e.g. link 7 as input1
  // gives "input1": [7,false],.
  if (link == 0) {
    return false;
  }
  _openProperty(name);
  appendInteger(link, m_text);
  _closeProperty(link);
  return true;
}

void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<OPointBase<float>>& property) {
  if (_writeLink(name, property.link)) {
    return;
  }
  _openProperty(name);
  // The point is a nested array, giving "name": [[x,y],true], with both floats widened to double
  // first.
  m_text += '[';
  appendNumber(static_cast<double>(property.value.x), m_text);
  m_text += ',';
  appendNumber(static_cast<double>(property.value.y), m_text);
  m_text += ']';
  _closeProperty(0);
}

void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<double>& property) {
  if (_writeLink(name, property.link)) {
    return;
  }
  _openProperty(name);
  appendNumber(property.value, m_text);
  _closeProperty(0);
}

void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<OKeyCode>& property) {
  if (_writeLink(name, property.link)) {
    return;
  }
  _openProperty(name);
  m_text += '"';
  m_text += OInput::keyToName(property.value);
  m_text += '"';
  _closeProperty(0);
}

void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<std::vector<OKeyCode>>& property) {
  // The empty test comes after _writeLink, so a linked property with no keys is still written as
  // its link.
  if (_writeLink(name, property.link) || property.value.empty()) {
    return;
  }
  _openProperty(name);
  m_text += keysToJson(property.value);
  _closeProperty(0);
}

void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<std::string>& property) {
  if (_writeLink(name, property.link)) {
    return;
  }
  _openProperty(name);
  appendJsonString(property.value, m_text);
  _closeProperty(0);
}

void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<OVariant>& property) {
  // As with key sets, a lost value is dropped only for literals; a link is written whatever the
  // value holds.
  if (_writeLink(name, property.link) || isLostInPair(property.value)) {
    return;
  }
  _openProperty(name);
  appendValueJson(property.value, m_text);
  _closeProperty(0);
}

void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<bool>& property) {
  if (_writeLink(name, property.link)) {
    return;
  }
  _openProperty(name);
  m_text += property.value ? "true" : "false";
  _closeProperty(0);
}

void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<ScriptValue>& property) {
  if (_writeLink(name, property.link)) {
    return;
  }
  _openProperty(name);
  // The value is an object of two JSON strings, giving "script":
  // [{"type":...,"content":...},true],.
  m_text += "{\"type\":";
  appendJsonString(property.value.type, m_text);
  m_text += ",\"content\":";
  appendJsonString(property.value.content, m_text);
  m_text += '}';
  _closeProperty(0);
}

// A call is never linked; it is written as the store reads it:
// [[function, false], [value or source, isLiteral], ...].
void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<CallValue>& property) {
  // Each argument is read as a two-element variant: key 0 holds the value, key 1 the literal flag;
  // static so they are built once.
  static const OVariant kValue(0);
  static const OVariant kFlag(1);
  m_text += '"';
  m_text += name;
  m_text += "\": [[";
  // The link is never read, so the function id always opens the list, e.g. function 3 with one
  // literal argument "x" gives "call": [[3, false], ["x", true]],.
  appendInteger(property.value.function, m_text);
  m_text += ", false]";
  for (const OVariant& argument : property.value.arguments) {
    m_text += ", [";
    appendValueJson(argument.get(kValue), m_text);
    m_text += ", ";
    m_text += argument.get(kFlag).toBool() ? "true" : "false";
    m_text += ']';
  }
  // No _closeProperty: each pair carries its own flag, so only the outer list and the property's
  // comma are closed here.
  m_text += "],";
}

// A constant's pair carries the type name where other properties carry the
// literal flag; a literal without a type name keeps the flag, which reads
// back as the same empty name.
void SerializerVisitor::_writeProperty(const char* name, const BlockProperty<VariantValue>& property) {
  // A linked constant is written as its link with false, like any other linked property.
  if (_writeLink(name, property.link) || isLostInPair(property.value.value)) {
    return;
  }
  _openProperty(name);
  appendValueJson(property.value.value, m_text);
  m_text += ',';
  if (property.value.type.empty()) {
    m_text += "true";
  } else {
    appendJsonString(property.value.type, m_text);
  }
  // Closed here rather than by _closeProperty, since the flag's place is already filled.
  m_text += "],";
}

// ---------------------------------------------------------------------------
// Visits, in slot order

bool SerializerVisitor::visit(Block_or& block) {
  _beginBlock(block);
  _writeProperty("input1", block.input1);
  _writeProperty("input2", block.input2);
  _writeProperty("input3", block.input3);
  _writeProperty("input4", block.input4);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_and& block) {
  _beginBlock(block);
  _writeProperty("input1", block.input1);
  _writeProperty("input2", block.input2);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_not& block) {
  _beginBlock(block);
  _writeProperty("input", block.input);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_argument& block) { return _writeBare(block); }

bool SerializerVisitor::visit(Block_constant& block) {
  _beginBlock(block);
  _writeProperty("value", block.value);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_function& block) { return _writeBare(block); }

bool SerializerVisitor::visit(Block_group& block) { return _writeBare(block); }

bool SerializerVisitor::visit(Block_repeat& block) {
  _beginBlock(block);
  _writeProperty("count", block.count);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_while& block) { return _writeBare(block); }

bool SerializerVisitor::visit(Block_if& block) {
  _beginBlock(block);
  _writeProperty("condition", block.condition);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_nothing& block) { return _writeBare(block); }

bool SerializerVisitor::visit(Block_quit& block) { return _writeBare(block); }

bool SerializerVisitor::visit(Block_echo& block) {
  _beginBlock(block);
  _writeProperty("message", block.message);
  _writeProperty("important", block.important);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_command& block) {
  _beginBlock(block);
  // The call goes first and is written even when linked, since its overload never checks the link.
  _writeProperty("call", block.call);
  _writeProperty("hotkey", block.hotkey);
  _writeProperty("name", block.name);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_call& block) {
  _beginBlock(block);
  _writeProperty("call", block.call);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_script& block) {
  _beginBlock(block);
  _writeProperty("script", block.script);
  _writeProperty("input", block.input);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_type& block) {
  _beginBlock(block);
  _writeProperty("text", block.text);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_focus& block) {
  _beginBlock(block);
  _writeProperty("area", block.area);
  // A focus without a place pointer has no "place" property at all in its record.
  if (block.place) {
    _writeProperty("place", *block.place);
  }
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_wait_till& block) {
  _beginBlock(block);
  _writeProperty("time", block.time);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_wait& block) {
  _beginBlock(block);
  _writeProperty("duration", block.duration);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_wheel& block) {
  _beginBlock(block);
  _writeProperty("delta", block.delta);
  _writeProperty("duration", block.duration);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_move& block) {
  _beginBlock(block);
  _writeProperty("position", block.position);
  _writeProperty("duration", block.duration);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_release& block) {
  _beginBlock(block);
  _writeProperty("key", block.key);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_hold& block) {
  _beginBlock(block);
  _writeProperty("key", block.key);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_press& block) {
  _beginBlock(block);
  _writeProperty("key", block.key);
  _endBlock();
  return true;
}

bool SerializerVisitor::visit(Block_click& block) {
  _beginBlock(block);
  _writeProperty("position", block.position);
  _writeProperty("duration", block.duration);
  _endBlock();
  return true;
}

// Custom blocks keep their properties as packed bytes, which this format
// has no form for.
bool SerializerVisitor::visit(BlockCustom&) { return OASSERT(!"Unexpected"); }

}  // namespace OQNBlocks
