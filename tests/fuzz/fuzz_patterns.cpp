// Compiled pattern files ("KillSubj.skr" and the others): the input is loaded
// into a matcher, which must then match, list and save its patterns; the
// saved file loads again with the same patterns, and the walk without the
// lookup index agrees with Match.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/Matcher.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

class TFuzzMatcher : public TMatcher {
 public:
  using TMatcher::SetModified;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  const std::string path = home.Path("KillSubj.skr");
  fuzz::WriteFile(path, data, size);
  TFuzzMatcher m;
  m.LoadCompiled(path);
  std::vector<std::string> patterns;
  m.Enumerate(patterns);
  for (const char* text : {"", "a", "file.rar", "Some Name - part01.r00", "x_1", "2024", "abc-def"})
    fuzz::Check(m.Match(text) == m.MatchDirect(text), "Match and MatchDirect disagree");
  for (const std::string& p : patterns) {
    fuzz::Check(m.Match(p) == m.MatchDirect(p), "Match and MatchDirect disagree on a pattern's text");
    std::string stripped = p;
    (void)m.Strip(stripped);
  }
  if (!patterns.empty()) {
    m.SetModified(true);
    const std::string out = home.Path("saved.skr");
    fuzz::Check(m.SaveCompiled(out) == 0, "the compiled file cannot be written");
    const size_t before = home.dialogs.messages;
    TMatcher again;
    again.LoadCompiled(out);
    fuzz::Check(home.dialogs.messages == before, "a compiled file the matcher wrote is not readable");
    std::vector<std::string> reloaded;
    again.Enumerate(reloaded);
    std::sort(patterns.begin(), patterns.end());
    std::sort(reloaded.begin(), reloaded.end());
    fuzz::Check(patterns == reloaded, "the saved compiled file loads with other patterns");
    const std::string written = fuzz::ReadFile(out);
    TFuzzMatcher copy;
    copy.LoadCompiled(out);
    copy.SetModified(true);
    fuzz::Check(copy.SaveCompiled(out) == 0 && fuzz::ReadFile(out) == written,
                "a compiled file the matcher wrote is written back otherwise");
    ::unlink(out.c_str());
  }
  ::unlink(path.c_str());
  home.mainQueue.ProcessPending();
  fuzz::KeepErrorLogSmall();
  return 0;
}
