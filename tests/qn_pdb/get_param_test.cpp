/*
 * Checks OQNPdb::getParam, which fills an output from a block property. A property with link 0
 * yields its literal. Any other link converts the record of that id by the wanted parameter type.
 * The fixture loads one group block, id 1, so a record of type none exists for it, while id 2 has
 * no record. Tests store values in record 1 through setValue, read them back as other parameter
 * types, and check which conversions succeed and that a failed read leaves the output as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pdb_test_support.h"

using namespace OQNBlocks;

namespace {

// A store whose only block, id 1, has not run; id 2 names no block.
class GetParam : public ::testing::Test {
 public:
  void SetUp() override {
    // The load creates the record for id 1 with no stored result, and the ASSERT stops the test if
    // the document fails to load.
    m_root = loadText(m_pdb, R"({"type": "group", "id": 1})").root;
    ASSERT_TRUE(m_root);
  }

  // Reads through a property linked to link. Its literal is default-constructed, and the nonzero
  // link leaves that literal unused.
  template <BlockParameterType W, class T>
  bool read(int64_t link, T& out) {
    return m_pdb.getParam<W>(BlockProperty<T>{link, T{}}, out);
  }

  OQNPdb m_pdb;
  std::unique_ptr<BlockBase> m_root;
};

// Link 0 marks a literal, so both reads succeed even though no block 0 exists.
TEST_F(GetParam, LiteralIsReturnedWithoutLookingAtRecords) {
  double number = 0;
  EXPECT_TRUE(m_pdb.getParam<BlockParameter_number>(BlockProperty<double>{0, 2.5}, number));
  EXPECT_EQ(number, 2.5);
  std::vector<OKeyCode> keys;
  EXPECT_TRUE(m_pdb.getParam<BlockParameter_keycommand>(BlockProperty<std::vector<OKeyCode>>{0, {KeyA}}, keys));
  EXPECT_EQ(keys, std::vector<OKeyCode>{KeyA});
}

TEST_F(GetParam, ResultsOfBlocksThatHaveNotRun) {
  // The record's type is none: only text, boolean, variant and custom
  // parameters accept it, and they read the empty value.
  std::string text = "unchanged";
  EXPECT_TRUE(read<BlockParameter_text>(1, text));
  EXPECT_EQ(text, "");
  bool flag = true;
  EXPECT_TRUE(read<BlockParameter_boolean>(1, flag));
  EXPECT_FALSE(flag);
  VariantValue variant{"x", OVariant(1)};
  EXPECT_TRUE(read<BlockParameter_variant>(1, variant));
  EXPECT_EQ(variant.type, "");
  EXPECT_EQ(variant.value.getType(), OVariant::TypeNull);
  OVariant custom(5);
  EXPECT_TRUE(read<BlockParameter_custom>(1, custom));
  EXPECT_EQ(custom.getType(), OVariant::TypeNull);

  // The reads below reject a none record, and each check after them shows the output kept the
  // value it had before the call.
  double number = 7;
  EXPECT_FALSE(read<BlockParameter_number>(1, number));
  EXPECT_EQ(number, 7);  // unchanged on failure
  OKeyCode key = KeyA;
  EXPECT_FALSE(read<BlockParameter_keycode>(1, key));
  EXPECT_EQ(key, KeyA);
  OPointBase<float> point{1, 2};
  EXPECT_FALSE(read<BlockParameter_position>(1, point));
  EXPECT_EQ(point.x, 1.0f);
  std::string capture = "unchanged";
  EXPECT_FALSE(read<BlockParameter_capture>(1, capture));
  // The timestamp read shares the capture read's string output, and both fail on the none record.
  EXPECT_FALSE(read<BlockParameter_timestamp>(1, capture));
  EXPECT_EQ(capture, "unchanged");
  CallValue call;
  EXPECT_FALSE(read<BlockParameter_call>(1, call));
  ScriptValue script;
  EXPECT_FALSE(read<BlockParameter_script>(1, script));
}

// getValue for an id with no record gives a record of type capture with a null value, as
// QnPdbRecords.GetAndSetValue shows. So a capture read succeeds with "" while a number read still
// fails.
TEST_F(GetParam, LinkToAnIdWithoutRecordReadsTheEmptyCaptureRecord) {
  std::string capture = "unchanged";
  EXPECT_TRUE(read<BlockParameter_capture>(2, capture));
  EXPECT_EQ(capture, "");
  double number = 7;
  EXPECT_FALSE(read<BlockParameter_number>(2, number));
}

// Each case stores one value in record 1 under storedType, and its check reads that value back as
// several parameter types. Whether a read succeeds depends on both the stored and the wanted type.
TEST_F(GetParam, StoredResultsConvertByTheWantedType) {
  struct Case {
    BlockParameterType storedType;
    const char* stored;
    std::function<void(GetParam&)> check;
  };
  const Case cases[] = {
      {BlockParameter_number, "2.5",
       [](GetParam& t) {
         double number = 0;
         EXPECT_TRUE(t.read<BlockParameter_number>(1, number));
         EXPECT_EQ(number, 2.5);
         std::string text;
         EXPECT_TRUE(t.read<BlockParameter_text>(1, text));
         EXPECT_EQ(text, "");  // a number is not a string
         OPointBase<float> point;
         EXPECT_FALSE(t.read<BlockParameter_position>(1, point));
       }},
      {BlockParameter_boolean, "true",
       [](GetParam& t) {
         double number = 0;
         EXPECT_TRUE(t.read<BlockParameter_number>(1, number));
         // A stored true converts to the number 1.0.
         EXPECT_EQ(number, 1.0);
       }},
      {BlockParameter_position, "[3, \"4.5\"]",
       [](GetParam& t) {
         // The string element "4.5" converts to 4.5f. The same stored position reads as a true
         // boolean but not as a number.
         OPointBase<float> point;
         EXPECT_TRUE(t.read<BlockParameter_position>(1, point));
         EXPECT_EQ(point.x, 3.0f);
         EXPECT_EQ(point.y, 4.5f);
         bool flag = false;
         EXPECT_TRUE(t.read<BlockParameter_boolean>(1, flag));
         EXPECT_TRUE(flag);
         double number = 0;
         EXPECT_FALSE(t.read<BlockParameter_number>(1, number));
       }},
      {BlockParameter_keycode, "\"Ctrl\"",
       [](GetParam& t) {
         // The key name "Ctrl" maps to KeyCtrl.
         OKeyCode key = KeyUnknown;
         EXPECT_TRUE(t.read<BlockParameter_keycode>(1, key));
         EXPECT_EQ(key, KeyCtrl);
         double number = 0;
         EXPECT_FALSE(t.read<BlockParameter_number>(1, number));
       }},
      {BlockParameter_custom, "{\"type\": \"cmd\", \"content\": \"ls\"}",
       [](GetParam& t) {
         ScriptValue script;
         EXPECT_TRUE(t.read<BlockParameter_script>(1, script));
         EXPECT_EQ(script.type, "cmd");
         EXPECT_EQ(script.content, "ls");
       }},
      {BlockParameter_variant, "[[4, false], [1, true]]",
       [](GetParam& t) {
         // The first pair [4, false] gives function 4, and the one remaining pair becomes the
         // single argument.
         CallValue call;
         EXPECT_TRUE(t.read<BlockParameter_call>(1, call));
         EXPECT_EQ(call.function, 4);
         EXPECT_EQ(call.arguments.size(), 1u);
       }},
      {BlockParameter_variant, "[42, \"number\"]",
       [](GetParam& t) {
         // A variant record holding [value, type name] splits into the two fields, here 42 and
         // "number".
         VariantValue variant;
         EXPECT_TRUE(t.read<BlockParameter_variant>(1, variant));
         EXPECT_EQ(variant.type, "number");
         EXPECT_EQ(variant.value.toInt(), 42);
       }},
      {BlockParameter_number, "42",
       [](GetParam& t) {
         // A stored scalar is no [value, type name] pair.
         VariantValue variant{"x", OVariant(1)};
         EXPECT_TRUE(t.read<BlockParameter_variant>(1, variant));
         EXPECT_EQ(variant.type, "");
         EXPECT_EQ(variant.value.getType(), OVariant::TypeNull);
       }},
      {BlockParameter_text, "\"12:00\"",
       [](GetParam& t) {
         // Text that holds a time still fails as a timestamp, and only the text read returns it.
         std::string time;
         EXPECT_FALSE(t.read<BlockParameter_timestamp>(1, time));
         EXPECT_TRUE(t.read<BlockParameter_text>(1, time));
         EXPECT_EQ(time, "12:00");
       }},
  };
  for (const Case& c : cases) {
    OVariant stored;
    // Wrapping the case's JSON in brackets lets scalars parse too. "2.5" becomes [2.5] and
    // "\"Ctrl\"" becomes ["Ctrl"], and element 0 is then the value itself.
    ASSERT_TRUE(stored.assign((std::string("[") + c.stored + "]").c_str(), OVariant::SourceJson));
    // setValue overwrites record 1's type and value, so each case sees only its own stored value.
    // It relies on the record that SetUp's load created.
    ASSERT_TRUE(m_pdb.setValue(1, c.storedType, stored.get(OVariant(0))));
    SCOPED_TRACE(c.stored);
    c.check(*this);
  }
}

}  // namespace
