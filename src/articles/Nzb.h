#pragma once

// NZB files: the XML lists of Message-IDs that posting tools, indexers and other
// newsreaders exchange. Reading (with expat: no external entities, no DTD
// fetching, a size limit), writing, the import of their files into article lists
// as articles marked for download, and the export of article threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skerry {

class TArticle;
class TGroup;

struct TNzbSegment {
  int64_t bytes = 0;   // the article's size on the server (approximate)
  int32_t number = 0;  // part number, 1..65535
  std::string id;      // Message-ID without the angle brackets
};

struct TNzbFile {
  std::string poster;   // From header
  int64_t date = 0;     // Unix time of the posting, 0 = unknown
  std::string subject;  // the first part's subject
  std::vector<std::string> groups;
  std::vector<TNzbSegment> segments;  // in part order, each number and Message-ID once
};

struct TNzbDocument {
  std::vector<std::pair<std::string, std::string>> meta;  // (type, text) of <head>
  std::vector<TNzbFile> files;
  // Segments and files left out while reading (no usable number or Message-ID,
  // repeated, or a file without a segment), for the report.
  int skippedSegments = 0;
  int skippedFiles = 0;
};

// Files larger than this are not read.
inline constexpr size_t kNzbSizeLimit = size_t{64} << 20;

// Reads an NZB document (UTF-8, ISO-8859-1, US-ASCII, UTF-16 or windows-1252, as its
// declaration says). False with the reason in `error` (one sentence, no file name)
// for a file that is not well-formed, declares entities, is too large or is no NZB
// file; `doc` is then empty.
bool ParseNzb(std::string_view text, TNzbDocument& doc, std::string& error);
// Reads the file at `path`; the error names the file: "<path>" is not a usable NZB file: <reason>.
bool LoadNzb(const std::string& path, TNzbDocument& doc, std::string& error);

// The document as NZB 1.1 (UTF-8, with the DOCTYPE line). Texts that are not valid
// UTF-8 are taken as ISO-8859-1; characters XML cannot carry are left out.
std::string WriteNzb(const TNzbDocument& doc);

// "<id>" for a segment's Message-ID given with or without its angle brackets;
// empty when it cannot be one (empty, blanks or control characters, brackets inside).
std::string NzbMessageId(std::string_view text);

// ---------------------------------------------------------------- import

// What an import did to one article list.
struct TNzbImportCounts {
  int files = 0;       // files imported (their articles added, or found and marked)
  int articles = 0;    // articles added
  int known = 0;       // segments whose Message-ID the list knew already
  int incomplete = 0;  // files whose segments do not cover every part: added, not marked
};

// Where the files of a document go: the first group of a file's <groups> that is
// subscribed (gSubList), else `given` (may be none); files for each group in document
// order, the groups in the order of their first file, and the files that have no group.
struct TNzbPlan {
  struct TTarget {
    TGroup* group;
    std::vector<const TNzbFile*> files;
  };
  std::vector<TTarget> targets;
  std::vector<const TNzbFile*> skipped;
};
TNzbPlan PlanNzbImport(const TNzbDocument& doc, TGroup* given);
// Why a file of the plan was skipped, for the user.
std::string NzbSkippedText(const TNzbFile& file);

class TArtList;

// What the import of one NZB file did.
struct TNzbImportResult {
  struct TGroupResult {
    TGroup* group;
    TNzbImportCounts counts;
  };
  std::vector<TGroupResult> groups;
  // Files of the NZB file that went nowhere (no subscribed group, the list could not
  // be opened) and segments left out: one sentence each, for the user.
  std::vector<std::string> notes;
  bool skipped = false;  // some file went nowhere
  // What was imported where, then the notes: the text of the program's message.
  std::string Summary(const std::string& path) const;
};

// Reads the NZB file at `path` and imports its files into the lists of their groups
// (PlanNzbImport with `given`); `listFor` gives the list of a group (none: that
// group's files are noted as not imported). False, with `error` and nothing
// changed, when the file cannot be read. Main thread.
bool ImportNzbFile(const std::string& path, TGroup* given, const std::function<TArtList*(TGroup*)>& listFor,
                   TNzbImportResult& result, std::string& error);

// ---------------------------------------------------------------- export

// The file of an article's thread: every part of its multi-part file (the whole
// chain, from the first part reachable), or the article alone. Parts that are
// expired or have no Message-ID are left out; no segment at all gives a file
// without segments. The caller holds the article lock (shared).
TNzbFile NzbFileOf(const TArticle* article, const std::string& group);
// The files of the threads of `rows`, each thread once, in row order.
std::vector<TNzbFile> NzbFilesOf(const std::vector<TArticle*>& rows, const std::string& group);

// Unix time of a packed DOS date-time (local time); 0 for none.
int64_t DosToUnixTime(int32_t dos);
// Packed DOS date-time (local time) of a Unix time; 0 when it has none.
int32_t UnixTimeToDos(int64_t t);

}  // namespace skerry
