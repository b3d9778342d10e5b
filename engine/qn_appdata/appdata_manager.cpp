#include "qn_appdata/appdata_manager.h"


#include "common/log.h"
#include "file/file.h"
#include "file/filesystem_base.h"
#include "qn_appdata/appdata_folder.h"

namespace OQNAppData {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when `text` is one object with nothing but blanks around it: it
// begins with "{", its brackets close in order outside strings, and nothing
// but blanks follows the last. The reader cannot be asked this: it takes
// text that stops short (`{"language": "d`) for a whole value, and it reads
// arrays as maps.
bool isOneObjectText(const char* text) {
  const char* c = text;
  while (isBlank(*c)) {
    ++c;
  }
  if (*c != '{') {
    return false;
  }
  std::string closers;
  bool inString = false;
  for (; *c != '\0'; ++c) {
    if (inString) {
      if (*c == '\\' && c[1] != '\0') {
        ++c;
      } else if (*c == '"') {
        inString = false;
      }
      continue;
    }
    if (*c == '"') {
      inString = true;
    } else if (*c == '{') {
      closers += '}';
    } else if (*c == '[') {
      closers += ']';
    } else if (*c == '}' || *c == ']') {
      if (closers.empty() || closers.back() != *c) {
        return false;
      }
      closers.pop_back();
      if (closers.empty()) {
        for (++c; isBlank(*c); ++c) {
        }
        return *c == '\0';
      }
    }
  }
  return false;
}

// The reader gives null for "{}" and a map for any other object.
bool readObject(const char* text, OVariant& out) {
  OVariant value;
  if (!isOneObjectText(text) || !value.assign(text, OVariant::SourceJson)) {
    return false;
  }
  if (value.getType() != OVariant::TypeNull && value.getType() != OVariant::TypeMap) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::string AppdataManager::getPath() const { return getAppPath(m_folder, (m_name + ".json").c_str()); }

void AppdataManager::load(OVariant& value) {
  std::string path = getPath();
  std::string text;
  // A file never saved is the normal case, not worth the open failure's
  // notice.
  if (OFile::exists(path.c_str())) {
    OFile file;
    if (file.open(path.c_str(), "r")) {
      file.readText(text);
    }
  }
  if (text.empty()) {
    text = "{}";
  }
  if (!readObject(text.c_str(), value)) {
    OLOG_ERROR("%s does not hold a JSON object; it reads as empty", path.c_str());
    value = OVariant();
  }
}

bool AppdataManager::save(const char* json) {
  if (json != nullptr && !readObject(json, m_data)) {
    OLOG_ERROR("OASSERT failed on !_json || m_data.assignJson(_json)!");
    return false;
  }
  std::string text;
  if (json != nullptr) {
    text = json;
  } else {
    const OVariant& value = data();
    // Null and an empty map stand for the empty object here; the writer
    // would give the literal null or an empty array, which read back as no
    // object.
    bool empty = value.getType() == OVariant::TypeNull ||
                 (value.getType() == OVariant::TypeMap && value.getMap().empty());
    text = empty ? "{}" : value.toJson();
  }
  createPrivateFolders(OFilesystemBase::toNativePath(getAppFolder(m_folder).c_str()));
  return OFile::save(getPath().c_str(), text.data(), text.size());
}

ORectBase<int> AppdataManager::getRect(const char* key) {
  const OVariant& array = data().get(key);
  int edges[4];
  for (int64_t i = 0; i < 4; ++i) {
    edges[i] = static_cast<int>(array.get(i).toInt());
  }
  return {edges[0], edges[1], edges[2], edges[3]};
}

void AppdataManager::setRect(const char* key, const ORectBase<int>& rect) {
  const int edges[4] = {rect.left, rect.top, rect.right, rect.bottom};
  OVariant array;
  for (int64_t i = 0; i < 4; ++i) {
    array.set(i, static_cast<int64_t>(edges[i]));
  }
  data().set(key, array);
}

OVariant& AppdataManager::data() {
  if (m_data.getType() == OVariant::TypeNull) {
    load(m_data);
  }
  return m_data;
}

}  // namespace OQNAppData
