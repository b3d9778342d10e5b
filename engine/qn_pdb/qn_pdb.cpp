#include "qn_pdb/qn_pdb.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/log.h"
#include "common/str_utils.h"
#include "qn_appdata/echo.h"

using namespace OQNBlocks;

namespace {

// Every key the reader looks up, made once: a large document would
// otherwise cost a key text per lookup.
struct Keys {
  // members of a node
  const OVariant children{"children"};
  const OVariant id{"id"};
  const OVariant props{"props"};
  const OVariant type{"type"};
  // elements of a property pair
  const OVariant first{0};
  const OVariant second{1};
  // property names
  const OVariant area{"area"};
  const OVariant call{"call"};
  const OVariant condition{"condition"};
  const OVariant count{"count"};
  const OVariant delta{"delta"};
  const OVariant duration{"duration"};
  const OVariant hotkey{"hotkey"};
  const OVariant important{"important"};
  const OVariant input{"input"};
  const OVariant input1{"input1"};
  const OVariant input2{"input2"};
  const OVariant input3{"input3"};
  const OVariant input4{"input4"};
  const OVariant key{"key"};
  const OVariant message{"message"};
  const OVariant name{"name"};
  const OVariant place{"place"};
  const OVariant position{"position"};
  const OVariant script{"script"};
  const OVariant text{"text"};
  const OVariant time{"time"};
  const OVariant value{"value"};
};

const Keys& keys() {
  static const Keys made;
  return made;
}

// A property is [literal, true] or [source id, false]; the literal is read
// even when the property is linked, and then left unused.
template <BlockParameterType W>
void readProperty(const OVariant& props, const OVariant& name, BlockProperty<typename ParamValue<W>::Type>& property) {
  const OVariant& pair = props.get(name);
  const OVariant& first = pair.get(keys().first);
  property.link = pair.get(keys().second).toBool() ? 0 : first.toInt();
  property.value = ParamValue<W>::from(first);
}

// The editor once wrote a literal constant as [[value, type name], true],
// the pair inside a literal flag: such a property reads as the pair it
// meant. Only a flag that is the word true and a pair whose type name is a
// parameter type's take this form, so that a constant written without a
// type name, [value, true], keeps its value whatever it holds.
const OVariant& constantPair(const OVariant& property) {
  const OVariant& flag = property.get(keys().second);
  const OVariant& inner = property.get(keys().first);
  if (flag.getType() != OVariant::TypeBool || !flag.toBool() || inner.getType() != OVariant::TypeMap ||
      inner.getMap().size() != 2) {
    return property;
  }
  const OVariant& type = inner.get(keys().second);
  bool named = type.getType() == OVariant::TypeString && paramTypeFromName(type.getString()) != BlockParameter_none;
  return named ? inner : property;
}

// A constant is [value, type name]: a type name makes it literal.
void readConstant(const OVariant& props, BlockProperty<VariantValue>& property) {
  const OVariant& pair = constantPair(props.get(keys().value));
  property.link = pair.get(keys().second).toBool() ? 0 : pair.get(keys().first).toInt();
  property.value = variantFromValue(pair);
}

void readCall(const OVariant& props, BlockProperty<CallValue>& property) {
  property = callPropertyFromValue(props.get(keys().call));
}

template <class Block>
std::unique_ptr<BlockBase> bare() {
  return std::make_unique<Block>();
}

std::unique_ptr<BlockBase> createBuiltin(BlockType type, const OVariant& props) {
  switch (type) {
    case BlockType_click: {
      auto block = std::make_unique<Block_click>();
      readProperty<BlockParameter_number>(props, keys().duration, block->duration);
      readProperty<BlockParameter_position>(props, keys().position, block->position);
      return block;
    }
    case BlockType_press:
    case BlockType_hold:
    case BlockType_release: {
      BlockProperty<OKeyCode> key;
      readProperty<BlockParameter_keycode>(props, keys().key, key);
      if (type == BlockType_press) {
        auto block = std::make_unique<Block_press>();
        block->key = key;
        return block;
      }
      if (type == BlockType_hold) {
        auto block = std::make_unique<Block_hold>();
        block->key = key;
        return block;
      }
      auto block = std::make_unique<Block_release>();
      block->key = key;
      return block;
    }
    case BlockType_move: {
      BlockProperty<double> duration;
      BlockProperty<OPointBase<float>> position;
      readProperty<BlockParameter_number>(props, keys().duration, duration);
      readProperty<BlockParameter_position>(props, keys().position, position);
      return std::make_unique<Block_move>(position, duration);
    }
    case BlockType_wheel: {
      auto block = std::make_unique<Block_wheel>();
      readProperty<BlockParameter_number>(props, keys().duration, block->duration);
      readProperty<BlockParameter_number>(props, keys().delta, block->delta);
      return block;
    }
    case BlockType_wait: {
      auto block = std::make_unique<Block_wait>();
      readProperty<BlockParameter_number>(props, keys().duration, block->duration);
      return block;
    }
    case BlockType_wait_till: {
      auto block = std::make_unique<Block_wait_till>();
      readProperty<BlockParameter_timestamp>(props, keys().time, block->time);
      return block;
    }
    case BlockType_focus: {
      auto block = std::make_unique<Block_focus>();
      readProperty<BlockParameter_capture>(props, keys().area, block->area);
      if (props.has(keys().place)) {
        block->place.emplace();
        readProperty<BlockParameter_position>(props, keys().place, *block->place);
      }
      return block;
    }
    case BlockType_type: {
      auto block = std::make_unique<Block_type>();
      readProperty<BlockParameter_text>(props, keys().text, block->text);
      return block;
    }
    case BlockType_script: {
      auto block = std::make_unique<Block_script>();
      readProperty<BlockParameter_custom>(props, keys().input, block->input);
      readProperty<BlockParameter_script>(props, keys().script, block->script);
      return block;
    }
    case BlockType_call: {
      auto block = std::make_unique<Block_call>();
      readCall(props, block->call);
      return block;
    }
    case BlockType_command: {
      auto block = std::make_unique<Block_command>();
      readProperty<BlockParameter_text>(props, keys().name, block->name);
      readProperty<BlockParameter_keycommand>(props, keys().hotkey, block->hotkey);
      readCall(props, block->call);
      return block;
    }
    case BlockType_echo: {
      auto block = std::make_unique<Block_echo>();
      readProperty<BlockParameter_boolean>(props, keys().important, block->important);
      readProperty<BlockParameter_custom>(props, keys().message, block->message);
      return block;
    }
    case BlockType_quit: return bare<Block_quit>();
    case BlockType_nothing: return bare<Block_nothing>();
    case BlockType_if: {
      auto block = std::make_unique<Block_if>();
      readProperty<BlockParameter_boolean>(props, keys().condition, block->condition);
      return block;
    }
    case BlockType_while: return bare<Block_while>();
    case BlockType_repeat: {
      auto block = std::make_unique<Block_repeat>();
      readProperty<BlockParameter_number>(props, keys().count, block->count);
      return block;
    }
    case BlockType_group: return bare<Block_group>();
    case BlockType_function: return bare<Block_function>();
    case BlockType_constant: {
      auto block = std::make_unique<Block_constant>();
      readConstant(props, block->value);
      return block;
    }
    case BlockType_argument: return bare<Block_argument>();
    case BlockType_not: {
      auto block = std::make_unique<Block_not>();
      readProperty<BlockParameter_boolean>(props, keys().input, block->input);
      return block;
    }
    case BlockType_and: {
      auto block = std::make_unique<Block_and>();
      readProperty<BlockParameter_custom>(props, keys().input1, block->input1);
      readProperty<BlockParameter_custom>(props, keys().input2, block->input2);
      return block;
    }
    case BlockType_or: {
      auto block = std::make_unique<Block_or>();
      readProperty<BlockParameter_custom>(props, keys().input1, block->input1);
      readProperty<BlockParameter_custom>(props, keys().input2, block->input2);
      readProperty<BlockParameter_custom>(props, keys().input3, block->input3);
      readProperty<BlockParameter_custom>(props, keys().input4, block->input4);
      return block;
    }
    case BlockType_custom: break;
  }
  return nullptr;
}

std::unique_ptr<BlockBase> createCustom(const std::string& name, const OVariant& props) {
  const CustomBlockTable& table = getCustomBlockInfo();
  auto found = table.typeByName.find(name);
  if (found == table.typeByName.end()) {
    return nullptr;
  }
  int64_t row = found->second - kFirstCustomBlockNumber;
  bool inTable = row >= 0 && row < static_cast<int64_t>(table.rows.size());
  auto block = std::make_unique<BlockCustom>(inTable ? &table.rows[static_cast<std::size_t>(row)] : nullptr);
  block->props = props;
  return block;
}

const BlockTypeInfo& descriptorOf(const BlockBase& block) {
  if (block.getType() == BlockType_custom) {
    return *static_cast<const BlockCustom&>(block).btic;
  }
  return getBlockTypeInfo(block.getType());
}

bool isCallParameter(const BlockTypeInfo& info, const std::string& key) {
  return std::any_of(info.params.begin(), info.params.end(), [&](const BlockParameterInfo& param) {
    return param.type == BlockParameter_call && param.key == key;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

// One node of the document on the way down. Its block is made on the first
// visit and handed to its parent once its whole subtree has been read.
struct OQNPdb::LoadEntry {
  explicit LoadEntry(const OVariant* document) : node(document) {}
  const OVariant* node;
  std::unique_ptr<BlockBase> block;
  const OVariant* children = nullptr;
  int64_t childCount = 0;
  int64_t nextChild = 0;
};

std::unique_ptr<BlockBase> OQNPdb::load(const OVariant& root, LoadError& error) {
  error = {};
  m_blockValues.clear();
  // Depth costs heap here, never call stack: a document may nest as deep as
  // the JSON reader lets it.
  std::vector<LoadEntry> stack;
  stack.emplace_back(&root);
  Links links;
  for (;;) {
    int64_t parentId = stack.size() > 1 ? stack[stack.size() - 2].block->id : 0;
    if (!stack.back().block && !_openNode(stack.back(), parentId, error, links)) {
      _abandonLoad();
      return nullptr;  // the stack frees every block made so far
    }
    LoadEntry& top = stack.back();
    if (top.nextChild < top.childCount) {
      const OVariant* child = &top.children->get(OVariant(top.nextChild));
      ++top.nextChild;
      stack.emplace_back(child);
      continue;
    }
    std::unique_ptr<BlockBase> finished = std::move(top.block);
    stack.pop_back();
    if (stack.empty()) {
      _logDanglingLinks(links);
      return finished;
    }
    stack.back().block->children.push_back(finished.release());
  }
}

bool OQNPdb::_openNode(LoadEntry& entry, int64_t parentId, LoadError& error, Links& links) {
  const OVariant& node = *entry.node;
  entry.children = &node.get(keys().children);
  entry.childCount = static_cast<int64_t>(entry.children->getMap().size());
  int64_t curId = node.get(keys().id).toInt();
  const OVariant& props = node.get(keys().props);
  std::unique_ptr<BlockBase> block = createBlock(node.get(keys().type).getString().c_str(), props);
  if (!block) {
    error.id = curId;
    error.text = "_OTf('Unknown block type “{0}”'," +
                 OQNAppData::nameValue(node.get(keys().type).getString()) + ")";
    return false;
  }
  if (!_readLinks(curId, *block, props, links)) {
    return false;
  }
  // Links name blocks by their ids, so a block needs one. Whatever JSON has
  // no id at its top was never a macro (a settings file, a list).
  if (curId == 0) {
    error.id = parentId;
    error.text = parentId == 0 ? "_OT('The document is not a macro')"
                               : OStrUtils::format("_OTf('A block inside block {0} has no id',%lld)",
                                                   static_cast<long long>(parentId));
    return false;
  }
  auto [record, added] = m_blockValues.try_emplace(curId, BlockRecord{block.get(), OVariant(), BlockParameter_none});
  if (!added) {
    OLOG_ERROR("Block id %lld is used by more than one block; links to it read the first",
               static_cast<long long>(curId));
  }
  block->id = curId;
  entry.block = std::move(block);
  return true;
}

// Every property but a call must hold a literal or name a source block. A
// call names its function and may take arguments from other blocks.
bool OQNPdb::_readLinks(int64_t blockId, const BlockBase& block, const OVariant& props, Links& links) {
  const BlockTypeInfo& info = descriptorOf(block);
  for (const auto& [key, value] : props.getMap()) {
    if (isCallParameter(info, key.getString())) {
      // [function, false], then [value or source, isLiteral] per argument.
      for (const auto& [index, element] : value.getMap()) {
        bool linked = index == keys().first || !element.get(keys().second).toBool();
        int64_t id = element.get(keys().first).toInt();
        if (linked && id != 0) {
          links.emplace(blockId, id);
        }
      }
      continue;
    }
    if (value.get(keys().second).toBool()) {
      continue;
    }
    int64_t id = value.get(keys().first).toInt();
    if (!OASSERT(id != 0)) {
      return false;
    }
    links.emplace(blockId, id);
  }
  return true;
}

// A link to a block that is not there reads as an empty value when the
// block runs; the run goes on, but the document's author should hear of it.
void OQNPdb::_logDanglingLinks(const Links& links) const {
  for (const auto& [id, source] : links) {
    if (!m_blockValues.contains(source)) {
      OLOG_ERROR("Block %lld links to block %lld, which is not in the document",
                 static_cast<long long>(id), static_cast<long long>(source));
    }
  }
}

// Every record was made by the failed load, and its block is about to be
// freed with the partial tree.
void OQNPdb::_abandonLoad() {
  for (auto& [id, record] : m_blockValues) {
    record.block = nullptr;
  }
}

std::unique_ptr<BlockBase> OQNPdb::createBlock(const char* typeName, const OVariant& props) {
  std::string name = typeName ? typeName : "";
  BlockType type = blockTypeFromName(name);
  if (type == BlockType_custom) {
    return createCustom(name, props);
  }
  return createBuiltin(type, props);
}

// ---------------------------------------------------------------------------
// Records

const OQNPdb::BlockRecord& OQNPdb::getValue(int64_t id) const {
  static const BlockRecord empty{nullptr, OVariant(), BlockParameter_capture};
  auto found = m_blockValues.find(id);
  return found == m_blockValues.end() ? empty : found->second;
}

bool OQNPdb::setValue(int64_t id, BlockParameterType type, const OVariant& value) {
  auto found = m_blockValues.find(id);
  if (found == m_blockValues.end()) {
    return false;
  }
  found->second.value = value;
  found->second.type = type;
  return true;
}

// ---------------------------------------------------------------------------
// The page's view

namespace {

std::string viewTypeName(BlockType type) {
  return type >= 0 && type < kBuiltinBlockTypeCount ? getBlockTypeInfo(type).name : std::string();
}

}  // namespace

bool OQNPdb::getView(int64_t _id, const OVariant& request, OVariant& result) const {
  int64_t leftCnt = request.get("left").toInt();
  int64_t rightCnt = request.get("right").toInt();
  int64_t range = request.get("range").toInt();
  OVariant varLeft;
  if (!OASSERT(_getSideTree(_id, (int)leftCnt, true, varLeft))) {
    return false;
  }
  result.set("src", varLeft);
  OVariant varRight;
  if (!OASSERT(_getSideTree(_id, (int)rightCnt, false, varRight))) {
    return false;
  }
  result.set("dst", varRight);
  OVariant varVert;
  if (!_getVerticalTree(_id, static_cast<int>(range), varVert)) {
    return false;
  }
  result.set("vert", varVert);
  return true;
}

bool OQNPdb::getSources(int64_t id, std::vector<int64_t>& connected) const {
  auto found = m_blockData.find(id);
  if (found == m_blockData.end()) {
    return false;
  }
  for (uint64_t property : found->second.properties) {
    if (property & kLinkBit) {
      connected.push_back(static_cast<int64_t>(property & ~kLinkBit));
    }
  }
  return true;
}

bool OQNPdb::getDestinations(int64_t id, std::vector<int64_t>& connected) const {
  if (m_blockData.find(id) == m_blockData.end()) {
    return false;
  }
  auto [first, last] = m_destinationIndex.equal_range(id);
  for (auto it = first; it != last; ++it) {
    connected.push_back(it->second);
  }
  return true;
}

// A node is {"c": id, 0: node, 1: node, ...} over the blocks linked to (or
// from) it. Each block is expanded once, so cycles of links end; a depth of
// 0 or less does not bound the tree.
bool OQNPdb::_getSideTree(int64_t _id, int depth, bool _isSrc, OVariant& tree) const {
  struct Level {
    OVariant node;  // shares its map with the node inside the tree
    int depth;
  };
  tree = OVariant();
  tree.set("c", _id);
  std::vector<std::pair<int64_t, Level>> pending{{_id, Level{tree, 0}}};
  std::set<int64_t> expanded{_id};
  while (!pending.empty()) {
    auto el = std::move(pending.back());
    pending.pop_back();
    std::vector<int64_t> connVec;
    if (!OASSERT(_isSrc ? getSources(el.first, connVec) : getDestinations(el.first, connVec))) {
      return false;
    }
    if (depth > 0 && el.second.depth >= depth) {
      continue;
    }
    int64_t index = 0;
    for (int64_t other : connVec) {
      OVariant child;
      child.set("c", other);
      el.second.node.set(OVariant(index++), child);
      if (expanded.insert(other).second) {
        pending.push_back({other, Level{child, el.second.depth + 1}});
      }
    }
  }
  return true;
}

// Levels from the block up to the root: {"id", "type", "ch": a window of at
// most `range` siblings around the block, each {"id", "type"}}.
bool OQNPdb::_getVerticalTree(int64_t _id, int range, OVariant& tree) const {
  const auto& blockData = m_blockData;
  const auto& downIndex = m_downIndex;
  tree = OVariant();
  std::set<int64_t> seen;
  int64_t level = 0;
  for (int64_t current = _id; current != 0 && seen.insert(current).second;) {
    auto it = blockData.find(current);
    if (!OASSERT(it != blockData.end())) {
      return false;
    }
    OVariant entry;
    entry.set("id", current);
    entry.set("type", viewTypeName(it->second.type));
    int64_t parent = it->second.parent;
    if (parent != 0) {
      auto itParent = downIndex.find(parent);
      if (!OASSERT(itParent != downIndex.end())) {
        return false;
      }
      const std::vector<int64_t>& siblings = itParent->second;
      auto self = std::find(siblings.begin(), siblings.end(), current);
      int64_t count = static_cast<int64_t>(siblings.size());
      int64_t width = std::clamp<int64_t>(range, 0, count);
      int64_t position = self - siblings.begin();
      int64_t start = std::clamp<int64_t>(position - width / 2, 0, count - width);
      OVariant window;
      for (int64_t index = 0; index < width; ++index) {
        int64_t sibling = siblings[static_cast<std::size_t>(start + index)];
        auto data = blockData.find(sibling);
        OVariant item;
        item.set("id", sibling);
        item.set("type", data == blockData.end() ? std::string() : viewTypeName(data->second.type));
        window.set(OVariant(index), item);
      }
      entry.set("ch", window);
    }
    tree.set(OVariant(level++), entry);
    current = parent;
  }
  return true;
}
