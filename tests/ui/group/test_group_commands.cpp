// The group window's marking commands through the real window on a real list: the thread
// rules and their questions, single rows and the view request, unmarking, priorities by
// key, clearing and marking everything read with and without confirmations, read marks in
// single-row mode, the right-click rule and the popup's items, the shortcut keys, and
// what survives closing and reopening the group.

#include <QContextMenuEvent>

#include "ui/group/CommandsFixture.h"
#include "ui/group/MarkLogic.h"

namespace skerry::test {
namespace {

// Ids: 1-5 a complete thread, 6-9 a thread without its first part, 10-12 parts 1..3 of 5,
// 13 a lonely part, 14 and 15 single pictures.
std::vector<TTestArticle> Threads() {
  // The order of these calls fixes the ids, which count up from 1: five parts give 1-5, four give
  // 6-9, three give 10-12. Inserting a thread anywhere but at the end shifts the ids that the
  // tests below name.
  std::vector<TTestArticle> a = Thread("Full", "full.jpg", {1, 2, 3, 4, 5}, 5);
  Append(a, Thread("Headless", "headless.jpg", {2, 3, 4, 5}, 5));
  Append(a, Thread("Short", "short.jpg", {1, 2, 3}, 5));
  Append(a, Thread("Lonely", "lonely.jpg", {2}, 4));
  a.push_back({"Single - single.png (1/1)", "poster <p@example.invalid>", 30000});
  a.push_back({"Single - other.png (1/1)", "poster <p@example.invalid>", 20000});
  return a;
}

TEST_F(CommandsTest, MarkingFollowsTheCaseOfEachThread) {
  // With automatic marking on, the multi-part question would not be asked, and each case below
  // expects it first.
  group->Flags = group->Flags.load() & ~(1u << kGfAutoMarkParts);
  WriteCache(Threads());
  TfrmGroupWin* w = OpenWindow();
  const std::string multi = kMultiPartQuestion;
  // The Short thread has parts 1..3 of 5, hence 3 present out of 5 in the expected text.
  const std::string missing = MissingPartsQuestion(3, 5);
  const struct {
    const char* what;
    int from, to;
    std::vector<TAnswer> answers;
    std::set<int> marked;
    std::vector<std::string> asked;
    std::set<int> viewed = {};  // with the view request
  } cases[] = {
      {"a complete thread from its middle", 3, 3, {TAnswer::Yes}, {1, 2, 3, 4, 5}, {multi}},
      {"not the whole thread: the row alone", 3, 3, {TAnswer::No}, {3}, {multi}, {3}},
      {"first part missing", 8, 8, {TAnswer::Yes, TAnswer::Ok}, {}, {multi, kFirstPartMissing}},
      {"parts missing, Yes", 11, 11, {TAnswer::Yes, TAnswer::Yes}, {10, 11, 12}, {multi, missing}},
      {"parts missing, No", 11, 11, {TAnswer::Yes, TAnswer::No}, {}, {multi, missing}},
      {"a lonely part, Yes", 13, 13, {TAnswer::Yes, TAnswer::Yes}, {13}, {multi, kLonelyPartQuestion}},
      {"a lonely part, No", 13, 13, {TAnswer::Yes, TAnswer::No}, {}, {multi, kLonelyPartQuestion}},
      // Rows "Lonely" then "Short": Cancel at the first stops the command.
      {"Cancel stops", 13, 12, {TAnswer::Yes, TAnswer::Cancel}, {}, {multi, kLonelyPartQuestion}},
  };
  // Each case starts without marks and with an empty dialog record. Otherwise the third case,
  // which expects nothing marked, would still see row 3's mark and view request from the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w->List()->ClearMarks();
    home.dialogs.Clear();
    // Answers are queued one per dialog, in the order the questions come up: the first is for the
    // multi-part question, the second for what follows it.
    for (TAnswer answer : c.answers) home.dialogs.Script({answer});
    // The range goes by row, not by id. Rows are sorted by subject, so from 13 to 12 covers the
    // Lonely row and then the three Short rows. Cancel at Lonely means that the missing-parts
    // question for Short is never asked.
    Select(w, c.from, c.to);
    Type(w, "m");
    EXPECT_EQ(IdsWith(w, afMarked), c.marked);
    EXPECT_EQ(IdsWith(w, afViewRequested), c.viewed);
    EXPECT_EQ(Texts(), c.asked);
  }

  // While the part check runs nothing is marked.
  w->List()->ClearMarks();
  home.dialogs.Clear();
  // The check is reported as started and ended by hand, so it is certainly running when the key
  // arrives. The multi-part question still comes first, and the refusal follows it.
  w->List()->PartCheckStarted();
  Select(w, 3);
  Type(w, "m");
  w->List()->PartCheckEnded();
  EXPECT_EQ(IdsWith(w, afMarked), std::set<int>{});
  EXPECT_EQ(Texts(), (std::vector<std::string>{multi, kPartCheckRunning}));

  // A part check that starts while the missing-parts question is open (new headers came):
  // Yes marks nothing under it, the user is told to try again.
  home.dialogs.Clear();
  // The callback sees each dialog's text as it is shown. It reacts only to the missing-parts
  // question, so the command begins with no check running and finds one when the answer returns. A
  // test for a running check made only at the start of the command would miss this.
  home.dialogs.echo = [&](std::string_view, std::string_view text) {
    if (text == missing) w->List()->PartCheckStarted();
  };
  home.dialogs.Script({TAnswer::Yes});
  home.dialogs.Script({TAnswer::Yes});
  Select(w, 11);
  Type(w, "m");
  // The callback holds references to locals of this test and would start another check at the next
  // matching question, so it is removed as soon as the command is done.
  home.dialogs.echo = nullptr;
  w->List()->PartCheckEnded();
  EXPECT_EQ(IdsWith(w, afMarked), std::set<int>{});
  EXPECT_EQ(Texts(), (std::vector<std::string>{multi, missing, kPartCheckRunning}));
}

TEST_F(CommandsTest, SingleRowsAndAutomaticallyMarkedThreads) {
  WriteCache(Threads());  // the group marks all parts without asking
  TfrmGroupWin* w = OpenWindow();
  TfrmGroupWin* other = OpenWindow();
  // The count of rebuilds is read before the command runs. Read afterwards, it might already
  // include the rebuild that the wait below looks for.
  const int before = other->RowsApplied();
  Select(w, 14);
  w->Item("mniMark")->trigger();
  EXPECT_EQ(FlagsOf(w, 14) & (afMarked | afViewRequested), afMarked | afViewRequested);
  EXPECT_TRUE(WaitRows(other, before)) << "the other window on the list rebuilds its rows";
  w->List()->ClearMarks();
  // "other.png" sorts before "single.png", so 15 to 14 is top to bottom. With two rows selected
  // both are marked, but neither gets the view request that a single row got above.
  Select(w, 15, 14);
  Type(w, "m");
  EXPECT_EQ(FlagsOf(w, 14) & (afMarked | afViewRequested), afMarked);
  EXPECT_EQ(FlagsOf(w, 15) & (afMarked | afViewRequested), afMarked);
  // The two single pictures are still marked from the step before, so the thread's five parts
  // bring the count to 7.
  Select(w, 2);
  Type(w, "M");
  EXPECT_EQ(IdsWith(w, afMarked), (std::set<int>{1, 2, 3, 4, 5, 14, 15}));
  EXPECT_TRUE(Texts().empty()) << "no question with the group's automatic marking";
  EXPECT_EQ(w->List()->MarkedCount(), 7);
  {
    // Each part of a marked thread points back at its part.
    TReadLock art(w->List()->ArtLock());
    // The links between parts are read under the article lock, as other code may change them.
    EXPECT_EQ(Find(w, 4)->FPrev, Find(w, 3));
  }
}

TEST_F(CommandsTest, UnmarkingOnePartUnmarksTheThread) {
  std::vector<TTestArticle> a = Thread("Full", "full.jpg", {1, 2, 3, 4, 5}, 5, afMarked);
  a.push_back({"Zeta - last.png (1/1)", "poster <p@example.invalid>", 1000, afMarked});  // 6
  WriteCache(a);
  TfrmGroupWin* w = OpenWindow();
  // Part 4 is neither first nor last, which shows that unmarking reaches the parts on both sides
  // of the selected one. Zeta belongs to no thread and keeps its mark.
  Select(w, 4);
  Type(w, "u");
  EXPECT_EQ(IdsWith(w, afMarked), std::set<int>{6});

  // In the Marked view the row after the unmarked ones becomes the selection.
  for (int id = 1; id <= 5; ++id) SetFlags(w, id, afMarked);
  const int applied = w->RowsApplied();
  w->SetViewMode(kViewMarked);
  ASSERT_TRUE(WaitRows(w, applied));
  // Only two of the five parts are selected, yet the whole thread leaves the Marked view. The next
  // row to select is therefore the one after the thread, not part 4.
  Select(w, 2, 3);
  const int marked = w->RowsApplied();
  w->Item("mniUnMarkCopy")->trigger();  // the "&Articles" copy runs the same command
  ASSERT_TRUE(WaitRows(w, marked));
  EXPECT_EQ(RowIds(w), std::vector<int>{6});
  EXPECT_EQ(RowOf(w, 6), w->Grid()->CurrentRow());
}

TEST_F(CommandsTest, PriorityKeysAndDigitsThatMarkToo) {
  std::vector<TTestArticle> a = Thread("Full", "full.jpg", {1, 2, 3}, 3);
  a.push_back({"Single - single.png (1/1)", "poster <p@example.invalid>", 30000});  // 4
  a.push_back({"Single - other.png (1/1)", "poster <p@example.invalid>", 20000});   // 5
  WriteCache(a);
  TfrmGroupWin* w = OpenWindow();
  // The stored value is the level plus 2, so 3 reads as +1 and 1 as -1. Subtracting 2 lets the
  // checks below use the levels the user sees.
  auto priority = [&](int id) {
    TReadLock art(w->List()->ArtLock());
    return static_cast<int>(Find(w, id)->FPriority) - 2;
  };
  Select(w, 4);
  Type(w, "+");
  EXPECT_EQ(priority(4), 1);
  EXPECT_FALSE(FlagsOf(w, 4) & afMarked) << "\"+\" does not mark";
  Type(w, "1");
  EXPECT_EQ(priority(4), 1);
  EXPECT_TRUE(FlagsOf(w, 4) & afMarked) << "a digit marks an unmarked row";
  // A digit sets the level outright: 3 after +1 gives +3, not a sum, while "+" and "-" move it by
  // one step.
  Type(w, "3");
  EXPECT_EQ(priority(4), 3);
  Select(w, 5);
  SetFlags(w, 5, afDownloaded);
  Type(w, "-");
  EXPECT_EQ(priority(5), -1);
  EXPECT_FALSE(FlagsOf(w, 5) & afMarked) << "a downloaded row is not marked again";
  // A thread takes the level on every part.
  Select(w, 2);
  w->Item("mniPriority2")->trigger();
  EXPECT_EQ((std::vector<int>{priority(1), priority(2), priority(3)}), (std::vector<int>{2, 2, 2}));
  Type(w, "0");
  // Id 4 was marked by the digit typed earlier and the thread by this "0". Id 5 stays out, because
  // "-" on a downloaded row did not mark it.
  EXPECT_EQ(IdsWith(w, afMarked), (std::set<int>{1, 2, 3, 4}));
  EXPECT_EQ(priority(1), 0);
}

TEST_F(CommandsTest, ClearAndMarkAllAskUnlessConfirmationsAreOff) {
  std::vector<TTestArticle> a = Thread("Full", "full.jpg", {1, 2, 3}, 3, afMarked);
  a.push_back({"Single - single.png (1/1)", "poster <p@example.invalid>", 30000, afMarked});  // 4
  WriteCache(a);
  TfrmGroupWin* w = OpenWindow();
  Select(w, 4);
  home.dialogs.Script({TAnswer::No});
  Type(w, "c");
  EXPECT_EQ(Texts(), std::vector<std::string>{"Clear ALL \"marked for download\" flags?"});
  EXPECT_EQ(IdsWith(w, afMarked).size(), 4u) << "No keeps the marks";
  home.dialogs.Script({TAnswer::No});
  w->Item("mniMarkAllAsRead")->trigger();
  EXPECT_EQ(Texts().back(), "Mark ALL articles as read?");
  EXPECT_TRUE(IdsWith(w, afRead).empty());

  gGlobalFlags |= kGfNoConfirmations;
  // The record still holds the two questions refused above. It is emptied so that the check for no
  // questions covers only the commands that follow.
  home.dialogs.Clear();
  Type(w, "c");
  w->Item("mniMarkAllAsRead")->trigger();
  EXPECT_TRUE(Texts().empty()) << "nothing asked";
  EXPECT_TRUE(IdsWith(w, afMarked).empty());
  EXPECT_EQ(IdsWith(w, afRead).size(), 4u);
  EXPECT_EQ(w->List()->MarkedCount(), 0);
  EXPECT_EQ(w->List()->UnreadCount(), 0);
  w->Item("mniMarkALLasUnread")->trigger();
  EXPECT_TRUE(IdsWith(w, afRead).empty());
  EXPECT_EQ(w->List()->UnreadCount(), 4);
}

TEST_F(CommandsTest, MarkReadInSingleRowModeReachesEveryPart) {
  std::vector<TTestArticle> a = Thread("Full", "full.jpg", {1, 2, 3}, 3);
  a.push_back({"Single - single.png (1/1)", "poster <p@example.invalid>", 30000});  // 4
  WriteCache(a);
  // Set before the window opens, so the first rows are already one per file. A file is shown by
  // its last part, which is why the rows are ids 3 and 4, and id 3 stands for parts 1 to 3.
  group->HideFlags |= afSecondaryPart;  // one row per file
  TfrmGroupWin* w = OpenWindow();
  ASSERT_EQ(RowIds(w), (std::vector<int>{3, 4}));
  // Cleared just before the key, so that a dirty list afterwards can only come from marking as
  // read.
  gArtListList->ClearDirty();
  Select(w, 3);
  Type(w, "r");
  EXPECT_EQ(IdsWith(w, afRead), (std::set<int>{1, 2, 3}));
  EXPECT_EQ(w->List()->UnreadCount(), 1);
  EXPECT_TRUE(gArtListList->Dirty()) << "the configuration window re-captions the group";
  Type(w, "n");
  EXPECT_TRUE(IdsWith(w, afRead).empty());

  // Hiding read articles: the rows marked read leave, the next row is selected.
  group->HideFlags |= afRead;
  int applied = w->RowsApplied();
  // The hide flag was set directly on the group, so the window is told to rebuild by hand. Nothing
  // is read at this point and both rows remain.
  w->PostListChanged();
  ASSERT_TRUE(WaitRows(w, applied));
  Select(w, 3);
  applied = w->RowsApplied();
  Type(w, "r");
  ASSERT_TRUE(WaitRows(w, applied));
  EXPECT_EQ(RowIds(w), std::vector<int>{4});
  // The file's row was row 0. Once it has gone, the picture moves up into its place and is the
  // selected row.
  EXPECT_EQ(w->Grid()->CurrentRow(), 0);
}

TEST_F(CommandsTest, TheRightClickRuleAndThePopupsItems) {
  std::vector<TTestArticle> a;
  for (int i = 1; i <= 6; ++i)
    a.push_back({"Pics - pic" + std::to_string(i) + ".jpg (1/1)", "poster <p@example.invalid>", 3000 * i});
  a[4].flags = afMarked;  // id 5
  a.push_back({"Texts - notes.txt (1/1)", "poster <p@example.invalid>", 500, afDownloaded});  // 7
  WriteCache(a);
  host.show();
  TfrmGroupWin* w = OpenWindow();
  TGridView* grid = w->Grid();
  QWidget* viewport = grid->viewport();
  // The press, the context menu event and the release are sent one by one, because a simulated
  // press does not bring a menu event with it. The press comes first, as with a real mouse, so the
  // selection rule can act before the popup opens.
  auto rightClick = [&](int id) {
    const QPoint at = grid->CellRect(RowOf(w, id), 1).center();
    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menu);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
    Settle(w);
  };
  Select(w, 2);
  rightClick(5);
  EXPECT_EQ(SelectedRows(w), 1);
  EXPECT_EQ(grid->CurrentRow(), RowOf(w, 5)) << "one row selected: the clicked row becomes the selection";
  ASSERT_TRUE(w->PopupMenu()->isVisible());
  EXPECT_EQ(w->PopupMenu()->defaultAction(), w->Item("mniUnMark")) << "a marked row's default is Unmark";
  EXPECT_FALSE(w->Item("mniEditSubject")->isEnabled()) << "no subject editing on a marked row";
  EXPECT_TRUE(w->Item("mniFindIndex")->isEnabled()) << "a .jpg";
  EXPECT_FALSE(w->Item("mniExecute")->isEnabled()) << "no file";
  w->PopupMenu()->hide();

  // The click lands on id 6, outside the selected range. None of the three rows is marked, so Mark
  // is the default action.
  Select(w, 1, 2);
  rightClick(6);
  EXPECT_EQ(SelectedRows(w), 2) << "a range stays selected";
  EXPECT_EQ(w->PopupMenu()->defaultAction(), w->Item("mniMark"));
  EXPECT_TRUE(w->Item("mniEditSubject")->isEnabled());
  w->PopupMenu()->hide();

  // A file on disk: Execute and Delete, and Execute by default for a downloaded row.
  home.Write("notes.txt", "notes");
  // Bit 28 is existence state 4, set by hand because no file check runs here. The file is also
  // written to disk, so flag and disk agree.
  SetFlags(w, 7, 1u << 28);
  Select(w, 7);
  rightClick(7);
  EXPECT_TRUE(w->Item("mniExecute")->isEnabled());
  EXPECT_TRUE(w->Item("mniDelete")->isEnabled());
  EXPECT_FALSE(w->Item("mniFindIndex")->isEnabled());
  EXPECT_EQ(w->PopupMenu()->defaultAction(), w->Item("mniExecute"));
  w->PopupMenu()->hide();
}

TEST_F(CommandsTest, ShortcutKeysOfTheGrid) {
  std::vector<TTestArticle> a;
  // Two-digit numbers keep the sorted order equal to the numeric one, so id 2 is pic11 in the
  // second row. Eighty rows are enough to scroll the first one out of sight further down.
  for (int i = 10; i < 90; ++i)
    a.push_back({"Pics - pic" + std::to_string(i) + ".jpg (1/1)", "poster <p@example.invalid>", 3000 * i});
  WriteCache(a);
  CreateShortCuts();
  gShortCuts->SetKey(kScPopup, 'Q');  // any key may be given to an action
  host.show();
  TfrmGroupWin* w = OpenWindow();
  Select(w, 2);
  QTest::keyClick(w->Grid(), Qt::Key_Return);  // as a double click on the file name
  Settle(w);
  EXPECT_TRUE(FlagsOf(w, 2) & afMarked);
  QTest::keyClick(w->Grid(), Qt::Key_Return);
  Settle(w);
  EXPECT_FALSE(FlagsOf(w, 2) & afMarked) << "marked: unmarked";

  QTest::keyClick(w->Grid(), Qt::Key_Q);
  EXPECT_TRUE(w->PopupMenu()->isVisible()) << "the popup at the selected row";
  w->PopupMenu()->hide();
  // Select first, then scroll: the selected row 0 ends up above the visible rows. The assertion
  // below makes sure that the grid really scrolled, without which the beep would prove nothing.
  w->Grid()->SelectRow(0);
  w->Grid()->SetTopRow(40);
  ASSERT_GT(w->Grid()->TopRow(), 0);
  QTest::keyClick(w->Grid(), Qt::Key_Q);
  EXPECT_FALSE(w->PopupMenu()->isVisible());
  ASSERT_FALSE(home.shell.Events().empty());
  EXPECT_EQ(home.shell.Events().back(), "beep") << "the row is not on screen";
  QTest::keyClick(w->Grid(), Qt::Key_Delete);
  EXPECT_EQ(home.shell.Events().back(), "beep") << "Delete with no file to delete";
}

TEST_F(CommandsTest, MarksPrioritiesAndReadFlagsSurviveReopening) {
  WriteCache(Threads());
  TfrmGroupWin* w = OpenWindow();
  Select(w, 3);
  Type(w, "2");  // priority +2, and marked
  Select(w, 14);
  Type(w, "r");
  // Closing may ask whether to mark everything as read. A Yes would set the read flag on every
  // article, and the check for id 14 alone would fail.
  home.dialogs.defaultAnswer = TAnswer::No;  // not everything read on closing
  CloseAll();
  TCacheInfo info;
  // The cache is looked at while the group is closed, so the count of 5 comes from what closing
  // wrote and not from a list still in memory.
  ASSERT_GE(PeekCache(group->Name, info), 0);
  EXPECT_EQ(info.Marked, 5);
  w = OpenWindow();
  EXPECT_EQ(IdsWith(w, afMarked), (std::set<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(IdsWith(w, afRead), std::set<int>{14});
  TReadLock art(w->List()->ArtLock());
  // Stored 4 is level +2. The first and last parts are checked, although the key was typed on part
  // 3, so the level must have reached the whole thread and been saved with it.
  EXPECT_EQ(Find(w, 1)->FPriority, 4);
  EXPECT_EQ(Find(w, 5)->FPriority, 4);
}

}  // namespace
}  // namespace skerry::test
