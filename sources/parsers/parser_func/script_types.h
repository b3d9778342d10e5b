#pragma once
// The type vocabulary of the functional script language, shared by the
// script parsers, the function library and translation:
//   Defs::DataType  the code of a data type, and the tag byte of every
//                   argument value the parsers record;
//   Defs::Type      a resolved type (what translation computes, and what the
//                   library stores as each function's signature);
//   Defs::TypeDesc  the readable form in which the library writes its
//                   signatures before turning them into Defs::Type once.
// All are plain values: a copy never changes with its original. Type
// shares its sub-types between copies (see TypeList).
//
// Argument encoding: a tag byte, then its payload, with OByteWriter's byte
// format (little-endian integers, IEEE doubles, uint32 string lengths):
//   TypeBool    1 byte, 0 or 1
//   TypeInt     int64
//   TypeFloat   double
//   TypeString  uint32 length, then the bytes
//   TypeLink    int64 id of another entity of the same parse
//   TypeCustom  int64 id of the entity a call calls
//   TypeNone    nothing: the end of an argument list
// TypeFunction is a type, never a tag.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class OByteReader;
class OByteWriter;

namespace Defs {

enum DataType : uint8_t {
  TypeBool = 0,
  TypeInt = 1,
  TypeFloat = 2,
  TypeString = 3,
  TypeFunction = 4,
  TypeLink = 5,
  TypeCustom = 6,
  TypeNone = 7,
};

struct Type;

// The sub-types of a function type. Copies share one list and a list is
// copied only when a copy of it is changed, so copying a function type costs
// the same however deeply its sub-types nest, and nothing about a type is
// ever copied per level of nesting. Releasing, comparing and copying never
// recurse: nesting does not deepen the call stack. Reading threads may share
// lists (the count is atomic); changing one needs the usual exclusive access
// to the object changed.
class TypeList {
 public:
  TypeList() = default;
  TypeList(std::initializer_list<Type> items);
  TypeList(std::vector<Type> items);  // implicit, like the vector it stands for
  TypeList(const TypeList& other) noexcept;
  TypeList(TypeList&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
  TypeList& operator=(const TypeList& other) noexcept;
  TypeList& operator=(TypeList&& other) noexcept;
  ~TypeList() { _release(m_block); }

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const Type* begin() const;
  const Type* end() const;
  const Type& operator[](std::size_t index) const;
  const Type& back() const;

  // Changing a list first makes it this object's own (reading never does:
  // only these change it).
  Type& edit(std::size_t index);
  void push_back(Type type);
  void resize(std::size_t count);

  // The same items, compared without recursion.
  bool operator==(const TypeList& other) const;

 private:
  struct Block;
  friend struct Type;
  static void _release(Block* block);
  std::vector<Type>& _own();

  Block* m_block = nullptr;
};

struct Type {
  // flags 0: `id` is a DataType; kCustom: `id` is the library id of a named
  // type; kTemplate: `id` is a template number within one signature.
  static constexpr uint8_t kCustom = 1;
  static constexpr uint8_t kTemplate = 2;

  uint8_t flags = 0;
  int64_t id = 0;
  // One entry per array dimension: its size, 0 where it is not fixed.
  std::vector<int32_t> arrayDims;
  // For a function type (flags 0, id TypeFunction): the argument types in
  // order, then the result type.
  TypeList subTypes;

  static Type none() { return plain(TypeNone); }
  static Type plain(DataType type) { return Type{0, type, {}, {}}; }
  static Type custom(int64_t id) { return Type{kCustom, id, {}, {}}; }
  static Type templateParam(int64_t number) { return Type{kTemplate, number, {}, {}}; }
  static Type function(std::vector<Type> argsThenResult) {
    return Type{0, TypeFunction, {}, TypeList(std::move(argsThenResult))};
  }

  // Still undetermined: only flags 0 with id TypeNone. A custom type or a
  // template numbered 7 is not.
  bool isNone() const { return flags == 0 && id == TypeNone; }
  bool isTemplate() const { return (flags & kTemplate) != 0; }
  // Flags, id and the number of array dimensions; sizes and sub-types are
  // not compared.
  bool equalsBasic(const Type& other) const {
    return flags == other.flags && id == other.id && arrayDims.size() == other.arrayDims.size();
  }
  // For a function type with sub-types: its argument types and its result.
  // Any other type gives false and leaves both outputs as they were.
  bool splitFunction(std::vector<Type>& args, Type& result) const;

  // Everything equal, sub-types at any depth included.
  bool operator==(const Type& other) const;
};

inline const Type* TypeList::end() const { return begin() + size(); }
inline const Type& TypeList::operator[](std::size_t index) const { return begin()[index]; }
inline const Type& TypeList::back() const { return end()[-1]; }

struct TypeDesc {
  DataType kind = TypeNone;
  // Only for TypeCustom: a type the library registers ("image", "int2", ...)
  // or, for any other name, a template parameter ("_1", "_2").
  std::string name;
  uint8_t arrayDims = 0;  // dimensions, each of a size that is not fixed
  // For TypeFunction: the argument descriptors, then the result descriptor.
  std::vector<TypeDesc> subTypes;

  TypeDesc() = default;
  // Implicit, so that signature tables read as the types themselves.
  TypeDesc(DataType type) : kind(type) {}
  TypeDesc(const char* customName) : kind(TypeCustom), name(customName) {}
  TypeDesc(std::string customName) : kind(TypeCustom), name(std::move(customName)) {}
  TypeDesc(const std::vector<TypeDesc>& args, const TypeDesc& result);
  TypeDesc(std::vector<TypeDesc>&& args, const TypeDesc& result);

  // The same descriptor with `count` array dimensions.
  TypeDesc withArrayDims(uint8_t count) const {
    TypeDesc desc = *this;
    desc.arrayDims = count;
    return desc;
  }
};

// One decoded argument. Only the member that belongs to `tag` is set.
struct ArgValue {
  DataType tag = TypeNone;
  bool boolean = false;
  int64_t integer = 0;  // TypeInt, and the id of TypeLink and TypeCustom
  double real = 0.0;
  std::string text;
};

// Appending tagged values. Each returns true (writing cannot fail).
bool writeBool(OByteWriter& writer, bool value);
bool writeInt(OByteWriter& writer, int64_t value);
bool writeFloat(OByteWriter& writer, double value);
bool writeString(OByteWriter& writer, const std::string& value);
bool writeLink(OByteWriter& writer, int64_t entityId);
bool writeCustom(OByteWriter& writer, int64_t entityId);
bool writeEnd(OByteWriter& writer);

// Reads one tagged value. False, with the reader left at the end, when the
// bytes run out inside it or the tag is not one that a value can carry;
// never reads past the reader's end.
bool readArg(OByteReader& reader, ArgValue& out);

}  // namespace Defs
