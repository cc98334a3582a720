// Patterns typed by the user or imported: the input lines are added to a
// matcher one by one. Every pattern that was added must match its own
// literal text where it has one, be listed, survive a save and a load, and
// be deleted again by the form the listing gives.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/Matcher.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

// The text a pattern without wildcards and escapes stands for; false when it has any.
bool LiteralText(std::string_view pattern, std::string& text) {
  for (char c : pattern)
    if (c == '*' || c == '?' || c == '#' || c == '<' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  text = pattern;
  return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  const auto lines = fuzz::Split(data, size, '\n', 64);
  TMatcher m;
  std::vector<std::string> added;
  for (std::string_view line : lines) {
    if (m.Add(line)) added.emplace_back(line);
    std::string literal;
    if (LiteralText(line, literal)) (void)m.Match(literal);
  }
  for (const std::string& p : added) {
    std::string literal;
    if (LiteralText(p, literal)) fuzz::Check(m.Match(literal), "a literal pattern does not match its text");
    std::string stripped = literal;
    (void)m.Strip(stripped);
  }
  std::vector<std::string> listed;
  m.Enumerate(listed);
  fuzz::Check(listed.size() >= added.size(), "an added pattern is not listed");
  const std::string out = home.Path("added.skr");
  if (m.Modified()) {
    fuzz::Check(m.SaveCompiled(out) == 0, "the compiled file cannot be written");
    TMatcher again;
    again.LoadCompiled(out);
    std::vector<std::string> reloaded;
    again.Enumerate(reloaded);
    std::vector<std::string> a = listed, b = reloaded;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    fuzz::Check(a == b, "a saved matcher loads with other patterns");
    ::unlink(out.c_str());
  }
  for (const std::string& p : listed) fuzz::Check(m.Delete(p), "a listed pattern cannot be deleted");
  std::vector<std::string> left;
  m.Enumerate(left);
  fuzz::Check(left.empty(), "patterns are left after deleting every listed one");
  home.mainQueue.ProcessPending();
  return 0;
}
