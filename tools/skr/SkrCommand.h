#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skerry::skr {

using TArgs = std::vector<std::string>;
// A command gets its arguments (without the command name) and returns the exit code.
using THandler = int (*)(const TArgs& args);

struct TCommand {
  const char* name;
  const char* usage;
  THandler handler;
};

// Registers a command at start-up; used through SKR_COMMAND.
struct TRegistrar {
  TRegistrar(const char* name, const char* usage, THandler handler);
};

const std::vector<TCommand>& Commands();

// Writes "skr: <text>" to stderr and returns 2 (the exit code of a usage error).
int UsageError(std::string_view text);

// Takes "--name VALUE" out of args (all occurrences); returns the values.
std::vector<std::string> TakeOption(TArgs& args, std::string_view name);
// Takes a flag "--name" out of args; true when it was present.
bool TakeFlag(TArgs& args, std::string_view name);

// Creates the program's global objects in SKERRY_HOME for a command and frees
// them again (saving what the program saves) when it goes out of scope.
class TSession {
 public:
  TSession();
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;
};

}  // namespace skerry::skr

#define SKR_CONCAT2(a, b) a##b
#define SKR_CONCAT(a, b) SKR_CONCAT2(a, b)
#define SKR_COMMAND(name, usage, handler) \
  static ::skerry::skr::TRegistrar SKR_CONCAT(skrRegistrar_, __LINE__)(name, usage, handler)
