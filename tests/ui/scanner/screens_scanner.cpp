// Screenshots of the directory scanner with the result of a scan, and of the
// removable drive database editor, into build/screenshots/.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "filecheck/DriveDb.h"
#include "filters/Killer.h"
#include "ui/scanner/DBEditor.h"
#include "ui/scanner/DirScanWin.h"
#include "ui/viewer/AuxFixture.h"

namespace skerry::test {
namespace {

// Builds a picture directory, a decode directory and two mock disks out of filler files, records
// both disks through the database editor, then scans the pictures, saving a shot of each window.
// The steps share one drive database, so the disks have to be recorded before their files are
// removed and the scan starts. Put creates the parent directory first and finds it by cutting at
// the last slash, so the path it gets must contain one.
void Put(const std::string& path, size_t size) {
  MakeDirectories(path.substr(0, path.rfind('/')));
  WriteFileText(path, std::string(size, 'x'));
}

TEST_F(AuxTest, ScreenshotsOfTheScannerAndTheDatabaseEditor) {
  const std::string scan = home.Path("pictures/");
  const std::string disk = home.Path("media/HOLIDAY2003");
  // Sizes are 150000 + 1000 * i: paris101.jpg has 151000 bytes, equal to its copy in the decode
  // directory, while paris102.jpg meets a one-byte file of its name there.
  for (int i = 1; i <= 6; ++i) Put(scan + "paris" + std::to_string(100 + i) + ".jpg", 150000 + 1000 * i);
  Put(scan + "rome/colosseum.jpg", 240000);
  Put(scan + "rome/forum.jpg", 99999);
  Put(scan + "clip.avi", 3500000);
  Put(scan + "want01.jpg", 4000);
  Put(scan + "notes.txt", 1200);
  Put(decodeDir + "paris101.jpg", 151000);
  Put(decodeDir + "paris102.jpg", 1);
  Put(decodeDir + "other.bin", 99999);
  Put(disk + "/2003/paris103.jpg", 153000);
  Put(disk + "/2003/paris104.jpg", 154000);
  Put(disk + "/2004/rome/colosseum.jpg", 240000);
  Put(disk + "/2004/rome/night/st_peter.jpg", 5000);
  Put(home.Path("media/CD7") + "/music/track01.mp3", 4000000);

  TfrmDBEditor editor(main.get(), main.get());
  editor.SetVolumeSource({[&] {
                            return std::vector<TVolumeInfo>{{disk, "HOLIDAY2003", 0x1A2B3C4D},
                                                            {home.Path("media/CD7"), "CD7", 7}};
                          },
                          [&](const std::string& m, TVolumeInfo& out) {
                            out = m == disk ? TVolumeInfo{disk, "HOLIDAY2003", 0x1A2B3C4D}
                                            : TVolumeInfo{m, "CD7", 7};
                            return true;
                          }});
  editor.show();
  editor.AddDriveContents();
  editor.Drives()->setCurrentIndex(1);
  editor.AddDriveContents();
  editor.Tree()->expandAll();
  editor.Tree()->setCurrentItem(editor.Tree()->topLevelItem(0)->child(0));
  QApplication::processEvents();
  SaveScreenshot(&editor, "db_editor");
  editor.close();
  // With the disks gone, paris103.jpg, paris104.jpg and colosseum.jpg can be matched through the
  // database records alone.
  RemoveTree(home.Path("media"));

  gSubList->Default()->SetFlag(kGfRemovableDB);
  gKiller->Add("KillFile.ini", "FileName", "*.avi");
  gKiller->Add("WantFile.ini", "FileName", "want##.jpg");
  TfrmDirScanWin* w = TfrmDirScanWin::ShowScanner(main.get());
  main->MdiArea()->currentSubWindow()->showMaximized();
  int done = 0;
  // Connected before the click, so the end of the scan cannot be missed.
  QObject::connect(w, &TfrmDirScanWin::scanFinished, w, [&] { ++done; });
  w->DirEdit()->setText(QString::fromStdString(scan));
  w->SubDirBox()->setChecked(true);
  w->ShowNameBox()->setChecked(true);
  // Size alone now counts as a match, which pairs forum.jpg with other.bin, both of 99999 bytes.
  w->SizeRadio(2)->setChecked(true);
  w->ScanButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
  w->SelectRows(2, 2);
  QApplication::processEvents();
  SaveScreenshot(main.get(), "dir_scanner");
}

}  // namespace
}  // namespace skerry::test
