#pragma once
// The type vocabulary of the functional script language, shared by the
// script parsers, the function library and translation:
//   Defs::DataType  the code of a data type, and the tag byte of every
//                   argument value the parsers record;
//   Defs::Type      a resolved type (what translation computes, and what the
//                   library stores as each function's signature);
//   Defs::TypeDesc  the readable form in which the library writes its
//                   signatures before turning them into Defs::Type once.
// All are plain values with deep copies.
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

#include <cstdint>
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
  std::vector<Type> subTypes;

  static Type none() { return plain(TypeNone); }
  static Type plain(DataType type) { return Type{0, type, {}, {}}; }
  static Type custom(int64_t id) { return Type{kCustom, id, {}, {}}; }
  static Type templateParam(int64_t number) { return Type{kTemplate, number, {}, {}}; }
  static Type function(std::vector<Type> argsThenResult) {
    return Type{0, TypeFunction, {}, std::move(argsThenResult)};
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

  bool operator==(const Type&) const = default;
};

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
