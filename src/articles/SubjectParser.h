#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "articles/Article.h"
#include "articles/DateTime.h"
#include "articles/SharedString.h"

namespace skerry {

// Sets and parses an article's subject: collapses runs of spaces, takes the
// part number (n/m), sizes in bytes, KB or with decimals, the file-set number
// ([n/m] or "n of m") and the file name out of the text, stores them in the
// article and puts codes 1..6 in their place. Does nothing when the subject
// is tokenized already, when text is the current subject, or when text is
// empty (an article without a subject then gets "[No Subject]"). Safe on any
// bytes; never reads or writes outside the text.
void ParseSubject(TArticle& article, std::string_view text);
// The same, with the file name and the subject shared through `share`: a new
// file name is one `share` holds (or keeps from now on), and so is the subject
// when `share` holds an equal one. True when the subject is shared that way;
// false when it is a new string (or the article was left as it was), still to
// be shared by the caller.
bool ParseSubject(TArticle& article, std::string_view text, TStringShare& share);

// ParseSubject with a share in two steps, so that many subjects can be parsed on several
// threads and shared in their order on one: ParseSubjectText sets the article's numbers
// and flags and appends the new subject and a file name found to `bytes` (false when the
// article is left as it was); FinishParsedSubject then gives the article its file name and
// subject through `share` (none: new strings) and returns what ParseSubject returns. An
// article is parsed by one thread at a time, under the exclusive article lock its list
// holds for them.
struct TParsedSubject {
  bool parsed = false;
  bool newName = false;  // the article had no file name: the one found (maybe empty) is in bytes
  uint32_t nameAt = 0, nameLength = 0;
  uint32_t subjectAt = 0, subjectLength = 0;
};
bool ParseSubjectText(TArticle& article, std::string_view text, std::string& bytes, TParsedSubject& out);
// `hashes`, when given: TStringShare::Hash of the file name found and of the subject.
bool FinishParsedSubject(TArticle& article, const TParsedSubject& parsed, std::string_view bytes,
                         TStringShare* share, const size_t* hashes = nullptr);

// Parses one Date header value in an answer buffer [cursor, end): reads up to
// a CR, a NUL or end, lower-cases letters in place, and leaves cursor after
// the value and the characters 0x01..0x20 that follow it. Returns the stated
// time converted to local time; the current local time for "(none)" and for a
// value it cannot compose (logged as "Unable to parse time "<value>"!"). An
// unknown zone word counts as GMT and logs "Unrecognized timezone: <zone>".
TDateTime ParseDate(char*& cursor, char* end);
// The same with the messages appended to `messages` (in their order) instead of logged,
// for a caller that parses on other threads and logs them in the order of its values.
TDateTime ParseDate(char*& cursor, char* end, std::vector<std::string>* messages);

// The local offset from UTC as a fraction of a day, positive west of
// Greenwich, from the C library's time-zone rules. Computed on first use;
// RefreshLocalOffset computes it again (after TZ changed).
double LocalOffset();
void RefreshLocalOffset();

}  // namespace skerry
