/*
 * Maps a list name and a field name to one slot of a flat matcher array, and passes edits and
 * queries on to the matcher there. The constructor fills the slots from compiled files, and Save,
 * which the destructor also calls, writes them back. Import reads one section of a text file and
 * feeds its values through Add, so imported patterns take the same locked path as single ones.
 */
#include "filters/Killer.h"

#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/Utils.h"
#include "platform/Files.h"

namespace skerry {

TKiller* gKiller = nullptr;

namespace {

// Indexed by TKillField, so the order must match the enum; kFileStems follows the same order.
constexpr const char* kFieldNames[kKillFieldCount] = {"Subject", "FileName", "From"};
constexpr const char* kFileStems[kKillFieldCount] = {"Subj", "File", "From"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

int TKiller::FieldIndex(std::string_view field) {
  for (int i = 0; i < kKillFieldCount; ++i)
    if (field == kFieldNames[i]) return i;
  return -1;
}

bool TKiller::IsWantList(std::string_view listName) { return TextCompare(listName, kKillImport) != 0; }

std::string TKiller::CompiledFileName(bool want, TKillField field) {
  return std::string(want ? "Want" : "Kill") + kFileStems[field] + ".skr";
}

TKiller::TKiller() {
  for (int want = 0; want < 2; ++want)
    for (int f = 0; f < kKillFieldCount; ++f) {
      auto m = std::make_unique<TMatcher>();
      m->LoadCompiled(gProgramDir + CompiledFileName(want != 0, static_cast<TKillField>(f)));
      // Kill matchers take slots 0 to 2 and want matchers 3 to 5, so want with kKillFileName lands
      // in 3 + 1 = 4. Every slot is filled here, which lets Find and Matcher dereference without a
      // null test.
      matchers_[Slot(want != 0, f)] = std::move(m);
    }
}

TKiller::~TKiller() { Save(); }

void TKiller::Save() {
  for (int want = 0; want < 2; ++want)
    for (int f = 0; f < kKillFieldCount; ++f) {
      const std::string file = gProgramDir + CompiledFileName(want != 0, static_cast<TKillField>(f));
      // A nonzero result is an errno value; it is logged and the remaining matchers are still
      // saved.
      if (const int err = matchers_[Slot(want != 0, f)]->SaveCompiled(file))
        LogError("Error writing \"" + file + "\": " + IOErrorText(IOErrorFromErrno(err)));
    }
}

TMatcher* TKiller::Find(std::string_view listName, std::string_view field) const {
  const int f = FieldIndex(field);
  return f < 0 ? nullptr : matchers_[Slot(IsWantList(listName), f)].get();
}

bool TKiller::Add(std::string_view listName, std::string_view field, std::string_view pattern) {
  TMatcher* m = Find(listName, field);
  if (!m) return false;
  // The lookup above needs no lock because the slot pointers are set only in the constructor; the
  // lock covers the matcher's contents.
  TWriteLock lock(lock_);
  return m->Add(pattern);
}

bool TKiller::Delete(std::string_view listName, std::string_view field, std::string_view pattern) {
  TMatcher* m = Find(listName, field);
  if (!m) return false;
  TWriteLock lock(lock_);
  return m->Delete(pattern);
}

uint32_t TKiller::Enumerate(std::string_view listName, std::string_view field,
                            std::vector<std::string>& strings) const {
  const TMatcher* m = Find(listName, field);
  if (!m) {
    strings.clear();
    return 0;
  }
  return m->Enumerate(strings);
}

bool TKiller::Import(std::string_view listName, std::string_view field) {
  if (FieldIndex(field) < 0) return false;
  std::vector<std::string> values;
  if (!ReadImportSection(gProgramDir + ImportFileName(IsWantList(listName)), field, values)) return false;
  bool added = false;
  // Add takes the write lock per pattern, so a running kill check never sees
  // a matcher change under it.
  for (const auto& v : values)
    if (!v.empty() && Add(listName, field, v)) added = true;
  return added;
}

bool ReadImportSection(const std::string& path, std::string_view section, std::vector<std::string>& values) {
  values.clear();
  std::string text;
  if (ReadWholeFile(path, text) != 0) return false;
  bool found = false, inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // Trimming also drops the carriage return of CRLF files.
    std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      inSection = TextCompare(name, section) == 0;
      // Stays true once the section was seen, so an empty section still succeeds; repeated
      // sections add up.
      found = found || inSection;
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Splits at the first equals sign, so "1=a=b" yields "a=b". An empty value is kept here and
    // skipped by Import.
    values.emplace_back(Trim(line.substr(eq + 1)));
  }
  return found;
}

}  // namespace skerry
