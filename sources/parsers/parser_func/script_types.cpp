#include "parsers/parser_func/script_types.h"

#include "common/byte_buffer.h"

namespace Defs {

bool Type::splitFunction(std::vector<Type>& args, Type& result) const {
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
    reader = OByteReader(reader.begin() + reader.left(), reader.begin() + reader.left());
  }
  return ok;
}

}  // namespace Defs
