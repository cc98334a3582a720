/*
 * Finds files whose names match the index patterns and whose remaining name fits a subject.
 * SearchIndexFiles walks the directories first and then, if the flag is set, the removable drive
 * database; both hand their names to Candidate, which tests them with IndexNameFits and reports
 * hits through the callbacks. IndexTokensFit cuts the stripped name into numbers and letter runs,
 * and one token that doesn't fit rejects the name. When keepGoing returns false, the walk unwinds
 * and the database is left out.
 */
#include "ui/viewer/IndexSearch.h"

#include <algorithm>

#include "filecheck/DriveDb.h"
#include "filecheck/FileList.h"
#include "filters/Matcher.h"
#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "platform/Files.h"

namespace skerry {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// ASCII only, independent of the locale; other bytes are compared as they are.
char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool IsWordBreak(char c) { return c == ' ' || c == '-' || c == '_'; }

bool SameAt(std::string_view s, size_t p, std::string_view word) {
  if (p + word.size() > s.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Up(s[p + k]) != Up(word[k])) return false;
  return true;
}

// A number, as a whole number of the subject: not right after a digit 1-9, not before a digit.
bool NumberFits(std::string_view digits, std::string_view s) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Later occurrences are tried when one fails. "007" is searched as "7": it fits "file 07", but
  // not "file 17" or "file 70".
  for (size_t p = s.find(digits); p != std::string_view::npos; p = s.find(digits, p + 1)) {
    const bool before = p > 0 && s[p - 1] >= '1' && s[p - 1] <= '9';
    const bool after = p + digits.size() < s.size() && IsDigit(s[p + digits.size()]);
    if (!before && !after) return true;
  }
  return false;
}

bool LetterFits(char c, std::string_view s) {
  // The subject's first letter counts even inside a word, so "b" fits "Beach"; further on the
  // letter must stand alone, as in "Set B 12".
  if (!s.empty() && Up(s[0]) == Up(c)) return true;
  for (size_t p = 1; p < s.size(); ++p)
    if (Up(s[p]) == Up(c) && !IsLetter(s[p - 1]) && (p + 1 == s.size() || !IsLetter(s[p + 1]))) return true;
  return false;
}

// The letters are the initials of consecutive words starting at p.
bool InitialsAt(std::string_view word, std::string_view s, size_t p) {
  // The caller has matched word[0] at p; q moves from word start to word start. "abc" fits "Alpha
  // Beta-Club", but two breaks in a row end the match, since the character after the first is then
  // no letter.
  size_t q = p;
  for (size_t k = 1; k < word.size(); ++k) {
    size_t r = q + 1;
    while (r < s.size() && !IsWordBreak(s[r])) ++r;
    if (r + 1 >= s.size() || Up(s[r + 1]) != Up(word[k])) return false;
    q = r + 1;
  }
  return true;
}

bool WordFits(std::string_view word, std::string_view s) {
  // First as the beginning of a word: "sea" fits "Seaside" but not "Chelsea". The second loop
  // tries initials, so "sea" also fits "Some Early Art".
  for (size_t p = 0; p + word.size() <= s.size(); ++p)
    if ((p == 0 || !IsLetter(s[p - 1])) && SameAt(s, p, word)) return true;
  for (size_t p = 0; p < s.size(); ++p)
    if ((p == 0 || IsWordBreak(s[p - 1])) && Up(s[p]) == Up(word[0]) && InitialsAt(word, s, p)) return true;
  return false;
}

}  // namespace

bool IndexTokensFit(std::string_view t, std::string_view s) {
  size_t i = 0;
  while (i < t.size() && !IsLetter(t[i]) && !(t[i] >= '1' && t[i] <= '9')) ++i;
  // One character left would fit far too many subjects.
  if (t.size() - i < 2) return false;
  // "beach12" gives the tokens "beach" and "12", and both are found in "Beach set 012". Other
  // characters only separate tokens. The order of tokens in the subject doesn't matter.
  while (i < t.size()) {
    size_t j = i + 1;
    if (IsDigit(t[i])) {
      while (j < t.size() && IsDigit(t[j])) ++j;
      if (!NumberFits(t.substr(i, j - i), s)) return false;
    } else if (IsLetter(t[i])) {
      while (j < t.size() && IsLetter(t[j])) ++j;
      const bool fits = j - i == 1 ? LetterFits(t[i], s) : WordFits(t.substr(i, j - i), s);
      if (!fits) return false;
    }
    i = j;
  }
  return true;
}

bool IndexNameFits(const TMatcher& patterns, std::string_view name, std::string_view subject) {
  // Strip changes its argument, so it works on a copy.
  std::string t(name);
  if (!patterns.Strip(t)) return false;
  return IndexTokensFit(t, subject);
}

namespace {

// Holds references and a view only, so patterns, subject and callbacks must outlive it;
// SearchIndexFiles keeps it as a local.
class TSearch {
 public:
  TSearch(const TMatcher& patterns, std::string_view subject, const TIndexSearchUi& ui)
      : patterns_(patterns), subject_(subject), ui_(ui) {}

  // False when the search was ended.
  bool Directory(const std::string& dir, TVisitedDirs& visited) {
    // A directory that Enter refuses is skipped, which is no reason to end the search, hence true.
    if (!visited.Enter(dir)) return true;
    if (ui_.status) ui_.status("Checking for files in " + dir + " ...");
    if (ui_.keepGoing && !ui_.keepGoing()) return false;
    // Subdirectories are collected and entered only after the listing, so a directory's own files
    // are reported before those below it.
    std::vector<std::string> subs;
    ListDirectory(dir, [&](const char* name, bool isDir, int64_t size, time_t, unsigned) {
      if (isDir) {
        // Leaves out "." and "..", which would recurse without end, and hidden directories.
        if (name[0] != '.') subs.emplace_back(name);
      } else if (size > 0) {
        Candidate(dir, name);
      }
    });
    std::sort(subs.begin(), subs.end());
    for (const auto& s : subs)
      if (!Directory(dir + s + "/", visited)) return false;
    return true;
  }

  void Database(const std::string& path, const std::string& dbName) {
    if (ui_.status) ui_.status("Checking for files in the removable drive database ...");
    TDriveDbReader r;
    if (!r.Open(path)) return;
    std::string dir;
    bool first = true;
    // The records form a stream: a directory record sets the path for the file records that follow
    // it.
    for (TDriveDbReader::TKind k; (k = r.Next()) != TDriveDbReader::TKind::End;) {
      if (k == TDriveDbReader::TKind::Volume) {
        if (!first && ui_.status) ui_.status("Checking " + dbName + " in " + r.Label() + "...");
        first = false;
      } else if (k == TDriveDbReader::TKind::Directory) {
        dir = r.Name();
        if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
        if (ui_.keepGoing && !ui_.keepGoing()) return;
      } else {
        Candidate(dir, r.Name());
      }
    }
  }

 private:
  void Candidate(const std::string& dir, std::string_view name) {
    if (IndexNameFits(patterns_, name, subject_) && ui_.found) ui_.found(dir + std::string(name));
  }
  const TMatcher& patterns_;
  std::string_view subject_;
  const TIndexSearchUi& ui_;
};

std::string WithSlash(std::string d) {
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

}  // namespace

void SearchIndexFiles(const TCheckPlaces& places, const TMatcher& patterns, std::string_view subject,
                      const TIndexSearchUi& ui) {
  TSearch search(patterns, subject, ui);
  bool going = true;
  std::vector<std::string> dirs{places.decodeDir};
  dirs.insert(dirs.end(), places.extraDirs.begin(), places.extraDirs.end());
  for (const auto& d : dirs) {
    // An empty entry must not reach WithSlash, which would turn it into "/" and search the whole
    // file system.
    if (d.empty()) continue;
    // Fresh for each starting directory, so overlapping directories can report the same file
    // twice; the index view drops repeats.
    TVisitedDirs visited;
    going = search.Directory(WithSlash(d), visited);
    if (!going) break;
  }
  if (going && places.Has(11)) {
    const std::string db = gProgramDir + places.remDbName;
    try {
      if (FileExists(db)) search.Database(db, places.remDbName);
    } catch (const std::exception& e) {
      // A damaged database ends its part of the search; what was found stays.
      LogError("Error reading \"" + db + "\": " + e.what());
    }
  }
  // Runs after an ended search too, so the last "Checking" text doesn't stay.
  if (ui.status) ui.status("");
}

}  // namespace skerry
