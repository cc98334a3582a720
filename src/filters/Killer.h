#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filters/Matcher.h"
#include "foundation/Synchronizer.h"

namespace skerry {

// Fields a kill or want pattern applies to.
enum TKillField : int { kKillSubject = 0, kKillFileName = 1, kKillFrom = 2, kKillFieldCount = 3 };

// The program-wide kill and want filter: six matchers, one per list (kill,
// want) and field (subject, file name, author), each kept in its compiled
// file in gProgramDir. A list is named by its import file: "KillFile.ini"
// selects the kill list, any other name the want list. A field is named
// "Subject", "FileName" or "From"; any other name selects nothing.
//
// The lock guards the matchers: readers (the kill check, the directory
// scanner) hold it in read mode while they match, Add/Delete/Import take it
// in write mode.
class TKiller {
 public:
  static constexpr const char* kKillImport = "KillFile.ini";
  static constexpr const char* kWantImport = "WantFile.ini";

  // Loads the six compiled files (missing: empty; damaged: the corrupt-file
  // message and an empty matcher).
  TKiller();
  // Saves every matcher whose patterns changed.
  ~TKiller();
  TKiller(const TKiller&) = delete;
  TKiller& operator=(const TKiller&) = delete;

  // True when the pattern was new; false for an unknown field.
  bool Add(std::string_view listName, std::string_view field, std::string_view pattern);
  // True when the pattern was removed.
  bool Delete(std::string_view listName, std::string_view field, std::string_view pattern);
  // Fills the strings with the patterns and returns the matcher's state
  // count; an unknown field clears the strings and returns 0.
  uint32_t Enumerate(std::string_view listName, std::string_view field, std::vector<std::string>& strings) const;
  // Adds every value of the section named like the field in the list's
  // import file; true when at least one pattern was new.
  bool Import(std::string_view listName, std::string_view field);

  TSynchronizer& Lock() { return lock_; }
  // Direct access for readers holding the lock in read mode.
  const TMatcher& Matcher(bool want, TKillField field) const { return *matchers_[Slot(want, field)]; }

  // -1 for an unknown field name.
  static int FieldIndex(std::string_view field);
  static bool IsWantList(std::string_view listName);
  // "KillSubj.skr" ... "WantFrom.skr".
  static std::string CompiledFileName(bool want, TKillField field);
  static std::string ImportFileName(bool want) { return want ? kWantImport : kKillImport; }

  // Saves the changed matchers now (also done by the destructor).
  void Save();

 private:
  static size_t Slot(bool want, int field) { return (want ? 3u : 0u) + static_cast<size_t>(field); }
  TMatcher* Find(std::string_view listName, std::string_view field) const;

  TSynchronizer lock_;
  std::array<std::unique_ptr<TMatcher>, 6> matchers_;
};

// Sections and key=value lines of an import file: the values of the keys of
// one section (named without regard to case), in file order. Lines starting
// with ";" or "#" are comments. False when the file cannot be read or has no
// such section.
bool ReadImportSection(const std::string& path, std::string_view section, std::vector<std::string>& values);

// Created by the entry sequence after the plug-in list, freed by the teardown.
extern TKiller* gKiller;

}  // namespace skerry
