// The small windows: progress (its 2 % steps, driven without an event loop),
// article text (save, copy, keys), about box and splash, and the article
// window the core's ShowArticleText opens inside the main window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>

#include "foundation/Utils.h"
#include "support/TempProgramDir.h"
#include "ui/QtUi.h"
#include "ui/common/Help.h"
#include "ui/dialogs/AboutBox.h"
#include "ui/dialogs/ArticleWin.h"
#include "ui/dialogs/ProgressWin.h"
#include "ui/dialogs/SplashWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/support/UiTest.h"

namespace skerry::test {
namespace {

// Checks the bar against a table of positions fed in order, so each row depends on the value the
// row before left on the bar. With a maximum of 1000 a step of 2 % is 20: position 19 leaves the
// bar at 0, 20 moves it, and 30 is only 10 past the last drawn value, so it stays at 20.
TEST(ProgressWindow, RedrawsInStepsOfTwoPercent) {
  App();
  TfrmProgress w;
  EXPECT_EQ(w.windowTitle(), "Skerry ");
  w.SetProgressMax(1000);
  w.ShowNow();
  // The row {39, 40} covers a position that goes backwards: the bar keeps 40. The last row jumps
  // straight to the maximum.
  const struct {
    int position, bar;
  } steps[] = {{5, 0}, {10, 0}, {19, 0}, {20, 20}, {30, 20}, {40, 40}, {39, 40}, {1000, 1000}};
  for (const auto& s : steps) {
    w.SetProgressPosition(s.position);
    EXPECT_EQ(w.Bar()->value(), s.bar) << "position " << s.position;
  }
  // A new maximum also starts the count again. The bar stood at 1000, so without the reset to 0
  // the small positions of the next run would count as steps backwards and not be drawn.
  w.SetProgressMax(50);
  EXPECT_EQ(w.Bar()->maximum(), 50);
  EXPECT_EQ(w.Bar()->value(), 0);
  EXPECT_EQ(w.LastShown(), 0);
  w.SetProgressPosition(1);
  EXPECT_EQ(w.Bar()->value(), 1) << "one of 50 is 2 %";
  EXPECT_TRUE(ProgressStepDue(7, 0, 0)) << "no maximum: no division by zero";
}

// Loading code runs on the main thread without an event loop: the window must
// follow each call at once, not when the loop runs again.
TEST(ProgressWindow, FollowsTheCoreAtOnceOnTheMainThread) {
  App();
  TTempProgramDir home;
  TQtUi ui(nullptr);
  IProgress& p = ui;
  p.SetText("Saving newsgroup list...");
  p.SetMaximum(200);
  p.Show();
  // 100 of 200 is far beyond one step of 4, so the bar has to take this value at once.
  p.SetPosition(100);
  TfrmProgress* w = ui.Progress();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->Text(), "Saving newsgroup list...");
  EXPECT_EQ(w->Bar()->value(), 100);
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  p.Close();
  EXPECT_FALSE(w->isVisible());
}

// Ending on a signal must not wait for a question nobody will answer.
TEST(QtUi, QuietModeAnswersSafelyAndLogsMessages) {
  App();
  TTempProgramDir home;
  TQtUi ui(nullptr);
  ui.SetQuiet(true);
  // The question with three answers gives No, not Cancel: the articles stay unread, yet the caller
  // is not told to break off.
  EXPECT_EQ(ui.ConfirmYesNoCancel("Do you wish to mark all articles in \"x\" as read?"), TAnswer::No);
  EXPECT_FALSE(ui.ConfirmYesNo("Remove?"));
  EXPECT_FALSE(ui.WarnOkCancel("Disk almost full"));
  ui.Error("I/O error \"Disk full\" saving the cache!");
  EXPECT_NE(home.ErrorLog().find("Disk full"), std::string::npos);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                           [](QWidget* w) { return w->isVisible() && w->inherits("QMessageBox"); }));
}

// Records what the article window asks of its host.
struct TSaveHost : TMainHost {
  void UpdateToolbar(QWidget*) override {}
  void AddWindowButton(IGroupWindow*) override {}
  void RemoveWindowButton(IGroupWindow*) override {}
  QMdiSubWindow* CreateChild(QWidget*) override { return nullptr; }
  void OpenGroupWindow(TGroup*) override {}
  void ShowStatusMessage(const QString&) override {}
  QIcon Picture(int) const override { return {}; }
  QStringList OpenFileNames(const QString&, const QString&, const QString&, const QString&, bool) override {
    return {};
  }
  QString SaveFileName(const QString& suggested, const QString& directory) override {
    // Name and directory are joined with a bar so that one comparison checks both arguments of a
    // request.
    asked << suggested + "|" + directory;
    return answer;
  }
  void ConfigWindowClosed() override {}
  QStringList asked;
  QString answer;
};

TEST(ArticleWindow, SaveAsProposesTheFileNameAndWritesEveryLine) {
  App();
  TTempProgramDir home;
  TSaveHost host;
  TfrmArticleWin w(&host);
  // The text has an empty line inside and no line break at its end. The saved file must keep the
  // first and gain the second, so "last" becomes "last\n".
  w.SetText("first line\nsecond line\n\nlast");
  w.SetDefaultDirectory(QString::fromStdString(home.Dir()));
  // The host's answer has not been set yet, so it hands back an empty name, which stands for a
  // cancelled dialog. The request is still recorded and becomes asked[0].
  w.SaveAs();  // cancelled: nothing written
  // Without a default name the proposal is "Unnamed" with no suffix; with "readme" it becomes
  // "readme.txt".
  w.SetDefaultFileName("readme");
  host.answer = QString::fromStdString(home.Path("saved.txt"));
  w.SaveAs();
  ASSERT_EQ(host.asked.size(), 2);
  EXPECT_EQ(host.asked[0], "Unnamed|" + QString::fromStdString(home.Dir()));
  EXPECT_EQ(host.asked[1], "readme.txt|" + QString::fromStdString(home.Dir()));
  EXPECT_EQ(home.Read("saved.txt"), "first line\nsecond line\n\nlast\n");

  // The parent directories do not exist, so the file cannot be opened for writing.
  host.answer = QString::fromStdString(home.Path("no/such/dir/x.txt"));
  w.SaveAs();
  const auto texts = home.dialogs.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("no/such/dir/x.txt"), std::string::npos) << "the failure is shown to the user";
}

TEST(ArticleWindow, CopyAndSelectAll) {
  App();
  TfrmArticleWin w(nullptr);
  w.SetText("article body");
  // The clipboard outlives a single test, so it gets a known text first; otherwise the check after
  // the empty copy would prove nothing.
  QApplication::clipboard()->setText("before");
  w.Copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "before") << "nothing selected: the clipboard stays";
  w.SelectAll();
  w.Copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "article body");
  EXPECT_TRUE(w.Memo()->isReadOnly());
  EXPECT_EQ(w.ArticleMenu()->title(), "Article");
  QStringList items;
  for (QAction* a : w.PopupMenu()->actions()) items << a->text();
  EXPECT_EQ(items, QStringList({"Save As ...", "Select All", "Copy"}));
}

TEST(ArticleWindow, KeysFollowTheShortcutTable) {
  App();
  {
    // The test never deletes the window itself. QPointer turns null when the object is destroyed,
    // which is how the test sees that closing also frees it.
    QPointer<TfrmArticleWin> w = new TfrmArticleWin(nullptr);
    w->show();
    // The menu must open without running a loop of its own, or this call would not return while
    // the menu is up.
    QTest::keyClick(w->Memo(), Qt::Key_F10);
    EXPECT_TRUE(w->PopupMenu()->isVisible()) << "F10 opens the popup menu";
    w->PopupMenu()->hide();
    QTest::keyClick(w->Memo(), Qt::Key_Escape);
    // Deletion through deleteLater waits for an event loop, and none runs here. Sending the
    // pending DeferredDelete events by hand makes it happen now.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull()) << "Esc closes the window while Esc is the close key";
  }
  // A table that gives the close action another key.
  TfrmArticleWin::SetShortCutLookup([](const QKeyEvent& e) { return e.key() == Qt::Key_F4 ? 2 : 0; });
  QPointer<TfrmArticleWin> w = new TfrmArticleWin(nullptr);
  w->show();
  QTest::keyClick(w->Memo(), Qt::Key_Escape);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // This has to be an assertion that ends the test, as the next line uses the window.
  ASSERT_FALSE(w.isNull()) << "Esc is no longer the close key";
  QTest::keyClick(w->Memo(), Qt::Key_F4);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  // The lookup is set on the class, not on one window, so it is put back for the tests that
  // follow.
  TfrmArticleWin::SetShortCutLookup(nullptr);
}

TEST(ArticleWindow, ShownByTheCoreInsideTheMainWindow) {
  App();
  TTempProgramDir home;
  TQtUi ui(nullptr);
  TfrmMain main(nullptr);
  ui.SetMainWindow(&main);
  ui.ShowArticleText("Subject of the post", "post", "/tmp/dl", "the text");
  ASSERT_EQ(main.MdiArea()->subWindowList().size(), 1);
  auto* w = qobject_cast<TfrmArticleWin*>(main.MdiArea()->subWindowList()[0]->widget());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Subject of the post");
  EXPECT_EQ(w->Text(), "the text");
  EXPECT_EQ(w->SuggestedFileName(), "post.txt");
  // Locals are destroyed in reverse order, so main goes before ui. Clearing the pointer first
  // keeps ui from holding a window that no longer exists.
  ui.SetMainWindow(nullptr);
}

TEST(AboutBox, VersionMemoryAndLinks) {
  App();
  std::vector<QUrl> opened;
  // The replacement opener records each address and reports success, so no browser or mail program
  // starts.
  SetUrlOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  TAboutBox box;
  EXPECT_EQ(box.windowTitle(), "About");
  EXPECT_EQ(box.VersionLabel(), QString::fromStdString(VersionText()));
  EXPECT_TRUE(box.VersionLabel().startsWith("Version "));
  box.show();
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{3} MB$").match(box.MemoryLabel()).hasMatch())
      << box.MemoryLabel().toStdString();
  // 524288 is half of 1048576, so the sum is 3.5 units of 1048576 bytes, shown with three
  // decimals.
  EXPECT_EQ(MemoryUsedText(3 * 1048576 + 524288), "3.500 MB");
  QList<QLabel*> links;
  for (QLabel* l : box.findChildren<QLabel*>())
    if (l->text().contains("<a href")) links << l;
  ASSERT_EQ(links.size(), 3);
  // Emitting the signal stands in for a mouse click. The section between the first and second
  // quotation mark is the href value, so the link's target must be the first quoted text in the
  // label.
  for (QLabel* l : links) emit l->linkActivated(l->text().section('"', 1, 1));
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].scheme(), "mailto") << "the e-mail label opens mailto: and the address";
  EXPECT_EQ(opened[1].scheme(), "https");
  // The opener refers to the local vector, so it must not stay installed after the test returns.
  SetUrlOpener(nullptr);
}

TEST(Splash, VersionAndStatusLine) {
  App();
  TfrmSplash s;
  // The status line has its text from construction, before the window is shown or SetStatus is
  // called.
  EXPECT_EQ(s.Status(), "Loading, please wait...");
  s.show();
  EXPECT_EQ(s.Version(), QString::fromStdString(VersionText()));
  s.SetStatus("Loading newsgroups...");
  EXPECT_EQ(s.Status(), "Loading newsgroups...");
  EXPECT_TRUE(s.windowFlags() & Qt::FramelessWindowHint);
}

}  // namespace
}  // namespace skerry::test
