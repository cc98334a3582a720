#pragma once

// The index view's search for the index files of a posting: files whose
// names match the index patterns (such as "*idx.jpg") and whose remaining
// name fits the posting's subject, in the group's directories and in the
// removable drive database. No windows here: the index view drives it.

#include <functional>
#include <string>
#include <string_view>

namespace skerry {

class TMatcher;
struct TCheckPlaces;

// Whether the rest of an index file's name (the index pattern's literal part
// stripped) fits the subject: after the first digit 1-9 or letter at least two
// characters, and every token of them found in the subject: a number as a
// whole number (leading zeros dropped), a single letter as the subject's first
// letter or a letter standing alone, a word at a word start or as the
// initials of consecutive words.
bool IndexTokensFit(std::string_view stripped, std::string_view subject);
// The whole candidate test: the name matches an index pattern and what the
// pattern leaves of it fits the subject.
bool IndexNameFits(const TMatcher& patterns, std::string_view name, std::string_view subject);

struct TIndexSearchUi {
  std::function<void(const std::string& text)> status;  // the main window's status line
  // Lets the user interface process its events; false ends the search.
  std::function<bool()> keepGoing;
  // An index file that fits (directory with trailing '/' + name).
  std::function<void(const std::string& path)> found;
};

// Searches the decode directory and each extra directory with all their
// subdirectories, then (with the group's flag 11) the removable drive
// database in gProgramDir; clears the status line at the end.
void SearchIndexFiles(const TCheckPlaces& places, const TMatcher& patterns, std::string_view subject,
                      const TIndexSearchUi& ui);

}  // namespace skerry
