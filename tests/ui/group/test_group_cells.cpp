// The group window's rules without a window: colour slots, cell texts, server cells and
// hints of articles; sort modes and letters; the caption and panel texts; keeping the
// position across rebuilds.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <vector>

#include "articles/Article.h"
#include "articles/SubjectParser.h"
#include "groups/Group.h"
#include "ui/group/GridCells.h"
#include "ui/group/GroupWinLogic.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace skerry {
namespace {

constexpr uint32_t Exist(int state) { return 1u << (24 + state); }

TEST(GridCells, SlotOfEachRuleFirstMatchWins) {
  struct TCase {
    uint32_t flags;
    char column;
    bool refreshing;
    uint8_t subjMarks, nameMarks;
    int slot;
  } cases[] = {
      {0, 'S', false, 0, 0, 1},                                   // new
      {afRead, 'S', false, 0, 0, 2},                              // read
      {afMarked | afKilled, 'S', false, 0, 0, 3},                 // marked beats killed
      {afMarked | Exist(3), 'N', false, 0, 0, 9},                 // ...but not a file name that exists
      {afMarked | Exist(3), 'S', false, 0, 0, 3},
      {afMarked, 'S', true, 0, 0, 3},                             // marked keeps its colour while refreshing
      {afRead, 'S', true, 0, 0, kGreyedCell},
      {afDownloaded, 'S', false, 0, 0, 4},
      {afDownloaded, 'N', false, 0, 0, 1},                        // a downloaded file name: new/read colour
      {afDownloaded | afRead, 'N', false, 0, 0, 2},
      {afDownloaded | Exist(4), 'N', false, 0, 0, 6},             // ...or its existence colour
      {0, 'S', false, 0x05, 0, 16},                               // the highest plug-in mark wins
      {0, 'N', false, 0x05, 0, 1},
      {0, 'N', false, 0, 0x80, 21},
      {Exist(2), 'N', false, 0x80, 0x01, 14},                     // name marks before existence
      {afSuspiciousSize | afExactSize, 'B', false, 0, 0, 13},
      {afExactSize, 'B', false, 0, 0, 11},
      {afApproxSize, 'B', false, 0, 0, 11},
      {afApproxSize | afPartsMissing, 'B', false, 0, 0, 12},
      {afKilled, 'B', false, 0, 0, 12},                           // the size column has its own colours
      {afPartsMissing | afMultiPart, 'P', false, 0, 0, 13},
      {afAllParts | afMultiPart, 'P', false, 0, 0, 11},
      {afAllParts, 'P', false, 0, 0, 1},                          // a single article's part cell
      {afWanted | afKilled, 'S', false, 0, 0, 11},
      {afKilled | afRead, 'I', false, 0, 0, 13},
      {afWanted, char(96), false, 0, 0, 11},                      // server columns follow the row
  };
  const int exist[7] = {0, 10, 7, 9, 6, 8, 5};
  for (const TCase& c : cases) {
    TArticle a;
    a.FFlags = c.flags;
    a.FSubjMarks = c.subjMarks;
    a.FNameMarks = c.nameMarks;
    EXPECT_EQ(CellSlot(a, c.column, c.refreshing), c.slot) << std::hex << c.flags << " " << c.column;
  }
  for (int state = 1; state <= 6; ++state) {
    TArticle a;
    a.FFlags = Exist(state);
    EXPECT_EQ(CellSlot(a, 'N', false), exist[state]) << "existence state " << state;
  }
}

TEST(GridCells, TextsOfTheColumns) {
  TArticle a;
  a.FPartSize = 2047;
  a.FFileSize = 5 * 2048;
  a.FFrom = "Ann <ann@example.invalid>";
  ParseSubject(a, "Walk [1/3] - \"coast.jpg\" yEnc (2/4)");
  TCellContext kb;
  EXPECT_EQ(CellText(a, 'S', kb), "Walk [1/3] - \"coast.jpg\" yEnc (2/4)");
  EXPECT_EQ(CellText(a, 'N', kb), "coast.jpg");
  EXPECT_EQ(CellText(a, 'F', kb), "Ann <ann@example.invalid>");
  EXPECT_EQ(CellText(a, 'D', kb), "");
  EXPECT_EQ(CellText(a, 'P', kb), "2/4");
  EXPECT_EQ(CellText(a, 'I', kb), "");

  // Sizes: KB rounded down, at least 1; in bytes as they are. A part of a file shows its
  // own size, or the whole file's in single-row mode.
  for (auto [bytes, text] : {std::pair{1000, "1"}, {1023, "1"}, {2047, "1"}, {2048, "2"}, {0, "1"}}) {
    a.FPartSize = bytes;
    EXPECT_EQ(CellText(a, 'B', kb), text) << bytes;
  }
  TCellContext bytes;
  bytes.sizeInKB = false;
  a.FPartSize = 2048;
  EXPECT_EQ(CellText(a, 'B', bytes), "2048");
  bytes.singleRow = true;
  EXPECT_EQ(CellText(a, 'B', bytes), "10240");
  a.FFlags |= afSuspiciousSize;  // the expected article size instead
  EXPECT_EQ(CellText(a, 'B', bytes), QString::number(a.EncodedSize()));
  EXPECT_EQ(CellText(a, 'N', bytes), "");  // not downloaded and suspicious: no file name
  a.FFlags |= afDownloaded;
  EXPECT_EQ(CellText(a, 'N', bytes), "coast.jpg");

  // Priority column: only marked articles show their level; an own directory adds "D".
  const char* levels[6] = {"", "-1", " 0", "+1", "+2", "+3"};
  for (uint8_t p = 0; p <= 5; ++p) {
    a.FPriority = p;
    a.FFlags |= afMarked;
    EXPECT_EQ(CellText(a, 'I', kb), levels[p]);
    a.FFlags &= ~afMarked;
    EXPECT_EQ(CellText(a, 'I', kb), "");
  }
  a.SetSubDir(TSharedString("own/"));
  EXPECT_EQ(CellText(a, 'I', kb), "D");
  a.FPriority = 4;
  a.FFlags |= afMarked;
  EXPECT_EQ(CellText(a, 'I', kb), "+2D");

  a.FDate = (2024 - 1980) << 25 | 5 << 21 | 14 << 16 | 13 << 11 | 4 << 5 | 3;
  EXPECT_EQ(CellText(a, 'D', kb), DateText(a.FDate));
  EXPECT_TRUE(DateText(a.FDate).contains("13:04:06")) << DateText(a.FDate).toStdString();
  EXPECT_FALSE(DateText(a.FDate).contains("2024-")) << "the locale's short date";
}

// A file of `total` parts with these parts present, chained as the part check leaves them.
struct TThread {
  std::vector<std::unique_ptr<TArticle>> parts;
  TThread(int total, std::vector<int> present, uint32_t extra = 0) {
    for (int p : present) {
      auto a = std::make_unique<TArticle>();
      a->FPartSize = 1000;
      ParseSubject(*a, "x - \"f.rar\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) + ")");
      a->FFlags |= extra | (static_cast<int>(present.size()) == total ? afAllParts : afPartsMissing);
      if (!parts.empty()) {
        a->FPrev = parts.back().get();
        parts.back()->FNext = a.get();
      }
      parts.push_back(std::move(a));
    }
  }
  TArticle& Last() { return *parts.back(); }
};

TEST(GridCells, PartAndServerCellsInSingleRowMode) {
  TThread file(12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (size_t i = 0; i < 12; ++i) {
    file.parts[i]->SetServerNumber(0, 100 + static_cast<int>(i));
    if (i < 7) file.parts[i]->SetServerNumber(1, 200 + static_cast<int>(i));
  }
  TCellContext one;
  one.singleRow = true;
  EXPECT_EQ(ServerCell(file.Last(), 0, one), kAvailableIcon);
  EXPECT_EQ(ServerCell(file.Last(), 1, one), 7) << "7 of the 12 parts are on server 1";
  EXPECT_EQ(ServerCell(*file.parts[6], 1, one), 7) << "the count runs back from the row's part";
  file.parts[11]->SetServerNumber(1, 211);
  EXPECT_EQ(ServerCell(file.Last(), 1, one), 8);
  EXPECT_EQ(ServerCell(file.Last(), 2, one), 0);
  TCellContext each;
  EXPECT_EQ(ServerCell(file.Last(), 1, each), kAvailableIcon) << "one row per part: this part's number";
  EXPECT_EQ(ServerCell(*file.parts[8], 1, each), 0);

  // The part column counts what the view shows.
  TThread marked(5, {1, 2, 3, 4, 5});
  marked.parts[1]->FFlags |= afMarked;
  marked.parts[2]->FFlags |= afMarked;
  marked.parts[3]->FFlags |= afDownloaded;
  one.viewMode = 1;
  EXPECT_EQ(CellText(marked.Last(), 'P', one), "2 (5)");
  EXPECT_EQ(ServerCell(marked.Last(), 0, one), 0) << "no marked part is on server 0";
  one.viewMode = 2;
  EXPECT_EQ(CellText(marked.Last(), 'P', one), "1 (5)");
  one.viewMode = 0;
  EXPECT_EQ(CellText(marked.Last(), 'P', one), "5/5");
  TThread gap(5, {1, 3, 5});
  EXPECT_EQ(CellText(gap.Last(), 'P', one), "3/5");
  EXPECT_EQ(CellText(gap.Last(), 'P', each), "5/5");
  TArticle zero;
  ParseSubject(zero, "x - \"f.rar\" yEnc (0/5)");
  EXPECT_EQ(CellText(zero, 'P', one), "0/5");
}

TEST(GridCells, HintsOfLongPartCountsAndTheTextColumns) {
  TThread big(120, [] {
    std::vector<int> v;
    for (int i = 1; i <= 120; ++i) v.push_back(i);
    return v;
  }());
  for (size_t i = 0; i < 120; ++i)
    if (i % 2 == 0) big.parts[i]->SetServerNumber(1, 1 + static_cast<int>(i));
  TCellContext one;
  one.singleRow = true;
  EXPECT_EQ(CellHint(big.Last(), char(97), 1, one), "60");
  EXPECT_EQ(CellHint(big.Last(), 'P', -1, one), "120/120");
  EXPECT_EQ(CellHint(*big.parts[5], char(97), 1, one), "") << "only the file's last part";
  EXPECT_EQ(CellHint(big.Last(), char(97), 1, TCellContext{}), "") << "only in single-row mode";
  TThread small(5, {1, 2, 3, 4, 5});
  EXPECT_EQ(CellHint(small.Last(), 'P', -1, one), "") << "short part counts fit their cell";
  EXPECT_EQ(CellHint(small.Last(), 'S', -1, one), "x - \"f.rar\" yEnc (5/5)");
  EXPECT_EQ(CellHint(small.Last(), 'N', -1, one), "f.rar");
  EXPECT_EQ(CellHint(small.Last(), 'B', -1, one), "");
  EXPECT_EQ(CellHint(small.Last(), 'I', -1, one), "");
}

TEST(GridCells, HeaderBytesAreUtf8OrLatin1) {
  EXPECT_EQ(HeaderText("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9"));
  EXPECT_EQ(HeaderText("caf\xE9"), QString::fromLatin1("caf\xE9"));
}

TEST(GroupWinLogic, SortModesLettersAndCommands) {
  const uint32_t noColumns = 0, both = 1u << kGfFromColumn | 1u << kGfDateColumn;
  struct {
    char letter;
    uint32_t flags;
    int mode;
  } loads[] = {{'B', noColumns, 2}, {'D', noColumns, 0}, {'D', both, 4}, {'F', noColumns, 0},
               {'F', both, 3},      {'N', noColumns, 1}, {'S', both, 0},  {'x', both, 0}};
  for (auto l : loads) EXPECT_EQ(SortModeFromLetter(static_cast<uint8_t>(l.letter), l.flags), l.mode) << l.letter;
  const char letters[10] = {'S', 'N', 'B', 'F', 'D', 'S', 'S', 'S', 'S', 'S'};
  for (int m = 0; m < 10; ++m) EXPECT_EQ(SortLetter(m), letters[m]) << m;
  // The same key twice reverses, a third time ascends again; another key ascends.
  int mode = 0;
  for (int expected : {kSortSize, kSortSize + 5, kSortSize}) EXPECT_EQ(mode = SortCommandMode(mode, kSortSize), expected);
  EXPECT_EQ(SortCommandMode(kSortSize + 5, kSortDate), kSortDate);
  EXPECT_EQ(SortCommandMode(kSortSubject + 5, kSortSubject), kSortSubject);
  EXPECT_EQ(RowOrderOf(8), TRowOrder::Author);
  EXPECT_TRUE(SortDescending(8));
  std::string columns;
  for (char c : std::string("ISNBPFD")) columns += static_cast<char>('0' + SortKeyOfColumn(c) + 1);
  EXPECT_EQ(columns, "0123045");
}

TEST(GroupWinLogic, ColumnsCaptionsAndPanelTexts) {
  TGroup g;
  g.Columns = "ISNBP";
  g.Flags = (g.Flags.load() | 1u << kGfDateColumn) & ~(1u << kGfPartColumn);
  std::vector<int> servers;
  const std::string letters = GridColumns(g, 0b10110, 4, servers);
  EXPECT_EQ(letters, std::string("ISNBD") + char(96) + char(97));  // server 4 is not configured
  EXPECT_EQ(servers, (std::vector<int>{1, 2}));
  EXPECT_EQ(StoredColumns(std::string("DI") + char(97) + "SNB" + char(96)), "DISNB");

  EXPECT_EQ(MarkedPanelText(0, 0, 0), "0  0KB");
  EXPECT_EQ(MarkedPanelText(3, 3, 900), "3  900KB");
  EXPECT_EQ(MarkedPanelText(12, 2, 2048), "12 (2) 2.00MB");
  EXPECT_EQ(SelectionPanelText(4, 4, 4096), "4  4KB");
  EXPECT_EQ(SelectionPanelText(20, 1, 1 << 20), "20 (1) 1.00MB");
  EXPECT_EQ(ViewSuffix(0, 0), " - All");
  EXPECT_EQ(ViewSuffix(0, afRead), " - New");
  EXPECT_EQ(ViewSuffix(1, 0), " - Marked");
  EXPECT_EQ(ViewSuffix(2, afRead), " - Downloaded, New");
  EXPECT_EQ(ViewSuffix(3, 0), " - Wanted");
  EXPECT_EQ(PanelHint(0, "", 12, 2, 2048, 0, 0), "Marked 12 articles (2 files) totalling 2.00MB for download");
  EXPECT_EQ(PanelHint(2, "", 0, 0, 0, 5, 9), "Newsgroup has 9 articles, of which 5 are new");
  EXPECT_EQ(PanelHint(5, "Sorting articles...", 0, 0, 0, 0, 0), "Sorting articles...");
}

TEST(GroupWinLogic, SelectionSummaryCountsFilesAndParts) {
  TThread complete(4, {1, 2, 3, 4});
  TThread partial(6, {1, 2, 4});
  complete.Last().FFileSize = 400000;
  partial.Last().FFileSize = 300000;
  TArticle single;
  single.FFileSize = 1024;
  complete.parts[0]->FFlags |= afSecondaryPart;  // hidden in single-row mode: not counted
  std::vector<TArticle*> rows = {complete.parts[0].get(), &complete.Last(), &partial.Last(), &single};
  const TSelectionSummary s = SummarizeSelection(rows, 0, 5);
  EXPECT_EQ(s.rows, 3);
  EXPECT_EQ(s.articles, 4 + 3 + 1);
  EXPECT_EQ(s.bytes, 400000 + 300000 + 1024);
  EXPECT_EQ(SummarizeSelection(rows, -1, -1).rows, 0);
}

TEST(GroupWinLogic, PositionIsKeptByArticle) {
  std::vector<std::unique_ptr<TArticle>> owned;
  std::vector<TArticle*> rows;
  for (int i = 0; i < 100; ++i) {
    owned.push_back(std::make_unique<TArticle>());
    rows.push_back(owned.back().get());
  }
  // Rows 40..42 selected, 35 at the top, 20 rows on screen.
  const TSavedPosition saved = SavePosition(rows, TGridPlace{40, 42, 35, 20}, false, false);
  EXPECT_EQ(saved.selected, rows[40]);
  EXPECT_EQ(saved.top, rows[35]);
  EXPECT_TRUE(saved.selectionVisible);
  EXPECT_EQ(saved.offset, 5);
  std::vector<TArticle*> reordered(rows.rbegin(), rows.rend());  // row 40 is now row 59
  TRestoredPosition r = RestorePosition(reordered, saved, 20);
  EXPECT_EQ(r.select, 59);
  EXPECT_EQ(r.top, 54) << "the selection keeps its place on the screen";
  EXPECT_FALSE(r.lost);
  // Near the first row, or when everything fits, the top is the first row.
  std::vector<TArticle*> moved = rows;
  std::rotate(moved.begin(), moved.begin() + 37, moved.end());  // row 40 is now row 3
  EXPECT_EQ(RestorePosition(moved, saved, 20).top, 0);
  EXPECT_EQ(RestorePosition(std::vector<TArticle*>(rows.begin() + 30, rows.begin() + 45), saved, 20).top, 0);

  // A selection off screen: the top article decides the top, the selection stays selected.
  const TSavedPosition away = SavePosition(rows, TGridPlace{90, 90, 10, 20}, false, false);
  EXPECT_FALSE(away.selectionVisible);
  r = RestorePosition(reordered, away, 20);
  EXPECT_EQ(r.select, 9);
  EXPECT_EQ(r.top, 89);
  // Only the top article left: it is selected too.
  std::vector<TArticle*> without(rows);
  without.erase(without.begin() + 90);
  r = RestorePosition(without, away, 20);
  EXPECT_EQ(r.select, 10);
  EXPECT_EQ(r.top, 10);
  // Neither left, nothing saved, or a reset: the first row.
  EXPECT_TRUE(RestorePosition(std::vector<TArticle*>(rows.begin(), rows.begin() + 5), away, 20).lost);
  const TSavedPosition reset = SavePosition(rows, TGridPlace{40, 42, 35, 20}, true, false);
  EXPECT_EQ(reset.selected, nullptr);
  r = RestorePosition(rows, reset, 20);
  EXPECT_TRUE(r.lost);
  EXPECT_EQ(r.select, 0);
  EXPECT_EQ(SavePosition(rows, TGridPlace{120, 120, 0, 20}, false, false).selected, nullptr);
  EXPECT_EQ(SavePosition({}, TGridPlace{0, 0, 0, 20}, false, false).selected, nullptr);

  // Single-row mode: a complete file is remembered by the row that shows it, its last part.
  TThread file(3, {1, 2, 3});
  std::vector<TArticle*> parts = {file.parts[0].get()};
  const TSavedPosition last = SavePosition(parts, TGridPlace{0, 0, 0, 20}, false, true);
  EXPECT_EQ(last.selected, &file.Last());
  EXPECT_EQ(last.top, &file.Last());
}

}  // namespace
}  // namespace skerry
