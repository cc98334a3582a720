#pragma once

// Helpers of the download dispatch and of marking articles for download.

#include <string_view>

namespace skerry {

class TArticle;
class TArtList;

// Whether a text (a Message-ID) can be sent in a command: not empty, no CR, LF or NUL.
bool SafeForCommand(std::string_view text);

// How marking or unmarking treats the thread of an article (the group window's
// MarkThread): a single article, a part without neighbours ("lonely"), a thread
// whose first part is missing, a thread missing later parts, a whole thread.
enum class TThreadCase { Single, Lonely, FirstMissing, Incomplete, Whole };

// Article lock held (shared is enough) by the caller.
TThreadCase MarkThreadCase(const TArticle* article, bool mark);
// Marks or unmarks for the case (Single: the article; Whole: every part from the
// first one on); the other cases change nothing. Article lock held exclusively;
// sets the list's counters dirty.
void ApplyMarkThread(TArtList& list, TArticle* article, TThreadCase c, bool mark);

}  // namespace skerry
