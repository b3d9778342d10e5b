// What the command line asks for before anything starts: the usage and the
// version, as a command-line tool gives them, and a wrong option refused
// with the usage rather than taken for a document.

#include <cstdio>

#include "qn_main/app_quennel.h"

namespace {

// The same words as the manual page (share/quennel.1), which a test holds
// them to.
constexpr const char* kUsage =
    "Usage: quennel [DOCUMENT]\n"
    "       quennel DOCUMENT -console\n"
    "       quennel --help | --version\n"
    "\n"
    "Builds and runs desktop macros. Without -console it opens the editor, with\n"
    "DOCUMENT (a .qnsc macro document) open when one is given.\n"
    "\n"
    "Options:\n"
    "  -console    run the macro of DOCUMENT without the editor, as a command-line\n"
    "              tool: its messages on standard output, failures on standard\n"
    "              error; Ctrl+C aborts it\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Exit status: 0 when the run ended normally, 1 when the document cannot run,\n"
    "the macro failed or there is no X display, 2 for a wrong option, 128 plus\n"
    "the signal's number when a signal ended it.\n"
    "\n"
    "Files: settings in $XDG_CONFIG_HOME/quennel, the editor's state, copies of\n"
    "unsaved documents and the debug log in $XDG_STATE_HOME/quennel, the page's\n"
    "stores in $XDG_DATA_HOME/quennel.\n";

}  // namespace

OAppQuennel::CommandLine OAppQuennel::_readCommandLine(const std::vector<std::string>& args, std::string& wrong) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      return CommandLine::Help;
    }
    if (arg == "--version") {
      return CommandLine::Version;
    }
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-console" counts only after the document; a lone "-" is no option
    // either, and a document whose name begins with "-" is named "./-...".
    bool console = arg == "-console" && i >= 2;
    if (arg.size() > 1 && arg[0] == '-' && !console) {
      wrong = arg;
      return CommandLine::Wrong;
    }
  }
  return CommandLine::Run;
}

int OAppQuennel::_answerCommandLine(CommandLine ask, const std::string& wrong) {
  switch (ask) {
    case CommandLine::Help:
      std::fputs(kUsage, stdout);
      break;
    case CommandLine::Version:
      std::printf("quennel %s\n", kVersion);
      break;
    case CommandLine::Wrong:
      if (wrong == "-console") {
        std::fputs("quennel: -console comes after the document it runs\n\n", stderr);
      } else {
        std::fprintf(stderr, "quennel: unknown option %s\n\n", wrong.c_str());
      }
      std::fputs(kUsage, stderr);
      std::fflush(stderr);
      return kExitUsage;
    case CommandLine::Run:
      break;
  }
  return std::fflush(stdout) == 0 ? 0 : kExitFailed;
}
