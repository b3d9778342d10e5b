/*
 * Tests OVariant as a value: how each kind converts to bool, integer and double, and the shared
 * empty values returned for missing members or the wrong kind. Copies of a map share it, so a
 * change made through one copy shows in the other; assigning a new string gives the copy a block
 * of its own. set turns a scalar into a map that keeps the old value under the null key. Keys
 * order by kind first and then by content. Trees hundreds of thousands deep must be freed and
 * compared without running out of stack, and copies must survive being made on several threads at
 * once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/json.h"
#include "variant/variant.h"

namespace {

// Doubles truncate toward zero, so -2.75 gives -2, and saturate at INT64_MAX or INT64_MIN when out
// of range. Texts convert by their leading digits, so "12abc" gives 12 and "false" gives 0,
// although its bool is true.
TEST(Variant, ConversionsOfEachKind) {
  struct Case {
    OVariant value;
    bool asBool;
    int64_t asInt;
    double asDouble;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {OVariant(), false, 0, 0.0},
      {OVariant(true), true, 1, 1.0},
      {OVariant(int64_t(-3)), true, -3, -3.0},
      {OVariant(0), false, 0, 0.0},
      {OVariant(-2.75), true, -2, -2.75},
      {OVariant(0.0), false, 0, 0.0},
      {OVariant("12abc"), true, 12, 12.0},
      {OVariant("false"), true, 0, 0.0},  // a non-empty text is true
      {OVariant(""), false, 0, 0.0},
      {fromJson("[5, 6, 7]"), true, 3, 3.0},  // a map converts to its member count
      {OVariant(1e300), true, INT64_MAX, 1e300},
      {OVariant(-1e300), true, INT64_MIN, -1e300},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.value.toBool(), c.asBool) << i;
    EXPECT_EQ(c.value.toInt(), c.asInt) << i;
    EXPECT_EQ(c.value.toDouble(), c.asDouble) << i;
  }
  // A NaN converts to true as a bool but to 0 as an integer.
  OVariant notANumber(nan);
  EXPECT_TRUE(notANumber.toBool());
  EXPECT_EQ(notANumber.toInt(), 0);
}

// get on a missing key returns a reference to the single shared null value. getString and getMap
// on the wrong kind return the shared empty string and the shared empty map.
TEST(Variant, MissingMembersReadAsTheSharedEmptyValues) {
  OVariant map = fromJson("{\"a\": 1}");
  const OVariant& missing = map.get("b");
  EXPECT_EQ(&missing, &OVariant::nullValue());
  EXPECT_FALSE(missing.toBool());
  EXPECT_EQ(missing.toInt(), 0);
  EXPECT_EQ(missing.getString(), "");
  EXPECT_EQ(&OVariant(5).getString(), &OVariant::emptyString());
  EXPECT_EQ(&OVariant("x").getMap(), &OVariant::emptyMap());
  // get on a value that is not a map gives null instead of failing.
  EXPECT_EQ(OVariant(7).get("a").getType(), OVariant::TypeNull);
}

// Adding b through the copy and removing a by setting it to null both show in the original,
// because the map is shared.
TEST(Variant, CopiesShareMaps) {
  OVariant original = fromJson("{\"a\": 1}");
  OVariant copy = original;
  copy.set("b", OVariant(2));
  EXPECT_EQ(original.get("b").toInt(), 2);
  copy.set("a", OVariant());
  EXPECT_FALSE(original.has("a"));

  OVariant text("abc");
  OVariant other = text;
  other = std::string("xyz");  // a new block; the first copy is untouched
  EXPECT_EQ(text.getString(), "abc");
  OVariant& itself = text;  // a self-assignment the compiler cannot see through
  // Self-assignment must leave the text intact.
  text = itself;
  EXPECT_EQ(text.getString(), "abc");
}

// set on the scalar 5 makes a map that keeps 5 under the null key, so adding "k" gives two
// members. Setting k to null removes it again and leaves one.
TEST(Variant, SetOnAScalarKeepsItUnderTheNullKey) {
  OVariant value(5);
  value.set("k", OVariant("v"));
  ASSERT_EQ(value.getType(), OVariant::TypeMap);
  EXPECT_EQ(value.getMap().size(), 2u);
  EXPECT_EQ(value.get(OVariant()).toInt(), 5);
  EXPECT_EQ(value.get("k").getString(), "v");
  value.set("k", OVariant());
  EXPECT_FALSE(value.has("k"));
  EXPECT_EQ(value.getMap().size(), 1u);

  OVariant fromNull;
  fromNull.set("k", OVariant(1));
  EXPECT_EQ(fromNull.getMap().size(), 1u);  // a null old value is not kept
}

// For a text, has tests whether an integer is an index into it: "abc" has 0 to 2 but not 3 or -1.
// A string key never counts, and a number has no indices.
TEST(Variant, HasOnStringsCountsIndices) {
  OVariant text("abc");
  EXPECT_TRUE(text.has(0));
  EXPECT_TRUE(text.has(2));
  EXPECT_FALSE(text.has(3));
  EXPECT_FALSE(text.has(-1));
  EXPECT_FALSE(text.has("a"));
  EXPECT_FALSE(OVariant(3).has(0));
}

TEST(Variant, OrderingOfKeys) {
  // null < bool < int < double < string < map; strings by unsigned bytes.
  std::vector<OVariant> ascending = {OVariant(),       OVariant(false), OVariant(true),    OVariant(-5),
                                     OVariant(3),      OVariant(1.5),   OVariant(""),      OVariant("a"),
                                     OVariant("ab"),   OVariant("b"),   OVariant("\xC3"), fromJson("[1]"),
                                     fromJson("[1, 2]"), fromJson("[2]")};
  // Each neighbour must be strictly less and the reverse false, so a tie or a cycle fails. The
  // last three show maps comparing member by member before size: [1] < [1, 2] < [2].
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(ascending[i] < ascending[i + 1]) << i;
    EXPECT_FALSE(ascending[i + 1] < ascending[i]) << i;
  }
  EXPECT_TRUE(OVariant(1) == OVariant(int64_t(1)));
  EXPECT_FALSE(OVariant(1) == OVariant(1.0));  // an int key and a double key differ
}

// Assigning a std::map gives a map with string keys. Assigning a std::string stores the text
// without parsing it.
TEST(Variant, AssignFromStringMapAndSources) {
  OVariant value;
  value.assign(std::map<std::string, OVariant>{{"x", OVariant(1)}, {"y", OVariant("z")}});
  EXPECT_EQ(value.toJson(), "{\"x\": 1, \"y\": \"z\"}");

  EXPECT_TRUE(value.assign(std::string("plain text")));
  EXPECT_EQ(value.getString(), "plain text");

  LogCapture capture;
  // An unknown source number fails, leaves the value null and logs exactly one assertion message.
  EXPECT_FALSE(value.assign("{}", 7));
  EXPECT_EQ(value.getType(), OVariant::TypeNull);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0], "OASSERT failed on !\"Unknown string source type\"!");
}

// A deep tree is freed in a loop: recursion this deep would overflow the stack.
TEST(Variant, DeepTreesAreFreedWithoutRecursion) {
  OVariant tree(1);
  for (int i = 0; i < 500000; ++i) {
    OVariant outer;
    outer.set(0, tree);
    // Each turn nests the chain one level deeper. After 500000 turns the top map has the single
    // member 0.
    tree = std::move(outer);
  }
  EXPECT_EQ(tree.getMap().size(), 1u);
  // Assigning null here releases the whole chain; this is the step under test.
  tree = OVariant();
  EXPECT_EQ(tree.getType(), OVariant::TypeNull);
}

// The text or value handed in may belong to the value being changed.
TEST(Variant, ReadingOrSettingFromItself) {
  OVariant text("[1, 2]");
  // The source text is the value's own string, which assign replaces while it reads.
  EXPECT_TRUE(text.assign(text.getString().c_str(), OVariant::SourceJson));
  EXPECT_EQ(text.toJson(), "[1, 2]");

  OVariant same("abc");
  EXPECT_TRUE(same.assign(same.getString()));
  EXPECT_EQ(same.getString(), "abc");

  OVariant scalar(5);
  // scalar is the value passed while set turns scalar itself into a map. The result holds the old
  // 5 under both the null key and x.
  scalar.set("x", scalar);
  EXPECT_EQ(scalar.toJson(), "{null: 5, \"x\": 5}");
  OVariant key("k");
  // The key is taken as the text "k" it held before the call made key a map.
  key.set(key, OVariant(1));
  EXPECT_EQ(key.toJson(), "{null: \"k\", \"k\": 1}");
}

// The chains are 300000 levels deep and differ only in the leaf. Equality and ordering reach down
// to the leaf, where 1 < 2 decides.
TEST(Variant, DeepTreesCompareWithoutRecursion) {
  auto chain = [](int depth, int leaf) {
    OVariant tree(leaf);
    for (int i = 0; i < depth; ++i) {
      OVariant outer;
      outer.set(0, tree);
      tree = std::move(outer);
    }
    return tree;
  };
  OVariant a = chain(300000, 1), b = chain(300000, 1), c = chain(300000, 2);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(a < c);
  EXPECT_FALSE(c < a);
}

// Four threads each copy the map and read a member 20000 times; all the copies share one storage.
// The original must still hold its three members afterwards.
TEST(Variant, CopiesCrossThreads) {
  OVariant shared = fromJson("{\"a\": [1, 2, 3], \"b\": \"text\"}");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing by value gives each thread one more copy of the same map.
    threads.emplace_back([shared] {
      for (int i = 0; i < 20000; ++i) {
        OVariant copy = shared;
        OVariant member = copy.get("a");
        (void)member;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(shared.get("a").getMap().size(), 3u);
}

}  // namespace
