// Group windows in the program's own frame: the toolbar's view, "New" and "Files"
// buttons and its filter box act on the active group window, the window's button and its
// merged menus come and go with it, and the frame's idle work updates its caption and
// panels.

#include <QLineEdit>
#include <QTest>

#include "ui/group/GroupWinFixture.h"

namespace skerry::test {
namespace {

std::vector<TTestArticle> Articles() {
  return {
      {"Walk - \"a.jpg\" yEnc (1/1)", "ann <a@example.invalid>", 4000, afRead},    // 1
      {"Walk - \"b.jpg\" yEnc (1/1)", "ann <a@example.invalid>", 5000, afMarked},  // 2
      {"Walk - notes", "ann <a@example.invalid>", 500, 0},                          // 3: no file name
      {"Walk - \"c.jpg\" yEnc (1/1)", "bob <b@example.invalid>", 6000, 0},         // 4
  };
}

TEST_F(GroupInMainTest, ToolbarFilterBoxAndButtonsActOnTheActiveGroupWindow) {
  group->Flags = group->Flags.load() | 1u << kGfFromColumn;
  WriteCache(Articles());
  TfrmGroupWin* w = Open(group);
  ASSERT_TRUE(w);
  EXPECT_EQ(RowIds(w), (std::vector<int>{1, 2, 4, 3}));
  EXPECT_TRUE(Action("tbtAll")->isEnabled());
  EXPECT_TRUE(Action("tbtAll")->isChecked());
  EXPECT_FALSE(Action("tbtNew")->isChecked());
  EXPECT_TRUE(InMenuBar("&View"));
  EXPECT_TRUE(InMenuBar("&Articles"));
  QAction* button = Action("tbtG01");
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->text(), "ABT");
  EXPECT_EQ(button->toolTip(), "alt.binaries.test");

  // A view button: the window's view.
  int applied = w->RowsApplied();
  Action("tbtMarked")->trigger();
  ASSERT_TRUE(WaitRows(w, applied));
  EXPECT_EQ(w->ViewMode(), 1);
  EXPECT_EQ(RowIds(w), (std::vector<int>{2}));
  EXPECT_TRUE(w->Item("mniViewMarked")->isChecked());
  Action("tbtAll")->trigger();
  ASSERT_TRUE(WaitRows(w, applied + 1));

  // "New": only unread articles; the window's filter menu follows.
  applied = w->RowsApplied();
  Action("tbtNew")->trigger();
  ASSERT_TRUE(WaitRows(w, applied));
  EXPECT_TRUE(group->HideFlags & afRead);
  EXPECT_TRUE(w->Item("mniHideFlag0")->isChecked());
  EXPECT_EQ(RowIds(w), (std::vector<int>{2, 4, 3}));
  // "Files": only articles with a file name.
  applied = w->RowsApplied();
  Action("tbtFile")->trigger();
  ASSERT_TRUE(WaitRows(w, applied));
  EXPECT_TRUE(w->Item("mniHideNoFile")->isChecked());
  EXPECT_EQ(RowIds(w), (std::vector<int>{2, 4}));
  // And the window's own filter items move the toolbar buttons.
  w->Item("mniHideFlag0")->trigger();
  EXPECT_FALSE(Action("tbtNew")->isChecked());

  // The filter box: Enter applies the text at once.
  auto* filter = main->findChild<QLineEdit*>("edtFilter");
  ASSERT_TRUE(filter);
  applied = w->RowsApplied();
  filter->setFocus();
  QTest::keyClicks(filter, "BOB");
  QTest::keyClick(filter, Qt::Key_Return);
  ASSERT_TRUE(WaitRows(w, applied));
  EXPECT_EQ(w->FilterText(), "BOB");
  EXPECT_EQ(RowIds(w), (std::vector<int>{4}));
  EXPECT_EQ(QApplication::focusWidget(), w->Grid()) << "Enter hands the keys to the grid: arrows move in it";

  // The frame's idle work: caption and panels.
  main->ApplicationIdle();
  EXPECT_EQ(w->windowTitle(), "alt.binaries.test - All");
  EXPECT_EQ(w->PanelText(3), "1");
  EXPECT_EQ(w->PanelText(0), "1  5KB");

  // Closing the window frees its button and takes its menus away.
  home.dialogs.Script({TAnswer::No});
  qobject_cast<QMdiSubWindow*>(w->parentWidget())->close();
  Pump([] { return gArtListList->Count() == 0; });
  EXPECT_FALSE(button->isVisible());
  EXPECT_FALSE(InMenuBar("&View"));
  EXPECT_FALSE(Action("tbtAll")->isEnabled());
}

}  // namespace
}  // namespace skerry::test
