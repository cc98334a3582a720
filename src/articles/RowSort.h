#pragma once

// Sorting many articles by the orders of the group window's rows: the same result as the
// quicksort with the order itself, element for element, in a fraction of the time.

#include <cstddef>

namespace skerry {

class TArticle;

enum class TRowOrder {
  Subject,   // SubjectOrder
  FileName,  // FileNameOrder
  Size,      // SizeOrder(useFileSizes)
  Author,    // AuthorOrder
  Date,      // DateOrder
  SetSize,   // SetSizeOrder
};

// Sorts items as SortArticles(items, count, <order>, descending) does, every element ending
// at the same place. The caller holds the article lock (read).
//
// Every article gets a key of numbers that compares with the same sign as the order: ranks
// of its strings and its numbers, the tokenized subject cut at its codes into ranked
// prefixes and the values of the codes. Where the subject order compares rendered
// subjects (two subjects that part at a code), the key holds the rank of the rendered
// subject, and subjects the key cannot express (a plain subject with a "Re: " prefix or
// with code bytes, more than four codes) are compared with SubjectOrder itself.
//
// Large arrays are worked on by a few threads (`workers`, 0: as many as suit the array and
// the machine); the independent parts of the quicksort go to them, so the result is the same.
void SortRows(TArticle** items, size_t count, TRowOrder order, bool descending, bool useFileSizes = false,
              int workers = 0);

}  // namespace skerry
