// The index view: which index files fit a subject, and the window finding
// them in a decode directory and in the removable drive database.

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "articles/Article.h"
#include "filecheck/DriveDb.h"
#include "filters/PatternLists.h"
#include "ui/viewer/AuxFixture.h"
#include "ui/viewer/IndexSearch.h"
#include "ui/viewer/IndexView.h"
#include "ui/viewer/JPEGWin.h"

namespace skerry::test {
namespace {

TEST(IndexSearch, TokensOfTheNameMustBeInTheSubject) {
  const std::string paris = "Paris holiday 2003 - part 12 of 40 (idx)";
  const struct {
    const char* stripped;
    const char* subject;
    bool fits;
  } cases[] = {
      {"paris_12", paris.c_str(), true},
      {"paris_13", paris.c_str(), false},   // 13 does not occur
      {"paris_112", paris.c_str(), false},  // nor does 112
      {"paris_012", paris.c_str(), true},   // leading zeros do not count
      {"_-paris", paris.c_str(), true},     // the start up to the first letter or digit 1-9 is skipped
      {"2003", paris.c_str(), true},
      {"200", paris.c_str(), false},        // not a whole number of the subject
      {"003", "abc 1003", false},           // 3 right after a digit 1-9 (a 0 before it would do)
      {"3", "abc 03", false},               // fewer than two characters left
      {"ph", "Paris holiday", true},        // initials of consecutive words
      {"ph", "Paris at holiday", false},
      {"pah", "Paris at holiday", true},
      {"hol", "Paris holiday", true},       // a word start
      {"oli", "Paris holiday", false},      // inside a word
      {"p_x", "paris x-ray", true},         // a single letter: the subject's first, or one standing alone
      {"y_p", "paris x-ray", false},
      {"xrp", "x-ray pictures", true},      // "-" and blanks start words
      {"xp", "x-ray pictures", false},
      {"a", "anything", false},             // a single character is too short
      {"", "anything", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IndexTokensFit(c.stripped, c.subject), c.fits) << c.stripped << " in " << c.subject;

  TIdxMatcher patterns;
  patterns.AddList({"*idx.jpg", "*000.jpg", "*ix#.jpg"});
  EXPECT_TRUE(IndexNameFits(patterns, "paris_12idx.jpg", paris));
  EXPECT_FALSE(IndexNameFits(patterns, "paris_13idx.jpg", paris));
  EXPECT_FALSE(IndexNameFits(patterns, "paris_12.jpg", paris)) << "no index pattern";
  EXPECT_TRUE(IndexNameFits(patterns, "Paris12ix5.jpg", paris));
  EXPECT_FALSE(IndexNameFits(patterns, "p000.jpg", paris)) << "a single character is left";
}

class IndexViewTest : public AuxTest {
 protected:
  IndexViewTest() {
    group = gSubList->Subscribe("alt.binaries.pictures");
    group->Flags = group->Flags.load() & ~(1u << kGfFileCheck);
    group->DecodeDir = decodeDir;
    list = gArtListList->Open(group, &window);
    home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 10000);
  }
  ~IndexViewTest() override {
    if (TfrmIndexView* v = TfrmIndexView::Instance()) delete v;
    if (list) list->RemoveWindow(&window);
  }
  TArticle* Article(const std::string& subject, const std::string& name) {
    auto* a = new TArticle;
    a->FMessageID = "<" + std::to_string(++n) + "@x>";
    a->FSubject = subject;
    a->FFileName = name;
    a->FFlags = afAllParts;
    a->SetServerNumber(0, n);
    TWriteLock l(list->ListLock());
    list->AppendItem(a);
    list->SortItems();
    return a;
  }
  QStringList Found(TfrmIndexView* v) {
    QStringList out;
    for (int i = 0; i < v->List()->count(); ++i) out << v->List()->item(i)->text();
    return out;
  }
  struct TNullWindow : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TGroup* group = nullptr;
  TArtList* list = nullptr;
  int n = 0;
};

TEST_F(IndexViewTest, FindsIndexFilesInTheDirectoriesAndTheDatabaseAndOpensThem) {
  const std::string sub = decodeDir + "older/";
  MakeDirectories(sub);
  Save(Picture(40, 30), decodeDir + "paris_12idx.jpg", "JPEG");
  Save(Picture(40, 30), sub + "paris_12ix1.jpg", "JPEG");
  Save(Picture(40, 30), decodeDir + "paris_13idx.jpg", "JPEG");
  Save(Picture(40, 30), decodeDir + "rome_12idx.jpg", "JPEG");
  WriteFileText(decodeDir + "paris_12000.jpg", "");  // empty files are no candidates
  // A volume in the database that holds another one.
  const std::string disk = home.Path("disk");
  MakeDirectories(disk + "/sets");
  WriteFileText(disk + "/sets/paris-12-000.jpg", "x");
  ASSERT_TRUE(TDriveDbEditor(gProgramDir + "RemDrvDB.skr").AddVolume(7, "CD7", disk, nullptr, nullptr));
  RemoveTree(disk);  // the disk is not in the drive
  group->SetFlag(kGfRemovableDB);

  TArticle* notes = Article("Paris holiday 2003 - notes.txt (1/1)", "notes.txt");
  TArticle* pic = Article("Paris holiday 2003 - part 12 of 40 (idx)", "paris_12.jpg");
  TfrmIndexView* view = TfrmIndexView::Instance(main.get());
  view->FindIndex(main.get(), list, notes);
  EXPECT_FALSE(view->isVisible()) << "a text file has no index";

  view->FindIndex(main.get(), list, pic);
  ASSERT_TRUE(view->isVisible());
  EXPECT_EQ(view->windowTitle(), "Index file selection window");
  EXPECT_EQ(view->SearchText(), "Paris holiday 2003 - part 12 of 40 (idx)");
  EXPECT_EQ(Found(view), (QStringList{QString::fromStdString(decodeDir + "paris_12idx.jpg"),
                                      QString::fromStdString(sub + "paris_12ix1.jpg"),
                                      QString::fromStdString(disk + "/sets/paris-12-000.jpg")}));
  EXPECT_TRUE(view->ViewButton()->isEnabled());
  EXPECT_EQ(view->List()->currentRow(), 0);

  // View with the internal viewer: a new viewer on the chosen entry.
  view->List()->setCurrentRow(1);
  view->ViewButton()->click();
  ASSERT_EQ(Children().size(), 1);
  auto* viewer = qobject_cast<TfrmJPEGWin*>(Children()[0]->widget());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->Path().toStdString(), sub + "paris_12ix1.jpg");
  // The database's file is not in a drive: nothing opens.
  view->List()->setCurrentRow(2);
  view->ViewButton()->click();
  EXPECT_EQ(Children().size(), 1);

  // Without the internal viewer the desktop opens the allowed types.
  group->ClearFlag(kGfInternalJpg);
  view->FindIndex(main.get(), list, pic);
  view->ViewButton()->click();
  EXPECT_EQ(home.shell.Events().back(), "open: " + decodeDir + "paris_12idx.jpg");
}

TEST_F(IndexViewTest, PlacedBottomRightFirstThenWhereTheUserLeftIt) {
  TArticle* pic = Article("Rome 2004 - r.jpg", "r.jpg");
  TfrmIndexView* view = TfrmIndexView::Instance(main.get());
  view->FindIndex(main.get(), list, pic);
  ASSERT_TRUE(view->isVisible());
  QApplication::processEvents();
  const QRect screen = view->screen()->availableGeometry();
  EXPECT_EQ(view->frameGeometry().right(), screen.right());
  EXPECT_EQ(view->frameGeometry().bottom(), screen.bottom());
  EXPECT_TRUE(view->windowFlags() & Qt::WindowStaysOnTopHint);
  view->move(40, 50);
  QApplication::processEvents();
  const QPoint left = view->pos();
  // "Close window" (Esc) from the list closes it.
  QTest::keyClick(view->List(), Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
  view->FindIndex(main.get(), list, pic);
  QApplication::processEvents();
  EXPECT_EQ(view->pos(), left);
}

}  // namespace
}  // namespace skerry::test
