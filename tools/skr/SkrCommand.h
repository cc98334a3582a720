#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerry::skr {

using TArgs = std::vector<std::string>;
// A command gets its arguments (without the command name) and returns the exit code.
using THandler = int (*)(const TArgs& args);

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// One command and its usage text, kept beside its handler.
struct TCommand {
  const char* name;
  THandler handler;
  const char* summary;   // one line for `skr help`
  // One or more lines "skr NAME ..." (one per form). Options are written "--name"
  // or "--name VALUE", operands in capitals; the option check of every call, the
  // usage lines of errors and the shell completion are all read from here.
  const char* synopsis;
  const char* details;   // what `skr NAME --help` prints after the synopsis ("" = nothing)
  // Shown by `skr help`. A command that is not (a helper of the shell completion)
  // finds the program directory itself: main creates nothing for it.
  bool listed;
};

// Registers a command at start-up; used through SKR_COMMAND.
struct TRegistrar {
  explicit TRegistrar(const TCommand& command);
};

// Every command, sorted by name.
const std::vector<TCommand>& Commands();
const TCommand* FindCommand(std::string_view name);

// The command being run (set by main before the handler is called).
void SetCurrent(const TCommand* command);
const TCommand* Current();

// "skr: <text>" and a pointer to `skr CMD --help` on stderr; returns 2 (a usage error).
int UsageError(std::string_view text);
// The current command's usage lines on stderr; returns 2.
int UsageError();
// "skr: <text>" on stderr; returns 1 (a failure).
int Fail(std::string_view text);
// "skr: <text>" on stderr, for messages that are not failures ("no subscribed groups").
void Say(std::string_view text);

// Takes "--name VALUE" out of args (all occurrences); returns the values.
// Arguments after a "--" that ended the options on the command line are never taken.
std::vector<std::string> TakeOption(TArgs& args, std::string_view name);
// Takes a flag "--name" out of args; true when it was present.
bool TakeFlag(TArgs& args, std::string_view name);
// Takes "--timeout SECONDS" (1 to 86400; the last one given counts) and leaves
// `seconds` alone when there is none; false, after a usage error on stderr, when malformed.
bool TakeTimeout(TArgs& args, uint32_t& seconds);

// ---------------------------------------------------------------- the synopsis, parsed

struct TOptionSpec {
  std::string name;   // "--timeout"
  std::string value;  // "SECONDS"; empty for a flag
};

// One form of a command: its leading literal words ("add", "dump"), its options
// and its operands in order (a trailing "..." repeats the last one).
struct TForm {
  std::vector<std::string> words;
  std::vector<TOptionSpec> options;
  std::vector<std::string> operands;
  bool repeats = false;
};

std::vector<TForm> ParseSynopsis(std::string_view synopsis);
// The option of any form with this name, or nullptr.
const TOptionSpec* FindOption(const std::vector<TForm>& forms, std::string_view name);

// Checks the options of a call against the command's synopsis and removes the
// "--" that ends them; false (after a usage error on stderr) for an unknown one.
bool CheckOptions(const TCommand& command, TArgs& args);

// What `skr --version` prints.
std::string VersionBanner();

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
// SKR_COMMAND(name, handler, summary, synopsis, details)
#define SKR_COMMAND(name, handler, summary, synopsis, details)                                 \
  static ::skerry::skr::TRegistrar SKR_CONCAT(skrRegistrar_, __LINE__)(::skerry::skr::TCommand{ \
      name, handler, summary, synopsis, details, true})
// A command that `skr help` does not list (helpers of the shell completion).
#define SKR_HIDDEN_COMMAND(name, handler, summary, synopsis, details)                          \
  static ::skerry::skr::TRegistrar SKR_CONCAT(skrRegistrar_, __LINE__)(::skerry::skr::TCommand{ \
      name, handler, summary, synopsis, details, false})
