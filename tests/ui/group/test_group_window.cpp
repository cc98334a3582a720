// Group windows over real article lists loaded from caches the engine wrote: creation
// from the group's settings, views and filters, sorting and position keeping, the two
// notifications, the status panels and caption, cell colours read back from the painted
// grid, hints, column moves, closing and the stored place.

#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <algorithm>

#include "ui/group/GroupWinFixture.h"

namespace skerry::test {
namespace {

int32_t Dos(int year, int month, int day, int hour) { return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11; }

// A group of: a complete file of three parts, a file missing its second part, a single
// picture, a text posting and a reply; marked, downloaded, read and wanted articles.
std::vector<TTestArticle> MixedGroup() {
  std::vector<TTestArticle> a;
  for (int p = 1; p <= 3; ++p)  // ids 1..3
    a.push_back({"Holiday [1/2] - \"beach.jpg\" yEnc (" + std::to_string(p) + "/3)", "Ann <ann@example.invalid>",
                 40000, 0, Dos(2024, 5, 1, 10 + p), {0, 1}});
  a.push_back({"Holiday [2/2] - \"dunes.jpg\" yEnc (1/3)", "Ann <ann@example.invalid>", 30000, afRead,
               Dos(2024, 5, 2, 9), {0}});  // 4
  a.push_back({"Holiday [2/2] - \"dunes.jpg\" yEnc (3/3)", "Ann <ann@example.invalid>", 20000, afRead,
               Dos(2024, 5, 2, 10), {0}});  // 5
  a.push_back({"Album - tower.png (1/1)", "bob <BOB@example.invalid>", 90000, afMarked, Dos(2024, 4, 1, 8), {1}});  // 6
  a.push_back({"Weather report for the weekend", "Carl <carl@example.invalid>", 1500, afDownloaded,
               Dos(2024, 3, 1, 8), {0}});  // 7
  a.push_back({"Re: Weather report for the weekend", "dora <dora@example.invalid>", 900, afWanted,
               Dos(2024, 3, 2, 8), {0, 1}});  // 8
  return a;
}

TEST_F(GroupWinTest, OpensFromTheCacheWithTheGroupsColumnsSortAndPanels) {
  group->Sort = 'D';  // the date column is not shown: sorted by subject
  WriteCache(MixedGroup());
  TfrmGroupWin* w = OpenWindow();
  ASSERT_TRUE(w->List());
  EXPECT_EQ(host.calls.front(), "add alt.binaries.test");

  EXPECT_EQ(w->ColumnLetters(), std::string("ISNBP") + char(96) + char(97));
  QStringList titles;
  for (int c = 0; c < 7; ++c) titles << w->Grid()->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(titles, QStringList({"", "Subject", "Filename", "Bytes", "Part", "Alpha", "Beta"}));
  EXPECT_EQ(w->SortMode(), kSortSubject);
  EXPECT_TRUE(w->Grid()->model()->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(w->Item("mniSortDate")->isEnabled());
  EXPECT_TRUE(w->Item("mniSingleRow")->isChecked());

  // Single-row mode: each multi-part file takes one row, its last part.
  const std::vector<int> ids = RowIds(w);
  EXPECT_EQ(ids, (std::vector<int>{6, 3, 5, 8, 7}));
  EXPECT_EQ(w->Grid()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(w->Grid()->currentIndex().row(), 0);

  w->IdleUpdate();
  EXPECT_EQ(w->windowTitle(), "alt.binaries.test - All");
  EXPECT_EQ(w->PanelText(0), "1  88KB");
  EXPECT_EQ(w->PanelHintText(0), "Marked 1 articles (1 files) totalling 88KB for download");
  EXPECT_EQ(w->PanelText(1), "1  87KB");  // the selected row: the marked picture, 90000 bytes
  EXPECT_EQ(w->PanelHintText(1), "Selected 1  87KB");
  EXPECT_EQ(w->PanelText(2), "6/8");
  EXPECT_EQ(w->PanelHintText(2), "Newsgroup has 8 articles, of which 6 are new");
  EXPECT_EQ(w->PanelText(3), "5");
  EXPECT_EQ(w->PanelHintText(3), "Currently visible rows: 5");
  EXPECT_EQ(w->PanelText(4), "1+0");
  EXPECT_EQ(w->PanelHintText(4), "Newsgroup window count + worker thread count = 1+0");
  EXPECT_EQ(w->Grid()->accessibleName(), "Articles of alt.binaries.test");
  EXPECT_EQ(w->Panel(0)->accessibleName(), "Marked for download");
}

}  // namespace
}  // namespace skerry::test
