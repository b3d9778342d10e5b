// The program as a newcomer first meets it from a shell: its usage and
// version, a wrong option, and the messages it gives a person when a
// document, a display or a block is not what it should be. Those say what
// went wrong in the person's words, with the file and the system's reason;
// the developer's tagged line of the same report is in the debug log.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

class Quennel : public ProgramRun {
 public:
  // Without a display unless `env` gives one: nothing here may open a
  // window.
  explicit Quennel(const std::vector<std::string>& args, std::vector<std::string> env = {"DISPLAY"})
      : ProgramRun(QN_PROGRAM, args, std::move(env)) {}
};

std::string debugLog() { return readFileOrMissing(PrivateHome::stateHome() + "/quennel/debug.log"); }

// A line of the developer's convention: "<tag> <source path> (<line>): ".
bool hasDeveloperLine(const std::string& text) {
  return text.find("XXXXXXXX") != std::string::npos || text.find("========") != std::string::npos ||
         text.find(".cpp (") != std::string::npos || text.find("OASSERT") != std::string::npos;
}

TEST(CommandLine, HelpAndVersionPrintAndExit) {
  struct Case {
    std::vector<std::string> args;
    const char* output;  // what standard output begins with
  } cases[] = {
      {{"--help"}, "Usage: quennel [DOCUMENT]\n"},
      {{"-h"}, "Usage: quennel [DOCUMENT]\n"},
      // Asked for anywhere on the line, also after a document.
      {{"doc.qnsc", "--help"}, "Usage: quennel [DOCUMENT]\n"},
      {{"--version"}, "quennel 1.06\n"},
  };
  for (const Case& c : cases) {
    Quennel run(c.args);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitForExit(), 0) << c.args[0] << "\n" << run.both();
    EXPECT_TRUE(run.output().starts_with(c.output)) << run.both();
    EXPECT_EQ(run.errors(), "") << c.args[0];
  }
  Quennel help({"--help"});
  ASSERT_EQ(help.waitForExit(), 0);
  for (const char* option : {"-console", "-h, --help", "--version", "Exit status"}) {
    EXPECT_NE(help.output().find(option), std::string::npos) << option;
  }
}

// An option the program does not know is no document to open: the usage
// goes to standard error and the status is 2, as for any command-line tool.
TEST(CommandLine, AWrongOptionPrintsTheUsageOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--bogus"}, "quennel: unknown option --bogus\n"},
      {{"-x"}, "quennel: unknown option -x\n"},
      {{"doc.qnsc", "-console", "--verbose"}, "quennel: unknown option --verbose\n"},
      {{"-console"}, "quennel: -console comes after the document it runs\n"},
  };
  for (const Case& c : cases) {
    Quennel run(c.args);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitForExit(), 2) << c.args[0] << "\n" << run.both();
    EXPECT_EQ(run.output(), "") << c.args[0];
    std::string errors = run.errors();
    EXPECT_TRUE(errors.starts_with(c.said)) << errors;
    EXPECT_NE(errors.find("Usage: quennel"), std::string::npos) << errors;
  }
}

// The manual page says what --help says: each option the usage lists is an
// entry of the manual page, with the same first words of its description.
TEST(CommandLine, TheManualPageListsTheOptionsOfTheUsage) {
  Quennel run({"--help"});
  ASSERT_EQ(run.waitForExit(), 0);
  std::string manual = readFileOrMissing(QN_MANUAL_PAGE);
  ASSERT_NE(manual, "<missing>");
  std::istringstream usage(run.output());
  std::regex optionLine(R"(^  (-\S+(?:, -\S+)?)\s+(\S+ \S+ \S+))");
  int options = 0;
  for (std::string line; std::getline(usage, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, optionLine)) {
      continue;
    }
    ++options;
    // troff writes a minus sign as "\-".
    std::string option = std::regex_replace(match[1].str(), std::regex("-"), "\\-");
    std::size_t entry = manual.find(".B " + option + "\n");
    ASSERT_NE(entry, std::string::npos) << option;
    EXPECT_NE(manual.find(match[2].str(), entry), std::string::npos) << option << ": " << match[2];
  }
  EXPECT_EQ(options, 3);
  EXPECT_NE(manual.find(".TH QUENNEL 1"), std::string::npos);
}

// The editor needs a display; without one it says so in a person's words
// and fails.
TEST(CommandLine, TheEditorWithoutADisplayExitsWithOne) {
  Quennel run({});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.waitForExit(), 1) << run.both();
  std::string errors = run.errors();
  EXPECT_NE(errors.find("there is no X display (DISPLAY is not set)"), std::string::npos) << errors;
  EXPECT_FALSE(hasDeveloperLine(errors)) << errors;
}

// What a console run tells a person about a document it cannot run: the
// file, the system's reason or the block type, and nothing of the
// program's insides; the debug log keeps the tagged line.
TEST(CommandLine, MessagesNameTheFileAndTheReasonWithoutDeveloperText) {
  TempDir dir;
  writeFile(dir / "unknown.qnsc", R"({"type": "group", "id": 1, "children": [{"type": "teleport", "id": 2}]})");
  writeFile(dir / "hidden.qnsc", R"({"type": "echo", "id": 1})");
  ::chmod((dir / "hidden.qnsc").c_str(), 0);
  bool rootReads = ::access((dir / "hidden.qnsc").c_str(), R_OK) == 0;
  std::filesystem::create_directories(dir / "folder.qnsc");
  struct Case {
    std::string document;
    std::string said;  // standard error, whole
  } cases[] = {
      {dir / "missing.qnsc", "Cannot read the document " + (dir / "missing.qnsc") + ": No such file or directory\n"},
      {dir / "folder.qnsc", "Cannot read the document " + (dir / "folder.qnsc") + ": Is a directory\n"},
      {dir / "hidden.qnsc",
       rootReads ? "" : "Cannot read the document " + (dir / "hidden.qnsc") + ": Permission denied\n"},
      {dir / "unknown.qnsc", "Fatal (block 2): Unknown block type “teleport”\n"},
  };
  for (const Case& c : cases) {
    if (c.said.empty()) {
      continue;
    }
    Quennel run({c.document, "-console"}, {});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitForExit(), 1) << run.both();
    EXPECT_EQ(run.errors(), c.said);
    EXPECT_NE(debugLog().find("XXXXXXXX "), std::string::npos);
    EXPECT_NE(debugLog().find(c.said), std::string::npos) << debugLog();
  }
}

}  // namespace
