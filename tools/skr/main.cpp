// skr: the command-line companion of Skerry. Usage: skr COMMAND ARGS...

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

static int Help() {
  std::cout << "usage: skr COMMAND ARGS...\n\ncommands:\n";
  for (const auto& c : skr::Commands()) std::cout << "  " << c.name << " " << c.usage << "\n";
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "help" || std::string(argv[1]) == "--help") return Help();
  const std::string name = argv[1];
  const skr::TCommand* cmd = nullptr;
  for (const auto& c : skr::Commands())
    if (name == c.name) cmd = &c;
  if (!cmd) return skr::UsageError("unknown command \"" + name + "\" (skr help lists them)");

  // Dialog texts of the core go to stderr; questions are answered Yes, since the
  // user asked for the operation on the command line.
  if (auto* dialogs = dynamic_cast<THeadlessDialogs*>(Ui().dialogs))
    dialogs->echo = [](std::string_view kind, std::string_view text) {
      std::cerr << "skr: " << kind << ": " << text << "\n";
    };

  skr::TArgs args(argv + 2, argv + argc);
  int rc;
  try {
    ModuleInit();
    rc = cmd->handler(args);
  } catch (const std::exception& e) {
    LogError(std::string(e.what()) + "\r\n" + StackTraceText());
    std::cerr << "skr: " << e.what() << "\n";
    rc = 1;
  }
  std::cout.flush();
  ModuleFinal();
  return rc;
}
