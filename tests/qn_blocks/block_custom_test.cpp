// The packed values of script-defined blocks: each parameter type packed
// from a dynamic value and unpacked from bytes, the literals and links of a
// block's properties, and the linked values packed at a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../qn_pdb/pdb_test_support.h"
#include "qn_blocks/blocks.h"
#include "support/json.h"
#include "support/log_capture.h"
#include "window/key_codes.h"

using namespace OQNBlocks;

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes are written out as they lie in memory.
template <class T>
Bytes bytesOf(T value) {
  // Copies the object representation, so expected bytes follow the host's byte order and type
  // sizes, the same layout the packing code is expected to write.
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Sized once: growing the four bytes of the length by the text makes an
// optimising GCC 12 warn of a copy out of bounds that never happens.
Bytes text(const std::string& content) {
  // A text packs as a 32-bit length followed by its characters with no terminator: "abc" gives the
  // four length bytes for 3, then 'a', 'b', 'c'.
  auto size = static_cast<uint32_t>(content.size());
  Bytes bytes(sizeof size + content.size());
  std::memcpy(bytes.data(), &size, sizeof size);
  std::copy(content.begin(), content.end(), bytes.begin() + sizeof size);
  return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
  // Parts are concatenated in order, which is how multi-field values such as a key list or a
  // script are laid out.
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// A value as the JSON text of it, which may also be a bare scalar.
OVariant valueOf(const std::string& json) { return fromJson(("[" + json + "]").c_str()).get(0); }

// What packing `value` wrote, or nothing when it failed.
std::optional<Bytes> pack(BlockParameterType type, const OVariant& value) {
  // Only the first writer.size() bytes are returned, the count the writer reports, not whatever
  // size the buffer itself has.
  OByteBuffer buffer;
  OByteWriter writer(buffer);
  // A refused type leaves nothing to compare, so nullopt never equals any expected byte list.
  if (!_varData2paramData(type, value, writer)) {
    return std::nullopt;
  }
  return Bytes(buffer.data(), buffer.data() + writer.size());
}

// The JSON text of the unpacked value, or "failed".
std::string unpack(BlockParameterType type, const Bytes& bytes) {
  // The reader covers exactly the given bytes, so cases with too few bytes test how each type
  // behaves at the end of input.
  OByteReader reader(bytes.data(), bytes.data() + bytes.size());
  OVariant value;
  if (!BlockCustom::paramData2varData(type, reader, value)) {
    return "failed";
  }
  return value.toJson();
}

TEST(BlockCustomPacking, ValuesPackByTheParameterType) {
  struct Case {
    const char* why;
    BlockParameterType type;
    const char* value;  // JSON
    Bytes packed;
  } cases[] = {
      {"a text", BlockParameter_text, R"("abc")", text("abc")},
      {"null is an empty text", BlockParameter_text, "null", text("")},
      {"a boolean as its JSON word", BlockParameter_text, "true", text("true")},
      {"a number as its JSON text", BlockParameter_timestamp, "1.5", text(OVariant(1.5).toJson())},
      {"a map is no text", BlockParameter_capture, R"({"a": 1})", text("")},
      {"a number", BlockParameter_number, "2.5", bytesOf(2.5)},
      {"a key by its code", BlockParameter_keycode, R"("A")", bytesOf(int32_t{KeyA})},
      {"a key list: count, then codes", BlockParameter_keycommand, R"(["Ctrl", "A"])",
       join({bytesOf(uint32_t{2}), bytesOf(int32_t{KeyCtrl}), bytesOf(int32_t{KeyA})})},
      {"not a key list", BlockParameter_keycommand, "7", bytesOf(uint32_t{0})},
      {"a language: two bytes, no length", BlockParameter_language, R"("en-GB")", Bytes{'e', 'n'}},
      {"a short language", BlockParameter_language, R"("e")", Bytes{'e'}},
      {"true", BlockParameter_boolean, "true", Bytes{1}},
      {"null is false", BlockParameter_boolean, "null", Bytes{0}},
      {"an offset as two floats", BlockParameter_offset, "[10, -5]", join({bytesOf(10.0f), bytesOf(-5.0f)})},
      {"a position", BlockParameter_position, R"(["3", 4.5])", join({bytesOf(3.0f), bytesOf(4.5f)})},
      {"a script: type, then content", BlockParameter_script, R"({"type": "lua", "content": "return 1"})",
       join({text("lua"), text("return 1")})},
      {"a range: four floats", BlockParameter_range, R"({"value": 1, "min": 0, "max": 2, "pitch": 0.5})",
       join({bytesOf(1.0f), bytesOf(0.0f), bytesOf(2.0f), bytesOf(0.5f)})},
      {"any value as its JSON text", BlockParameter_custom, R"([1, "a"])", text(R"([1, "a"])")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack(c.type, valueOf(c.value)), c.packed) << c.why;
  }
}

// Call, variant, none and an out-of-range code have no packed form: both directions fail and log
// "Not impl".
TEST(BlockCustomPacking, TypesWithoutAPackedFormAreRefused) {
  for (BlockParameterType type : {BlockParameter_call, BlockParameter_variant, BlockParameter_none,
                                  static_cast<BlockParameterType>(99)}) {
    LogCapture log;
    EXPECT_EQ(pack(type, OVariant(1)), std::nullopt) << type;
    EXPECT_EQ(unpack(type, bytesOf(int32_t{1})), "failed") << type;
    EXPECT_TRUE(log.contains("Not impl")) << type;
  }
}

TEST(BlockCustomPacking, BytesUnpackByTheParameterType) {
  struct Case {
    const char* why;
    BlockParameterType type;
    Bytes bytes;
    const char* value;  // JSON (numbers written as they are read back), or "failed"
  } cases[] = {
      {"a text", BlockParameter_text, text("abc"), R"("abc")"},
      {"a text cut short", BlockParameter_text, Bytes{5, 0, 0, 0, 'a', 'b'}, R"("")"},
      {"custom text is not parsed", BlockParameter_custom, text("[1]"), R"("[1]")"},
      {"a language is a text with a length", BlockParameter_language, text("en"), R"("en")"},
      {"a number", BlockParameter_number, bytesOf(2.5), "2.5"},
      {"a number without bytes", BlockParameter_number, Bytes{}, "0.0"},
      {"a key code", BlockParameter_keycode, bytesOf(int32_t{KeyA}), "136"},
      {"a key list", BlockParameter_keycommand,
       join({bytesOf(uint32_t{2}), bytesOf(int32_t{KeyCtrl}), bytesOf(int32_t{KeyA})}), R"(["Ctrl","A"])"},
      {"a key list that claims more keys than it holds", BlockParameter_keycommand,
       join({bytesOf(uint32_t{4'000'000'000}), bytesOf(int32_t{KeyA})}), R"(["A"])"},
      {"any byte but 0 is true", BlockParameter_boolean, Bytes{2}, "true"},
      {"no byte is false", BlockParameter_boolean, Bytes{}, "false"},
      {"an offset", BlockParameter_offset, join({bytesOf(10.0f), bytesOf(-5.0f)}), "[10.0, -5.0]"},
      {"an offset without its y", BlockParameter_offset, bytesOf(10.0f), "[10.0, 0.0]"},
      {"a script", BlockParameter_script, join({text("lua"), text("x")}), R"({"content":"x","type":"lua"})"},
      {"a script without its content", BlockParameter_script, text("lua"), "failed"},
      {"a range", BlockParameter_range, join({bytesOf(1.0f), bytesOf(0.0f), bytesOf(2.0f), bytesOf(0.5f)}),
       R"({"max": 2.0, "min": 0.0, "pitch": 0.5, "value": 1.0})"},
      {"a range of 15 bytes", BlockParameter_range, Bytes(15, 0), "failed"},
  };
  for (const Case& c : cases) {
    // Expected JSON is parsed and printed again, so spacing and key order match what toJson writes
    // for the unpacked value.
    std::string expected = std::string(c.value) == "failed" ? "failed" : valueOf(c.value).toJson();
    EXPECT_EQ(unpack(c.type, c.bytes), expected) << c.why;
  }
}

// The packed value a block's parameter pointer points at, as a text.
std::string packedTextAt(const BlockCustom& block, std::size_t index) {
  // ptrBuf holds one pointer per parameter, each to that parameter's packed value in the block's
  // buffers; this reads the pointer at index, then the length and characters it points at.
  const uint8_t* packed = nullptr;
  // Copied byte-wise, since the pointer's place in ptrBuf is not known to be aligned.
  std::memcpy(&packed, block.ptrBuf.data() + index * sizeof packed, sizeof packed);
  uint32_t length = 0;
  std::memcpy(&length, packed, sizeof length);
  return std::string(reinterpret_cast<const char*>(packed + sizeof length), length);
}

// speak points into the tree owned by loaded, so it is valid only as long as this document lives.
struct SpeakDocument {
  OQNPdb pdb;
  Loaded loaded;
  BlockCustom* speak = nullptr;
};

// A group (1) of a speak block (2) with the given props and an echo (3).
void loadSpeak(SpeakDocument& document, const std::string& props) {
  // Child 0 of the group is the speak block with id 2, and block 3 is the echo its links may name.
  document.loaded = loadText(document.pdb, R"({"type": "group", "id": 1, "children": [
      {"type": "speak", "id": 2, "props": )" + props + R"(},
      {"type": "echo", "id": 3, "props": {"message": ["x", true]}}]})");
  ASSERT_TRUE(document.loaded.root) << document.loaded.error.text;
  // A load error fails here with the loader's message before the cast is tried.
  document.speak = &as<BlockCustom>(document.loaded.root->children[0]);
}

TEST(BlockCustomProperties, LiteralsAndLinks) {
  struct Case {
    const char* why;
    std::string props;
    std::vector<std::pair<int, int64_t>> links;
    std::string text;  // the packed text literal, when the text is one
  } cases[] = {
      {"[3, true] is the literal 3", R"({"text": [3, true], "mode": ["", true]})", {}, "3"},
      {"[3, false] is a link to block 3", R"({"text": [3, false], "mode": ["", true]})", {{0, 3}}, ""},
      {"a missing flag is a link", R"({"text": [3], "mode": ["", true]})", {{0, 3}}, ""},
      {"a missing property is an empty literal", R"({"mode": [3, false]})", {{1, 3}}, ""},
      {"long texts move the values to the heap", R"({"text": [")" + std::string(100, 'a') + R"(", true]})",
       {}, std::string(100, 'a')},
  };
  for (const Case& c : cases) {
    SpeakDocument document;
    ASSERT_NO_FATAL_FAILURE(loadSpeak(document, c.props));
    BlockCustom& speak = *document.speak;
    // props2buf packs the literals into varBuf, points ptrBuf at them and records one link per
    // linked parameter.
    ASSERT_TRUE(speak.props2buf(speak.varBuf, speak.ptrBuf)) << c.why;
    std::vector<std::pair<int, int64_t>> links;
    for (const BlockCustom::Link& link : speak.links) {
      links.emplace_back(link.index, link.link);
    }
    EXPECT_EQ(links, c.links) << c.why;
    // Only a literal text at parameter 0 has a packed value to read; a linked one is packed later
    // by getParams.
    if (c.links.empty() || c.links[0].first != 0) {
      EXPECT_EQ(packedTextAt(speak, 0), c.text) << c.why;
    }
  }
}

TEST(BlockCustomProperties, LinkedValuesArePackedAtEachRun) {
  SpeakDocument document;
  ASSERT_NO_FATAL_FAILURE(loadSpeak(document, R"({"text": [3, false], "mode": ["m", true]})"));
  BlockCustom& speak = *document.speak;
  // The literals are packed once here, and getParams is then called twice to see the link packed
  // again each time.
  ASSERT_TRUE(speak.props2buf(speak.varBuf, speak.ptrBuf));

  // Block 3 has not run: its null value packs as an empty text.
  {
    OByteBuffer arguments;
    ASSERT_TRUE(speak.getParams(document.pdb, arguments));
    EXPECT_EQ(packedTextAt(speak, 0), "");
    EXPECT_EQ(packedTextAt(speak, 1), "m");
  }
  // Packed by the parameter's type whatever the linked block left.
  ASSERT_TRUE(document.pdb.setValue(3, BlockParameter_number, OVariant(12)));
  OByteBuffer arguments;
  ASSERT_TRUE(speak.getParams(document.pdb, arguments));
  EXPECT_EQ(packedTextAt(speak, 0), "12");
  EXPECT_EQ(packedTextAt(speak, 1), "m");
}

TEST(BlockCustomProperties, ALinkToNoBlockFails) {
  SpeakDocument document;
  ASSERT_NO_FATAL_FAILURE(loadSpeak(document, R"({"text": [99, false]})"));
  BlockCustom& speak = *document.speak;
  ASSERT_TRUE(speak.props2buf(speak.varBuf, speak.ptrBuf));
  // Started after props2buf, so the log checked holds only what getParams writes when block 99 is
  // not in the document.
  LogCapture log;
  OByteBuffer arguments;
  EXPECT_FALSE(speak.getParams(document.pdb, arguments));
  EXPECT_TRUE(log.contains("Cannot be"));
}

}  // namespace
