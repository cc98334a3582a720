// Pictures of the group window's commands: the popup menu over its window, the questions
// of marking and deleting as the program shows them, and the kill and want dialogs (the
// criteria dialog with a numbered set, the list editor); plain and at scale 2.

#include <QAbstractButton>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "ui/QtUi.h"
#include "ui/dialogs/KillDialogScript.h"
#include "ui/group/CommandsFixture.h"

namespace skerry::test {
namespace {

// The host window with a popup menu drawn where it opened.
QPixmap WithPopup(QWidget* host, QMenu* popup) {
  QPixmap shot = host->grab();
  QPainter p(&shot);
  p.drawPixmap(popup->pos() - host->mapToGlobal(QPoint(0, 0)), popup->grab());
  return shot;
}

TEST_F(CommandsTest, ScreenshotsOfThePopupMenuAndTheQuestions) {
  group->Flags = (group->Flags.load() | 1u << kGfFromColumn | 1u << kGfSizeInKB) & ~(1u << kGfAutoMarkParts);
  std::vector<TTestArticle> a = Thread("Coastline Walk 2024 [1/3]", "coast01.jpg", {1, 2, 3, 4}, 4);  // 1..4
  Append(a, Thread("Coastline Walk 2024 [2/3]", "coast02.jpg", {1, 2}, 3));                         // 5, 6
  Append(a, Thread("Coastline Walk 2024 [3/3]", "coast03.jpg", {2, 3}, 3));                         // 7, 8
  a.push_back({"Garden Birds - robin.gif (1/1)", "Cleo <cleo@example.invalid>", 24576, afDownloaded});  // 9
  WriteCache(a);
  CreateKillDialogs();  // Kill and Want offered as in the program
  TfrmGroupWin* w = OpenWindow();
  QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  const int line = QFontMetrics(w->font()).height();
  sub->resize(line * 66, line * 18);
  host.resize(line * 70, line * 34);
  host.show();
  Select(w, 2);
  const QRect cell = w->Grid()->CellRect(RowOf(w, 2), 1);
  w->Commands()->ShowPopup(w->Grid()->viewport()->mapToGlobal(cell.center()), false);
  PumpFor(50);
  ASSERT_TRUE(w->PopupMenu()->isVisible());
  SavePicture(WithPopup(&host, w->PopupMenu()), "group_popup_menu");
  w->PopupMenu()->hide();

  // The questions as the program asks them; each is pictured and answered.
  TQtUi qt(nullptr);
  const TUi before = Ui();
  SetUi(TUi{&qt, &home.progress, &home.mainQueue, &home.shell});
  const struct {
    const char* name;
    QMessageBox::StandardButton answer;
  } boxes[] = {{"group_question_multipart", QMessageBox::Yes},
               {"group_question_missing_parts", QMessageBox::No},
               {nullptr, QMessageBox::Yes},  // the multi-part question again
               {"group_warning_first_part_missing", QMessageBox::Ok},
               {"group_question_delete", QMessageBox::No}};
  size_t next = 0;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || next >= std::size(boxes)) return;
    if (boxes[next].name) SaveScreenshot(box, boxes[next].name);
    box->button(boxes[next].answer)->click();
    ++next;
  });
  answer.start();
  Select(w, 6);  // parts 1 and 2 of 3: the multi-part question, then the missing parts
  Type(w, "m");
  Select(w, 8);  // no first part
  Type(w, "m");
  home.Write("robin.gif", "GIF89a");
  Select(w, 9);
  Type(w, "d");
  answer.stop();
  SetUi(before);
  EXPECT_EQ(next, std::size(boxes));
  CloseAll();
  FreeKillDialogs();
}

TEST_F(CommandsTest, ScreenshotsOfTheKillAndWantDialogs) {
  group->Flags = group->Flags.load() | 1u << kGfFromColumn;  // the list keeps the senders
  std::vector<TTestArticle> a;
  for (int i = 0; i <= 5; ++i)
    a.push_back({"Coastline Walk 2024 - img0" + std::to_string(i) + ".jpg (1/1)", "Ann <ann@example.invalid>", 5000});
  WriteCache(a);
  gKiller = new TKiller;
  for (const char* p : {"*.exe", "*password*", "setup??.zip", "<1-9>#.nfo"}) gKiller->Add(TKiller::kKillImport, "FileName", p);
  CreateKillDialogs();
  host.show();
  TfrmGroupWin* w = OpenWindow();
  TDialogScript script;
  script.steps = {
      [](QDialog& d) {
        SaveScreenshot(&d, "kill_criteria_dialog");
        QTest::mouseClick(d.findChild<QPushButton*>("btnEdit"), Qt::LeftButton);
      },
      [](QDialog& d) { SaveScreenshot(&d, "kill_list_editor"); },
  };
  Select(w, 1, 6);
  Type(w, "k");
  EXPECT_EQ(script.shown, (std::vector<std::string>{"frmKillWin", "frmKillEdit"}));
  script.shown.clear();
  script.steps = {[](QDialog& d) { SaveScreenshot(&d, "want_criteria_dialog"); }};
  Select(w, 3);
  Type(w, "w");
  EXPECT_EQ(script.shown, std::vector<std::string>{"frmKillWin"});
  CloseAll();
  FreeKillDialogs();
}

}  // namespace
}  // namespace skerry::test
