// Commands over the file-name and pattern lists: findname, match, strip, patterns.

#include <cstdlib>
#include <iostream>

#include "Json.h"
#include "SkrCommand.h"
#include "filters/ExtList.h"
#include "filters/Matcher.h"

using namespace skerry;

namespace {

// Each command here copies its arguments, takes the options out of the copy and treats what is
// left as the texts to work on. The match, strip and patterns commands share TakePatterns, which
// fills a fresh TMatcher for that one call, while findname hands each text straight to
// FindFileName. None of them opens a session, so results depend on the command line alone. Results
// go to standard output, one line for each text or pattern.
int CmdFindName(const skr::TArgs& in) {
  skr::TArgs args = in;
  const auto starts = skr::TakeOption(args, "--start");
  if (args.empty() || starts.size() > 1) return skr::UsageError();
  size_t start = kNoPos;  // N is 1-based; 0 means none
  if (!starts.empty()) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(starts[0].c_str(), &end, 10);
    // The end pointer catches trailing text such as "12x". An empty text would leave it at the
    // terminator and pass as 0, and strtoull accepts a leading minus by wrapping the value, so
    // both need tests of their own.
    if (starts[0].empty() || *end != '\0' || starts[0][0] == '-') return skr::UsageError("not a position: " + starts[0]);
    // Turns the 1-based position into an index: 5 becomes 4. A 0 leaves kNoPos, the same as giving
    // no --start.
    if (n > 0) start = static_cast<size_t>(n - 1);
  }
  for (const auto& text : args) {
    // FindFileName takes the start in pos and leaves the found position there, so each text begins
    // again from start.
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
  // The matcher is filled either way; this result is what tells the caller that no pattern was
  // given.
  return !patterns.empty();
}

int CmdMatch(const skr::TArgs& in) {
  skr::TArgs args = in;
  TMatcher m;
  if (!TakePatterns(args, m) || args.empty()) return skr::UsageError();
  for (const auto& text : args) std::cout << skr::TJsonObject().Add("text", text).Add("match", m.Match(text)).Text() << "\n";
  return 0;
}

int CmdStrip(const skr::TArgs& in) {
  skr::TArgs args = in;
  TMatcher m;
  if (!TakePatterns(args, m) || args.empty()) return skr::UsageError();
  for (const auto& text : args) {
    // Strip edits its argument in place, so it works on a copy and the original can still be
    // printed as "text".
    std::string stripped = text;
    const bool match = m.Strip(stripped);
    std::cout << skr::TJsonObject().Add("text", text).Add("match", match).Add("stripped", stripped).Text() << "\n";
  }
  return 0;
}

int CmdPatterns(const skr::TArgs& in) {
  skr::TArgs args = in;
  TMatcher m;
  // Unlike match and strip, left-over arguments are an error here, because no texts are taken.
  if (!TakePatterns(args, m) || !args.empty()) return skr::UsageError();
  std::vector<std::string> list;
  m.Enumerate(list);
  for (const auto& p : list) std::cout << p << "\n";
  return 0;
}

}  // namespace

SKR_COMMAND("findname", CmdFindName, "find the file name in texts as the subject parser does",
            "skr findname [--start N] TEXT...",
            "Prints one JSON object per TEXT with the name found and its position\n"
            "(1-based; 0 when there is none).\n"
            "\n"
            "  --start N  search from position N (1-based)\n");
SKR_COMMAND("match", CmdMatch, "match texts against wildcard patterns", "skr match --pattern PATTERN... TEXT...",
            "Prints one JSON object per TEXT: whether any PATTERN matches it. --pattern may\n"
            "be given several times.\n");
SKR_COMMAND("strip", CmdStrip, "strip what wildcard patterns match from texts",
            "skr strip --pattern PATTERN... TEXT...",
            "Prints one JSON object per TEXT: whether a PATTERN matched and the text\n"
            "without the matched part. --pattern may be given several times.\n");
SKR_COMMAND("patterns", CmdPatterns, "show the compiled form of wildcard patterns", "skr patterns --pattern PATTERN...",
            "Prints the patterns the matcher holds after adding every PATTERN (one\n"
            "--pattern each), one a line.\n");
