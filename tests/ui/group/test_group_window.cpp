// Group windows over real article lists loaded from caches the engine wrote: creation
// from the group's settings, views and filters, sorting and position keeping, the two
// notifications, the status panels and caption, cell colours read back from the painted
// grid, hints, column moves, closing and the stored place.

#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "ui/common/Palette.h"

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
  EXPECT_EQ(SelectedRows(w), 1);
  EXPECT_EQ(w->Grid()->CurrentRow(), 0);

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

namespace skerry::test {
namespace {

// A thread of `total` parts by one poster, every part given.
void AddFile(std::vector<TTestArticle>& a, const std::string& name, int total, uint32_t flags = 0,
             const std::vector<int>& flagged = {}) {
  for (int p = 1; p <= total; ++p) {
    const bool on = flagged.empty() || std::find(flagged.begin(), flagged.end(), p) != flagged.end();
    a.push_back({"Set - \"" + name + "\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) + ")",
                 "Gil <gil@example.invalid>", 1000 * p, on ? flags : 0u, Dos(2024, 6, 1, p)});
  }
}

TEST_F(GroupWinTest, StatusPanelsGiveWayInANarrowWindowInsteadOfOverlapping) {
  host.show();
  TfrmGroupWin* w = OpenWindow();
  auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  std::vector<QLabel*> panels;
  for (int i = 0; i < 6; ++i) panels.push_back(w->findChild<QLabel*>(QStringLiteral("stbPanel%1").arg(i)));
  for (QLabel* p : panels) ASSERT_NE(p, nullptr);
  const auto layOut = [&](int width) {
    sub->resize(width, 300);
    w->IdleUpdate();
    PumpUntil([] { return false; }, 50);
  };
  layOut(1000);
  const QFontMetrics fm(panels[0]->font());
  EXPECT_GE(panels[0]->width(), fm.horizontalAdvance("999999 (999999) 9999MB")) << "room: the sample's width";
  const int wide = panels[0]->width();
  layOut(260);
  for (size_t i = 1; i < panels.size(); ++i)
    EXPECT_LE(panels[i - 1]->geometry().right(), panels[i]->geometry().left())
        << "panel " << i - 1 << " runs into panel " << i;
  EXPECT_LT(panels[0]->width(), wide);
  layOut(1000);
  EXPECT_EQ(panels[0]->width(), wide);
}

TEST_F(GroupWinTest, ViewModesAndFiltersChooseTheRows) {
  group->Flags = group->Flags.load() | 1u << kGfFromColumn;  // the list keeps the senders
  std::vector<TTestArticle> a = MixedGroup();
  AddFile(a, "five.rar", 5, afMarked, {2, 3});  // ids 9..13, parts 2 and 3 marked
  WriteCache(a);
  host.show();
  TfrmGroupWin* w = OpenWindow();
  int applied = w->RowsApplied();
  auto view = [&](int mode) {
    host.calls.clear();
    w->SetViewMode(mode);
    EXPECT_TRUE(WaitRows(w, applied));
    applied = w->RowsApplied();
    w->IdleUpdate();
    return RowIds(w);
  };
  // Marked in single-row mode: each file only by its last marked part.
  EXPECT_EQ(view(1), (std::vector<int>{6, 11}));
  EXPECT_TRUE(w->Item("mniViewMarked")->isChecked());
  EXPECT_EQ(w->windowTitle(), "alt.binaries.test - Marked");
  EXPECT_EQ(host.calls, std::vector<std::string>{"toolbar alt.binaries.test"}) << "the active window tells the toolbar";
  EXPECT_EQ(view(2), (std::vector<int>{7}));
  EXPECT_EQ(view(3), (std::vector<int>{8}));
  EXPECT_EQ(view(0), (std::vector<int>{6, 3, 5, 13, 8, 7}));

  // The filter text matches the rendered subject or the sender, in any case.
  w->SetFilterText("cARL");
  w->PostListChanged();
  ASSERT_TRUE(WaitRows(w, applied));
  applied = w->RowsApplied();
  EXPECT_EQ(RowIds(w), (std::vector<int>{7}));
  w->SetFilterText("");

  // A flag item toggles its bit, the default group takes the masks, the rows follow.
  TGroup* def = gSubList->Default();
  w->Item("mniHideFlag0")->trigger();  // "Read / Old"
  ASSERT_TRUE(WaitRows(w, applied));
  applied = w->RowsApplied();
  EXPECT_TRUE(w->Item("mniHideFlag0")->isChecked());
  EXPECT_EQ(RowIds(w), (std::vector<int>{6, 3, 13, 8, 7}));
  EXPECT_EQ(def->HideFlags, group->HideFlags);
  EXPECT_TRUE(def->HideFlags & afRead);
  w->Item("mniShowFlag2")->trigger();  // only marked
  ASSERT_TRUE(WaitRows(w, applied));
  applied = w->RowsApplied();
  EXPECT_EQ(RowIds(w), (std::vector<int>{6}));
  EXPECT_EQ(def->ShowFlags, afMarked);
  w->Item("mniShowFlag2")->trigger();
  w->Item("mniHideFlag0")->trigger();
  ASSERT_TRUE(WaitRows(w, applied));
  applied = w->RowsApplied();

  // Server items filter by where the articles are; the default group keeps its servers.
  w->Item("mniHideServer1")->trigger();
  ASSERT_TRUE(WaitRows(w, applied));
  applied = w->RowsApplied();
  EXPECT_EQ(RowIds(w), (std::vector<int>{5, 13, 7}));
  EXPECT_EQ(group->HideServers, 2u);
  EXPECT_EQ(def->HideServers, 0u);
  w->Item("mniHideServer1")->trigger();
  w->Item("mniShowServer1")->trigger();
  ASSERT_TRUE(WaitRows(w, applied));
  applied = w->RowsApplied();
  EXPECT_EQ(RowIds(w), (std::vector<int>{6, 3, 8}));
  w->Item("mniShowServer1")->trigger();

  // Hiding articles with no file name, and every part on a row of its own.
  w->Item("mniHideNoFile")->trigger();
  ASSERT_TRUE(WaitRows(w, applied));
  applied = w->RowsApplied();
  EXPECT_EQ(RowIds(w), (std::vector<int>{6, 3, 5, 13}));
  w->Item("mniHideNoFile")->trigger();
  w->Item("mniSingleRow")->trigger();
  ASSERT_TRUE(WaitRows(w, applied));
  EXPECT_EQ(RowIds(w), (std::vector<int>{6, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 8, 7}));
  EXPECT_FALSE(w->Item("mniSingleRow")->isChecked());
}

// Run twice: rows built on the main thread, and on the window's own thread.
class SortingTest : public GroupWinTest, public ::testing::WithParamInterface<bool> {
 protected:
  SortingTest() : background_(TfrmGroupWin::BackgroundRows()) {
    if (GetParam()) TfrmGroupWin::SetBackgroundRows(0);
  }
  ~SortingTest() override { TfrmGroupWin::SetBackgroundRows(background_); }
  const int32_t background_;
};
INSTANTIATE_TEST_SUITE_P(Rows, SortingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Background" : "MainThread"; });

TEST_P(SortingTest, SortingRulesKeepTheSelectedArticleWhenTheKeyChanges) {
  group->Flags = group->Flags.load() | 1u << kGfFromColumn | 1u << kGfDateColumn;
  std::vector<TTestArticle> a;
  for (int i = 0; i < 60; ++i)
    a.push_back({"Post " + std::to_string(i % 7) + " - \"f" + std::to_string(i) + ".jpg\" yEnc (1/1)",
                 "p" + std::to_string(i % 5) + " <p@example.invalid>", 1000 + (i * 7919) % 5000, 0,
                 Dos(2024, 1 + i % 12, 1 + i % 27, i % 24)});
  WriteCache(a);
  host.show();
  TfrmGroupWin* w = OpenWindow();
  QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  sub->resize(sub->width(), w->Grid()->RowHeight() * 20);
  PumpFor(20);
  TArtList* list = w->List();
  std::vector<TArticle*> expected = w->Rows();
  auto sorted = [&](auto order, bool descending) {
    TReadLock l(list->ArtLock());
    SortArticles(expected.data(), expected.size(), order, descending);
    return expected;
  };
  EXPECT_EQ(w->Rows(), sorted(SubjectOrder, false));

  const std::string letters = w->ColumnLetters();
  auto click = [&](char letter) {  // on the header title
    const int section = static_cast<int>(letters.find(letter));
    QHeaderView* h = w->Grid()->horizontalHeader();
    const int applied = w->RowsApplied();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
    if (SortKeyOfColumn(letter) >= 0) {
      EXPECT_TRUE(WaitRows(w, applied)) << letter;
    } else {
      Settle(w);
      EXPECT_EQ(w->RowsApplied(), applied) << "a column without a sort key sorts nothing";
    }
  };
  auto size = [](const TArticle* x, const TArticle* y) { return SizeOrder(x, y, true); };
  click('B');
  EXPECT_EQ(w->SortMode(), kSortSize);
  EXPECT_EQ(w->Rows(), sorted(size, false));
  EXPECT_TRUE(w->Item("mniSortSize")->isChecked());
  EXPECT_TRUE(w->Grid()->model()->headerData(static_cast<int>(letters.find('B')), Qt::Horizontal, Qt::FontRole)
                  .value<QFont>()
                  .bold());
  // Reversing keeps the rows where they were on the screen, not the articles.
  w->Grid()->SelectRow(12);
  w->Grid()->SetTopRow(5);
  click('B');
  EXPECT_EQ(w->SortMode(), kSortSize + 5);
  EXPECT_EQ(w->Rows(), sorted(size, true));
  EXPECT_EQ(w->Grid()->CurrentRow(), 12);
  EXPECT_EQ(w->Grid()->TopRow(), 5);
  click('B');
  EXPECT_EQ(w->Rows(), sorted(size, false));
  // Another key: the selected article stays selected at its place on the screen.
  w->Grid()->SelectRow(30);
  w->Grid()->SetTopRow(25);
  TArticle* chosen = w->Rows()[30];
  click('D');
  EXPECT_EQ(w->SortMode(), kSortDate);
  EXPECT_EQ(w->Rows(), sorted(DateOrder, false));
  const int at = static_cast<int>(std::find(w->Rows().begin(), w->Rows().end(), chosen) - w->Rows().begin());
  EXPECT_EQ(w->Grid()->CurrentRow(), at);
  EXPECT_EQ(SelectedRows(w), 1);
  EXPECT_EQ(w->Grid()->TopRow(), std::max(0, std::min(at - 5, 60 - w->Grid()->VisibleRows())));
  // The menu items sort too; sender and file name.
  w->Item("mniSortFrom")->trigger();
  ASSERT_TRUE(WaitRows(w, w->RowsApplied() - 1));
  Settle(w);
  EXPECT_EQ(w->Rows(), sorted(AuthorOrder, false));
  click('N');
  EXPECT_EQ(w->Rows(), sorted(FileNameOrder, false));
  click('I');  // no sort key
  EXPECT_EQ(w->SortMode(), kSortFileName);
  click('N');
  EXPECT_EQ(w->Rows(), sorted(FileNameOrder, true));
  // A descending order is stored as "S"; the next window sorts by subject.
  sub->close();
  EXPECT_EQ(group->Sort, 'S');
}

}  // namespace
}  // namespace skerry::test

namespace skerry::test {
namespace {

std::vector<TTestArticle> ManyPictures(int n) {
  std::vector<TTestArticle> a;
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "pic%03d.jpg", i);
    a.push_back({std::string("Pictures - ") + name + " (1/1)", "p <p@example.invalid>", 1024 * (i + 1), i % 3 == 0 ? afRead : 0u,
                 Dos(2024, 2, 1, i % 24)});
  }
  return a;
}

TEST_F(GroupWinTest, NotificationsRedrawOnlyArticlesOnScreenAndRebuildOtherViews) {
  WriteCache(ManyPictures(200));
  host.show();
  TfrmGroupWin* w = OpenWindow();
  QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  sub->resize(sub->width(), w->Grid()->RowHeight() * 20);
  Settle(w);
  ASSERT_EQ(w->RowCount(), 200);
  const int applied = w->RowsApplied();
  auto paintsAfter = [&](TArticle* a) {
    Settle(w);
    const int before = w->Grid()->PaintCount();
    w->List()->NotifyArticle(a);
    Settle(w);
    return w->Grid()->PaintCount() - before;
  };
  EXPECT_EQ(paintsAfter(w->Rows()[150]), 0) << "an article off screen costs no paint";
  EXPECT_EQ(paintsAfter(w->Rows()[3]), 1);
  EXPECT_EQ(w->RowsApplied(), applied);
  // In another view a change may move the article in or out: the rows are built again.
  w->SetViewMode(3);
  ASSERT_TRUE(WaitRows(w, applied));
  const int wanted = w->RowsApplied();
  EXPECT_EQ(w->RowCount(), 0);
  EXPECT_EQ(w->Grid()->model()->rowCount(), 1) << "an empty grid keeps one empty row";
  w->List()->NotifyArticle(Find(w, 150));
  EXPECT_TRUE(WaitRows(w, wanted));
  w->SetViewMode(0);
  ASSERT_TRUE(WaitRows(w, wanted + 1));

  // New headers in the All view switch the window to the new articles.
  int now = w->RowsApplied();
  w->List()->NotifyChanged(true, false);
  ASSERT_TRUE(WaitRows(w, now));
  w->IdleUpdate();
  EXPECT_EQ(w->windowTitle(), "alt.binaries.test - New");
  EXPECT_TRUE(group->HideFlags & afRead);
  EXPECT_TRUE(w->Item("mniHideFlag0")->isChecked());
  EXPECT_EQ(w->RowCount(), 133);

  // "To the top": with the first row current the rebuild goes to the first row, otherwise
  // the selected article stays selected.
  TArticle* firstNew = w->Rows()[0];
  group->HideFlags &= ~afRead;  // read articles come back, before it
  now = w->RowsApplied();
  w->Post(WM_LIST_CHANGED, 0, 1);
  ASSERT_TRUE(WaitRows(w, now));
  EXPECT_EQ(w->Grid()->CurrentRow(), 0);
  EXPECT_NE(w->Rows()[0], firstNew);
  w->Grid()->SelectRow(0);
  TArticle* first = w->Rows()[0];
  group->HideFlags |= afRead;
  now = w->RowsApplied();
  w->Post(WM_LIST_CHANGED, 0, 0);
  ASSERT_TRUE(WaitRows(w, now));
  group->HideFlags &= ~afRead;
  now = w->RowsApplied();
  w->Post(WM_LIST_CHANGED, 0, 0);
  ASSERT_TRUE(WaitRows(w, now));
  EXPECT_EQ(w->Rows()[static_cast<size_t>(w->Grid()->CurrentRow())], firstNew)
      << "without the flag the article selected before is kept";
  (void)first;
}

// The colour of the middle of a cell's right half, away from its text.
QColor CellColour(TfrmGroupWin* w, const QImage& image, int row, char letter) {
  const int column = static_cast<int>(w->ColumnLetters().find(letter));
  const QRect r = w->Grid()->CellRect(row, column);
  return image.pixelColor(r.right() - 3, r.center().y());
}

TEST_F(GroupWinTest, CellColoursComeFromTheGroupsSlots) {
  std::vector<TTestArticle> a = MixedGroup();
  a.push_back({"Zebra - stripes.bmp (1/1)", "z <z@example.invalid>", 700, afKilled, Dos(2024, 1, 1, 1)});  // 9
  WriteCache(a);
  host.show();
  TfrmGroupWin* w = OpenWindow();
  {
    TReadLock l(w->List()->ListLock());
    TWriteLock art(w->List()->ArtLock());
    Find(w, 6)->FFlags |= 1u << 30;  // the marked picture exists with its name and size
  }
  w->Grid()->ClearSelection();
  Settle(w);
  // Rows: 6 marked, 3 complete file, 5 incomplete, 8 wanted reply, 7 downloaded, 9 killed.
  ASSERT_EQ(RowIds(w), (std::vector<int>{6, 3, 5, 8, 7, 9}));
  QImage image = w->Grid()->viewport()->grab().toImage();
  const struct {
    int row;
    char column;
    int colour;  // VGA index of the background
    const char* why;
  } cells[] = {
      {0, 'S', 12, "marked: blue"},
      {0, 'N', 0, "a marked file that exists: the existence colour"},
      {1, 'S', 11, "new: yellow"},
      {1, 'P', 2, "all parts: green"},
      {1, 'B', 7, "a size from the Lines header: silver"},
      {2, 'P', 9, "parts missing: red"},
      {2, 'S', 15, "read: white"},
      {3, 'S', 2, "wanted: green"},
      {4, 'S', 4, "downloaded: navy"},
      {4, 'N', 11, "a downloaded file name: the new colour"},
      {5, 'S', 9, "killed: red"},
      {5, 'B', 7, "the size column keeps its own colours"},
  };
  for (const auto& c : cells) EXPECT_EQ(CellColour(w, image, c.row, c.column), VgaColor(c.colour)) << c.why;

  // A selected row takes the selected slot's colours; the slots are the group's own.
  group->SetColor(1, 0x5E);  // new: yellow on purple
  w->Grid()->SelectRow(0);
  Settle(w);
  image = w->Grid()->viewport()->grab().toImage();
  EXPECT_EQ(CellColour(w, image, 0, 'S'), VgaColor(3)) << "selected: white on olive";
  EXPECT_EQ(CellColour(w, image, 1, 'S'), VgaColor(5));
}

TEST_F(GroupWinTest, RowsAreGreyedWhileHeadersAreRetrieved) {
  // A group that connects on demand is refreshing as long as its servers could serve it.
  group->Flags = group->Flags.load() | 1u << kGfConnectOnDemand;
  WriteCache(MixedGroup());
  host.show();
  TfrmGroupWin* w = OpenWindow();
  w->Grid()->ClearSelection();
  w->IdleUpdate();
  Settle(w);
  ASSERT_TRUE(w->List()->Refreshing());
  const QImage image = w->Grid()->viewport()->grab().toImage();
  const QColor base = w->Grid()->palette().color(QPalette::Base);
  EXPECT_EQ(CellColour(w, image, 0, 'S'), VgaColor(12)) << "marked rows keep their colour";
  EXPECT_EQ(CellColour(w, image, 1, 'S'), base);
  const int alpha = static_cast<int>(w->ColumnLetters().find(char(96)));
  EXPECT_EQ(w->Grid()->model()->headerData(alpha, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), VgaColor(8));
}

TEST_F(GroupWinTest, HintsShowWhatTheCellCutsOff) {
  WriteCache(MixedGroup());
  host.show();
  TfrmGroupWin* w = OpenWindow();
  const int s = static_cast<int>(w->ColumnLetters().find('S'));
  const int n = static_cast<int>(w->ColumnLetters().find('N'));
  w->Grid()->setColumnWidth(s, 40);
  Settle(w);
  auto hintAt = [&](int row, int column) {
    return w->Grid()->HintAt(w->Grid()->CellRect(row, column).center());
  };
  EXPECT_EQ(hintAt(1, s), "Holiday [1/2] - \"beach.jpg\" yEnc (3/3)");
  EXPECT_EQ(hintAt(1, n), "") << "a file name that fits";
  EXPECT_EQ(hintAt(1, static_cast<int>(w->ColumnLetters().find('B'))), "") << "no hint for sizes";
  w->Grid()->setColumnWidth(n, 20);
  EXPECT_EQ(hintAt(1, n), "beach.jpg");
  EXPECT_EQ(w->Grid()->HintAt(QPoint(5, w->Grid()->viewport()->height() - 2)), "") << "below the last row";
  // The grid shows the hint as its tool tip.
  const QPoint p = w->Grid()->CellRect(1, s).center();
  QHelpEvent e(QEvent::ToolTip, p, w->Grid()->viewport()->mapToGlobal(p));
  QApplication::sendEvent(w->Grid()->viewport(), &e);
  EXPECT_EQ(QToolTip::text(), "Holiday [1/2] - \"beach.jpg\" yEnc (3/3)");
  QToolTip::hideText();
}

TEST_F(GroupWinTest, MovedColumnsAreStoredAsLetters) {
  WriteCache(MixedGroup());
  TfrmGroupWin* w = OpenWindow();
  QHeaderView* h = w->Grid()->horizontalHeader();
  h->moveSection(3, 0);  // B before I
  EXPECT_EQ(group->Columns, "BISNP");
  h->moveSection(6, 1);  // a server column: not stored
  EXPECT_EQ(group->Columns, "BISNP");
  EXPECT_EQ(w->DisplayedLetters(), std::string("B") + char(97) + "ISNP" + char(96));
  // Cells follow their columns.
  EXPECT_EQ(w->Grid()->model()->index(0, 3).data().toString(), "90000");
}

TEST_F(GroupWinTest, ClosingAsksAboutUnreadArticlesAndStoresSortAndPlace) {
  WriteCache(MixedGroup());
  host.show();
  TfrmGroupWin* w = OpenWindow();
  TfrmGroupWin* second = OpenWindow();
  ASSERT_EQ(w->List(), second->List());
  EXPECT_EQ(w->List()->WindowCount(), 2);
  qobject_cast<QMdiSubWindow*>(second->parentWidget())->close();
  EXPECT_TRUE(home.dialogs.Texts().empty()) << "another window still shows the list";

  QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  sub->setGeometry(30, 40, 500, 300);
  w->SortCommand(kSortSize);
  Settle(w);
  home.dialogs.Script({TAnswer::Cancel});
  sub->close();
  ASSERT_EQ(home.dialogs.Texts().size(), 1u);
  EXPECT_NE(home.dialogs.Texts()[0].find("Do you wish to mark all articles in \"alt.binaries.test\" as read?"),
            std::string::npos);
  EXPECT_TRUE(w->List()) << "Cancel keeps the window open";
  EXPECT_FALSE(w->Closing());
  home.dialogs.Script({TAnswer::Yes});
  host.calls.clear();
  sub->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Pump([] { return gArtListList->Count() == 0; });
  EXPECT_EQ(host.calls.front(), "remove alt.binaries.test");
  EXPECT_EQ(group->Sort, 'B');
  EXPECT_EQ(group->Left, 30);
  EXPECT_EQ(group->Top, 40);
  EXPECT_EQ(group->Right, 530);
  EXPECT_EQ(group->Bottom, 340);
  TCacheInfo info;
  ASSERT_EQ(PeekCache(group->Name, info), 8);
  EXPECT_EQ(info.Unread, 0) << "Yes marks every article read when the cache is written";

  // The next window opens at the stored place, sorted by size; nothing unread, no question.
  home.dialogs.Clear();
  TfrmGroupWin* again = OpenWindow();
  EXPECT_EQ(again->SortMode(), kSortSize);
  EXPECT_EQ(again->parentWidget()->geometry(), QRect(30, 40, 500, 300));
  qobject_cast<QMdiSubWindow*>(again->parentWidget())->close();
  EXPECT_TRUE(home.dialogs.Texts().empty());
  Pump([] { return gArtListList->Count() == 0; });
  // A place stored in a larger frame (or at another scale) opens moved back into this one.
  {
    const QSize room = host.mdi->viewport()->size();
    group->Left = room.width() - 100;
    group->Top = room.height() + 200;
    group->Right = group->Left + 300;
    group->Bottom = group->Top + 5000;
    TfrmGroupWin* off = OpenWindow();
    const QRect r = off->parentWidget()->geometry();
    EXPECT_TRUE(QRect(QPoint(0, 0), room).contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    EXPECT_EQ(r.width(), 300);
    qobject_cast<QMdiSubWindow*>(off->parentWidget())->close();
    Pump([] { return gArtListList->Count() == 0; });
    group->Left = 30;
  }
  // A stored place wider than the frame opens maximised.
  group->Right = group->Left + 5000;
  TfrmGroupWin* wide = OpenWindow();
  EXPECT_TRUE(qobject_cast<QMdiSubWindow*>(wide->parentWidget())->isMaximized());
}

TEST_F(GroupWinTest, WithoutAListTheWindowClosesItself) {
  TArtListList* registry = gArtListList;
  gArtListList = nullptr;
  auto* w = new TfrmGroupWin(&host, group);
  QPointer<QMdiSubWindow> sub = host.CreateChild(w);
  Pump([&] {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return sub.isNull();
  }, 5000);
  EXPECT_TRUE(sub.isNull());
  gArtListList = registry;
}

TEST_F(GroupWinTest, PaintsAndUpdatesWithoutWaitingForAWriter) {
  WriteCache(ManyPictures(50));
  host.show();
  TfrmGroupWin* w = OpenWindow();
  w->Grid()->SelectRow(2);
  w->IdleUpdate();
  const QString selected = w->PanelText(1);
  const QImage before = w->Grid()->viewport()->grab().toImage();
  // Another thread holds the article lock for writing meanwhile.
  std::atomic<bool> held{false}, release{false};
  std::thread writer([&] {
    TWriteLock art(w->List()->ArtLock());
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  w->Grid()->SelectRow(5);
  w->IdleUpdate();
  EXPECT_EQ(w->PanelText(1), selected) << "the selection summary waits for the lock to be free";
  const int paints = w->Grid()->PaintCount();
  const QImage during = w->Grid()->viewport()->grab().toImage();  // paints from what it showed before
  EXPECT_GT(w->Grid()->PaintCount(), paints);
  EXPECT_EQ(CellColour(w, during, 10, 'S'), CellColour(w, before, 10, 'S'));
  release = true;
  writer.join();
  w->IdleUpdate();
  EXPECT_EQ(w->PanelText(1), "1  6KB");
}

}  // namespace
}  // namespace skerry::test
