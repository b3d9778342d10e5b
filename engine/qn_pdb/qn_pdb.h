#pragma once
// The store of a loaded macro. Loading turns a document (a tree of block
// nodes read from JSON) into a tree of block objects and keeps, beside it, a
// record per block id in which the performer stores each block's last result,
// so that linked properties of later blocks can read it.
//
// The store has no lock: it belongs to the thread of its performer, and other
// threads reach it only under that performer's execution lock.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qn_blocks/blocks.h"
#include "variant/variant.h"

class OQNPdb {
 public:
  struct BlockRecord {
    OQNBlocks::BlockBase* block = nullptr;  // owned by the tree, not the record
    OVariant value;                          // the last result; null until the block has run
    OQNBlocks::BlockParameterType type = OQNBlocks::BlockParameter_none;
  };
  using BlockRecords = std::map<int64_t, BlockRecord>;

  struct LoadError {
    int64_t id = 0;
    std::string text;
  };

  OQNPdb() = default;
  ~OQNPdb() = default;
  OQNPdb(const OQNPdb&) = delete;
  OQNPdb& operator=(const OQNPdb&) = delete;

  // Builds the block tree of the document and records every block. On
  // failure returns null and fills `error` (an empty text means the failure
  // was only logged); the blocks made so far are freed, and their records
  // stay without a block.
  std::unique_ptr<OQNBlocks::BlockBase> load(const OVariant& root, LoadError& error);

  // A block of the named type with its properties read from `props`; null
  // when the name is neither a built-in type nor a custom block's.
  static std::unique_ptr<OQNBlocks::BlockBase> createBlock(const char* typeName, const OVariant& props);

  // The record of the id; a shared empty record (type capture) when there is
  // none.
  const BlockRecord& getValue(int64_t id) const;
  bool setValue(int64_t id, OQNBlocks::BlockParameterType type, const OVariant& value);
  const BlockRecords& getRecords() const { return m_blockValues; }

  // The answer to the page's view request: the blocks linked to and from the
  // block, and its chain of parents with windows of siblings.
  bool getView(int64_t id, const OVariant& request, OVariant& result) const;

  // The value of a property as a parameter of type W: the literal, or the
  // stored result of the linked block when its type may feed W. False, with
  // `out` unchanged, when it may not.
  template <OQNBlocks::BlockParameterType W, class T>
  bool getParam(const OQNBlocks::BlockProperty<T>& property, T& out) const {
    static_assert(std::is_same_v<T, typename OQNBlocks::ParamValue<W>::Type>,
                  "the property's value type does not match the parameter type");
    if (property.link == 0) {
      out = property.value;
      return true;
    }
    const BlockRecord& record = getValue(property.link);
    if (!OQNBlocks::isParamTypeCompatible(W, record.type)) {
      return false;
    }
    out = OQNBlocks::ParamValue<W>::from(record.value);
    return true;
  }

 private:
  friend class OQNPdbViewTest;

  // What the page's view shows of one block. A property entry with the top
  // bit set links to the block whose id is the rest of the value.
  struct ViewData {
    int64_t parent = 0;
    OQNBlocks::BlockType type = OQNBlocks::BlockType_custom;
    std::vector<uint64_t> properties;
  };
  static constexpr uint64_t kLinkBit = uint64_t{1} << 63;

  struct LoadEntry;
  // (block id, linked id) of every link the loaded blocks hold.
  using Links = std::set<std::pair<int64_t, int64_t>>;
  // `parentId`: the id of the block that holds the node, 0 for the top.
  bool _openNode(LoadEntry& entry, int64_t parentId, LoadError& error, Links& links);
  static bool _readLinks(int64_t blockId, const OQNBlocks::BlockBase& block, const OVariant& props,
                         Links& links);
  void _logDanglingLinks(const Links& links) const;
  void _abandonLoad();

  bool getSources(int64_t id, std::vector<int64_t>& connected) const;
  bool getDestinations(int64_t id, std::vector<int64_t>& connected) const;
  bool _getSideTree(int64_t _id, int depth, bool _isSrc, OVariant& tree) const;
  bool _getVerticalTree(int64_t _id, int range, OVariant& tree) const;

  std::map<int64_t, ViewData> m_blockData;
  std::multimap<int64_t, int64_t> m_destinationIndex;
  std::map<int64_t, std::vector<int64_t>> m_downIndex;
  BlockRecords m_blockValues;
};
