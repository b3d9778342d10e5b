/*
 * Checks the script type value Type and its descriptor TypeDesc: which flag and id combinations
 * count as none or template, a basic equality that ignores array sizes and sub-types, splitting a
 * function type into arguments and result, and copies that stay independent while sharing lower
 * levels. It then checks the tagged byte encoding of argument values. The Defs write functions put
 * them into an OByteBuffer through an OByteWriter, and Defs::readArg reads them back through an
 * OByteReader, including from every truncated buffer and from tags that carry no value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_buffer.h"
#include "parsers/parser_func/script_types.h"

namespace {

using Defs::Type;
using Defs::TypeDesc;

// Returns only the bytes the writer has produced, from the buffer start up to writer.size().
std::vector<uint8_t> written(const OByteBuffer& buffer, const OByteWriter& writer) {
  return {buffer.data(), buffer.data() + writer.size()};
}

// isNone must rely on both the flags and the id, so a custom or template type whose id equals
// TypeNone is not none, and neither is a value-initialised Type.
TEST(ScriptTypes, OnlyAPlainNoneIsUndetermined) {
  struct Case {
    Type type;
    bool none;
    const char* why;
  } cases[] = {
      {Type::none(), true, "flags 0, id TypeNone"},
      {Type::custom(Defs::TypeNone), false, "a custom type whose id happens to be 7"},
      {Type::templateParam(Defs::TypeNone), false, "template number 7"},
      {Type::plain(Defs::TypeInt), false, "a data type"},
      {Type{}, false, "value-initialised: flags 0, id 0 (bool)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.isNone(), c.none) << c.why;
  }
  // isTemplate follows the kTemplate flag alone, whether or not kCustom is set too.
  EXPECT_TRUE(Type::templateParam(0).isTemplate());
  EXPECT_TRUE((Type{Type::kCustom | Type::kTemplate, 1, {}, {}}).isTemplate());
  EXPECT_FALSE(Type::custom(12).isTemplate());
}

TEST(ScriptTypes, EqualsBasicComparesFlagsIdAndDimensionCount) {
  // The aggregate order is flags, id, array dimensions, sub-types, so this is a one-dimensional
  // int array of size 3.
  Type intArray3{0, Defs::TypeInt, {3}, {}};
  Type intArray5{0, Defs::TypeInt, {5}, {}};
  Type intScalar = Type::plain(Defs::TypeInt);
  Type fnA = Type::function({Type::plain(Defs::TypeInt), Type::plain(Defs::TypeBool)});
  Type fnB = Type::function({Type::plain(Defs::TypeFloat)});
  struct Case {
    Type a, b;
    bool equal;
    const char* why;
  } cases[] = {
      {intArray3, intArray5, true, "sizes are not compared"},
      {fnA, fnB, true, "sub-types are not compared"},
      {intScalar, intArray3, false, "a scalar is not a one-dimensional array"},
      {Type::custom(12), Type::templateParam(12), false, "flags differ"},
      {Type::custom(12), Type::custom(13), false, "ids differ"},
  };
  for (const auto& c : cases) {
    // Each pair is compared both ways to show equalsBasic is symmetric.
    EXPECT_EQ(c.a.equalsBasic(c.b), c.equal) << c.why;
    EXPECT_EQ(c.b.equalsBasic(c.a), c.equal) << c.why;
  }
}

// splitFunction takes the last sub-type as the result and the rest as arguments, replacing the
// vector's contents rather than appending to it.
TEST(ScriptTypes, SplittingAFunctionType) {
  std::vector<Type> args{Type::plain(Defs::TypeString)};
  Type result = Type::plain(Defs::TypeString);

  Type single = Type::function({Type::plain(Defs::TypeBool)});
  // With one sub-type there are no arguments, so the preset string argument is cleared.
  ASSERT_TRUE(single.splitFunction(args, result));
  EXPECT_TRUE(args.empty());
  EXPECT_EQ(result, Type::plain(Defs::TypeBool));

  Type two = Type::function({Type::templateParam(0), Type::custom(12), Type::templateParam(1)});
  ASSERT_TRUE(two.splitFunction(args, result));
  EXPECT_EQ(args, (std::vector<Type>{Type::templateParam(0), Type::custom(12)}));
  EXPECT_EQ(result, Type::templateParam(1));

  // A function with no sub-types, a plain type and a custom type with the TypeFunction id are all
  // refused, and the outputs keep what they held.
  for (const Type& other : {Type::function({}), Type::plain(Defs::TypeInt), Type::custom(Defs::TypeFunction)}) {
    std::vector<Type> keptArgs{Type::plain(Defs::TypeString)};
    Type keptResult = Type::plain(Defs::TypeString);
    EXPECT_FALSE(other.splitFunction(keptArgs, keptResult));
    EXPECT_EQ(keptArgs, std::vector<Type>{Type::plain(Defs::TypeString)});
    EXPECT_EQ(keptResult, Type::plain(Defs::TypeString));
  }
}

TEST(ScriptTypes, CopiesAreDeep) {
  Type original = Type::function({Type{0, Defs::TypeInt, {0, 0}, {}}, Type::templateParam(0)});
  Type copy = original;
  // edit gives write access to one sub-type of the copy only; the original's dimension stays 0.
  copy.subTypes.edit(0).arrayDims[1] = 9;
  copy.subTypes.push_back(Type::none());
  EXPECT_EQ(original.subTypes.size(), 2u);
  EXPECT_EQ(original.subTypes[0].arrayDims[1], 0);

  // A function descriptor taking "_1" and a function from int2 to bool, returning "_1";
  // subTypes[1] is that inner function and its subTypes[0] is "int2".
  TypeDesc desc({"_1", TypeDesc({"int2"}, Defs::TypeBool)}, "_1");
  TypeDesc descCopy = desc;
  descCopy.subTypes[1].subTypes[0].name = "float2";
  EXPECT_EQ(desc.subTypes[1].subTypes[0].name, "int2");
}

// Function types nest as deep as scripts nest functions: copying, changing,
// comparing and freeing them must not recurse, and a copy must not repeat
// the levels below it.
TEST(ScriptTypes, DeeplyNestedFunctionTypes) {
  constexpr int kDepth = 50000;
  // Each of the 50000 levels wraps the previous type as the second sub-type of function(int,
  // previous), so the innermost type sits at the bottom.
  auto chain = [](int64_t innermost) {
    Type t = Type::plain(static_cast<Defs::DataType>(innermost));
    for (int i = 0; i < kDepth; ++i) {
      t = Type::function({Type::plain(Defs::TypeInt), t});
    }
    return t;
  };
  Type a = chain(Defs::TypeFloat);
  Type b = chain(Defs::TypeFloat);
  Type c = chain(Defs::TypeBool);
  EXPECT_TRUE(a == b);
  // Equality walks all 50000 levels, since only the bottom type tells a from c.
  EXPECT_FALSE(a == c) << "differs only at the bottom";

  Type copy = a;
  // Equal addresses show the copy shares the sub-type storage instead of duplicating the chain
  // below.
  EXPECT_EQ(&copy.subTypes[0], &a.subTypes[0]) << "a copy shares the levels below";
  copy.subTypes.push_back(Type::none());  // changing the copy leaves the original
  // The copy now has 3 sub-types while the original keeps 2.
  EXPECT_EQ(copy.subTypes.size(), 3u);
  EXPECT_EQ(a.subTypes.size(), 2u);
  EXPECT_FALSE(copy == a);
  // Back at 2 sub-types, the copy compares equal again, because equality goes by value and not by
  // shared storage.
  copy.subTypes.resize(2);
  EXPECT_TRUE(copy == a);
}

TEST(ScriptTypes, DescriptorConstructors) {
  // A descriptor built from a data type has that kind, no name, zero dimensions and no sub-types.
  TypeDesc kind(Defs::TypeFloat);
  EXPECT_EQ(kind.kind, Defs::TypeFloat);
  EXPECT_TRUE(kind.name.empty());
  EXPECT_EQ(kind.arrayDims, 0);
  EXPECT_TRUE(kind.subTypes.empty());

  // A descriptor built from a name is of kind TypeCustom and keeps the name.
  TypeDesc named("image");
  EXPECT_EQ(named.kind, Defs::TypeCustom);
  EXPECT_EQ(named.name, "image");

  // The list uses both single-value constructors: TypeInt becomes a kind, and "_1" a named custom
  // descriptor.
  std::vector<TypeDesc> args{Defs::TypeInt, "_1"};
  TypeDesc copied(args, Defs::TypeBool);
  TypeDesc moved(std::move(args), Defs::TypeBool);
  // The copying and the moving constructors give the same result: kind TypeFunction, with the
  // arguments followed by the result as sub-types.
  for (const TypeDesc& fn : {copied, moved}) {
    EXPECT_EQ(fn.kind, Defs::TypeFunction);
    ASSERT_EQ(fn.subTypes.size(), 3u);
    EXPECT_EQ(fn.subTypes[0].kind, Defs::TypeInt);
    EXPECT_EQ(fn.subTypes[1].name, "_1");
    EXPECT_EQ(fn.subTypes[2].kind, Defs::TypeBool);
  }
}

// Each value is one tag byte, then a little-endian payload: 8 bytes for int, link and custom, an
// 8-byte IEEE double for float (1.0 ends in f0 3f), one byte for bool, and for a string a 4-byte
// length followed by its bytes with no terminator; the end marker, 0x07, has no payload.
TEST(ScriptTypes, TaggedEncoding) {
  struct Case {
    void (*write)(OByteWriter&);
    std::vector<uint8_t> bytes;
  } cases[] = {
      {[](OByteWriter& w) { Defs::writeInt(w, 5);
         Defs::writeEnd(w); },
       {0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x07}},
      {[](OByteWriter& w) { Defs::writeBool(w, true); }, {0x00, 0x01}},
      {[](OByteWriter& w) { Defs::writeFloat(w, 1.0); }, {0x02, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {[](OByteWriter& w) { Defs::writeString(w, "ab"); }, {0x03, 0x02, 0, 0, 0, 'a', 'b'}},
      {[](OByteWriter& w) { Defs::writeLink(w, -2); }, {0x05, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {[](OByteWriter& w) { Defs::writeCustom(w, 0x0102); }, {0x06, 0x02, 0x01, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    OByteBuffer buffer;
    // A fresh buffer and writer per case, so each expected byte list starts at offset 0.
    OByteWriter writer(buffer);
    c.write(writer);
    EXPECT_EQ(written(buffer, writer), c.bytes);
  }
}

TEST(ScriptTypes, ReadingArgumentsBack) {
  OByteBuffer buffer;
  OByteWriter writer(buffer);
  Defs::writeBool(writer, true);
  Defs::writeInt(writer, -7);
  Defs::writeFloat(writer, 0.25);
  Defs::writeString(writer, "text");
  Defs::writeLink(writer, 3);
  Defs::writeCustom(writer, 4);
  Defs::writeEnd(writer);

  OByteReader reader(buffer.data(), writer.pos());
  // Seven reads cover the six values and the end marker, which readArg also accepts, reporting it
  // with the tag TypeNone.
  std::vector<Defs::ArgValue> args(7);
  for (auto& arg : args) {
    ASSERT_TRUE(Defs::readArg(reader, arg));
  }
  // Nothing is left over, so each read consumed exactly the bytes its value was written with.
  EXPECT_EQ(reader.left(), 0u);
  EXPECT_TRUE(args[0].tag == Defs::TypeBool && args[0].boolean);
  EXPECT_TRUE(args[1].tag == Defs::TypeInt && args[1].integer == -7);
  EXPECT_TRUE(args[2].tag == Defs::TypeFloat && args[2].real == 0.25);
  EXPECT_TRUE(args[3].tag == Defs::TypeString && args[3].text == "text");
  EXPECT_TRUE(args[4].tag == Defs::TypeLink && args[4].integer == 3);
  EXPECT_TRUE(args[5].tag == Defs::TypeCustom && args[5].integer == 4);
  EXPECT_EQ(args[6].tag, Defs::TypeNone);

  // Every truncation fails inside the value it cuts, never reading past.
  std::size_t size = writer.size();
  // Every cut is at least one byte short of the whole buffer; for example, cut 1 holds only the
  // bool tag, so the first read already fails, and cut 0 fails at once.
  for (std::size_t cut = 0; cut < size; ++cut) {
    OByteReader shortReader(buffer.data(), buffer.data() + cut);
    Defs::ArgValue arg;
    int complete = 0;
    while (Defs::readArg(shortReader, arg)) {
      ++complete;
    }
    // Zero left after the failing read means a cut value is consumed up to the end of the bytes,
    // with no stop before it and no read beyond it.
    EXPECT_EQ(shortReader.left(), 0u) << cut;
    // The end marker is the last byte and every cut drops it, so fewer than 7 reads complete.
    EXPECT_LT(complete, 7) << cut;
  }
}

TEST(ScriptTypes, TagsThatCarryNoValueAreRefused) {
  // TypeFunction and the values 8 and 0xff are refused, and the reader is left with 0 bytes.
  for (uint8_t tag : {uint8_t{Defs::TypeFunction}, uint8_t{8}, uint8_t{0xff}}) {
    uint8_t bytes[] = {tag, 1, 2, 3};
    OByteReader reader(bytes, bytes + sizeof bytes);
    Defs::ArgValue arg;
    EXPECT_FALSE(Defs::readArg(reader, arg)) << int(tag);
    EXPECT_EQ(reader.left(), 0u);
  }
}

}  // namespace
