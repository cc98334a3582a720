#pragma once

// The group window's rules that are not drawing: sort modes and their letters, the
// columns it shows and stores, the caption and status texts, keeping the position across
// rebuilds, the selection summary. Plain functions over the window's state, so tests call
// them without a window.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "articles/RowSort.h"

namespace skerry {

class TArticle;
class TGroup;

// ---- sorting. Modes 0 subject, 1 file name, 2 size, 3 sender, 4 date; 5..9 the same keys
// in descending order.
inline constexpr int kSortSubject = 0, kSortFileName = 1, kSortSize = 2, kSortSender = 3, kSortDate = 4;
// The mode of a stored `Sort` letter: "B" size, "D" date (with the date column, else
// subject), "F" sender (with the sender column, else subject), "N" file name, else subject.
int SortModeFromLetter(uint8_t letter, uint32_t groupFlags);
// The letter stored for a mode; descending orders are stored as "S".
uint8_t SortLetter(int mode);
// The mode after a sort command for `key` (0..4): the current key reverses the direction,
// another key sorts ascending.
int SortCommandMode(int current, int key);
TRowOrder RowOrderOf(int mode);
inline bool SortDescending(int mode) { return mode >= 5; }
inline int SortKey(int mode) { return mode % 5; }
// The key of a header's column letter ("B", "D", "F", "N", "S"), -1 for the others.
int SortKeyOfColumn(char letter);

// ---- columns
// The letters of the group's columns (its Columns agreed with its flags) and behind them
// one code per server that carries the group, in server order; `servers` receives the
// server index of each server column.
std::string GridColumns(TGroup& group, uint32_t carriedBy, int serverCount, std::vector<int>& servers);
// The Columns setting for columns shown in this order: the letters "A" to "Z" only.
std::string StoredColumns(std::string_view displayed);

// ---- texts
// Panel 0 and the main window's summary: "0  0KB", "<m>  <size>" or "<m> (<f>) <size>".
std::string MarkedPanelText(int32_t marked, int32_t files, int32_t kb);
// Panel 1: "<a>  <size>" when a equals the rows, else "<a> (<rows>) <size>", for bytes.
std::string SelectionPanelText(int64_t articles, int64_t rows, int64_t bytes);
// " - All", " - New", " - Marked", ..., with ", New" behind the other views while hide bit 0 is set.
std::string ViewSuffix(int viewMode, uint32_t hideFlags);
// The hints of the six status panels.
std::string PanelHint(int panel, const std::string& text, int32_t marked, int32_t files, int32_t kb, int32_t unread,
                      int32_t total);

// ---- selection summary over rows [first, last] (article lock held for reading)
struct TSelectionSummary {
  int64_t rows = 0, articles = 0, bytes = 0;
};
TSelectionSummary SummarizeSelection(const std::vector<TArticle*>& rows, int first, int last);

// ---- keeping the position. Rows are counted from 0 here (grid row 1 is row 0).
struct TGridPlace {
  int first = -1, last = -1;  // the selected rows, -1 for none
  int top = 0;                // the top visible row
  int visible = 1;            // rows on one screen
};
struct TSavedPosition {
  TArticle* selected = nullptr;
  TArticle* top = nullptr;
  bool selectionVisible = false;
  int offset = 0;  // of the selected row from the top row
};
// Nothing is saved (all empty) with `reset`, without rows, or when the selection or the
// top row lies beyond the rows. In single-row mode a saved article whose file is complete
// is replaced by the last part of it. Article lock held for reading.
TSavedPosition SavePosition(const std::vector<TArticle*>& rows, const TGridPlace& place, bool reset, bool singleRow);
struct TRestoredPosition {
  int select = 0;        // the row to select
  int top = 0;           // the top visible row
  bool lost = false;     // neither article was found: the first row, scrolled to the top
};
TRestoredPosition RestorePosition(const std::vector<TArticle*>& rows, const TSavedPosition& saved, int visible);

}  // namespace skerry
