// The kill and want lists in SKERRY_HOME: skr kill|want add|list|delete|import FIELD [PATTERN].

#include <iostream>

#include "SkrCommand.h"
#include "filters/Killer.h"

using namespace skerry;

namespace {

// Edits or lists the kill and want patterns; CmdKill and CmdWant differ only in the list constant
// they pass to Filter. The operation, field, argument count and pattern are all checked before the
// session opens, so a mistyped call neither loads nor saves the lists. After that the work goes to
// gKiller, and the end of the session saves what changed.
int Filter(const char* list, const skr::TArgs& args) {
  if (args.size() < 2) return skr::UsageError();
  const std::string& op = args[0];
  const std::string& field = args[1];
  if (TKiller::FieldIndex(field) < 0) return skr::UsageError("unknown field \"" + field + "\" (Subject, FileName or From)");
  const bool withPattern = op == "add" || op == "delete";
  // add and delete need exactly three arguments, list and import exactly two. An unknown operation
  // falls into the second case and is refused by name there, so no other operation gets past this
  // point.
  if (args.size() != (withPattern ? 3u : 2u) || (!withPattern && op != "list" && op != "import"))
    return skr::UsageError();
  if (op == "add" && TMatcher::PatternSymbols(args[2]).empty())
    return skr::UsageError("an empty pattern would match every name ending in \"-\" or \"_\"");
  skr::TSession session;  // loads the compiled lists, saves the changed ones at the end
  if (op == "add") {
    const bool added = gKiller->Add(list, field, args[2]);
    std::cout << (added ? "added" : "present already") << "\n";
    return 0;
  }
  if (op == "delete") {
    // A missing pattern is a failure with status 1, whereas adding one that is already present
    // returns 0.
    if (gKiller->Delete(list, field, args[2])) {
      std::cout << "deleted\n";
      return 0;
    }
    std::cerr << "skr: no such pattern\n";
    return 1;
  }
  if (op == "import") {
    const bool added = gKiller->Import(list, field);
    std::cout << (added ? "imported" : "nothing imported") << "\n";
    return 0;
  }
  std::vector<std::string> patterns;
  // Only list gets this far. Enumerate fills the patterns and returns the number of states.
  const uint32_t states = gKiller->Enumerate(list, field, patterns);
  for (const auto& p : patterns) std::cout << p << "\n";
  // The summary goes to standard error so that standard output holds nothing but patterns and can
  // be piped on.
  std::cerr << patterns.size() << " items, " << states << " states.\n";
  return 0;
}

int CmdKill(const skr::TArgs& args) { return Filter(TKiller::kKillImport, args); }
int CmdWant(const skr::TArgs& args) { return Filter(TKiller::kWantImport, args); }

}  // namespace

SKR_COMMAND("kill", CmdKill, "change or list the kill list",
            "skr kill add FIELD PATTERN\nskr kill delete FIELD PATTERN\nskr kill list FIELD\nskr kill import FIELD",
            "FIELD is Subject, FileName or From. import adds the patterns of the FIELD\n"
            "section of KillFile.ini in the program directory.\n");
SKR_COMMAND("want", CmdWant, "change or list the want list",
            "skr want add FIELD PATTERN\nskr want delete FIELD PATTERN\nskr want list FIELD\nskr want import FIELD",
            "FIELD is Subject, FileName or From. import adds the patterns of the FIELD\n"
            "section of WantFile.ini in the program directory.\n");
