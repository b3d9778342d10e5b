/*
 * Implements Type's shared sub-type list, deep type equality, function descriptors and the tagged
 * byte encoding of argument values. TypeList points to a heap Block holding an atomic owner count
 * and the items: copies add an owner, edits go through _own, which first gives a shared list its
 * own copy, and _release frees blocks whose count reaches zero from a worklist. Type::operator==
 * also walks pairs of types from a stack, and readArg decodes one value that the write functions
 * encoded.
 */
#include "parsers/parser_func/script_types.h"

#include <atomic>
#include <utility>

#include "common/byte_buffer.h"

namespace Defs {

// Shared by every copy of one list; refs counts those copies and starts at 1 for the list that
// creates the block.
struct TypeList::Block {
  std::atomic<uint32_t> refs{1};
  std::vector<Type> items;
};

TypeList::TypeList(std::initializer_list<Type> items) : TypeList(std::vector<Type>(items)) {}

TypeList::TypeList(std::vector<Type> items) {
  if (!items.empty()) {
    m_block = new Block;
    m_block->items = std::move(items);
  }
}

TypeList::TypeList(const TypeList& other) noexcept : m_block(other.m_block) {
  if (m_block) {
    // The increment needs no ordering: the source already holds a reference, so the block cannot
    // be freed during it.
    m_block->refs.fetch_add(1, std::memory_order_relaxed);
  }
}

TypeList& TypeList::operator=(const TypeList& other) noexcept {
  // The new block gains its owner before the old one is released, so assigning a list to itself,
  // or to a copy sharing its block, never drops the count to zero.
  if (other.m_block) {
    other.m_block->refs.fetch_add(1, std::memory_order_relaxed);
  }
  _release(m_block);
  m_block = other.m_block;
  return *this;
}

TypeList& TypeList::operator=(TypeList&& other) noexcept {
  if (this != &other) {
    _release(m_block);
    m_block = other.m_block;
    other.m_block = nullptr;
  }
  return *this;
}

// The last owner of a list takes the lists of its items before they go, so
// a chain of nested function types is freed in a loop.
void TypeList::_release(Block* block) {
  // Only the owner whose decrement takes the count from 1 to 0 frees the block; acq_rel makes the
  // other owners' earlier writes visible to it.
  if (!block || block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  std::vector<Block*> pending{block};  // lists whose last owner is gone
  while (!pending.empty()) {
    Block* b = pending.back();
    pending.pop_back();
    for (Type& item : b->items) {
      Block* inner = item.subTypes.m_block;
      // With the inner list detached, deleting b runs each item's TypeList destructor on null, so
      // no destructor recurses into nested lists.
      item.subTypes.m_block = nullptr;
      if (inner && inner->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pending.push_back(inner);
      }
    }
    delete b;
  }
}

std::size_t TypeList::size() const { return m_block ? m_block->items.size() : 0; }

const Type* TypeList::begin() const { return m_block ? m_block->items.data() : nullptr; }

std::vector<Type>& TypeList::_own() {
  if (!m_block) {
    m_block = new Block;
  } else if (m_block->refs.load(std::memory_order_acquire) != 1) {
    Block* own = new Block;
    own->items = m_block->items;  // each item shares its own sub-types
    _release(m_block);
    m_block = own;
  }
  return m_block->items;
}

Type& TypeList::edit(std::size_t index) { return _own()[index]; }

void TypeList::push_back(Type type) { _own().push_back(std::move(type)); }

void TypeList::resize(std::size_t count) { _own().resize(count); }

// Both lists are wrapped in otherwise default Types (flags 0, id 0, no dimensions), so the
// iterative Type comparison does the work.
bool TypeList::operator==(const TypeList& other) const {
  Type a;
  Type b;
  a.subTypes = *this;
  b.subTypes = other;
  return a == b;
}

bool Type::operator==(const Type& other) const {
  std::vector<std::pair<const Type*, const Type*>> work{{this, &other}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    if (a->flags != b->flags || a->id != b->id || a->arrayDims != b->arrayDims ||
        a->subTypes.size() != b->subTypes.size()) {
      return false;
    }
    // One shared block, or null on both sides when empty, holds the same items, so that pair's
    // subtrees are skipped.
    if (a->subTypes.m_block == b->subTypes.m_block) {
      continue;  // one list
    }
    for (std::size_t i = 0; i < a->subTypes.size(); ++i) {
      work.emplace_back(&a->subTypes[i], &b->subTypes[i]);
    }
  }
  return true;
}

bool Type::splitFunction(std::vector<Type>& args, Type& result) const {
  // Example: subTypes [int, float, bool] gives args [int, float] and result bool.
  if (flags != 0 || id != TypeFunction || subTypes.empty()) {
    return false;
  }
  args.assign(subTypes.begin(), subTypes.end() - 1);
  result = subTypes.back();
  return true;
}

TypeDesc::TypeDesc(const std::vector<TypeDesc>& args, const TypeDesc& result) : kind(TypeFunction), subTypes(args) {
  subTypes.push_back(result);
}

TypeDesc::TypeDesc(std::vector<TypeDesc>&& args, const TypeDesc& result)
    : kind(TypeFunction), subTypes(std::move(args)) {
  subTypes.push_back(result);
}

namespace {

bool writeTagged(OByteWriter& writer, DataType tag, const void* payload, unsigned size) {
  uint8_t tagByte = tag;
  return writer.write(&tagByte, 1) && writer.write(payload, size);
}

}  // namespace

bool writeBool(OByteWriter& writer, bool value) {
  uint8_t byte = value ? 1 : 0;
  return writeTagged(writer, TypeBool, &byte, 1);
}

bool writeInt(OByteWriter& writer, int64_t value) { return writeTagged(writer, TypeInt, &value, sizeof value); }

bool writeFloat(OByteWriter& writer, double value) { return writeTagged(writer, TypeFloat, &value, sizeof value); }

bool writeString(OByteWriter& writer, const std::string& value) {
  uint8_t tagByte = TypeString;
  return writer.write(&tagByte, 1) && writer.writeString(value);
}

bool writeLink(OByteWriter& writer, int64_t entityId) {
  return writeTagged(writer, TypeLink, &entityId, sizeof entityId);
}

bool writeCustom(OByteWriter& writer, int64_t entityId) {
  return writeTagged(writer, TypeCustom, &entityId, sizeof entityId);
}

bool writeEnd(OByteWriter& writer) { return writeTagged(writer, TypeNone, nullptr, 0); }

bool readArg(OByteReader& reader, ArgValue& out) {
  uint8_t tag = 0;
  if (!reader.readValue(tag)) {
    return false;
  }
  // The reset keeps every member but the one for this tag at its default, even if out held an
  // earlier value.
  out = ArgValue{};
  out.tag = static_cast<DataType>(tag);
  bool ok = false;
  switch (tag) {
    case TypeBool:
      ok = reader.readValue(out.boolean);
      break;
    case TypeInt:
    case TypeLink:
    case TypeCustom:
      ok = reader.readValue(out.integer);
      break;
    case TypeFloat:
      ok = reader.readValue(out.real);
      break;
    case TypeString:
      ok = reader.appendString(out.text);
      break;
    case TypeNone:
      ok = true;
      break;
    default:
      break;  // TypeFunction and unknown bytes carry no value
  }
  if (!ok) {
    // After any failure the reader is replaced by an empty range, so a loop calling readArg stops
    // instead of reading the rest of a broken value as a new tag.
    reader = OByteReader(reader.begin() + reader.left(), reader.begin() + reader.left());
  }
  return ok;
}

}  // namespace Defs
