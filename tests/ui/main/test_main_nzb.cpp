// File, "Import NZB..." and "Export NZB..." of the main window, offscreen: the files
// chosen go to their subscribed groups (into the group's cache while no window shows
// it), a broken file changes nothing, and the selected threads of the active group
// window are written as an NZB file.

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <memory>

#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "articles/Nzb.h"
#include "foundation/IniFile.h"
#include "groups/Group.h"
#include "support/TempProgramDir.h"
#include "ui/main/FakeWindows.h"
#include "ui/main/MainWindow.h"
#include "ui/support/UiTest.h"

namespace skerry::test {
namespace {

// The first file names an unsubscribed group and alt.test, and lists segment 2 before segment 1;
// the second names only the unsubscribed group. An import therefore takes one file with two
// articles and skips the other.
const char* kNzb =
    "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
    "<file poster=\"p\" date=\"1717236000\" subject=\"&quot;two.bin&quot; (1/2)\"><groups><group>alt.none</group>"
    "<group>alt.test</group></groups><segments><segment bytes=\"9000\" number=\"2\">t2@x</segment>"
    "<segment bytes=\"9000\" number=\"1\">t1@x</segment></segments></file>\n"
    "<file poster=\"p\" date=\"1717236000\" subject=\"elsewhere.bin\"><groups><group>alt.none</group></groups>"
    "<segments><segment bytes=\"10\" number=\"1\">e1@x</segment></segments></file>\n"
    "</nzb>\n";

class MainNzb : public ::testing::Test {
 protected:
  MainNzb() {
    App();
    TfrmMain::SetConfigWindowFactory(nullptr);
    TfrmMain::SetGroupWindowFactory(nullptr);
    // Written before the TSubList is created: this section is what makes alt.test a subscribed
    // group that Find can return.
    gTIni->WriteString("N\\alt.test", "Columns", "ISNBP");
    gSubList = new TSubList();
    gArtListList = new TArtListList();
    main = std::make_unique<TfrmMain>(nullptr);
  }
  // The window goes first because it works on both global lists, then the lists go in the reverse
  // order of their creation. The pointers are cleared so that the next test does not start with
  // stale ones.
  ~MainNzb() override {
    main.reset();
    delete gArtListList;
    gArtListList = nullptr;
    delete gSubList;
    gSubList = nullptr;
  }
  QAction* Action(const char* name) { return main->findChild<QAction*>(name); }
  // The file dialogs choose `path`.
  void Choose(const std::string& path) {
    // The runner takes the place of showing the dialog. It keeps its own copy of the path, since
    // it is called long after Choose has returned.
    main->SetFileDialogRunner([path](QFileDialog& d) {
      d.selectFile(QString::fromStdString(path));
      return int(QDialog::Accepted);
    });
  }
  // The group's list as the next start reads it from its cache, held by `keeper`
  // (the list frees itself when its window goes).
  TArtList* Reload(TGroup* g) {
    // Loading goes on in the background, so the main queue is run until no thread is left and the
    // list is ready. The caller has to end with RemoveWindow(&keeper), which frees the list.
    auto* list = new TArtList(g, &keeper);
    list->LoadCache();
    EXPECT_TRUE(home.mainQueue.RunUntil([&] { return list->ThreadCount() == 0 && list->Ready(); }, 30000));
    return list;
  }

  // A window target that drops every message; it exists only to be registered as a holder of a
  // list.
  struct TNullWindow : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } keeper;
  TTempProgramDir home;
  std::unique_ptr<TfrmMain> main;
};

TEST_F(MainNzb, ImportedPostingsGoToTheirSubscribedGroupAndABrokenFileChangesNothing) {
  ASSERT_TRUE(Action("mniImportNzb"));
  EXPECT_EQ(Action("mniImportNzb")->text(), "Import NZB...");
  // Neither element is closed, so the text is not well-formed XML.
  home.Write("broken.nzb", "<nzb><file subject=\"x\">");
  Choose(home.Path("broken.nzb"));
  Action("mniImportNzb")->trigger();
  ASSERT_EQ(home.dialogs.Texts().size(), 1u);
  EXPECT_NE(home.dialogs.Texts()[0].find("is not a usable NZB file"), std::string::npos) << home.dialogs.Texts()[0];
  // The group's cache file was not written, so the failed import left nothing behind.
  EXPECT_EQ(home.Read("alt.test.skr"), "");

  // Emptied so that the count below covers the second import alone.
  home.dialogs.Clear();
  home.Write("in.nzb", kNzb);
  Choose(home.Path("in.nzb"));
  Action("mniImportNzb")->trigger();
  ASSERT_EQ(home.dialogs.Texts().size(), 1u);
  const std::string said = home.dialogs.Texts()[0];
  // One message box reports both outcomes: what was imported and why the other file was left out.
  EXPECT_NE(said.find("1 file into \"alt.test\" (2 new articles)"), std::string::npos) << said;
  EXPECT_NE(said.find("File \"elsewhere.bin\" skipped: none of its groups (alt.none) is subscribed."),
            std::string::npos)
      << said;
  // No window shows the group: the list writes its cache once its part check has ended.
  ASSERT_TRUE(home.mainQueue.RunUntil([&] { return home.Read("alt.test.skr").find("<t2@x>") != std::string::npos; },
                                      30000));
  TArtList* list = Reload(gSubList->Find("alt.test"));
  EXPECT_EQ(list->Count(), 2);
  // Imported articles come in marked, and the mark survives the way through the cache file.
  EXPECT_EQ(list->MarkedCount(), 2);
  list->RemoveWindow(&keeper);
}

TEST_F(MainNzb, SelectedThreadsOfTheActiveGroupWindowAreExported) {
  EXPECT_FALSE(Action("mniExportNzb")->isEnabled()) << "no group window";
  TGroup* g = gSubList->Find("alt.test");
  auto* list = new TArtList(g, &keeper);
  TNzbDocument doc;
  std::string error;
  ASSERT_TRUE(ParseNzb(kNzb, doc, error)) << error;
  // Fills the list directly with the first file, without the menu action, so that this test covers
  // only the export.
  list->ImportNzb({&doc.files[0]});
  ASSERT_TRUE(home.mainQueue.RunUntil([&] { return list->ThreadCount() == 0 && list->Ready(); }, 30000));

  auto* window = new TFakeGroupWin(main.get(), "alt.test");
  main->CreateChild(window);
  main->UpdateToolbar(window);
  ASSERT_TRUE(Action("mniExportNzb")->isEnabled());
  EXPECT_EQ(Action("mniExportNzb")->text(), "Export NZB...");
  // The fake still gives a null list and no rows, so the export stops at a message and no file
  // dialog is run.
  Action("mniExportNzb")->trigger();
  ASSERT_EQ(home.dialogs.Texts().size(), 1u) << "nothing selected";
  EXPECT_EQ(home.dialogs.Texts()[0], "Select the articles to export first.");

  window->selectionList = list;
  {
    // The list is read under its lock, as its rows may be changed by other threads.
    TReadLock l(list->ListLock());
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->Item(i)->FPart == 2) window->selection.push_back(list->Item(i));  // the thread's last row
  }
  // Only part 2 is selected, yet the export below holds both parts: one row stands for its whole
  // thread.
  ASSERT_EQ(window->selection.size(), 1u);
  QString suggested;
  main->SetFileDialogRunner([&](QFileDialog& d) {
    // Read before selectFile replaces it. The suggestion comes from the subject: "two.bin" gives
    // two.nzb.
    suggested = d.selectedFiles().value(0);
    d.selectFile(QString::fromStdString(home.Path("out.nzb")));
    return int(QDialog::Accepted);
  });
  Action("mniExportNzb")->trigger();
  EXPECT_TRUE(suggested.endsWith("/two.nzb")) << suggested.toStdString();
  TNzbDocument back;
  ASSERT_TRUE(ParseNzb(home.Read("out.nzb"), back, error)) << error;
  ASSERT_EQ(back.files.size(), 1u) << "the whole thread, once";
  ASSERT_EQ(back.files[0].segments.size(), 2u);
  // The segments are written by part number, although the source listed number 2 first.
  EXPECT_EQ(back.files[0].segments[0].id, "t1@x");
  EXPECT_EQ(back.files[0].segments[1].id, "t2@x");
  // The group is the one the list belongs to; alt.none from the imported file is not carried over.
  EXPECT_EQ(back.files[0].groups, std::vector<std::string>{"alt.test"});
  // The fake window lives on until the main window is destroyed, so it must let go of the list and
  // its rows before RemoveWindow frees them.
  window->selectionList = nullptr;
  window->selection.clear();
  list->RemoveWindow(&keeper);
}

}  // namespace
}  // namespace skerry::test
