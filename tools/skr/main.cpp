// skr: the command-line companion of Skerry. Usage: skr COMMAND ARGS...

#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "SkrCommand.h"
#include "foundation/ErrorLog.h"
#include "foundation/StackTrace.h"
#include "foundation/Startup.h"
#include "foundation/UiBridge.h"

using namespace skerry;

namespace {

// Cuts the text at each newline and prints the pieces, the first after `prefix` and the later ones
// after `otherPrefix`: "a\nb" under CommandHelp's prefixes gives "usage: a" and "   or: b". Empty
// text prints nothing, and a newline at the very end adds no blank line.
void PrintLines(const char* prefix, const char* otherPrefix, std::string_view text) {
  bool first = true;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // Without a newline left, `nl` is npos and substr takes the whole rest; the last line of the
    // loop then empties `text` to end it.
    std::cout << (first ? prefix : otherPrefix) << text.substr(0, nl) << "\n";
    first = false;
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
}

int Help() {
  std::cout << "usage: skr COMMAND [OPTION...] [ARGUMENT...]\n"
               "       skr COMMAND --help\n"
               "       skr --version\n"
               "\n"
               "The command-line companion of Skerry: it works on the program directory of\n"
               "Skerry with the program's own engine (servers, subscriptions, header refresh,\n"
               "downloads, checks).\n"
               "\n"
               "Commands:\n";
  // The first pass finds the longest listed name, so that the second can align the summaries.
  size_t width = 0;
  for (const auto& c : skr::Commands())
    if (c.listed) width = std::max(width, std::string_view(c.name).size());
  for (const auto& c : skr::Commands()) {
    if (!c.listed) continue;
    // Pads to two columns past the longest name: with a width of 8, "sync" gets 6 spaces. The
    // unsigned subtraction cannot wrap, because unlisted names, which the width does not cover,
    // were skipped above.
    std::cout << "  " << c.name << std::string(width + 2 - std::string_view(c.name).size(), ' ') << c.summary << "\n";
  }
  std::cout << "\n"
               "Results are written to standard output, most as one JSON object per line;\n"
               "progress, messages and errors go to standard error. A command that finds\n"
               "nothing to do says so on standard error and succeeds.\n"
               "\n"
               "Exit status:\n"
               "  0  success\n"
               "  1  failure: a server, file, group or setting could not be used, or the\n"
               "     work did not finish (time-out, failed downloads, a server that failed)\n"
               "  2  usage error: unknown command or option, missing or malformed argument\n"
               "\n"
               "Environment:\n"
               "  SKERRY_HOME  the program directory (settings SKR.ini, newsgroup list,\n"
               "               caches, logs); without it, the directory of a portable\n"
               "               installation or $XDG_DATA_HOME/skerry/\n"
               "\n"
               "'skr COMMAND --help' describes a command; 'man skr' describes them all.\n";
  return skr::kExitOk;
}

int CommandHelp(const skr::TCommand& c) {
  PrintLines("usage: ", "   or: ", c.synopsis);
  std::string summary = c.summary;
  // toupper is undefined for negative char values, hence the cast to unsigned char first.
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::cout << "\n" << summary << ".\n";
  if (*c.details) std::cout << "\n" << c.details;
  return skr::kExitOk;
}

int Version() {
  std::cout << skr::VersionBanner();
  return skr::kExitOk;
}

// Looks at the arguments up to a "--", after which words that look like options are plain
// operands. An option's value is not told apart: "--file -h" asks for help too.
bool AsksForHelp(const skr::TArgs& args) {
  for (const auto& a : args) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: skr COMMAND [OPTION...] [ARGUMENT...]\nTry 'skr help' for more information." << std::endl;
    return skr::kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") return Help();
  if (name == "--version") return Version();
  if (name == "help") {
    if (argc == 2) return Help();
    const skr::TCommand* c = skr::FindCommand(argv[2]);
    if (!c || argc > 3) return skr::UsageError("no command \"" + std::string(argv[2]) + "\"");
    return CommandHelp(*c);
  }
  // A lone "-" passes this test and is looked up as a command name.
  if (name.size() > 1 && name[0] == '-') return skr::UsageError("unknown option '" + name + "'");
  const skr::TCommand* cmd = skr::FindCommand(name);
  if (!cmd) return skr::UsageError("unknown command \"" + name + "\"");
  skr::SetCurrent(cmd);

  skr::TArgs args(argv + 2, argv + argc);
  // Help comes before the option check and ModuleInit, so it is printed even beside an unknown
  // option and without starting the engine.
  if (AsksForHelp(args)) return CommandHelp(*cmd);
  if (!skr::CheckOptions(*cmd, args)) return skr::kExitUsage;

  // Dialog texts of the core go to stderr; questions are answered Yes, since the
  // user asked for the operation on the command line.
  if (auto* dialogs = dynamic_cast<THeadlessDialogs*>(Ui().dialogs))
    dialogs->echo = [](std::string_view kind, std::string_view text) {
      std::cerr << "skr: " << kind << ": " << text << "\n";
    };

  int rc;
  try {
    // Inside the try, so that a std::exception thrown while starting up is logged and turned into
    // an exit status like one from the handler.
    if (cmd->listed) ModuleInit();
    rc = cmd->handler(args);
  } catch (const std::exception& e) {
    LogError(std::string(e.what()) + "\r\n" + StackTraceText());
    std::cerr << "skr: " << e.what() << "\n";
    rc = skr::kExitFailure;
  }
  // Reached after a normal return and after a caught exception alike; the early returns above skip
  // it and ModuleFinal.
  std::cout.flush();
  ModuleFinal();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = Run(argc, argv);
  // A closed or full standard output is a failure the caller must see.
  std::cout.flush();
  // Only a success is replaced: a command that has already failed keeps its own status, such as 2
  // for a usage error.
  if (!std::cout && rc == skr::kExitOk) {
    std::cerr << "skr: write error on standard output" << std::endl;
    return skr::kExitFailure;
  }
  return rc;
}
