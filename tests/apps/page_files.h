#pragma once
// The editor page as the program assembles it from the loose files of
// apps/: the bootstrap script first, then the style sheet and the scripts
// in their order. The bootstrap is the fixture in the program's shape.

#include <fstream>
#include <sstream>
#include <string>

inline const std::string kSourceDir = QN_SOURCE_DIR;

// The whole file, "" when it cannot be read.
inline std::string readPageFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string replaceOnce(std::string text, const std::string& what, const std::string& with) {
  size_t at = text.find(what);
  return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

// `state` is the state object as JSON.
inline std::string assembleEditorPage(const std::string& state, const std::string& language = "en") {
  std::string bootstrap = readPageFile(kSourceDir + "/tests/apps/fixtures/bootstrap.js");
  bootstrap = replaceOnce(bootstrap, "__APPSTATE__", state);
  bootstrap = replaceOnce(bootstrap, "__LANGUAGE__", language);
  std::string page =
      "<html>\n<head>\n<meta charset = \"UTF-8\">\n<title>Quennel</title>\n<link rel = \"shortcut "
      "icon\" type = \"image/png\" href = \"img/favicon.ico\" type=\"image/x-icon\" />\n"
      "<script language = \"javascript\">" + bootstrap + "</script>\n"
      "<link rel = \"stylesheet\" href = \"styles.css\" />\n";
  for (const char* script : {"jquery-3.2.1.min.js", "auto_translations.js", "translator.js",
                             "../common/ui.js", "../common/document.js", "script.js"}) {
    page += std::string("<script src = \"") + script + "\"></script>\n";
  }
  page +=
      "</head>\n<body spellcheck = \"false\">\n<div id = \"page_header\">\n<div id = "
      "\"menu_panel\"></div>\n<div id = \"_cmd_panel_\" style = \"border-bottom: 2px solid brown; "
      "white-space: nowrap;\"></div>\n</div>\n<div id = \"page_content\">\n\n</div>\n<div id = "
      "\"page_footer\">\n<div id = \"status_bar\">...</div>\n</div>\n</body>\n</html>";
  return page;
}

// Where the page text is loaded, so that its links resolve in apps/quennel.
inline std::string editorPagePath() { return kSourceDir + "/apps/quennel/index_dummy.htm"; }
