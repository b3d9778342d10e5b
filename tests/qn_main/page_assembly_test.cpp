// The page the application object assembles when the page window exists,
// read from the page host it is handed to.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_support.h"
#include "crypto/crypto.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Registered once for the whole test program before any case runs; the test framework owns the
// environment from then on.
[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// Builds one bundle record: a kind byte, the text's length as four bytes, then the text; record(1,
// "a") gives 01 01 00 00 00 61, six bytes in all.
std::string record(uint8_t kind, const std::string& text) {
  uint32_t size = static_cast<uint32_t>(text.size());
  std::string bytes(1, static_cast<char>(kind));
  // Lowest byte first, so a length of 300 (0x12C) is written as 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  return bytes + text;
}

// Spells the first kBlockSize bytes of the default key as lowercase hex, high half of each byte
// first, the form openssl's -K option takes; the result has twice kBlockSize characters.
std::string keyHex() {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < OCrypto::kBlockSize; ++i) {
    hex += digits[OCrypto::defaultKey()[i] >> 4];
    hex += digits[OCrypto::defaultKey()[i] & 15];
  }
  return hex;
}

// The application object in a working folder "bin" beside an "apps"
// folder, as the program runs, over a page host that keeps what it loads.
class PageAssembly : public testing::Test {
 protected:
  // The .keep file only makes the bin folder exist, so the working folder can be moved into it
  // below.
  void SetUp() override {
    writeFile(m_dir / "bin/.keep", "");
    // The list names files that need not exist: the page only links them.
    writeFile(m_dir / "apps/page-files",
              "# the page's files\r\nquennel/styles.css\r\n\nquennel/jquery-3.2.1.min.js  \n"
              "quennel/auto_translations.js\nquennel/translator.js\ncommon/ui.js\ncommon/document.js\n"
              "\t\nquennel/script.js");
    // The program finds ../apps relative to its working folder, as the logged path
    // ../apps/page-files shows; TearDown moves back so that later tests start from the old folder.
    m_oldFolder = std::filesystem::current_path();
    std::filesystem::current_path(m_dir / "bin");
  }
  void TearDown() override { std::filesystem::current_path(m_oldFolder); }

  // Enciphers `plain` the way scripts/make-bundle does into bin/qn_appdata.
  void writeBundle(const std::string& plain) {
    // openssl pads to whole blocks by default, so even an empty plain text becomes one full block,
    // unlike the empty file written directly in the unreadable-bundle test.
    writeFile(m_dir / "plain", plain);
    std::string command = "openssl enc -aes-128-cbc -K " + keyHex() + " -iv 00000000000000000000000000000000 -in '" +
                          (m_dir / "plain") + "' -out '" + (m_dir / "bin/qn_appdata") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The page of one "_created_", and the path it was loaded under.
  ClosingPage::Load assemble() {
    // Each "_created_" makes the application assemble the page and hand it to m_page, which
    // records every load; exactly one load is expected.
    OAppQuennelTestAccess::send(m_app, {"_created_"});
    std::vector<ClosingPage::Load> loads = m_page.loads();
    EXPECT_EQ(loads.size(), 1u);
    // A default Load on failure lets callers go on comparing against empty strings instead of
    // indexing an empty vector.
    return loads.empty() ? ClosingPage::Load{} : loads.back();
  }
  std::string page() { return assemble().page; }
  // What _getExternalScripts appends, and its result.
  std::string externalScripts(bool expected) {
    // The page is seeded with "<" so the check proves _getExternalScripts appends to what is
    // there; substr(1) returns only the appended part.
    std::string page = "<";
    EXPECT_EQ(OAppQuennel::_getExternalScripts(page), expected);
    return page.substr(1);
  }

  TempDir m_dir;
  std::filesystem::path m_oldFolder;
  ClosingPage m_page;
  // Declared after m_page, so the application is built with a pointer to a host that already
  // exists and is destroyed before that host.
  OAppQuennel m_app{&m_page};
};

// The expected start of every page; it stops where the website value begins, so that value is not
// checked.
const char kHead[] =
    "<html>\n<head>\n<meta charset = \"UTF-8\">\n<title>Quennel</title>\n<link rel = \"shortcut icon\" type = "
    "\"image/png\" href = \"img/favicon.ico\" type=\"image/x-icon\" />\n<script language = \"javascript\">var "
    "g_appName = 'VelquorAssistant';var g_appVersion = '1.06';var g_appWebsite = '";

// The seven list entries in their order, rewritten relative to apps/quennel: the quennel/ prefix
// drops and common/ becomes ../common/. The comment line, the blank lines and the tab-only line
// link nothing, and CR and trailing spaces are stripped.
const char kLooseFiles[] =
    "\tvar g_isDebug = false;\n</script>\n"
    "<link rel = \"stylesheet\" href = \"styles.css\" />\n"
    "<script src = \"jquery-3.2.1.min.js\"></script>\n"
    "<script src = \"auto_translations.js\"></script>\n"
    "<script src = \"translator.js\"></script>\n"
    "<script src = \"../common/ui.js\"></script>\n"
    "<script src = \"../common/document.js\"></script>\n"
    "<script src = \"script.js\"></script>\n"
    "</head>\n<body spellcheck = \"false\">\n";

// The fixed tail of every page, whatever the head held.
const char kBody[] =
    "</head>\n<body spellcheck = \"false\">\n<div id = \"page_header\">\n<div id = \"menu_panel\"></div>\n<div id = "
    "\"_cmd_panel_\" style = \"border-bottom: 2px solid brown; white-space: nowrap;\"></div>\n</div>\n<div id = "
    "\"page_content\">\n\n</div>\n<div id = \"page_footer\">\n<div id = \"status_bar\">...</div>\n</div>\n</body>\n"
    "</html>";

TEST_F(PageAssembly, WithoutABundleThePageLinksTheLooseFilesInOrder) {
  ClosingPage::Load load = assemble();
  // rfind with a start of 0 tests only whether the page begins with kHead.
  EXPECT_EQ(load.page.rfind(kHead, 0), 0u);
  EXPECT_NE(load.page.find(kLooseFiles), std::string::npos);
  EXPECT_EQ(load.page.substr(load.page.size() - std::string(kBody).size()), kBody);
  // The page is loaded under a file name inside apps/quennel, so that its relative links resolve
  // from there.
  EXPECT_EQ(load.path, m_dir / "apps/quennel/index_dummy.htm");
}

TEST_F(PageAssembly, WithoutTheListThePageLinksNoFilesAndSaysSo) {
  std::filesystem::remove(m_dir / "apps/page-files");
  LogCapture log;
  std::string text = page();
  // With no list the debug script is followed directly by the end of the head.
  EXPECT_NE(text.find("\tvar g_isDebug = false;\n</script>\n</head>\n"), std::string::npos);
  EXPECT_TRUE(log.contains("The list of the page's files ../apps/page-files cannot be read"));
}

TEST_F(PageAssembly, TheGlobalsFollowEachOtherInTheFirstScript) {
  OAppQuennelTestAccess::settings(m_app).set("language", "fr");
  OAppQuennelTestAccess::state(m_app).set("current_file", "/home/u/a.qnsc");
  std::string text = page();
  const std::string keys = "var g_enumCategoryLists = {keycode: [\"LeftMouseButton\", \"RightMouseButton\", ";
  EXPECT_NE(text.find("var g_documentExtension = '.qnsc';" + keys), std::string::npos);
  EXPECT_NE(text.find("\"Y\", \"Z\"],language: {\"en\": \"English\", \"fr\": \"Français\", \"es\": \"Español\", "
                      "\"zh\": \"中文\", \"ru\": \"Русский\", \"de\": \"Deutsch\", \"ar\": \"العربية\"}};"
                      "var g_appState = {\"current_file\": \"/home/u/a.qnsc\", \"show_intro\": true};\n"
                      "var g_language = 'fr';var g_blockClasses = {};"),
            std::string::npos);
  EXPECT_NE(text.find("};}var g_inductionSettings = {};function initRecorderData() {"), std::string::npos);
  EXPECT_NE(text.find("is planned for this level.')]};}\tvar g_isDebug = false;\n</script>\n"), std::string::npos);

  // 162 names: every code but KeyUnknown.
  std::size_t from = text.find("keycode: [");
  // Takes the text from "keycode: [" up to the first ']' after it; n names are separated by n - 1
  // commas.
  std::string list = text.substr(from, text.find(']', from) - from);
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 161);
  EXPECT_EQ(list.find("Unknown"), std::string::npos);
}

// Only a code found in the language table reaches the page: empty, unknown, quote-carrying,
// numeric and null settings all fall back to "en".
TEST_F(PageAssembly, OnlyALanguageOfTheTableReachesThePage) {
  struct Case {
    OVariant setting;
    const char* code;
  } cases[] = {
      {OVariant("de"), "de"}, {OVariant(""), "en"}, {OVariant("xx"), "en"},
      {OVariant("en';alert(1);'"), "en"}, {OVariant(int64_t{3}), "en"}, {OVariant(), "en"},
  };
  for (const Case& c : cases) {
    // Each case builds its own host and application, leaving the fixture's m_app untouched.
    ClosingPage page;
    OAppQuennel app(&page);
    OAppQuennelTestAccess::settings(app).set("language", c.setting);
    OAppQuennelTestAccess::send(app, {"_created_"});
    ASSERT_EQ(page.loads().size(), 1u);
    EXPECT_NE(page.loads()[0].page.find(std::string("var g_language = '") + c.code + "';"), std::string::npos)
        << c.setting.toJson();
  }
}

// In the state JSON every "</" becomes "<\/", so the path cannot end the first script element
// early; that element's real closing tag still follows the debug flag.
TEST_F(PageAssembly, StateTextCannotCloseTheScriptElement) {
  OAppQuennelTestAccess::state(m_app).set("current_file", "/x/</script><script>alert(1)</script>.qnsc");
  std::string text = page();
  // Takes the text of the first script element, up to its first closing tag.
  std::size_t start = text.find("<script language = \"javascript\">");
  std::size_t end = text.find("</script>", start);
  std::string script = text.substr(start, end - start);
  EXPECT_NE(script.find("\"current_file\": \"/x/<\\/script><script>alert(1)<\\/script>.qnsc\""), std::string::npos);
  EXPECT_NE(text.find("\tvar g_isDebug = false;\n</script>\n<link rel"), std::string::npos);
}

// Kind 2 is inlined as a style element and kind 1 as a script, in bundle order, and with a bundle
// present the loose files are not linked.
TEST_F(PageAssembly, BundleRecordsAreInlinedInTheirOrder) {
  writeBundle(record(2, "body { color: red; }") + record(1, "var fromBundle = 1;"));
  std::string text = page();
  EXPECT_NE(text.find("\tvar g_isDebug = false;\n</script>\n"
                      "<style>\nbody { color: red; }\n</style>\n"
                      "<script language=\"javascript\">\nvar fromBundle = 1;\n</script>\n"
                      "</head>\n"),
            std::string::npos);
  EXPECT_EQ(text.find("styles.css"), std::string::npos);
}

// Truncated input keeps the records read before it and returns false; an unknown kind is logged
// and skipped, yet the bundle still counts as complete.
TEST_F(PageAssembly, BundleCases) {
  struct Case {
    const char* what;
    std::string plain;
    bool complete;
    std::string scripts;
    const char* logged;
  } cases[] = {
      {"a kind byte and two bytes of a length at the end", record(1, "a") + std::string("\x01\x05\x00", 3), false,
       "<script language=\"javascript\">\na\n</script>\n", "OASSERT failed on end - cursor >= "},
      {"a length beyond the end", record(2, "b") + std::string("\x01\x09\x00\x00\x00xyz", 8), false,
       "<style>\nb\n</style>\n", "OASSERT failed on static_cast<std::size_t>(end - cursor) >= size!"},
      {"an unknown kind is skipped", record(3, "skipped") + record(1, "c"), true,
       "<script language=\"javascript\">\nc\n</script>\n", "Unexpected source type"},
      {"no records", "", true, "", nullptr},
      {"an empty record", record(1, ""), true, "<script language=\"javascript\">\n\n</script>\n", nullptr},
  };
  for (const Case& c : cases) {
    writeBundle(c.plain);
    LogCapture log;
    EXPECT_EQ(externalScripts(c.complete), c.scripts) << c.what;
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.what;
    } else {
      // The streamed message is built only when the expectation fails, so front() runs only when
      // there is at least one line.
      EXPECT_TRUE(log.lines().empty()) << c.what << ": " << log.lines().front();
    }
  }
}

TEST_F(PageAssembly, ABundleThatCannotBeReadLeavesTheLooseFilesOut) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"an empty file", "", nullptr},
      {"a size that is not whole blocks", std::string(17, 'x'), "Data size should be multiple of block length!"},
  };
  for (const Case& c : cases) {
    writeFile(m_dir / "bin/qn_appdata", c.bytes);
    LogCapture log;
    EXPECT_EQ(externalScripts(c.logged == nullptr), "") << c.what;
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.what;
    }
  }
  // A folder of that name exists but is no file to read.
  std::filesystem::remove(m_dir / "bin/qn_appdata");
  // A folder under the bundle's name makes the file read fail before any deciphering.
  std::filesystem::create_directory(m_dir / "bin/qn_appdata");
  LogCapture log;
  EXPECT_EQ(externalScripts(false), "");
  EXPECT_TRUE(log.contains("OASSERT failed on OFile::readAll(OAppQuennel::kBundleFile, encoded)!"));
}

TEST_F(PageAssembly, AFailedBundleStillLoadsThePage) {
  // A good style record followed by a lone kind byte: the style is still inlined, the failure is
  // logged, and the page still loads.
  writeBundle(record(2, "p {}") + "\x01");
  LogCapture log;
  std::string text = page();
  EXPECT_NE(text.find("</script>\n<style>\np {}\n</style>\n</head>\n<body"), std::string::npos);
  EXPECT_TRUE(log.contains("OASSERT failed on _getExternalScripts(page)!"));
  // Without a page window there is nothing to listen to.
  EXPECT_TRUE(log.contains("OASSERT failed on window.acceptInputEvents()!"));
}

}  // namespace
