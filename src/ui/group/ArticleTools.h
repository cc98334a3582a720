#pragma once

// The group window's file and article tools that are not widgets: the properties text,
// the questions and messages of Execute and Delete, the download subdirectory rules and
// the popup menu's state for a row. Plain functions; where an article is read the caller
// holds its list's article lock (reading, or exclusively where it is changed).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

class TArticle;
class TGroup;

// The group's download directory (DecodeDirectory) with a trailing "/".
std::string DownloadDirectory(const TGroup& group);

// A server column of the window: the server's display name and index.
struct TServerColumn {
  std::string name;
  int index = 0;
};
// The properties text of an article, lines separated by LF; `dateText` is the posting
// date and time as the window shows it (used only when the article has a date).
std::string PropertiesText(const TArticle& a, const std::string& groupName, const std::string& downloadDir,
                           const std::vector<TServerColumn>& servers, const std::string& dateText);

// Execute on an article whose file `path` does not exist: why ("Wait until all the
// parts ...", "This article has been downloaded, but ...", "File <path> does not exist ...").
std::string MissingFileMessage(const TArticle& a, const std::string& path);

// Delete's question for n existing files of which `readOnly` are read-only; `path` is
// the file when there is one.
std::string DeleteQuestion(int n, int readOnly, const std::string& path);

// A typed or proposed download subdirectory as a path below the download directory:
// cleaned component by component (either delimiter; "." and ".." dropped), ending in
// "/"; empty for none.
std::string CleanDownloadSubDir(std::string_view text);
// What the download directory question starts with: the article's subdirectory, or
// its stored subject made into one (its "/" are no delimiters there).
std::string ProposedSubDir(const TArticle& a);
// Gives the article (for a multi-part article: its file's parts from the first on) the
// subdirectory; a file one of whose parts after the first is marked keeps its own.
// Article lock held exclusively; false when the file was left alone.
bool ApplySubDir(TArticle* a, const std::string& subDir);

// Whether "Find Index" is offered for a file name (".jp", ".enc" or ".zip" in it).
bool FindIndexOffered(std::string_view displayName);

// What the popup menu offers for the first selected row (article lock held).
struct TPopupState {
  bool mark = false, unmark = false, execute = false, erase = false, editSubject = false, findIndex = false;
  enum TDefault : uint8_t { kNone, kMark, kUnmark, kExecute } defaultItem = kNone;
};
// `fileExists`: the file at the article's local path exists; `fileNameColumn`: the
// clicked column is the file name's.
TPopupState PopupState(const TArticle* a, bool fileExists, bool fileNameColumn);

}  // namespace skerry
