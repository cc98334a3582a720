// Kill and want import files ("KillFile.ini", "WantFile.ini"): the input is
// imported into both lists for each field; the lists are saved as compiled
// files and load again with the same patterns.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/Killer.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

std::vector<std::string> Patterns(const TKiller& k, const char* list, const char* field) {
  std::vector<std::string> p;
  k.Enumerate(list, field, p);
  std::sort(p.begin(), p.end());
  return p;
}

void RemoveCompiled(const std::string& dir) {
  for (bool want : {false, true})
    for (int f = 0; f < kKillFieldCount; ++f)
      ::unlink((dir + TKiller::CompiledFileName(want, static_cast<TKillField>(f))).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  for (const char* name : {TKiller::kKillImport, TKiller::kWantImport}) fuzz::WriteFile(home.Path(name), data, size);
  static const char* const kFields[] = {"Subject", "FileName", "From"};
  std::vector<std::vector<std::string>> lists;
  {
    TKiller killer;
    for (const char* list : {TKiller::kKillImport, TKiller::kWantImport})
      for (const char* field : kFields) {
        (void)killer.Import(list, field);
        lists.push_back(Patterns(killer, list, field));
      }
  }  // saves the six compiled files
  {
    const size_t before = home.dialogs.messages;
    TKiller again;
    fuzz::Check(home.dialogs.messages == before, "a compiled list the filter wrote is not readable");
    size_t i = 0;
    for (const char* list : {TKiller::kKillImport, TKiller::kWantImport})
      for (const char* field : kFields)
        fuzz::Check(Patterns(again, list, field) == lists[i++], "a saved list loads with other patterns");
  }
  RemoveCompiled(home.Dir());
  home.mainQueue.ProcessPending();
  fuzz::KeepErrorLogSmall();
  return 0;
}
