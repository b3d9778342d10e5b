/*
 * Tests how OQNPdb::getView builds its answer. A plain load leaves the view maps empty, so the
 * fixture writes m_blockData, m_destinationIndex and m_downIndex itself. A successful answer holds
 * a "src" tree and a "dst" tree, both rooted at the asked block, plus a "vert" list that runs from
 * the block's level up through its parents. A failing call writes OASSERT lines, which LogCapture
 * collects, and leaves the result null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdb_test_support.h"
#include "support/log_capture.h"

using namespace OQNBlocks;

// Nothing in the program fills the view maps, so the fixture fills them
// itself to show the shape of a successful answer.
class OQNPdbViewTest : public ::testing::Test {
 protected:
  // Each block's property list starts with one entry that has no link bit, then one entry per
  // source with kLinkBit set. Each source is also indexed as having this block as a destination. A
  // non-zero parent gets the id appended to its child list, so siblings keep the order of the
  // addBlock calls.
  void addBlock(int64_t id, int64_t parent, BlockType type, const std::vector<int64_t>& sources) {
    OQNPdb::ViewData data;
    data.parent = parent;
    data.type = type;
    data.properties.push_back(5);  // a literal entry
    for (int64_t source : sources) {
      // Setting kLinkBit on the source id is what marks the entry as a link rather than a literal.
      data.properties.push_back(static_cast<uint64_t>(source) | OQNPdb::kLinkBit);
      m_pdb.m_destinationIndex.emplace(source, id);
    }
    m_pdb.m_blockData[id] = data;
    if (parent != 0) {
      m_pdb.m_downIndex[parent].push_back(id);
    }
  }
  void dropChildList(int64_t parent) { m_pdb.m_downIndex.erase(parent); }

  // From the tests below: with left and right at 1, the source tree stops after its first level,
  // and a range of 3 gives block 4 the sibling list 3, 4, 5.
  static OVariant request(int left, int right, int range) {
    OVariant value;
    value.set("left", left);
    value.set("right", right);
    value.set("range", range);
    return value;
  }

  // Reads the "c" ids at keys 0, 1, 2, … and stops at the first missing key, so a node with no
  // children gives an empty list.
  static std::vector<int64_t> ids(const OVariant& node) {
    std::vector<int64_t> result;
    for (int64_t index = 0; node.has(OVariant(index)); ++index) {
      result.push_back(node.get(OVariant(index)).get("c").toInt());
    }
    return result;
  }

  OQNPdb m_pdb;
};

// A load fills no view maps, so the source side tree fails first. getView then returns false with
// both assertion lines and leaves the result unset.
TEST_F(OQNPdbViewTest, WithNothingRecordedTheViewFailsWithTwoLogLines) {
  OQNPdb pdb;
  ASSERT_TRUE(loadText(pdb, R"({"type": "wait", "id": 4})").root);
  LogCapture capture;
  OVariant result;
  EXPECT_FALSE(pdb.getView(4, request(2, 2, 5), result));
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "OASSERT failed on _isSrc ? getSources(el.first, connVec) : getDestinations(el.first, connVec)!",
                "OASSERT failed on _getSideTree(_id, (int)leftCnt, true, varLeft)!"}));
  EXPECT_EQ(result.getType(), OVariant::TypeNull);
}

TEST_F(OQNPdbViewTest, SourcesDestinationsAndSiblings) {
  // Block 4 takes its values from 2 and 3; 3 and 6 take theirs from 4.
  addBlock(1, 0, BlockType_group, {});
  addBlock(2, 1, BlockType_constant, {});
  addBlock(3, 1, BlockType_not, {4});
  addBlock(4, 1, BlockType_and, {2, 3});
  addBlock(5, 1, BlockType_wait, {});
  addBlock(6, 1, BlockType_echo, {4});

  OVariant result;
  ASSERT_TRUE(m_pdb.getView(4, request(0, 0, 3), result));

  const OVariant& src = result.get("src");
  EXPECT_EQ(src.get("c").toInt(), 4);
  EXPECT_EQ(ids(src), (std::vector<int64_t>{2, 3}));
  // The cycle 4 -> 3 -> 4 ends where a block would be expanded again.
  EXPECT_EQ(ids(src.get(OVariant(1))), (std::vector<int64_t>{4}));
  EXPECT_TRUE(ids(src.get(OVariant(1)).get(OVariant(0))).empty());

  const OVariant& dst = result.get("dst");
  EXPECT_EQ(dst.get("c").toInt(), 4);
  EXPECT_EQ(ids(dst), (std::vector<int64_t>{3, 6}));

  const OVariant& vert = result.get("vert");
  // Entry 0 of "vert" is the block's own level and carries its siblings in "ch". The parent's
  // entry has no "ch", and nothing lies above group 1.
  const OVariant& own = vert.get(OVariant(0));
  EXPECT_EQ(own.get("id").toInt(), 4);
  EXPECT_EQ(own.get("type").getString(), "and");
  EXPECT_EQ(own.get("ch").toJson(),
            R"([{"id": 3, "type": "not"}, {"id": 4, "type": "and"}, {"id": 5, "type": "wait"}])");
  const OVariant& top = vert.get(OVariant(1));
  EXPECT_EQ(top.get("id").toInt(), 1);
  EXPECT_FALSE(top.has("ch"));
  EXPECT_FALSE(vert.has(OVariant(2)));

  // Depth counts bound the side trees.
  ASSERT_TRUE(m_pdb.getView(4, request(1, 1, 3), result));
  EXPECT_TRUE(ids(result.get("src").get(OVariant(1))).empty());
}

// Once the parent's child list is gone, the sibling lookup for block 4 fails, and only the
// vertical tree's assertion is logged.
TEST_F(OQNPdbViewTest, MissingSiblingListFailsTheVerticalTree) {
  addBlock(1, 0, BlockType_group, {});
  addBlock(4, 1, BlockType_wait, {});
  dropChildList(1);
  LogCapture capture;
  OVariant result;
  EXPECT_FALSE(m_pdb.getView(4, request(0, 0, 3), result));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"OASSERT failed on itParent != downIndex.end()!"}));
}
