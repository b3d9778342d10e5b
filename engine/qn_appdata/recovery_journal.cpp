#include "qn_appdata/recovery_journal.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/hash.h"
#include "common/log.h"
#include "common/str_utils.h"

namespace OQNAppData {

PropertyEdit::PropertyEdit(int64_t block, std::string key, std::string value, std::optional<struct Splice> splice)
    : block(block), key(std::move(key)), value(std::move(value)), splice(splice) {}

namespace {

constexpr const char* kMagic = "qnjournal 2 ";
// That of a journal of a copy that names no writing.
constexpr const char* kUntokenedMagic = "qnjournal 1 ";
// Blocks and values nested deeper than this are no document of the page.
constexpr int kMaxDepth = 2000;

std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

bool isKey(const std::string& key) {
  return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The spans of a JSON text, read without building its values: where each
// member of an object begins and ends, and the blocks of a document (the
// root and what its "children" hold, at any depth).
class Scanner {
 public:
  // A member of an object: its key as text, and where the key (its opening
  // quote) and the value lie.
  struct Member {
    std::string key;
    std::size_t keyAt = 0;
    std::size_t valueAt = 0;
    std::size_t valueEnd = 0;
  };
  struct Block {
    int64_t id = 0;
    std::size_t closeAt = 0;  // its "}"
    // Its "props" member, when it has one.
    std::optional<Member> props;
    // The members of "props" when it is an object.
    std::vector<Member> propsMembers;
    bool propsIsObject = false;
  };

  explicit Scanner(const std::string& text) : m_text(text) {}

  // Whether the whole text is one JSON value.
  bool isOneValue() {
    m_at = 0;
    return skipValue(0) && atEnd();
  }

  // Where the text of a value begins (its opening quote): the value when it
  // is a string, else that of an array's first element or of an object's
  // "content" member (a script's code), at any depth.
  std::optional<std::size_t> textAt() {
    m_at = 0;
    return findText(0);
  }

  // The document's blocks by id; false when the text is no document.
  bool readDocument(std::map<int64_t, Block>& blocks) {
    m_at = 0;
    m_blocks = &blocks;
    return readBlock(0) && atEnd();
  }

 private:
  void skipBlanks() {
    while (m_at < m_text.size() &&
           (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t')) {
      ++m_at;
    }
  }

  bool atEnd() {
    skipBlanks();
    return m_at == m_text.size();
  }

  bool take(char c) {
    skipBlanks();
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }

  // A string at the cursor; `decoded` gets its ASCII text, with a character
  // that no key of ours holds in place of anything else.
  bool readString(std::string* decoded) {
    skipBlanks();
    if (m_at >= m_text.size() || m_text[m_at] != '"') {
      return false;
    }
    ++m_at;
    while (m_at < m_text.size()) {
      char c = m_text[m_at++];
      if (c == '"') {
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      if (c != '\\') {
        if (decoded) {
          *decoded += static_cast<unsigned char>(c) < 0x80 ? c : '\x01';
        }
        continue;
      }
      if (m_at >= m_text.size()) {
        return false;
      }
      char escape = m_text[m_at++];
      static const std::string simple = "\"\\/bfnrt";
      static const std::string meaning = "\"\\/\b\f\n\r\t";
      if (std::size_t found = simple.find(escape); found != std::string::npos) {
        if (decoded) {
          *decoded += meaning[found];
        }
        continue;
      }
      if (escape != 'u' || m_at + 4 > m_text.size()) {
        return false;
      }
      unsigned code = 0;
      for (int i = 0; i < 4; ++i) {
        char digit = m_text[m_at++];
        int value = digit >= '0' && digit <= '9'   ? digit - '0'
                    : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                    : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                   : -1;
        if (value < 0) {
          return false;
        }
        code = code * 16 + static_cast<unsigned>(value);
      }
      if (decoded) {
        *decoded += code < 0x80 ? static_cast<char>(code) : '\x01';
      }
    }
    return false;
  }

  bool skipLiteral(const char* word) {
    std::size_t length = std::char_traits<char>::length(word);
    if (m_text.compare(m_at, length, word) != 0) {
      return false;
    }
    m_at += length;
    return true;
  }

  bool skipNumber() {
    std::size_t start = m_at;
    if (m_at < m_text.size() && m_text[m_at] == '-') {
      ++m_at;
    }
    std::size_t digits = m_at;
    while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) {
      ++m_at;
    }
    if (m_at == digits) {
      return false;
    }
    if (m_at < m_text.size() && m_text[m_at] == '.') {
      std::size_t fraction = ++m_at;
      while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) {
        ++m_at;
      }
      if (m_at == fraction) {
        return false;
      }
    }
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
      ++m_at;
      if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) {
        ++m_at;
      }
      std::size_t exponent = m_at;
      while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) {
        ++m_at;
      }
      if (m_at == exponent) {
        return false;
      }
    }
    return m_at > start;
  }

  // The members of the object at the cursor, each handed to `member` with
  // the cursor at its value, which it must read.
  template <class OnMember>
  bool readObject(OnMember member) {
    if (!take('{')) {
      return false;
    }
    if (take('}')) {
      return true;
    }
    do {
      skipBlanks();
      Member found;
      found.keyAt = m_at;
      if (!readString(&found.key) || !take(':')) {
        return false;
      }
      skipBlanks();
      found.valueAt = m_at;
      if (!member(found)) {
        return false;
      }
    } while (take(','));
    return take('}');
  }

  template <class OnElement>
  bool readArray(OnElement element) {
    if (!take('[')) {
      return false;
    }
    if (take(']')) {
      return true;
    }
    do {
      skipBlanks();
      if (!element()) {
        return false;
      }
    } while (take(','));
    return take(']');
  }

  bool skipValue(int depth) {
    if (depth > kMaxDepth) {
      return false;
    }
    skipBlanks();
    if (m_at >= m_text.size()) {
      return false;
    }
    switch (m_text[m_at]) {
      case '{':
        return readObject([&](Member&) { return skipValue(depth + 1); });
      case '[':
        return readArray([&] { return skipValue(depth + 1); });
      case '"':
        return readString(nullptr);
      case 't':
        return skipLiteral("true");
      case 'f':
        return skipLiteral("false");
      case 'n':
        return skipLiteral("null");
      default:
        return skipNumber();
    }
  }

  std::optional<std::size_t> findText(int depth) {
    skipBlanks();
    if (depth > kMaxDepth || m_at >= m_text.size()) {
      return std::nullopt;
    }
    switch (m_text[m_at]) {
      case '"':
        return m_at;
      case '[':
        ++m_at;
        return findText(depth + 1);
      case '{': {
        std::optional<std::size_t> found;
        readObject([&](Member& member) {
          if (member.key != "content") {
            return skipValue(depth + 1);
          }
          found = findText(depth + 1);
          return false;
        });
        return found;
      }
      default:
        return std::nullopt;
    }
  }

  bool readBlock(int depth) {
    if (depth > kMaxDepth) {
      return false;
    }
    Block block;
    bool hasId = false;
    bool read = readObject([&](Member& member) {
      if (member.key == "children") {
        skipBlanks();
        if (m_at < m_text.size() && m_text[m_at] == '[') {
          return readArray([&] { return readBlock(depth + 1); });
        }
      } else if (member.key == "props") {
        skipBlanks();
        block.propsIsObject = m_at < m_text.size() && m_text[m_at] == '{';
        bool propsRead = block.propsIsObject ? readObject([&](Member& prop) {
          if (!skipValue(depth + 2)) {
            return false;
          }
          prop.valueEnd = m_at;
          block.propsMembers.push_back(prop);
          return true;
        })
                                             : skipValue(depth + 1);
        member.valueEnd = m_at;
        block.props = member;
        return propsRead;
      } else if (member.key == "id") {
        skipBlanks();
        std::size_t start = m_at;
        if (!skipNumber()) {
          return skipValue(depth + 1);
        }
        char* end = nullptr;
        std::string number = m_text.substr(start, m_at - start);
        block.id = std::strtoll(number.c_str(), &end, 10);
        hasId = end && *end == '\0';
        return true;
      }
      return skipValue(depth + 1);
    });
    if (!read) {
      return false;
    }
    block.closeAt = m_at - 1;
    if (hasId) {
      (*m_blocks)[block.id] = std::move(block);
    }
    return true;
  }

  const std::string& m_text;
  std::size_t m_at = 0;
  std::map<int64_t, Block>* m_blocks = nullptr;
};

// The text of the JSON string at `at` of `json` as UTF-16 code units, as
// the page counts them; `at` moves past its closing quote. A byte that is
// no UTF-8 counts as one character, as the page would have shown it.
bool decodeString(const std::string& json, std::size_t& at, std::u16string& out) {
  if (at >= json.size() || json[at] != '"') {
    return false;
  }
  ++at;
  while (at < json.size()) {
    unsigned char c = static_cast<unsigned char>(json[at++]);
    if (c == '"') {
      return true;
    }
    if (c < 0x20) {
      return false;
    }
    if (c == '\\') {
      if (at >= json.size()) {
        return false;
      }
      char escape = json[at++];
      static const std::string simple = "\"\\/bfnrt";
      static const std::u16string meaning = u"\"\\/\b\f\n\r\t";
      if (std::size_t found = simple.find(escape); found != std::string::npos) {
        out += meaning[found];
        continue;
      }
      std::size_t digitsAt = at;
      if (escape != 'u' || at + 4 > json.size() ||
          !std::all_of(json.begin() + static_cast<std::ptrdiff_t>(digitsAt),
                       json.begin() + static_cast<std::ptrdiff_t>(digitsAt + 4),
                       [](char d) { return std::isxdigit(static_cast<unsigned char>(d)) != 0; })) {
        return false;
      }
      out += static_cast<char16_t>(std::stoul(json.substr(at, 4), nullptr, 16));
      at += 4;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      continue;
    }
    int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    uint32_t code = more == 3 ? c & 0x07u : more == 2 ? c & 0x0Fu : c & 0x1Fu;
    bool valid = more > 0 && at + static_cast<std::size_t>(more) <= json.size();
    for (int i = 0; valid && i < more; ++i) {
      unsigned char next = static_cast<unsigned char>(json[at + static_cast<std::size_t>(i)]);
      valid = (next & 0xC0u) == 0x80u;
      code = (code << 6) | (next & 0x3Fu);
    }
    valid = valid && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
            code >= (more == 3 ? 0x10000u : more == 2 ? 0x800u : 0x80u);
    if (!valid) {
      out += u'\uFFFD';
      continue;
    }
    at += static_cast<std::size_t>(more);
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FFu));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return false;
}

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `text` as a JSON string; a half of a surrogate pair alone stays escaped,
// as the page's JSON.stringify writes it.
std::string encodeString(const std::u16string& text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
      continue;
    }
    static const std::u16string shortly = u"\"\\\b\f\n\r\t";
    static const std::string letters = "\"\\bfnrt";
    if (std::size_t found = shortly.find(unit); found != std::u16string::npos) {
      out += '\\';
      out += letters[found];
    } else if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      out += escaped;
    } else {
      appendUtf8(out, unit);
    }
  }
  return out + "\"";
}

// A property's value whose text is being spliced: the text, and the JSON
// around it kept as it was ("[" and ",true]" of a literal's pair).
struct SplicedValue {
  std::string head;
  std::u16string text;
  std::string tail;

  // None when `json` holds no text where the page splices one.
  static std::optional<SplicedValue> of(const std::string& json) {
    std::optional<std::size_t> at = Scanner(json).textAt();
    SplicedValue value;
    if (!at) {
      return std::nullopt;
    }
    value.head = json.substr(0, *at);
    if (!decodeString(json, *at, value.text)) {
      return std::nullopt;
    }
    value.tail = json.substr(*at);
    return value;
  }

  std::string json() const { return head + encodeString(text) + tail; }
};

// A block's "props" object with `changes` made (key -> value, empty: gone):
// members kept in their order, new ones at the end.
std::string propsWith(const std::string& text, const Scanner::Block& block,
                      const std::map<std::string, std::string>& changes) {
  std::string out = "{";
  auto append = [&out](const std::string& member) {
    out += out.size() > 1 ? "," : "";
    out += member;
  };
  std::map<std::string, std::string> left = changes;
  for (const Scanner::Member& member : block.propsMembers) {
    auto change = left.find(member.key);
    if (change == left.end()) {
      append(text.substr(member.keyAt, member.valueEnd - member.keyAt));
      continue;
    }
    if (!change->second.empty()) {
      append("\"" + member.key + "\":" + change->second);
    }
    left.erase(change);
  }
  for (const auto& [key, value] : left) {
    if (!value.empty()) {
      append("\"" + key + "\":" + value);
    }
  }
  return out + "}";
}

// The position and count of a splice's record from the head of its value
// field, which no JSON value begins with; false when they are damaged.
bool readSplice(PropertyEdit& edit) {
  if (edit.value.empty() || edit.value[0] != '~') {
    return true;
  }
  std::size_t at = 1;
  std::optional<uint64_t> position = OStrUtils::readDecimal(edit.value, at);
  if (!position || at >= edit.value.size() || edit.value[at] != ' ') {
    return false;
  }
  ++at;
  std::optional<uint64_t> removed = OStrUtils::readDecimal(edit.value, at);
  if (!removed || at >= edit.value.size() || edit.value[at] != '\t') {
    return false;
  }
  edit.splice = PropertyEdit::Splice{*position, *removed};
  edit.value.erase(0, at + 1);
  return true;
}

// Makes the splice `edit` in the text of its property, which is `changes`'
// value when set, else the copy's; false when it does not fit.
bool spliceInto(const std::string& text, const Scanner::Block& block, std::map<std::string, std::string>& changes,
                std::map<std::pair<int64_t, std::string>, SplicedValue>& spliced, const PropertyEdit& edit) {
  auto property = std::make_pair(edit.block, edit.key);
  auto found = spliced.find(property);
  std::optional<SplicedValue> first;
  if (found == spliced.end()) {
    std::optional<std::string> current;
    if (auto changed = changes.find(edit.key); changed != changes.end()) {
      current = changed->second;
    } else {
      for (const Scanner::Member& member : block.propsMembers) {
        if (member.key == edit.key) {
          current = text.substr(member.valueAt, member.valueEnd - member.valueAt);
        }
      }
    }
    first = current ? SplicedValue::of(*current) : std::nullopt;
    if (!first) {
      return false;
    }
  }
  std::u16string inserted;
  std::size_t at = 0;
  if (!decodeString(edit.value, at, inserted)) {
    return false;
  }
  std::u16string& target = first ? first->text : found->second.text;
  const PropertyEdit::Splice& splice = *edit.splice;
  if (splice.at > target.size() || splice.removed > target.size() - splice.at) {
    return false;
  }
  target.replace(splice.at, splice.removed, inserted);
  if (first) {
    spliced.emplace(property, std::move(*first));
  }
  return true;
}

}  // namespace

std::string RecoveryJournal::headerFor(const std::string& copyBytes, const std::string& token) {
  std::string named = token.empty() ? kUntokenedMagic : kMagic + token + " ";
  return named + std::to_string(copyBytes.size()) + " " + hex(OHash::fnv1a64(copyBytes)) + "\n";
}

std::string RecoveryJournal::record(const PropertyEdit& edit) {
  std::string payload = std::to_string(edit.block) + "\t" + edit.key + "\t";
  if (edit.splice) {
    payload += "~" + std::to_string(edit.splice->at) + " " + std::to_string(edit.splice->removed) + "\t";
  }
  payload += edit.value;
  return std::to_string(payload.size()) + " " + hex(OHash::fnv1a64(payload)) + "\n" + payload + "\n";
}

std::optional<std::vector<PropertyEdit>> RecoveryJournal::read(const std::string& journal,
                                                               const std::string& copyBytes,
                                                               const std::string& token,
                                                               const std::string& name) {
  std::string header = headerFor(copyBytes, token);
  if (journal.compare(0, header.size(), header) != 0) {
    OLOG_ERROR("The journal %s belongs to another copy than the one beside it: it is not applied", name.c_str());
    return std::nullopt;
  }
  std::vector<PropertyEdit> edits;
  std::size_t at = header.size();
  while (at < journal.size()) {
    std::size_t lineEnd = journal.find('\n', at);
    std::size_t start = at;
    std::optional<uint64_t> size =
        lineEnd == std::string::npos ? std::nullopt
                                     : OStrUtils::readDecimal(std::string_view(journal).substr(0, lineEnd), at);
    bool whole = size && at + 17 == lineEnd && journal[at] == ' ' && *size <= journal.size() - lineEnd - 1 &&
                 journal.size() - lineEnd - 1 - *size >= 1 && journal[lineEnd + 1 + *size] == '\n';
    std::string payload = whole ? journal.substr(lineEnd + 1, *size) : "";
    PropertyEdit edit;
    if (whole && journal.compare(at + 1, 16, hex(OHash::fnv1a64(payload))) == 0) {
      std::size_t firstTab = payload.find('\t');
      std::size_t secondTab = firstTab == std::string::npos ? firstTab : payload.find('\t', firstTab + 1);
      std::size_t idEnd = 0;
      // An id beyond 64 bits names no block that was written: damage.
      std::optional<int64_t> id =
          firstTab == std::string::npos
              ? std::nullopt
              : OStrUtils::readSignedDecimal(std::string_view(payload).substr(0, firstTab), idEnd);
      if (id && idEnd == firstTab && secondTab != std::string::npos) {
        edit.block = *id;
        edit.key = payload.substr(firstTab + 1, secondTab - firstTab - 1);
        edit.value = payload.substr(secondTab + 1);
        whole = readSplice(edit);
      } else {
        whole = false;
      }
    } else {
      whole = false;
    }
    if (!whole || !isWellFormed(edit)) {
      OLOG_ERROR("The journal %s ends in a record cut off or damaged at byte %zu: the %zu bytes from there are "
                 "ignored",
                 name.c_str(), start, journal.size() - start);
      break;
    }
    edits.push_back(std::move(edit));
    at = lineEnd + 1 + *size + 1;
  }
  return edits;
}

bool RecoveryJournal::isWellFormed(const PropertyEdit& edit) {
  if (edit.splice) {
    return isKey(edit.key) && !edit.value.empty() && edit.value[0] == '"' && Scanner(edit.value).isOneValue();
  }
  return isKey(edit.key) && (edit.value.empty() || Scanner(edit.value).isOneValue());
}

std::string RecoveryJournal::apply(const std::string& text, const std::vector<PropertyEdit>& edits) {
  if (edits.empty()) {
    return text;
  }
  std::map<int64_t, Scanner::Block> blocks;
  if (!Scanner(text).readDocument(blocks)) {
    OLOG_ERROR("A kept copy is no document: the %zu changes typed after it cannot be made", edits.size());
    return text;
  }
  // The last value of each property of each block; the texts being
  // spliced are held decoded until the last edit, so that a run of
  // keystrokes in a long text costs one decoding, not one a key.
  std::map<int64_t, std::map<std::string, std::string>> changes;
  std::map<std::pair<int64_t, std::string>, SplicedValue> spliced;
  for (const PropertyEdit& edit : edits) {
    if (!blocks.count(edit.block)) {
      OLOG_ERROR("A change typed into block %" PRId64 " is dropped: the kept copy has no such block", edit.block);
      continue;
    }
    auto property = std::make_pair(edit.block, edit.key);
    if (!edit.splice) {
      spliced.erase(property);
      changes[edit.block][edit.key] = edit.value;
      continue;
    }
    if (!spliceInto(text, blocks.at(edit.block), changes[edit.block], spliced, edit)) {
      OLOG_ERROR("A change typed into property \"%s\" of block %" PRId64
                 " does not fit its text: it and the changes after it are damaged and not made",
                 edit.key.c_str(), edit.block);
      break;
    }
  }
  for (auto& [property, value] : spliced) {
    changes[property.first][property.second] = value.json();
  }
  // A property only spliced into and found damaged at once stays as it was.
  std::erase_if(changes, [](const auto& entry) { return entry.second.empty(); });
  // Disjoint spans of the text and what stands there instead, in order.
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> splices;
  for (const auto& [id, properties] : changes) {
    const Scanner::Block& block = blocks.at(id);
    std::string props = propsWith(text, block, properties);
    if (block.props) {
      splices.emplace_back(block.props->valueAt, block.props->valueEnd, std::move(props));
    } else {
      splices.emplace_back(block.closeAt, block.closeAt, ",\"props\":" + props);
    }
  }
  std::sort(splices.begin(), splices.end());
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t copied = 0;
  for (const auto& [from, to, replacement] : splices) {
    out.append(text, copied, from - copied);
    out += replacement;
    copied = to;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace OQNAppData
