// Commands over the file-name and pattern lists: findname, match, strip, patterns.

#include <cstdlib>
#include <iostream>

#include "Json.h"
#include "SkrCommand.h"
#include "filters/ExtList.h"
#include "filters/Matcher.h"

using namespace skerry;

namespace {

int CmdFindName(const skr::TArgs& in) {
  skr::TArgs args = in;
  const auto starts = skr::TakeOption(args, "--start");
  if (args.empty() || starts.size() > 1) return skr::UsageError("usage: skr findname [--start N] TEXT...");
  size_t start = kNoPos;  // N is 1-based; 0 means none
  if (!starts.empty()) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(starts[0].c_str(), &end, 10);
    if (starts[0].empty() || *end != '\0' || starts[0][0] == '-') return skr::UsageError("not a position: " + starts[0]);
    if (n > 0) start = static_cast<size_t>(n - 1);
  }
  for (const auto& text : args) {
    size_t pos = start;
    std::string_view name;
    FindFileName(text, pos, name);
    std::cout << skr::TJsonObject().Add("name", name).Add("pos", pos == kNoPos ? uint64_t{0} : pos + 1).Text()
              << "\n";
  }
  return 0;
}

// Reads the --pattern options into a matcher; false when there is none.
bool TakePatterns(skr::TArgs& args, TMatcher& m) {
  const auto patterns = skr::TakeOption(args, "--pattern");
  m.AddList(patterns);
  return !patterns.empty();
}

int CmdMatch(const skr::TArgs& in) {
  skr::TArgs args = in;
  TMatcher m;
  if (!TakePatterns(args, m) || args.empty()) return skr::UsageError("usage: skr match --pattern P [...] TEXT...");
  for (const auto& text : args) std::cout << skr::TJsonObject().Add("text", text).Add("match", m.Match(text)).Text() << "\n";
  return 0;
}

int CmdStrip(const skr::TArgs& in) {
  skr::TArgs args = in;
  TMatcher m;
  if (!TakePatterns(args, m) || args.empty()) return skr::UsageError("usage: skr strip --pattern P [...] TEXT...");
  for (const auto& text : args) {
    std::string stripped = text;
    const bool match = m.Strip(stripped);
    std::cout << skr::TJsonObject().Add("text", text).Add("match", match).Add("stripped", stripped).Text() << "\n";
  }
  return 0;
}

int CmdPatterns(const skr::TArgs& in) {
  skr::TArgs args = in;
  TMatcher m;
  if (!TakePatterns(args, m) || !args.empty()) return skr::UsageError("usage: skr patterns --pattern P [...]");
  std::vector<std::string> list;
  m.Enumerate(list);
  for (const auto& p : list) std::cout << p << "\n";
  return 0;
}

}  // namespace

SKR_COMMAND("findname", "[--start N] TEXT...", CmdFindName);
SKR_COMMAND("match", "--pattern P [--pattern P...] TEXT...", CmdMatch);
SKR_COMMAND("strip", "--pattern P [--pattern P...] TEXT...", CmdStrip);
SKR_COMMAND("patterns", "--pattern P [--pattern P...]", CmdPatterns);
