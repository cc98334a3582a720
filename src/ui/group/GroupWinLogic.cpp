/*
 * Turns the state of a group window into sort modes, column letters, texts and row positions,
 * drawing nothing and keeping no state between calls. A sort mode packs key and direction into one
 * number, which SortKey and SortDescending take apart again. SavePosition and RestorePosition work
 * as a pair around a rebuild of the rows: the first remembers articles instead of row numbers, the
 * second looks those articles up in the new rows.
 */
#include "ui/group/GroupWinLogic.h"

#include <algorithm>
#include <climits>

#include "articles/Article.h"
#include "foundation/Utils.h"
#include "groups/Group.h"
#include "ui/group/GridCells.h"

namespace skerry {

int SortModeFromLetter(uint8_t letter, uint32_t groupFlags) {
  switch (letter) {
    case 'B': return kSortSize;
    case 'D': return (groupFlags >> kGfDateColumn) & 1u ? kSortDate : kSortSubject;
    case 'F': return (groupFlags >> kGfFromColumn) & 1u ? kSortSender : kSortSubject;
    case 'N': return kSortFileName;
    default: return kSortSubject;
  }
}

uint8_t SortLetter(int mode) {
  static const uint8_t kLetters[5] = {'S', 'N', 'B', 'F', 'D'};
  // Modes 5 to 9 fall outside the table and so come out as 'S', as does a negative mode.
  return mode >= 0 && mode < 5 ? kLetters[mode] : 'S';
}

// With key 2, mode 2 becomes 7; a second command finds 7 unequal to 2 and returns to 2, so the
// direction flips each time.
int SortCommandMode(int current, int key) { return current == key ? key + 5 : key; }

TRowOrder RowOrderOf(int mode) {
  switch (SortKey(mode)) {
    case kSortFileName: return TRowOrder::FileName;
    case kSortSize: return TRowOrder::Size;
    case kSortSender: return TRowOrder::Author;
    case kSortDate: return TRowOrder::Date;
    default: return TRowOrder::Subject;
  }
}

int SortKeyOfColumn(char letter) {
  switch (letter) {
    case 'S': return kSortSubject;
    case 'N': return kSortFileName;
    case 'B': return kSortSize;
    case 'F': return kSortSender;
    case 'D': return kSortDate;
    default: return -1;
  }
}

std::string GridColumns(TGroup& group, uint32_t carriedBy, int serverCount, std::vector<int>& servers) {
  std::string letters;
  for (char c : group.ColumnsText())
    if (c >= 'A' && c <= 'Z' && letters.size() < 44) letters += c;
  servers.clear();
  // Bits 0 to 30 of carriedBy are looked at, one per server, so a server with an index above 30
  // gets no column.
  for (int i = 0; i < std::min(serverCount, 31); ++i) {
    if (!((carriedBy >> i) & 1u)) continue;
    // The code counts the server columns so far, not the server index: carriedBy 5 with three
    // servers gives codes +0 and +1 while `servers` holds 0 and 2.
    letters += static_cast<char>(kServerColumnCode + static_cast<int>(servers.size()));
    servers.push_back(i);
  }
  return letters;
}

std::string StoredColumns(std::string_view displayed) {
  std::string out;
  for (char c : displayed)
    if (c >= 'A' && c <= 'Z') out += c;
  return out;
}

std::string MarkedPanelText(int32_t marked, int32_t files, int32_t kb) {
  if (marked == 0) return "0  0KB";
  if (marked == files) return std::to_string(marked) + "  " + SizeText(kb);
  return std::to_string(marked) + " (" + std::to_string(files) + ") " + SizeText(kb);
}

std::string SelectionPanelText(int64_t articles, int64_t rows, int64_t bytes) {
  // SizeText is given a 32-bit number of KB, so larger sums are clamped before the cast. The
  // division rounds down: 2047 bytes count as 1 KB.
  const int64_t kb = std::min<int64_t>(bytes / 1024, INT32_MAX);
  const std::string size = SizeText(static_cast<int32_t>(kb));
  if (articles == rows) return std::to_string(articles) + "  " + size;
  return std::to_string(articles) + " (" + std::to_string(rows) + ") " + size;
}

std::string ViewSuffix(int viewMode, uint32_t hideFlags) {
  const bool onlyNew = (hideFlags & afRead) != 0;
  switch (viewMode) {
    case 1: return onlyNew ? " - Marked, New" : " - Marked";
    case 2: return onlyNew ? " - Downloaded, New" : " - Downloaded";
    case 3: return onlyNew ? " - Wanted, New" : " - Wanted";
    default: return onlyNew ? " - New" : " - All";
  }
}

std::string PanelHint(int panel, const std::string& text, int32_t marked, int32_t files, int32_t kb, int32_t unread,
                      int32_t total) {
  switch (panel) {
    case 0:
      return "Marked " + std::to_string(marked) + " articles (" + std::to_string(files) + " files) totalling " +
             SizeText(kb) + " for download";
    case 1: return "Selected " + text;
    case 2:
      return "Newsgroup has " + std::to_string(total) + " articles, of which " + std::to_string(unread) + " are new";
    case 3: return "Currently visible rows: " + text;
    case 4: return "Newsgroup window count + worker thread count = " + text;
    default: return text;
  }
}

TSelectionSummary SummarizeSelection(const std::vector<TArticle*>& rows, int first, int last) {
  TSelectionSummary s;
  if (first < 0) return s;
  // Without rows this is -1 and the loop below does not run; a `last` beyond the rows is cut to
  // the final row.
  const int end = std::min<int>(last, static_cast<int>(rows.size()) - 1);
  for (int r = first; r <= end; ++r) {
    const TArticle* a = rows[static_cast<size_t>(r)];
    if (a->FFlags & afSecondaryPart) continue;
    ++s.rows;
    s.bytes += a->FFileSize;
    // A single-part article counts as one, a complete file as its part total, and an incomplete
    // one as what CountParts(0) reports.
    if (!a->IsMultiPart())
      s.articles += 1;
    else if (a->FFlags & afAllParts)
      s.articles += a->FParts;
    else
      s.articles += a->CountParts(0);
  }
  return s;
}

namespace {
TArticle* ShownRow(TArticle* a, bool singleRow) {
  if (!a || !singleRow || !(a->FFlags & afAllParts)) return a;
  int guard = 0xFFFF;  // a chain has at most as many parts as a part total counts
  while (TArticle* n = a->NextPart()) {
    a = n;
    if (--guard == 0) break;
  }
  return a;
}
}  // namespace

TSavedPosition SavePosition(const std::vector<TArticle*>& rows, const TGridPlace& place, bool reset, bool singleRow) {
  TSavedPosition s;
  const int count = static_cast<int>(rows.size());
  if (reset || count == 0 || place.first < 0 || place.first >= count || place.top < 0 || place.top >= count) return s;
  s.selected = ShownRow(rows[static_cast<size_t>(place.first)], singleRow);
  s.top = ShownRow(rows[static_cast<size_t>(place.top)], singleRow);
  const int lastVisible = place.top + std::max(place.visible, 1) - 1;
  // The selection counts as visible when it overlaps the screen: with top 10 and 5 visible rows,
  // 14 to 20 is visible and 15 to 20 is not.
  s.selectionVisible = place.last >= place.top && place.first <= lastVisible;
  // Negative when the selection starts above the top row, as in 8 - 10 = -2; subtracting it in
  // RestorePosition then puts the top row below the selected one again.
  s.offset = place.first - place.top;
  return s;
}

TRestoredPosition RestorePosition(const std::vector<TArticle*>& rows, const TSavedPosition& saved, int visible) {
  TRestoredPosition r;
  const int count = static_cast<int>(rows.size());
  const bool fits = count <= std::max(visible, 1);
  bool foundSelected = false, foundTop = false;
  // The saved pointers are compared by address and not followed, so an article that has left the
  // rows is simply not found.
  if (saved.selected || saved.top) {
    for (int i = 0; i < count; ++i) {
      const TArticle* a = rows[static_cast<size_t>(i)];
      if (a == saved.selected && !foundSelected) {
        foundSelected = true;
        r.select = i;
        if (saved.selectionVisible) {
          // Keeps the selected row at its old height on the screen: offset 5 and new row 20 give
          // top 15, while new row 3 gives 0.
          r.top = (fits || i < saved.offset) ? 0 : i - saved.offset;
          break;
        }
        // The selection was off screen, so the top article decides the scroll position and the
        // search goes on until both are found.
        if (foundTop) break;
      }
      if (a == saved.top && !foundTop) {
        foundTop = true;
        r.top = fits ? 0 : i;
        if (foundSelected) break;
      }
    }
  }
  if (foundSelected) return r;
  if (foundTop) {
    r.select = r.top;
    return r;
  }
  r.select = 0;
  r.top = 0;
  r.lost = true;
  return r;
}

}  // namespace skerry
