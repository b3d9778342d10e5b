#include "variant/variant.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "common/hash.h"
#include "common/log.h"
#include "common/str_utils.h"
#include "parsers/parser_json/parser_json.h"

using Parser = OParserJson<OVariant>;

// ---------------------------------------------------------------------------
// Lifetime

OVariant::OVariant(const char* text) : m_type(TypeNull) {
  m_payload.integer = 0;
  if (text) {
    m_type = TypeString;
    m_payload.string = new StringBlock{{1}, text};
  }
}

OVariant::OVariant(const std::string& text) : m_type(TypeString) {
  m_payload.string = new StringBlock{{1}, text};
}

OVariant::OVariant(std::string&& text) : m_type(TypeString) {
  m_payload.string = new StringBlock{{1}, std::move(text)};
}

OVariant& OVariant::operator=(const OVariant& other) noexcept {
  // Retained first and copied out, so that assigning a value to itself keeps it.
  other._retain();
  int type = other.m_type;
  Payload payload = other.m_payload;
  _release();
  m_type = type;
  m_payload = payload;
  return *this;
}

OVariant& OVariant::operator=(OVariant&& other) noexcept {
  if (this != &other) {
    _release();
    m_type = other.m_type;
    m_payload = other.m_payload;
    other.m_type = TypeNull;
    other.m_payload.integer = 0;
  }
  return *this;
}

OVariant& OVariant::operator=(const std::string& text) {
  *this = OVariant(text);
  return *this;
}

void OVariant::_retain() const noexcept {
  if (m_type == TypeString) {
    m_payload.string->references.fetch_add(1, std::memory_order_relaxed);
  } else if (m_type == TypeMap) {
    m_payload.map->references.fetch_add(1, std::memory_order_relaxed);
  }
}

namespace {

// True when the caller held the last reference. A count of 1 seen here means
// no other value refers to the block, so no other thread can change it and
// the atomic decrement can be skipped.
bool dropReference(std::atomic<int>& references) {
  return references.load(std::memory_order_acquire) == 1 ||
         references.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

}  // namespace

void OVariant::_release() noexcept {
  if (m_type == TypeString) {
    if (dropReference(m_payload.string->references)) {
      delete m_payload.string;
    }
  } else if (m_type == TypeMap) {
    if (dropReference(m_payload.map->references)) {
      _freeMapBlock(m_payload.map);
    }
  }
  m_type = TypeNull;
  m_payload.integer = 0;
}

// Freeing a map frees its members, which may be maps in turn. Nested blocks
// are queued instead of freed from inside their parent's destructor, so a
// tree of any depth is freed in a loop, not by recursion.
void OVariant::_freeMapBlock(MapBlock* block) noexcept {
  thread_local std::vector<MapBlock*>* pending = nullptr;
  if (pending) {
    pending->push_back(block);
    return;
  }
  std::vector<MapBlock*> queue{block};
  pending = &queue;
  while (!queue.empty()) {
    MapBlock* next = queue.back();
    queue.pop_back();
    delete next;
  }
  pending = nullptr;
}

const OVariant& OVariant::nullValue() {
  static const OVariant value;
  return value;
}

const std::string& OVariant::emptyString() {
  static const std::string value;
  return value;
}

const OVariant::Map& OVariant::emptyMap() {
  static const Map value;
  return value;
}

// ---------------------------------------------------------------------------
// Reading

bool OVariant::toBool() const {
  switch (m_type) {
    case TypeBool:
    case TypeInt: return m_payload.integer != 0;
    case TypeDouble: return m_payload.real != 0.0;  // NaN is true
    case TypeString: return !m_payload.string->text.empty();
    case TypeMap: return !m_payload.map->members.empty();
    default: return false;
  }
}

int64_t OVariant::toInt() const {
  switch (m_type) {
    case TypeBool:
    case TypeInt: return m_payload.integer;
    case TypeDouble: {
      // Truncates toward zero; NaN and values beyond int64 would be undefined
      // behaviour in a plain cast, so they give 0 and the nearest limit.
      double value = m_payload.real;
      if (std::isnan(value)) {
        return 0;
      }
      if (value >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
      }
      if (value < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
      }
      return static_cast<int64_t>(value);
    }
    case TypeString: return OStrUtils::toInt64(m_payload.string->text.c_str());
    case TypeMap: return static_cast<int64_t>(m_payload.map->members.size());
    default: return 0;
  }
}

double OVariant::toDouble() const {
  switch (m_type) {
    case TypeBool:
    case TypeInt: return static_cast<double>(m_payload.integer);
    case TypeDouble: return m_payload.real;
    case TypeString: return OStrUtils::toDouble(m_payload.string->text.c_str());
    case TypeMap: return static_cast<double>(m_payload.map->members.size());
    default: return 0.0;
  }
}

const std::string& OVariant::getString() const {
  return m_type == TypeString ? m_payload.string->text : emptyString();
}

const OVariant::Map& OVariant::getMap() const { return m_type == TypeMap ? m_payload.map->members : emptyMap(); }

const OVariant& OVariant::get(const OVariant& key) const {
  if (m_type != TypeMap) {
    return nullValue();
  }
  const Map& members = m_payload.map->members;
  auto found = members.find(key);
  return found == members.end() ? nullValue() : found->second;
}

bool OVariant::has(const OVariant& key) const {
  if (m_type == TypeMap) {
    return m_payload.map->members.count(key) != 0;
  }
  if (m_type == TypeString && key.m_type == TypeInt) {
    int64_t index = key.m_payload.integer;
    return index >= 0 && static_cast<uint64_t>(index) < m_payload.string->text.size();
  }
  return false;
}

bool OVariant::_isArray(const Map& members) {
  if (members.empty()) {
    return true;
  }
  // Keys are unique and ordered with every int between the first and the
  // last one, so int keys 0 and n-1 at both ends leave room for 0..n-1 only.
  const OVariant& first = members.begin()->first;
  const OVariant& last = members.rbegin()->first;
  return first.m_type == TypeInt && last.m_type == TypeInt && first.m_payload.integer == 0 &&
         last.m_payload.integer == static_cast<int64_t>(members.size()) - 1;
}

// ---------------------------------------------------------------------------
// Changing

OVariant::Map& OVariant::_makeMap() {
  if (m_type != TypeMap) {
    OVariant old = std::move(*this);
    m_payload.map = new MapBlock;
    m_type = TypeMap;
    if (old.m_type != TypeNull) {
      m_payload.map->members.emplace(OVariant(), std::move(old));
    }
  }
  return m_payload.map->members;
}

void OVariant::set(const OVariant& key, const OVariant& value) {
  // Copied first: either may be this very value, which _makeMap replaces.
  OVariant keyCopy = key;
  OVariant valueCopy = value;
  Map& members = _makeMap();
  if (valueCopy.m_type == TypeNull) {
    members.erase(keyCopy);
    return;
  }
  members.insert_or_assign(std::move(keyCopy), std::move(valueCopy));
}

void OVariant::assign(const std::map<std::string, OVariant>& members) {
  OVariant result;
  Map& map = result._makeMap();
  for (const auto& [key, value] : members) {
    if (value.m_type != TypeNull) {
      map.emplace_hint(map.end(), OVariant(key), value);
    }
  }
  *this = std::move(result);
}

// ---------------------------------------------------------------------------
// Ordering

namespace {

int compareScalars(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

int64_t OVariant::_payloadBits() const {
  return m_type == TypeDouble ? std::bit_cast<int64_t>(m_payload.real) : m_payload.integer;
}

// Maps compare member by member, key then value, the shorter first when one
// is a prefix of the other. Nested maps are walked with an explicit stack, so
// that comparing deep trees needs no deep recursion.
int OVariant::_compare(const OVariant& a, const OVariant& b) {
  struct Level {
    Map::const_iterator left, leftEnd, right, rightEnd;
  };
  std::vector<Level> stack;
  const OVariant* x = &a;
  const OVariant* y = &b;
  for (;;) {
    int result = 0;
    if (x->m_type != y->m_type) {
      result = x->m_type < y->m_type ? -1 : 1;
    } else if (x->m_type == TypeString) {
      result = x->m_payload.string->text.compare(y->m_payload.string->text);
      result = result < 0 ? -1 : result > 0 ? 1 : 0;
    } else if (x->m_type == TypeMap) {
      if (x->m_payload.map != y->m_payload.map) {
        const Map& left = x->m_payload.map->members;
        const Map& right = y->m_payload.map->members;
        stack.push_back({left.begin(), left.end(), right.begin(), right.end()});
      }
    } else {
      result = compareScalars(x->_payloadBits(), y->_payloadBits());
    }
    if (result != 0) {
      return result;
    }
    // Next pair of members: keys are compared here (keys are scalars in
    // practice, so recursion for a map key stays shallow), values by the loop.
    for (;;) {
      if (stack.empty()) {
        return 0;
      }
      Level& level = stack.back();
      bool leftDone = level.left == level.leftEnd;
      bool rightDone = level.right == level.rightEnd;
      if (leftDone || rightDone) {
        if (leftDone != rightDone) {
          return leftDone ? -1 : 1;
        }
        stack.pop_back();
        continue;
      }
      int keys = _compare(level.left->first, level.right->first);
      if (keys != 0) {
        return keys;
      }
      x = &level.left->second;
      y = &level.right->second;
      ++level.left;
      ++level.right;
      break;
    }
  }
}

bool OVariant::operator<(const OVariant& other) const {
  if (m_type != other.m_type) {
    return m_type < other.m_type;
  }
  if (m_type < TypeString) {
    return _payloadBits() < other._payloadBits();
  }
  return _compare(*this, other) < 0;
}

bool OVariant::operator==(const OVariant& other) const {
  if (m_type != other.m_type) {
    return false;
  }
  if (m_type < TypeString) {
    return _payloadBits() == other._payloadBits();
  }
  return _compare(*this, other) == 0;
}

// ---------------------------------------------------------------------------
// JSON reading

class OVariant::_JsonReceiver final : public Parser::Receiver {
 public:
  explicit _JsonReceiver(bool jsMode) : m_jsMode(jsMode) {}

  bool onString(const char* begin, const char* end, OVariant& out) override {
    std::string_view raw(begin, static_cast<std::size_t>(end - begin));
    bool plain = raw.find('\\') == std::string_view::npos;
    // Documents repeat the same short texts (keys, type names) many times;
    // equal texts share one immutable string block. The cache is a small
    // direct-mapped table, so reading allocates nothing beyond the values.
    OVariant* slot = nullptr;
    if (plain && raw.size() <= kShareableLength) {
      slot = &m_shared[hash(raw) % kSharedSlots];
      if (slot->getString() == raw && slot->getType() == TypeString) {
        out = *slot;
        return true;
      }
    }
    std::string text;
    if (plain) {
      text.assign(raw);
    } else {
      // A malformed escape is logged by the parser and the text read so far kept.
      Parser::unescape(text, begin, end, m_jsMode);
    }
    out = OVariant(std::move(text));
    if (slot) {
      *slot = out;
    }
    return true;
  }

  bool onObjectMember(const OVariant& key, const OVariant& value, OVariant& object) override {
    object.set(key, value);
    return true;
  }

  bool onArrayElement(const OVariant& value, OVariant& array) override {
    Map& members = array._makeMap();
    if (value.m_type != TypeNull) {
      members.insert_or_assign(members.end(), OVariant(static_cast<int64_t>(members.size())), value);
    }
    return true;
  }

 private:
  static constexpr std::size_t kShareableLength = 32;
  static constexpr std::size_t kSharedSlots = 509;

  static std::size_t hash(std::string_view text) { return static_cast<std::size_t>(OHash::fnv1a64(text)); }

  bool m_jsMode;
  OVariant m_shared[kSharedSlots];
};

// Both readers build the new value aside and take it over at the end: the
// text may belong to the value being replaced.
bool OVariant::assignJson(const char** cursor, bool jsMode) {
  OVariant result;
  bool ok = result._readJson(cursor, jsMode);
  *this = std::move(result);
  return ok;
}

bool OVariant::isCutOffJson(const char* text) {
  OVariant value;
  bool endedInside = false;
  return text && value._readJson(&text, false, &endedInside) && endedInside;
}

bool OVariant::_readJson(const char** cursor, bool jsMode, bool* endedInside) {
  _JsonReceiver receiver(jsMode);
  for (;;) {
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
      ++p;
    }
    *cursor = p;
    if (*p == '\0') {
      return true;
    }
    // Further objects or arrays after the first merge into the same value.
    if ((*p != '{' && *p != '[') || !Parser::parseContainer(cursor, receiver, *this, kMaxJsonDepth, endedInside)) {
      // The line is cut at 1023 bytes anyway; the precision keeps vsnprintf
      // from measuring a long rest of the text for every statement.
      OLOG_NOTICE("JSON ended at: %.1000s. It is a bug if entire string is JSON", *cursor);
      return false;
    }
  }
}

bool OVariant::assign(const char* text, int source) {
  if (!text) {
    text = "";
  }
  OVariant result;
  bool ok = false;
  switch (source) {
    case SourceText: result = OVariant(text); ok = true; break;
    case SourceJson: ok = result._readJson(&text, false); break;
    case SourceJsVars: ok = result._assignJsVars(text); break;
    default: OASSERT(!"Unknown string source type"); break;
  }
  *this = std::move(result);
  return ok;
}

namespace {

// Skips blanks (space, tab, line feed) and comments; false on an unclosed
// block comment.
bool skipBlanksAndComments(const char** cursor) {
  const char* p = *cursor;
  for (;;) {
    if (*p == ' ' || *p == '\t' || *p == '\n') {
      ++p;
    } else if (p[0] == '/' && p[1] == '/') {
      p += 2;
      while (*p && *p != '\n') {
        ++p;
      }
    } else if (p[0] == '/' && p[1] == '*') {
      const char* close = std::strstr(p + 2, "*/");
      if (!close) {
        *cursor = p + std::strlen(p);
        return false;
      }
      p = close + 2;
    } else {
      *cursor = p;
      return true;
    }
  }
}

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

bool OVariant::_assignJsVars(const char* text) {
  const char* p = text;
  do {
    if (!skipBlanksAndComments(&p)) {
      return false;
    }
    if (!OStrUtils::matchPrefix(&p, "var")) {
      OLOG_NOTICE("Variant can parse only vars!");
      return false;
    }
    const char* afterVar = p;
    if (!skipBlanksAndComments(&p) || p == afterVar || !isNameStart(*p)) {
      return false;
    }
    const char* nameStart = p;
    while (isNameChar(*p)) {
      ++p;
    }
    OVariant name(std::string(nameStart, p));
    if (!skipBlanksAndComments(&p) || *p != '=') {
      return false;
    }
    ++p;
    if (!skipBlanksAndComments(&p) || has(name)) {
      return false;
    }
    OVariant value;
    value.assignJson(&p, true);  // stops, with its notice, at the ";"
    if (!skipBlanksAndComments(&p) || *p != ';') {
      return false;
    }
    ++p;
    if (!skipBlanksAndComments(&p)) {
      return false;
    }
    set(name, value);
  } while (*p);
  return true;
}

// ---------------------------------------------------------------------------
// JSON writing

void OVariant::_appendScalarJson(std::string& out, bool jsMode, NanForm nan) const {
  switch (m_type) {
    case TypeNull: out += "null"; break;
    case TypeBool: out += m_payload.integer ? "true" : "false"; break;
    case TypeInt: {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, m_payload.integer).ptr;
      out.append(digits, end);
      break;
    }
    case TypeDouble:
      if (std::isnan(m_payload.real) && nan == NanForm::LoggedZero) {
        OLOG_ERROR("A number that is not a number is written as 0");
        OStrUtils::appendJsonDouble(0.0, out);
      } else {
        OStrUtils::appendJsonDouble(m_payload.real, out);
      }
      break;
    case TypeString:
      Parser::appendString(m_payload.string->text, jsMode ? OStrUtils::kJsEscapes : Parser::kJsonEscapes, out);
      break;
    case TypeMap: appendJson(out, jsMode, nan); break;  // only a map used as a key gets here
  }
}

void OVariant::appendJson(std::string& out, bool jsMode, NanForm nan) const {
  _appendJson(out, jsMode, nan, KeyForm::AsTheyAre);
}

std::string OVariant::toStandardJson() const {
  std::string out;
  _appendJson(out, false, NanForm::Null, KeyForm::Quoted);
  return out;
}

// Maps are written with an explicit stack so that depth costs no recursion.
void OVariant::_appendJson(std::string& out, bool jsMode, NanForm nan, KeyForm keys) const {
  if (m_type != TypeMap) {
    _appendScalarJson(out, jsMode, nan);
    return;
  }
  struct Level {
    Map::const_iterator next;
    Map::const_iterator end;
    bool isArray;
    bool first;
  };
  std::vector<Level> stack;
  auto open = [&](const Map& members) {
    bool isArray = _isArray(members);
    out += isArray ? '[' : '{';
    stack.push_back({members.begin(), members.end(), isArray, true});
  };
  open(m_payload.map->members);
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      out += level.isArray ? ']' : '}';
      stack.pop_back();
      continue;
    }
    const auto& [key, value] = *level.next;
    ++level.next;
    if (!level.first) {
      out += ", ";
    }
    level.first = false;
    if (!level.isArray) {
      if (keys == KeyForm::Quoted && key.m_type == TypeMap) {
        std::string text;
        key._appendScalarJson(text, jsMode, nan);
        Parser::appendString(text, Parser::kJsonEscapes, out);
      } else if (keys == KeyForm::Quoted && key.m_type != TypeString) {
        // Numbers and literals hold nothing that needs escaping.
        out += '"';
        key._appendScalarJson(out, jsMode, nan);
        out += '"';
      } else {
        key._appendScalarJson(out, jsMode, nan);
      }
      out += ": ";
    }
    if (value.m_type == TypeMap) {
      open(value.m_payload.map->members);  // may move `level`; not used below
    } else {
      value._appendScalarJson(out, jsMode, nan);
    }
  }
}

std::string OVariant::toJson(bool jsMode) const {
  std::string out;
  appendJson(out, jsMode);
  return out;
}

void OVariant::writeVar(const char* name, std::string& out) const {
  if (name) {
    out += "var ";
    out += name;
    out += " = ";
  }
  appendJson(out, true);
  out += ";\n";
}
