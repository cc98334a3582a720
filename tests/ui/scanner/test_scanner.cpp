// The directory scanner through its real window offscreen: what it finds in
// the decode directory, a CSV list, the drive database and the kill and want
// patterns; its views, sorting, colours, commands, keys, and a scan that is
// stopped or outlived by its window.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QScrollBar>
#include <QTableView>
#include <condition_variable>
#include <map>
#include <mutex>

#include "filecheck/DriveDb.h"
#include "filters/Killer.h"
#include "filters/PatternLists.h"
#include "ui/scanner/DirScanGrid.h"
#include "ui/scanner/DirScanLogic.h"
#include "ui/scanner/DirScanWin.h"
#include "ui/viewer/AuxFixture.h"
#include "ui/viewer/ImageView.h"
#include "ui/viewer/JPEGWin.h"

namespace skerry::test {
namespace {

// Prepares a decode directory, a CSV list, a drive database and kill and want patterns, together
// with a scan directory whose files each meet a known fate against them. A test opens the window
// with Open, starts a scan and waits for its end through the counter scans, then reads the rows
// back by name. Scans run on a worker thread and report to the window through the event loop, so
// results appear only while events are being processed. The tests of stopping and closing hold
// that worker at a fixed point with a pause callback.
class ScannerTest : public AuxTest {
 protected:
  ScannerTest() {
    scan = home.Path("scan/");
    disk = home.Path("disk");
    csv = home.Path("lists/a.csv");
    // Sizes differ except where a match is wanted: 100 bytes for same.jpg on both sides, 333 for
    // other.bin against mine.bin and diff.bin, while pic.jpg has 70 bytes here and 50 in the scan
    // directory.
    Put(decodeDir + "same.jpg", std::string(100, 'a'));
    Put(decodeDir + "other.bin", std::string(333, 'b'));
    Put(decodeDir + "pic.jpg", std::string(70, 'p'));
    Put(scan + "same.jpg", std::string(100, 'a'));
    Put(scan + "mine.bin", std::string(333, 'b'));  // same size and contents as other.bin
    Put(scan + "diff.bin", std::string(333, 'c'));  // same size, other contents
    Put(scan + "pic.jpg", std::string(50, 'q'));
    Put(scan + "sub/film.avi", std::string(10, 'f'));
    Put(scan + "sub/want01.jpg", std::string(11, 'w'));
    Put(scan + "unique.txt", std::string(12, 'u'));
    Put(scan + "csvfile.zip", std::string(77, 'z'));
    Put(scan + "dbfile.rar", std::string(88, 'r'));
    Put(scan + "zero.txt", "");
    // The name and the 77 bytes fit csvfile.zip in the scan directory; the path written with
    // backslashes comes back as /pics/csvfile.zip in the match.
    Put(csv, "csvfile.zip,77,0,\\pics\\,\n");
    Put(disk + "/dbfile.rar", std::string(88, 'r'));
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(TDriveDbEditor(gProgramDir + "RemDrvDB.skr").AddVolume(1, "CD1", disk, nullptr, nullptr));
    RemoveTree(disk);  // not in the drive
    TGroup* def = gSubList->Default();
    // The sources are set on the default group, the one the scanner window starts with in these
    // tests.
    def->FCCSV = std::vector<std::string>{csv};
    def->SetFlag(kGfRemovableDB);
    gKiller->Add("KillFile.ini", "FileName", "*.avi");
    gKiller->Add("WantFile.ini", "FileName", "want##.jpg");
  }
  static void Put(const std::string& path, const std::string& content) {
    MakeDirectories(path.substr(0, path.rfind('/')));
    WriteFileText(path, content);
  }
  TfrmDirScanWin* Open() {
    TfrmDirScanWin* w = TfrmDirScanWin::ShowScanner(main.get());
    // Call Open once per window: each call adds a connection, and a second one would count every
    // scan twice.
    QObject::connect(w, &TfrmDirScanWin::scanFinished, w, [this] { ++scans; });
    w->DirEdit()->setText(QString::fromStdString(scan));
    w->SubDirBox()->setChecked(true);
    return w;
  }
  void RunScan(TfrmDirScanWin* w) {
    // Waits for the counter to pass its old value, so the helper works for the second and later
    // scans of a test as well.
    const int before = scans;
    w->ScanButton()->click();
    // A failure here ends only this helper, not the test that called it.
    ASSERT_TRUE(PumpUntil([&] { return scans > before; }, 30000));
  }
  static std::vector<std::string> Names(TfrmDirScanWin* w) {
    std::vector<std::string> out;
    // Goes through the current view, so the names come in the shown order and without rows the
    // view mode hides.
    for (const TFileItem* i : w->Model()->View()) out.push_back(i->Name);
    return out;
  }
  static std::map<std::string, std::string> Matches(TfrmDirScanWin* w) {
    std::map<std::string, std::string> out;
    for (const TFileItem* i : w->Model()->View())
      if (i->Exist) out[i->Name] = std::to_string(i->Exist->State) + " " + i->Exist->Volume + "|" + i->Exist->Path;
    return out;
  }
  static int RowOf(TfrmDirScanWin* w, const std::string& name) {
    const auto& v = w->Model()->View();
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i]->Name == name) return static_cast<int>(i);
    // Means that the name is not in the current view, though the scan may still have found the
    // file.
    return -1;
  }
  static void Select(TfrmDirScanWin* w, const std::string& name) {
    const int r = RowOf(w, name);
    ASSERT_GE(r, 0) << name;
    w->SelectRows(r, r);
  }
  std::string scan, disk, csv;
  int scans = 0;
};

TEST_F(ScannerTest, StatesAgainstDirectoryCsvDatabaseAndPatterns) {
  TfrmDirScanWin* w = Open();
  EXPECT_EQ(w->windowTitle(), "Directory Scanner");
  EXPECT_EQ(w->DirEdit()->text().toStdString(), scan);
  EXPECT_EQ(w->StatusText(0), "0");
  // Ten files lie in the scan directory and its subdirectory; zero.txt is empty, which leaves
  // nine.
  RunScan(w);
  // Empty files are not listed; name order (the directory order sorts by directory first).
  EXPECT_EQ(w->StatusText(0), "9");
  EXPECT_TRUE(w->StatusText(1).startsWith("Checked against a total of ")) << w->StatusText(1).toStdString();
  // At this point matches by size or by name alone are not reported, so mine.bin, diff.bin and
  // pic.jpg are missing here.
  EXPECT_EQ(Matches(w), (std::map<std::string, std::string>{
                            {"csvfile.zip", "5 " + csv + "|/pics/csvfile.zip"},
                            {"dbfile.rar", "5 CD1|" + disk + "/dbfile.rar"},
                            {"same.jpg", "6 |" + decodeDir + "same.jpg"},
                        }));
  // These pointers refer to items of the present scan and are used only until the next one is run.
  const TFileItem* film = w->Model()->Item(RowOf(w, "film.avi"));
  const TFileItem* want = w->Model()->Item(RowOf(w, "want01.jpg"));
  EXPECT_TRUE(film->Flags & TFileItem::kKilled);
  EXPECT_TRUE(want->Flags & TFileItem::kWanted);

  // The views.
  const struct {
    // 0 shows all files, 1 those with a match, 2 those without, 3 the wanted and 4 the killed
    // ones. A killed or wanted file without a match is listed under 2 as well.
    int mode;
    std::vector<std::string> names;
  } views[] = {{1, {"csvfile.zip", "dbfile.rar", "same.jpg"}},
               {3, {"want01.jpg"}},
               {4, {"film.avi"}},
               {2, {"diff.bin", "mine.bin", "pic.jpg", "unique.txt", "film.avi", "want01.jpg"}}};
  for (const auto& v : views) {
    w->SetViewMode(v.mode);
    std::vector<std::string> names = Names(w);
    EXPECT_EQ(names, v.names) << "view " << v.mode;
    // The count in the status bar follows the view, not the whole scan.
    EXPECT_EQ(w->StatusText(0).toInt(), static_cast<int>(v.names.size()));
  }
  w->SetViewMode(0);

  // Colour slots: a killed row in slot 13 in every column, the match cells of a
  // "same name and size" row in slot 5, the rest of that row in slot 2.
  EXPECT_EQ(ScanCellSlot(*film, 0), 13);
  EXPECT_EQ(ScanCellSlot(*film, 2), 13);
  const TFileItem* same = w->Model()->Item(RowOf(w, "same.jpg"));
  EXPECT_EQ(ScanCellSlot(*same, 1), 5);
  EXPECT_EQ(ScanCellSlot(*same, 2), 5);
  EXPECT_EQ(ScanCellSlot(*same, 3), 2);
  EXPECT_EQ(ScanCellSlot(*want, 4), 11);
  // ... and as painted, in a row that is not selected.
  Select(w, "unique.txt");
  QApplication::processEvents();
  const QImage shot = w->Grid()->viewport()->grab().toImage();
  const QRect cell = w->Grid()->visualRect(w->Model()->index(RowOf(w, "film.avi"), 3));
  // Cell positions are in logical pixels and the grab in device pixels, hence the factor; one
  // pixel in from the corner shows the background rather than the text.
  const QColor painted = shot.pixelColor(cell.topLeft() * shot.devicePixelRatio() + QPoint(1, 1));
  // The mask drops the alpha byte, which QColor::rgb() fills in.
  EXPECT_EQ(painted.rgb() & 0xFFFFFF, gSubList->Default()->Background(13) & 0xFFFFFF);

  // The database match: Properties name the volume; Execute Match tells the disk is not in.
  Select(w, "dbfile.rar");
  home.dialogs.Clear();
  w->Properties();
  const std::string props = home.dialogs.Texts().back();
  // The match is described on the last line, so the text after the last line break is compared.
  EXPECT_EQ(props.substr(props.rfind('\n') + 1),
            "Same file exists on volume \"CD1\" in \"" + disk + "/dbfile.rar\" (88 bytes).");
  EXPECT_EQ(props.substr(0, props.find('\n')), "Directory: " + scan.substr(0, scan.size() - 1));
  // True runs the matching file, false the scanned file itself.
  w->ExecuteSelected(true);
  EXPECT_EQ(home.dialogs.Texts().back(),
            "Unable to execute \"" + disk + "/dbfile.rar\", removable volume \"CD1\" is not in drive.");

  // Size-only matches "always", name-only matches shown.
  w->SizeRadio(2)->setChecked(true);
  w->ShowNameBox()->setChecked(true);
  // The changed options take effect with a new scan.
  RunScan(w);
  auto m = Matches(w);
  // A missing match would come back from the map as an empty string and fail the comparison. State
  // 2 is a match by size alone, 4 one by name alone in the decode directory.
  EXPECT_EQ(m["mine.bin"], "2 |" + decodeDir + "other.bin");
  EXPECT_EQ(m["diff.bin"], "2 |" + decodeDir + "other.bin");
  EXPECT_EQ(m["pic.jpg"], "4 |" + decodeDir + "pic.jpg");
  EXPECT_EQ(ScanCellSlot(*w->Model()->Item(RowOf(w, "mine.bin")), 1), 7);
  Select(w, "mine.bin");
  w->Properties();
  std::string t = home.dialogs.Texts().back();
  EXPECT_EQ(t.substr(t.rfind('\n') + 1), "File of a same size exists in \"" + decodeDir + "other.bin\" (333 bytes).");

  // "if contents match": only the file with the same first bytes.
  w->SizeRadio(1)->setChecked(true);
  RunScan(w);
  m = Matches(w);
  // The state stays 2 although the contents were compared; only the wording in Properties tells
  // the two cases apart.
  EXPECT_EQ(m["mine.bin"], "2 |" + decodeDir + "other.bin");
  // Uses count, since indexing the map would create the entry it is meant to miss.
  EXPECT_EQ(m.count("diff.bin"), 0u);
  Select(w, "mine.bin");
  w->Properties();
  t = home.dialogs.Texts().back();
  EXPECT_EQ(t.substr(t.rfind('\n') + 1),
            "File with the same content exists in \"" + decodeDir + "other.bin\" (333 bytes).");
}

TEST_F(ScannerTest, SortingKeepsTheSelectedFileWhereItWas) {
  // Sizes run against the names: f1000.dat has 200 bytes and f1079.dat 121, so sorting by size
  // turns the block around.
  for (int i = 0; i < 80; ++i) Put(scan + "many/f" + std::to_string(1000 + i) + ".dat", std::string(200 - i, 'x'));
  TfrmDirScanWin* w = Open();
  // A small fixed height leaves more rows than fit, so that the grid has something to scroll.
  main->MdiArea()->currentSubWindow()->resize(900, 400);
  RunScan(w);
  QTableView* grid = w->Grid();
  // A file in the middle, four rows below the top row.
  const int row = RowOf(w, "f1040.dat");
  // The scroll bar counts in rows, so its value is the number of the top row.
  grid->verticalScrollBar()->setValue(row - 4);
  w->SelectRows(row, row);
  w->SetSortOrder(3);  // size: f1079 (121 bytes) ... first
  EXPECT_EQ(grid->model()->headerData(3, Qt::Horizontal, Qt::FontRole).value<QFont>().bold(), true);
  EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal, Qt::FontRole).isValid(), false);
  const std::vector<TFileItem*> sel = w->SelectedItems();
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0]->Name, "f1040.dat");
  // By directory f1040.dat is row 47, after 7 files of the scan directory and 40 of its own. By
  // size it is row 46, after 7 smaller files and f1041 to f1079, so the top row has to move from
  // 43 to 42.
  EXPECT_EQ(RowOf(w, "f1040.dat") - grid->verticalScrollBar()->value(), 4) << "at the same height";
  // Sizes ascending, names for equal sizes.
  const auto& v = w->Model()->View();
  for (size_t i = 1; i < v.size(); ++i) EXPECT_LE(v[i - 1]->Size, v[i]->Size);
  // A header click chooses the order as the menu does; "Attributes" has none.
  QHeaderView* header = grid->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 5, 5));
  EXPECT_EQ(w->Model()->SortOrder(), 1);
  // Column 5 has no sort order, so the click must leave the order by name in place.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(5) + 5, 5));
  EXPECT_EQ(w->Model()->SortOrder(), 1);
  EXPECT_EQ(w->SelectedItems()[0]->Name, "f1040.dat");
}

TEST_F(ScannerTest, DeleteAsksByCountAndReadOnlyFiles) {
  TfrmDirScanWin* w = Open();
  ::chmod((scan + "unique.txt").c_str(), 0444);
  RunScan(w);
  const int before = w->StatusText(0).toInt();
  // By name, pic.jpg, same.jpg and unique.txt are neighbours, which the row ranges below depend
  // on.
  w->SetSortOrder(1);
  const int a = RowOf(w, "pic.jpg"), b = RowOf(w, "same.jpg");
  ASSERT_EQ(b, a + 1);
  w->SelectRows(a, b);
  home.dialogs.Script({TAnswer::No});
  w->DeleteSelected();
  EXPECT_EQ(home.dialogs.Texts().back(), "Are you sure you want to delete all the selected 2 files?");
  EXPECT_TRUE(FileExists(scan + "pic.jpg"));
  // Two files of which one is read-only.
  const int u = RowOf(w, "unique.txt");
  // The rows of same.jpg and the read-only unique.txt.
  w->SelectRows(u - 1, u);
  // The name is copied first, because the item is no longer in the list after the deletion.
  const std::string other = w->Model()->Item(u - 1)->Name;
  home.dialogs.Script({TAnswer::Yes});
  w->DeleteSelected();
  EXPECT_EQ(home.dialogs.Texts().back(),
            "Are you sure you want to delete all the selected 2 files (of which 1 are read-only)?");
  EXPECT_FALSE(FileExists(scan + "unique.txt"));
  EXPECT_FALSE(FileExists(scan + other));
  // Nine rows have become seven without a new scan; the single deletion below leaves six.
  EXPECT_EQ(w->StatusText(0).toInt(), before - 2);
  EXPECT_EQ(RowOf(w, "unique.txt"), -1);
  // One file, by the key "D", with the question naming it.
  Select(w, "pic.jpg");
  home.dialogs.Script({TAnswer::Yes});
  QTest::keyClick(w->Grid(), Qt::Key_D);
  EXPECT_EQ(home.dialogs.Texts().back(), "Are you sure you want to delete the file \"" + scan + "pic.jpg\"?");
  EXPECT_EQ(w->StatusText(0).toInt(), before - 3);
  // Called directly with one file, of which one is read-only, as the steps above do not lead to
  // this wording.
  EXPECT_EQ(ScanDeleteQuestion(1, 1, "/x/y"), "Are you sure you want to delete the read-only file \"/x/y\"?");
}

TEST_F(ScannerTest, KillAndWantHandEscapedNamesToTheDialog) {
  Put(scan + "odd#.jpg", "12345");
  Put(scan + "Star*?.JPG", "123456");
  TfrmDirScanWin* w = Open();
  RunScan(w);
  // Without a dialog the commands are not offered.
  Select(w, "unique.txt");
  // The state of the menu entries is worked out here, so it has to be called before each look at
  // them.
  w->PreparePopup();
  EXPECT_FALSE(w->findChild<QAction*>("mniKill")->isEnabled());

  // The dialog adds a pattern for the first name it gets.
  SetKillDialogRunner([this](QWidget*, const TKillRequest& r) {
    killRequests.push_back(r);
    // The name is taken as a pattern just as it was handed over. Without the escaping, the # would
    // act as a wildcard, as it does in want##.jpg.
    if (!r.fileNames.empty()) gKiller->Add(r.want ? "WantFile.ini" : "KillFile.ini", "FileName", r.fileNames[0]);
    return true;
  });
  Select(w, "odd#.jpg");
  w->PreparePopup();
  EXPECT_TRUE(w->findChild<QAction*>("mniKill")->isEnabled());
  QTest::keyClick(w->Grid(), Qt::Key_K);
  ASSERT_EQ(killRequests.size(), 1u);
  EXPECT_FALSE(killRequests[0].want);
  // The C++ literal stands for a single backslash before the #.
  EXPECT_EQ(killRequests[0].fileNames, (std::vector<std::string>{"odd\\#.jpg"}));
  w->SetViewMode(4);
  // No scan has run since the pattern was added, so the items present must have been checked
  // against it again. Files of the scan directory come before those in sub.
  EXPECT_EQ(Names(w), (std::vector<std::string>{"odd#.jpg", "film.avi"}));
  for (int c = 0; c < kScanColumns; ++c) EXPECT_EQ(ScanCellSlot(*w->Model()->Item(0), c), 13);
  w->SetViewMode(0);
  Select(w, "Star*?.JPG");
  QTest::keyClick(w->Grid(), Qt::Key_W);
  EXPECT_TRUE(killRequests.back().want);
  // The name arrives in lower case as well as escaped, yet the pattern finds Star*?.JPG, so
  // matching ignores case.
  EXPECT_EQ(killRequests.back().fileNames, (std::vector<std::string>{"star\\*\\?.jpg"}));
  w->SetViewMode(3);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Star*?.JPG", "want01.jpg"}));
}

TEST_F(ScannerTest, GroupsOfferedAreThoseWithPlacesOfTheirOwn) {
  const auto sub = [](const char* name, bool own, bool check, const std::string& dir) {
    TGroup* g = gSubList->Subscribe(name);
    uint32_t f = g->Flags.load();
    // The flags are bit numbers and have to be shifted, unlike kGfNoConfirmations, which is used
    // as a mask.
    f = own ? f & ~(1u << kGfUseDefaults) : f | (1u << kGfUseDefaults);
    f = check ? f | (1u << kGfFileCheck) : f & ~(1u << kGfFileCheck);
    // Both append flags are cleared in every group, so the groups differ in the two chosen bits
    // and their directories.
    g->Flags = f & ~(1u << kGfAppendAbbrev) & ~(1u << kGfAppendName);
    g->DecodeDir = dir;
    return g;
  };
  sub("a.defaults", false, true, home.Path("elsewhere/"));   // uses the default settings: never
  sub("b.samedir", true, true, decodeDir);                   // the same places
  sub("c.own", true, true, home.Path("own/"));                // offered
  sub("d.nocheck", true, false, home.Path("own2/"));          // does not check for files
  TGroup* e = sub("e.extra", true, true, decodeDir);
  e->ExtraDirs = std::vector<std::string>{home.Path("x/")};  // other extra directories: offered
  // Replaces the last three characters, which is a mere change of case only as long as decodeDir
  // ends in "dl/".
  TGroup* f = sub("f.case", true, true, decodeDir.substr(0, decodeDir.size() - 3) + "DL/");  // differs only in case
  static_cast<void>(f);
  // Opened after the groups are set up, so that the group box can take them in.
  TfrmDirScanWin* w = Open();
  QStringList items;
  for (int i = 0; i < w->GroupBox()->count(); ++i) items << w->GroupBox()->itemText(i);
  EXPECT_EQ(items, (QStringList{"DEFAULT", "c.own", "e.extra"}));
}

TEST_F(ScannerTest, AScanStartedBeforeTheLastOnesEndWasShownRunsOn) {
  TfrmDirScanWin* w = Open();
  // Clicked directly instead of through RunScan, which would process events and so deliver the
  // message this test needs to keep waiting.
  w->ScanButton()->click();
  // The worker ends; its message to the window is not delivered yet.
  for (int i = 0; i < 5000 && w->Scanning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(w->Scanning());
  std::mutex m;
  std::condition_variable cv;
  bool paused = false, go = false;
  // Set between the scans, while no worker runs, so only the second one is held. It uses locals of
  // this test, which is why the last line waits until that scan is over.
  w->SetWorkerPause([&] {
    std::unique_lock<std::mutex> l(m);
    paused = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(10), [&] { return go; });  // bounded, should the window wait for it
  });
  w->ScanButton()->click();  // still "Stop" on screen: a new scan starts
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> l(m);
    return paused;
  }));
  // The condition never holds, so this simply processes events for 100 milliseconds.
  PumpUntil([] { return false; }, 100);  // the first scan's message arrives meanwhile
  EXPECT_TRUE(w->Scanning()) << "the first scan's end does not end the second";
  EXPECT_EQ(w->ScanButton()->text(), "Stop");
  {
    std::lock_guard<std::mutex> l(m);
    go = true;
  }
  cv.notify_all();
  // Both are needed: the worker may have ended before its message has reset the button.
  ASSERT_TRUE(PumpUntil([&] { return !w->Scanning() && w->ScanButton()->text() == "Scan!"; }));
}

TEST_F(ScannerTest, AScanCanBeStoppedAndTheWindowClosedWhileOneRuns) {
  std::mutex m;
  std::condition_variable cv;
  bool paused = false, go = false;
  TfrmDirScanWin* w = Open();
  // This wait has no time limit, so each held scan needs go to be set, or the worker never
  // returns.
  w->SetWorkerPause([&] {
    std::unique_lock<std::mutex> l(m);
    paused = true;
    cv.notify_all();
    cv.wait(l, [&] { return go; });
  });
  w->ScanButton()->click();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> l(m);
    return paused;
  }));
  // While the worker holds: the window answers, the button stops.
  EXPECT_TRUE(w->Scanning());
  EXPECT_EQ(w->ScanButton()->text(), "Stop");
  EXPECT_EQ(w->StatusText(1), "Loading file list...");
  // Changing view and order must not wait for the worker, which still holds here; if it did, the
  // test would hang.
  w->SetViewMode(2);
  w->SetSortOrder(3);
  // The stop is requested before the worker is released, so that it finds the request as soon as
  // it wakes.
  w->ScanButton()->click();  // Stop
  {
    std::lock_guard<std::mutex> l(m);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(PumpUntil([&] { return scans == 1; }));
  EXPECT_EQ(w->StatusText(1), "Scan stopped.");
  EXPECT_EQ(w->ScanButton()->text(), "Scan!");
  EXPECT_TRUE(Matches(w).empty()) << "stopped before the check";

  // Closing while the worker holds waits for it and frees everything.
  go = paused = false;
  // The pause callback is still in place, so this scan halts at the same point.
  w->ScanButton()->click();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> l(m);
    return paused;
  }));
  // Closing blocks this thread until the worker ends, so another thread has to release it; the 50
  // milliseconds give the close time to begin waiting.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> l(m);
    go = true;
    cv.notify_all();
  });
  main->MdiArea()->currentSubWindow()->close();
  // Joined before the mutex and the flags it uses go out of scope.
  release.join();
  // The instance may vanish only once events are processed, hence the wait.
  EXPECT_TRUE(PumpUntil([] { return TfrmDirScanWin::Instance() == nullptr; }));
}

TEST_F(ScannerTest, PicturesOpenInTheViewerWhoseDeletesReachTheItems) {
  // The same picture saved twice gives files of equal name and size, which makes state 6.
  Save(Picture(40, 30), scan + "photo.jpg", "JPEG");
  Save(Picture(40, 30), decodeDir + "photo.jpg", "JPEG");
  Save(Picture(40, 30), scan + "shot.png", "PNG");
  TfrmDirScanWin* w = Open();
  RunScan(w);
  ASSERT_EQ(Matches(w)["photo.jpg"].substr(0, 2), "6 ");
  // Execute Match opens the match; deleting it there leaves the item, now unique.
  Select(w, "photo.jpg");
  // Deleting in the viewer then asks no question, so no answer is scripted.
  gGlobalFlags |= kGfNoConfirmations;
  QTest::keyClick(w->Grid(), Qt::Key_M);
  // The scanner and the viewer.
  ASSERT_EQ(Children().size(), 2);
  auto* viewer = qobject_cast<TfrmJPEGWin*>(main->MdiArea()->currentSubWindow()->widget());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->Path().toStdString(), decodeDir + "photo.jpg");
  // The picture is loaded in the background; the key is sent only once that is done.
  ASSERT_TRUE(PumpUntil([viewer] { return !viewer->Loading(); }));
  QTest::keyClick(viewer->View(), Qt::Key_Delete);
  // The viewer closes after deleting its only picture, which leaves the scanner.
  ASSERT_TRUE(PumpUntil([this] { return Children().size() == 1; }));
  EXPECT_FALSE(FileExists(decodeDir + "photo.jpg"));
  // Looked up again after the deletion: the scanned file keeps its row and only loses its match.
  const TFileItem* photo = w->Model()->Item(RowOf(w, "photo.jpg"));
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->Exist, nullptr);
  // A PNG opens in the viewer too (double click on the name); deleting it there removes the row.
  const int row = RowOf(w, "shot.png");
  w->SelectRows(row, row);
  // Column 1 holds the name.
  const QRect cell = w->Grid()->visualRect(w->Model()->index(row, 1));
  QTest::mouseClick(w->Grid()->viewport(), Qt::LeftButton, {}, cell.center());  // a double click's first press
  QTest::mouseDClick(w->Grid()->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(Children().size(), 2);
  viewer = qobject_cast<TfrmJPEGWin*>(main->MdiArea()->currentSubWindow()->widget());
  ASSERT_TRUE(PumpUntil([viewer] { return !viewer->Loading(); }));
  EXPECT_TRUE(viewer->HasImage());
  QTest::keyClick(viewer->View(), Qt::Key_Delete);
  ASSERT_TRUE(PumpUntil([this] { return Children().size() == 1; }));
  EXPECT_EQ(RowOf(w, "shot.png"), -1);
  // A type the user does not allow is not opened.
  Select(w, "dbfile.rar");
  // Takes .rar off the allowed types, so the refusal comes before anything is opened.
  gExeMatcher->Delete("*.rar");
  w->ExecuteSelected(false);
  EXPECT_EQ(home.dialogs.Texts().back(),
            "File type .rar is not in the list of allowed extensions! (See Configuration/General settings)");
  Select(w, "unique.txt");
  w->ExecuteSelected(false);
  // A text file is not for the viewer and is handed to the desktop shell, which is recorded here
  // instead of run.
  EXPECT_EQ(home.shell.Events().back(), "open: " + scan + "unique.txt");
}

TEST_F(ScannerTest, OneScannerFromTheFileMenuWithItsViewMenuMerged) {
  QAction* command = main->findChild<QAction*>("mniDirScan");
  ASSERT_NE(command, nullptr);
  EXPECT_TRUE(command->isEnabled());
  command->trigger();
  TfrmDirScanWin* first = TfrmDirScanWin::Instance();
  ASSERT_NE(first, nullptr);
  command->trigger();
  // The second command brings back the open window instead of making another.
  EXPECT_EQ(TfrmDirScanWin::Instance(), first);
  EXPECT_EQ(Children().size(), 1);
  QApplication::processEvents();
  QStringList menus;
  for (QAction* a : main->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&View", "&Window", "&Help"}));
  // Only empty files: no rows and "0".
  RemoveTree(scan);
  Put(scan + "a.txt", "");
  first->DirEdit()->setText(QString::fromStdString(scan));
  // Connected by hand because this window came from the menu and not from Open.
  QObject::connect(first, &TfrmDirScanWin::scanFinished, first, [this] { ++scans; });
  RunScan(first);
  EXPECT_EQ(first->StatusText(0), "0");
  // The grid keeps one row even without items, so the status text, not the row count, tells how
  // many files there are.
  EXPECT_EQ(first->Grid()->model()->rowCount(), 1);
  main->MdiArea()->currentSubWindow()->close();
  EXPECT_TRUE(PumpUntil([] { return TfrmDirScanWin::Instance() == nullptr; }));
  command->trigger();
  // Only checked for being there: the old window is gone, and a new one may get the same address.
  EXPECT_NE(TfrmDirScanWin::Instance(), nullptr) << "a fresh window";
}

}  // namespace
}  // namespace skerry::test
