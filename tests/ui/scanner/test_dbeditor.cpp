// The removable drive database editor through its real window: a prepared
// directory tree stands in for a mounted disk whose label and serial the test
// gives; the file check then finds the files recorded.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "filecheck/DriveDb.h"
#include "filecheck/FileList.h"
#include "ui/common/MainHost.h"
#include "ui/scanner/DBEditor.h"
#include "ui/scanner/DirScanGrid.h"
#include "ui/scanner/DirScanWin.h"
#include "ui/viewer/AuxFixture.h"

namespace skerry::test {
namespace {

// The main window, recording the status messages it is given.
class TRecordingHost : public TMainHost {
 public:
  // The main window is borrowed, not owned, and has to outlive this object because the calls are
  // passed on to it.
  explicit TRecordingHost(TfrmMain* main) : main_(main) {}
  void UpdateToolbar(QWidget* w) override { main_->UpdateToolbar(w); }
  void AddWindowButton(IGroupWindow* w) override { main_->AddWindowButton(w); }
  void RemoveWindowButton(IGroupWindow* w) override { main_->RemoveWindowButton(w); }
  QMdiSubWindow* CreateChild(QWidget* child) override { return main_->CreateChild(child); }
  void OpenGroupWindow(TGroup* g) override { main_->OpenGroupWindow(g); }
  void ShowStatusMessage(const QString& text) override {
    // The text is kept before it is passed on, in order of arrival; empty texts are kept too, and
    // a test expects one at the end of an add.
    messages << text;
    main_->ShowStatusMessage(text);
  }
  QIcon Picture(int index) const override { return main_->Picture(index); }
  QStringList OpenFileNames(const QString& t, const QString& f, const QString& d, const QString& s, bool m) override {
    return main_->OpenFileNames(t, f, d, s, m);
  }
  QString SaveFileName(const QString& n, const QString& d) override { return main_->SaveFileName(n, d); }
  void ConfigWindowClosed() override { main_->ConfigWindowClosed(); }
  QStringList messages;

 private:
  TfrmMain* main_;
};

// Gives each test an editor on an empty database and one mock disk. The volume callbacks read the
// fields volumes and inDrive at the time of the call, so a test can add a disk or take it out
// after the editor exists.
class DBEditorTest : public AuxTest {
 protected:
  DBEditorTest() : host(main.get()) {
    disk = home.Path("media/HOLIDAY");
    Put(disk + "/a.jpg", 10);
    Put(disk + "/pics/b.jpg", 20);
    Put(disk + "/pics/new/c.jpg", 30);
    // A directory whose name begins with a dot, which the tests expect neither in the tree nor in
    // the records.
    Put(disk + "/.trash/d.jpg", 40);
    Put(disk + "/empty.txt", 0);
    volumes.push_back({disk, "HOLIDAY", 0x1234ABCD});
    editor = std::make_unique<TfrmDBEditor>(&host, main.get());
    editor->SetDatabaseName("RemDrvDB.skr");
    editor->SetVolumeSource({[this] { return volumes; },
                             [this](const std::string& mount, TVolumeInfo& out) {
                               // Succeeds only for a listed mount point while inDrive is true;
                               // otherwise out is left untouched and the caller gets false.
                               for (const TVolumeInfo& v : volumes)
                                 if (v.mountPoint == mount && inDrive) {
                                   out = v;
                                   return true;
                                 }
                               return false;
                             }});
    editor->show();
    QApplication::processEvents();
  }
  // The editor goes first, while the host, the volume list and the main window it was given still
  // exist.
  ~DBEditorTest() override { editor.reset(); }
  static void Put(const std::string& path, size_t size) {
    MakeDirectories(path.substr(0, path.rfind('/')));
    WriteFileText(path, std::string(size, 'x'));
  }
  // The tree as text: one line per node, indented by depth.
  QStringList Tree() const {
    QStringList out;
    // Held in a std::function because the lambda has to call itself by name; it writes a node
    // before its children, so the list reads from top to bottom.
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* n, int depth) {
      // Two blanks per level: a volume sits at depth 1, so one with an empty label comes out as
      // two blanks.
      out << QString(depth * 2, ' ') + n->text(0);
      for (int i = 0; i < n->childCount(); ++i) walk(n->child(i), depth + 1);
    };
    for (int i = 0; i < editor->Tree()->topLevelItemCount(); ++i) walk(editor->Tree()->topLevelItem(i), 0);
    return out;
  }
  TRecordingHost host;
  std::string disk;
  std::vector<TVolumeInfo> volumes;
  bool inDrive = true;
  // Declared last, so that it would be destroyed before the fields its callbacks use even without
  // the explicit reset.
  std::unique_ptr<TfrmDBEditor> editor;
};

// One long sequence in which each step starts from the database the previous one left: one volume,
// then two, one again, two with the second disk, and finally none.
TEST_F(DBEditorTest, AddReplaceAndDeleteVolumes) {
  const QString root = QString::fromStdString(gProgramDir + "RemDrvDB.skr");
  EXPECT_EQ(editor->windowTitle(), "Removable Drive Database Editor");
  EXPECT_EQ(Tree(), QStringList{root});
  EXPECT_FALSE(editor->DeleteButton()->isEnabled());
  EXPECT_EQ(editor->Drives()->currentText().toStdString(), disk + " (HOLIDAY)");

  editor->AddButton()->click();
  // The tree holds directories, not files, so a.jpg and empty.txt do not appear.
  EXPECT_EQ(Tree(), (QStringList{root, "  HOLIDAY", "    pics", "      new"}));
  // One message for each directory entered, parents first, then an empty one; .trash is not
  // entered.
  EXPECT_EQ(host.messages, (QStringList{QString::fromStdString("Adding " + disk + "/ ..."),
                                        QString::fromStdString("Adding " + disk + "/pics/ ..."),
                                        QString::fromStdString("Adding " + disk + "/pics/new/ ..."), QString()}));
  EXPECT_TRUE(home.dialogs.Texts().empty()) << "a new volume asks nothing";

  // The same disk again: the question; "No" adds a second volume.
  const std::string question =
      "This removable volume exists in the database already. Do you wish to replace it in the database? (If you "
      "select \"No\", it will be added to the database as a new volume.)";
  // The answer is queued before the click because the question comes up while the click is being
  // handled.
  home.dialogs.Script({TAnswer::No});
  editor->AddButton()->click();
  EXPECT_EQ(home.dialogs.Texts(), std::vector<std::string>{question});
  EXPECT_EQ(DriveDbVolumes(gProgramDir + "RemDrvDB.skr").size(), 2u);
  // "Yes" replaces both records of it by the new one.
  Put(disk + "/pics/new/later.jpg", 5);
  // The texts pile up until cleared, and the next check compares the whole list.
  home.dialogs.Clear();
  home.dialogs.Script({TAnswer::Yes});
  editor->AddButton()->click();
  EXPECT_EQ(home.dialogs.Texts(), std::vector<std::string>{question});
  EXPECT_EQ(DriveDbVolumes(gProgramDir + "RemDrvDB.skr"),
            (std::vector<TDriveDbVolume>{{0x1234ABCD, "HOLIDAY"}}));

  // Another disk with an empty label; then no disk in the drive.
  const std::string other = home.Path("media/cd");
  Put(other + "/x.iso", 9);
  // The second disk joins the list before the source is set again, since index 1 can be chosen
  // only once the drive box has two entries.
  volumes.push_back({other, "", 77});
  editor->SetVolumeSource({[this] { return volumes; }, [this](const std::string& mount, TVolumeInfo& out) {
                             for (const TVolumeInfo& v : volumes)
                               if (v.mountPoint == mount && inDrive) {
                                 out = v;
                                 return true;
                               }
                             return false;
                           }});
  editor->Drives()->setCurrentIndex(1);
  editor->AddButton()->click();
  EXPECT_EQ(Tree(), (QStringList{root, "  HOLIDAY", "    pics", "      new", "  "}));
  // The list still offers the disk, but the lookup of its mount point now fails, as with an empty
  // drive.
  inDrive = false;
  home.dialogs.Clear();
  editor->AddButton()->click();
  EXPECT_EQ(home.dialogs.Texts(), std::vector<std::string>{"No disk in drive!"});

  // Deleting: only a volume node enables the button; the question names the label.
  QTreeWidgetItem* holiday = editor->Tree()->topLevelItem(0)->child(0);
  // The first child of the volume is its directory pics.
  editor->Tree()->setCurrentItem(holiday->child(0));
  EXPECT_FALSE(editor->DeleteButton()->isEnabled());
  editor->Tree()->setCurrentItem(holiday);
  EXPECT_TRUE(editor->DeleteButton()->isEnabled());
  home.dialogs.Clear();
  home.dialogs.Script({TAnswer::No});
  editor->DeleteButton()->click();
  EXPECT_EQ(home.dialogs.Texts(), std::vector<std::string>{"Are you sure you want to delete volume \"HOLIDAY\"?"});
  // Still five nodes after "No": the root, HOLIDAY with its two directories, and the volume
  // without a label.
  EXPECT_EQ(Tree().size(), 5);
  home.dialogs.Script({TAnswer::Yes});
  // The node is looked up again instead of relying on the earlier pointer, which a rebuilt tree
  // would leave dangling.
  editor->Tree()->setCurrentItem(editor->Tree()->topLevelItem(0)->child(0));
  editor->DeleteButton()->click();
  EXPECT_EQ(Tree(), (QStringList{root, "  "}));
  // The empty-labelled volume goes too, and with it the file.
  gGlobalFlags |= kGfNoConfirmations;
  // With HOLIDAY gone, the volume without a label has moved up to be the first child.
  editor->Tree()->setCurrentItem(editor->Tree()->topLevelItem(0)->child(0));
  editor->DeleteButton()->click();
  EXPECT_EQ(Tree(), QStringList{root});
  EXPECT_FALSE(FileExists(gProgramDir + "RemDrvDB.skr"));
}

TEST_F(DBEditorTest, TheScannerFindsWhatTheEditorRecorded) {
  editor->AddButton()->click();
  editor->close();
  const std::string local = home.Path("local/");
  Put(local + "b.jpg", 20);    // on the disk as pics/b.jpg
  Put(local + "c.jpg", 31);    // another size
  Put(local + "d.jpg", 40);    // only in a directory beginning with "."
  // Makes the scan consult the drive database; the flag is set before the scan is started.
  gSubList->Default()->SetFlag(kGfRemovableDB);
  TfrmDirScanWin* w = TfrmDirScanWin::ShowScanner(main.get());
  int done = 0;
  QObject::connect(w, &TfrmDirScanWin::scanFinished, w, [&] { ++done; });
  w->DirEdit()->setText(QString::fromStdString(local));
  // Needed for c.jpg, whose name is on the disk but with 30 bytes instead of 31.
  w->ShowNameBox()->setChecked(true);
  w->ScanButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
  // Maps each matched name to "state volume|path", so the row order does not matter. State 5 is
  // the same name and size, 3 the same name with another size; d.jpg has no entry because .trash
  // was not recorded.
  std::map<std::string, std::string> found;
  for (const TFileItem* i : w->Model()->View())
    if (i->Exist) found[i->Name] = std::to_string(i->Exist->State) + " " + i->Exist->Volume + "|" + i->Exist->Path;
  EXPECT_EQ(found, (std::map<std::string, std::string>{{"b.jpg", "5 HOLIDAY|" + disk + "/pics/b.jpg"},
                                                       {"c.jpg", "3 HOLIDAY|" + disk + "/pics/new/c.jpg"}}));
}

TEST_F(DBEditorTest, ADamagedDatabaseShowsWhatCanBeReadAndTheError) {
  editor->AddButton()->click();
  const std::string db = gProgramDir + "RemDrvDB.skr";
  const std::string bytes = ReadFileText(db);
  // Drops the last two bytes, so that reading fails only near the end of the file.
  WriteFileText(db, bytes.substr(0, bytes.size() - 2));
  home.dialogs.Clear();
  editor->FillTree();
  EXPECT_EQ(Tree().size(), 4) << "the volume and its directories before the cut";
  // Stops the test here if there was no dialog, as back() on an empty list is undefined.
  ASSERT_FALSE(home.dialogs.Texts().empty());
  EXPECT_NE(home.dialogs.Texts().back().find("I/O error"), std::string::npos) << home.dialogs.Texts().back();
  // Adding to it ends with the error and leaves it as it was.
  home.dialogs.Clear();
  editor->AddButton()->click();
  EXPECT_NE(home.dialogs.Texts().back().find("I/O error"), std::string::npos);
  // Two bytes short as before: the failed add has neither lengthened nor shortened the file.
  EXPECT_EQ(ReadFileText(db).size(), bytes.size() - 2);
}

}  // namespace
}  // namespace skerry::test
