// The packed values of script-defined blocks: literals packed once, linked
// values packed at every run, results unpacked into dynamic values. The
// byte forms are listed at BlockCustom.

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "qn_blocks/blocks.h"
#include "qn_pdb/qn_pdb.h"
#include "window/input.h"

namespace OQNBlocks {

namespace {

// Writes the value's own bytes in the host's layout; the result is the writer's.
template <class T>
bool writeValue(OByteWriter& writer, const T& value) {
  return writer.write(&value, sizeof value);
}

// Booleans and numbers are written as their JSON text, such as "true" or "2.5"; every other type
// is written as its string.
bool writeText(OByteWriter& writer, const OVariant& value) {
  switch (value.getType()) {
    case OVariant::TypeBool:
    case OVariant::TypeInt:
    case OVariant::TypeDouble: return writer.writeString(value.toJson());
    default: return writer.writeString(value.getString());
  }
}

// A fixed-size value read as far as the bytes go, zero for the rest.
template <class T>
T readPartial(OByteReader& reader) {
  // Reads one byte at a time and stops at the first failed read. With 3 bytes left, an int32 gets
  // those 3 and a zero fourth byte. It never reports failure.
  uint8_t bytes[sizeof(T)] = {};
  for (std::size_t i = 0; i < sizeof(T) && reader.readValue(bytes[i]); ++i) {
  }
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Assigning an empty map makes the value a map even with no keys, so a keycommand with count 0
// still unpacks to an array.
OVariant emptyArray() {
  OVariant array;
  array.assign(std::map<std::string, OVariant>{});
  return array;
}

// Element 0 is x and element 1 is y, the form positionFromValue reads back.
OVariant pair(float x, float y) {
  OVariant array;
  array.set(0, static_cast<double>(x));
  array.set(1, static_cast<double>(y));
  return array;
}

// The order of the four floats of a packed range; packing and unpacking both walk this array.
const char* const kRangeMembers[] = {"value", "min", "max", "pitch"};

// Writes one pointer per offset into `pointers`, each to `base` + offset.
void writePointers(const std::vector<std::size_t>& offsets, const uint8_t* base, OByteBuffer& pointers) {
  // Each pointer is written as its own bytes, one pointer-size slot per offset, in parameter
  // order.
  OByteWriter writer(pointers);
  for (std::size_t offset : offsets) {
    const uint8_t* address = base + offset;
    writeValue(writer, address);
  }
}

}  // namespace

// Packs one value in the byte form of its parameter type. Texts become writer strings, a number an
// 8-byte double and a keycode an int32. A keycommand becomes a uint32 count then one int32 per
// key, and a language at most its first two bytes. A boolean is one byte, position and offset two
// floats, a script two strings, a range four floats, and custom its JSON text. Variant, call and
// none are not packed.
bool _varData2paramData(BlockParameterType type, const OVariant& value, OByteWriter& writer) {
  switch (type) {
    case BlockParameter_capture:
    case BlockParameter_text:
    case BlockParameter_timestamp: return writeText(writer, value);
    case BlockParameter_number: return writeValue(writer, value.toDouble());
    case BlockParameter_keycode: return writeValue(writer, static_cast<int32_t>(keyFromValue(value)));
    case BlockParameter_keycommand: {
      std::vector<OKeyCode> keys = keysFromValue(value);
      writeValue(writer, static_cast<uint32_t>(keys.size()));
      for (OKeyCode key : keys) {
        writeValue(writer, static_cast<int32_t>(key));
      }
      return true;
    }
    case BlockParameter_language: {
      const std::string& text = value.getString();
      // "en-US" writes "en"; a shorter text writes what it has, with no length before it.
      return writer.write(text.data(), static_cast<unsigned>(std::min<std::size_t>(text.size(), 2)));
    }
    case BlockParameter_boolean: return writeValue(writer, static_cast<uint8_t>(value.toBool() ? 1 : 0));
    case BlockParameter_position:
    case BlockParameter_offset: {
      OPointBase<float> point = positionFromValue(value);
      return writeValue(writer, point.x) && writeValue(writer, point.y);
    }
    case BlockParameter_script: {
      ScriptValue script = scriptFromValue(value);
      return writer.writeString(script.type) && writer.writeString(script.content);
    }
    case BlockParameter_range:
      for (const char* member : kRangeMembers) {
        writeValue(writer, static_cast<float>(value.get(member).toDouble()));
      }
      return true;
    case BlockParameter_custom: return writer.writeString(value.toJson());
    default: return OASSERT(!"Not impl");
  }
}

// Text types, language and custom come back as strings. The fixed-size types read whatever bytes
// remain and never fail. A script fails when either string cannot be read, and a range fails when
// fewer than its 16 bytes remain.
bool BlockCustom::paramData2varData(BlockParameterType type, OByteReader& reader, OVariant& out) {
  switch (type) {
    case BlockParameter_capture:
    case BlockParameter_text:
    case BlockParameter_timestamp:
    case BlockParameter_language:
    case BlockParameter_custom: out = reader.readString(); return true;
    case BlockParameter_number: out = readPartial<double>(reader); return true;
    case BlockParameter_keycode: out = readPartial<int32_t>(reader); return true;
    case BlockParameter_keycommand: {
      uint32_t count = readPartial<uint32_t>(reader);
      OVariant keys = emptyArray();
      // Only the keys whose bytes are there: a count from outside is not
      // trusted with the size of the list.
      for (uint32_t i = 0; i < count && reader.left() > 0; ++i) {
        // Codes are turned back into names, the form keysFromValue reads.
        keys.set(static_cast<int64_t>(i), OInput::keyToName(readPartial<int32_t>(reader)));
      }
      out = keys;
      return true;
    }
    case BlockParameter_boolean: out = readPartial<uint8_t>(reader) != 0; return true;
    case BlockParameter_position:
    case BlockParameter_offset: {
      float x = readPartial<float>(reader);
      float y = readPartial<float>(reader);
      out = pair(x, y);
      return true;
    }
    case BlockParameter_script: {
      bool typeRead = false;
      bool contentRead = false;
      std::string scriptType = reader.readString(&typeRead);
      std::string content = reader.readString(&contentRead);
      if (!typeRead || !contentRead) {
        return false;
      }
      out = OVariant();
      out.set("type", scriptType);
      out.set("content", content);
      return true;
    }
    case BlockParameter_range: {
      // Checking all 16 bytes first means each of the four reads below gets a full float.
      if (reader.left() < 4 * sizeof(float)) {
        return false;
      }
      out = OVariant();
      for (const char* member : kRangeMembers) {
        out.set(member, static_cast<double>(readPartial<float>(reader)));
      }
      return true;
    }
    default: return OASSERT(!"Not impl");
  }
}

// Each property is a pair: element 0 is the value, element 1 says whether it is a literal. A
// literal is packed into values. A property whose element 1 is false is recorded in links as
// (parameter index, block id), and nothing is written, so its offset equals the next parameter's.
// Example: a literal text "hi", then a number linked to block 7, gives offsets {0, end of "hi"}
// and links {(1, 7)}.
bool BlockCustom::props2buf(OByteBuffer& values, OByteBuffer& pointers) {
  // Clearing first keeps a repeated call from carrying the links of an earlier one.
  links.clear();
  std::vector<std::size_t> offsets;
  offsets.reserve(btic->params.size());
  OByteWriter writer(values);
  for (std::size_t i = 0; i < btic->params.size(); ++i) {
    const BlockParameterInfo& param = btic->params[i];
    offsets.push_back(writer.size());
    const OVariant& property = props.get(param.key);
    if (props.has(param.key) && !property.get(1).toBool()) {
      links.push_back({static_cast<int>(i), property.get(0).toInt()});
      continue;
    }
    if (!_varData2paramData(param.type, property.get(0), writer)) {
      return false;
    }
  }
  // Only now: the buffer may have moved while it grew.
  writePointers(offsets, values.data(), pointers);
  return true;
}

// Packs the current stored result of every linked block into arguments and points that parameter's
// pointer slot at it. props2buf must have run first, and arguments must stay unchanged while those
// pointers are used.
bool BlockCustom::getParams(const OQNPdb& store, OByteBuffer& arguments) {
  // With no links, the pointers written by props2buf already cover every parameter.
  if (links.empty()) {
    return true;
  }
  const OQNPdb::BlockRecords& records = store.getRecords();
  std::vector<std::size_t> offsets;
  offsets.reserve(links.size());
  OByteWriter writer(arguments);
  for (const Link& link : links) {
    // Records are keyed by block id, the id props2buf took from the property's element 0.
    auto found = records.find(link.link);
    if (found == records.end()) {
      return OASSERT(!"Cannot be");
    }
    offsets.push_back(writer.size());
    // The parameter's own type decides, whatever the linked block left.
    if (!_varData2paramData(btic->params[static_cast<std::size_t>(link.index)].type, found->second.value, writer)) {
      return false;
    }
  }
  // Pointers are set only after all packing, since arguments may move while it grows.
  for (std::size_t i = 0; i < links.size(); ++i) {
    // Slot offset is index times pointer size: parameter 2 on a 64-bit build sits 16 bytes in.
    std::size_t slot = static_cast<std::size_t>(links[i].index) * sizeof(const uint8_t*);
    // The pointers are written by props2buf; without them there is no slot.
    if (!OASSERT(slot + sizeof(const uint8_t*) <= ptrBuf.capacity())) {
      return false;
    }
    const uint8_t* address = arguments.data() + offsets[i];
    std::memcpy(ptrBuf.data() + slot, &address, sizeof address);
  }
  return true;
}

}  // namespace OQNBlocks
