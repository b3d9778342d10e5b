// The editor page is not a file of the program: it is written here when the
// page window exists and loaded under a file address in the page's folder,
// so that its relative links resolve there. Its scripts and styles come from
// the enciphered bundle "qn_appdata" when that file is in the working folder,
// else from the loose files under "../apps".

#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "common/singleton.h"
#include "crypto/crypto.h"
#include "file/file.h"
#include "file/filesystem_posix.h"
#include "qn_appdata/js_writer.h"
#include "qn_appdata/language_info.h"
#include "qn_blocks/bootstrap_data.h"
#include "qn_main/app_quennel.h"
#include "qn_recorder/qn_recorder.h"
#include "web_interface/web_interface.h"
#include "window/input.h"
#include "window/key_codes.h"
#include "window/window.h"

namespace {

constexpr const char* kWebsite = "https://ombrix.example/velquor-assistant";
constexpr const char* kContactAddress = "velquor-assistant@ombrix.example";
// Where the page is loaded, relative to the working folder; the file itself
// need not exist.
constexpr const char* kPagePath = "../apps/quennel/index_dummy.htm";

// Record lengths are read as the bytes of a uint32_t.
static_assert(std::endian::native == std::endian::little);

enum BundleRecordKind : uint8_t {
  BundleScript = 1,
  BundleStyle = 2,
};

// Text inside a <script> element ends the element at the first "</": the
// page's own data (a file name in the state, say) must not.
std::string guardScriptText(const std::string& text) {
  std::string guarded;
  guarded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    guarded.push_back(text[i]);
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      guarded.push_back('\\');
    }
  }
  return guarded;
}

}  // namespace

std::string OAppQuennel::_pageLanguage(const OVariant& setting) {
  const std::string& code = setting.getString();
  for (const OQNAppData::LanguageInfo& language : OQNAppData::kLanguageTable) {
    if (code == language.code) {
      return code;
    }
  }
  return "en";
}

namespace {

void appendEnumCategoryLists(std::string& script) {
  script += "var g_enumCategoryLists = {keycode: [";
  for (int code = 0; code < KeyUnknown; ++code) {
    script += (code > 0 ? ", " : "") + OQNAppData::jsQuoted(OInput::keyToName(code), '"');
  }
  script += "],language: {";
  bool first = true;
  for (const OQNAppData::LanguageInfo& language : OQNAppData::kLanguageTable) {
    script += (first ? "" : ", ") + OQNAppData::jsQuoted(language.code, '"') + ": " +
            OQNAppData::jsQuoted(language.nativeName, '"');
    first = false;
  }
  script += "}};";
}

// Inlines the bundle's records in their order: a kind byte, a 32-bit
// little-endian length and the text. False when the bundle breaks off inside
// a record.
bool appendBundleRecords(const std::vector<uint8_t>& plain, std::string& page) {
  const uint8_t* cursor = plain.data();
  const uint8_t* const end = plain.data() + plain.size();
  while (cursor < end) {
    uint8_t kind = *cursor++;
    uint32_t size = 0;
    if (!OASSERT(end - cursor >= static_cast<std::ptrdiff_t>(sizeof(size)))) {
      return false;
    }
    std::memcpy(&size, cursor, sizeof(size));
    cursor += sizeof(size);
    if (!OASSERT(static_cast<std::size_t>(end - cursor) >= size)) {
      return false;
    }
    std::string_view text(reinterpret_cast<const char*>(cursor), size);
    cursor += size;
    if (kind == BundleScript) {
      page.append("<script language=\"javascript\">\n").append(text).append("\n</script>\n");
    } else if (kind == BundleStyle) {
      page.append("<style>\n").append(text).append("\n</style>\n");
    } else {
      OLOG_ERROR("Unexpected source type %u in the page bundle; the record is skipped", kind);
    }
  }
  return true;
}

bool appendBundle(std::string& page) {
  std::vector<uint8_t> encoded;
  if (!OASSERT(OFile::readAll(OAppQuennel::kBundleFile, encoded))) {
    return false;
  }
  if (encoded.size() > std::numeric_limits<unsigned>::max()) {
    OLOG_ERROR("The page bundle %s is too large (%zu bytes)", OAppQuennel::kBundleFile, encoded.size());
    return false;
  }
  std::vector<uint8_t> plain;
  // The key is the build's (QN_BUNDLE_KEY), the one scripts/make-bundle uses.
  if (!OCrypto::decrypt(encoded.data(), static_cast<unsigned>(encoded.size()), OCrypto::defaultKey(), plain, true)) {
    OLOG_ERROR("The page bundle %s cannot be deciphered", OAppQuennel::kBundleFile);
    return false;
  }
  return appendBundleRecords(plain, page);
}

void appendLooseFiles(std::string& page) {
  for (const std::string& path : OAppQuennel::_getPageFiles()) {
    const char* extension = OFilesystemBase::getExtension(path.c_str());
    if (extension == nullptr) {
      continue;
    }
    std::string relative = OFilesystemBase::getRelativePath(path.c_str(), "quennel");
    if (std::string_view(extension) == ".js") {
      page += "<script src = \"" + relative + "\"></script>\n";
    } else if (std::string_view(extension) == ".css") {
      page += "<link rel = \"stylesheet\" href = \"" + relative + "\" />\n";
    }
  }
}

}  // namespace

std::vector<std::string> OAppQuennel::_getPageFiles() {
  std::string text;
  if (!OFile::readAllText(kPageFileList, text)) {
    OLOG_ERROR("The list of the page's files %s cannot be read; the page gets no scripts", kPageFileList);
    return {};
  }
  std::vector<std::string> files;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    if (!line.empty() && line[0] != '#') {
      files.push_back(std::move(line));
    }
  }
  return files;
}

bool OAppQuennel::_getExternalScripts(std::string& page) {
  if (OFile::exists(kBundleFile)) {
    return appendBundle(page);
  }
  appendLooseFiles(page);
  return true;
}

std::string OAppQuennel::_writePageGlobals() {
  std::string script;
  script += "var g_appName = 'VelquorAssistant';";
  script += std::string("var g_appVersion = '") + kVersion + "';";
  script += "var g_appWebsite = " + OQNAppData::jsQuoted(kWebsite, '\'') + ";";
  script += "var g_developerEmail = " + OQNAppData::jsQuoted(kContactAddress, '\'') + ";";
  script += "var g_documentExtension = '.qnsc';";
  appendEnumCategoryLists(script);
  _state().writeVar("g_appState", script);
  script += "var g_language = '" + _pageLanguage(_settingsData().get("language")) + "';";

  OQNAppData::JsWriter writer{1, &script, false};
  OQNBlocks::writeDependentData(writer);
  OQNRecorder::writeRecorderData(writer);
  --writer.indent;

  script += "\tvar g_isDebug = false;\n";
  return guardScriptText(script);
}

void OAppQuennel::_onCreated(const std::vector<std::string>&) {
  OWindow window(m_webInterface->getWindowHandle());
  window.setListener(this);
  OASSERT(window.acceptInputEvents());
  _loadPage();
}

void OAppQuennel::_loadPage() {
  std::string page =
      "<html>\n<head>\n<meta charset = \"UTF-8\">\n<title>Quennel</title>\n<link rel = \"shortcut icon\" type = "
      "\"image/png\" href = \"img/favicon.ico\" type=\"image/x-icon\" />\n";
  page += "<script language = \"javascript\">" + _writePageGlobals() + "</script>\n";
  OASSERT(_getExternalScripts(page));
  page +=
      "</head>\n<body spellcheck = \"false\">\n<div id = \"page_header\">\n<div id = \"menu_panel\"></div>\n<div id "
      "= \"_cmd_panel_\" style = \"border-bottom: 2px solid brown; white-space: nowrap;\"></div>\n</div>\n<div id = "
      "\"page_content\">\n\n</div>\n<div id = \"page_footer\">\n<div id = \"status_bar\">...</div>\n</div>\n</body>\n"
      "</html>";

  std::string path = OSingleton<OFilesystemPosix>::val().getAbsolutePath(kPagePath, "");
  m_webInterface->exec(OWebInterfaceBase::ExecLoadPage, page.c_str(), path.c_str());
}
