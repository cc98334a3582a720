#pragma once

// The program around the auxiliary windows in their tests: a fresh program
// directory with the global objects, a real main window on screen (offscreen)
// whose children the windows become, a stand-in for the kill and want dialog,
// and pictures made in code.

#include <gtest/gtest.h>

#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "articles/ArtListList.h"
#include "foundation/Globals.h"
#include "foundation/Startup.h"
#include "groups/Group.h"
#include "platform/Files.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"
#include "ui/common/KillDialog.h"
#include "ui/main/MainWindow.h"
#include "ui/support/UiTest.h"

namespace skerry::test {

// A picture whose quadrants differ in colour (red, green / blue, yellow), so
// that orientation and the decoded part can be told apart.
inline QImage Picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(0, 0, w / 2, h / 2, QColor(220, 30, 30));
  p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(30, 200, 30));
  p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(30, 30, 220));
  p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(240, 240, 40));
  return img;
}
inline std::string Save(const QImage& img, const std::string& path, const char* format, int quality = 90) {
  EXPECT_TRUE(img.save(QString::fromStdString(path), format, quality)) << path;
  return path;
}

class AuxTest : public ::testing::Test {
 protected:
  AuxTest() {
    App();
    CreateGlobalObjects();
    decodeDir = home.Path("dl/");
    MakeDirectories(decodeDir);
    gSubList->Default()->DecodeDir = decodeDir;
    main = std::make_unique<TfrmMain>(nullptr);
    main->resize(1000, 700);
    main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(main.get()));
  }
  ~AuxTest() override {
    main.reset();
    SetKillDialogRunner(nullptr);
    FreeGlobalObjects();
    gGlobalFlags = 0;
  }

  // The kill/want dialog answers `changed` and records what it was given.
  void FakeKillDialog(bool changed) {
    SetKillDialogRunner([this, changed](QWidget*, const TKillRequest& r) {
      killRequests.push_back(r);
      return changed;
    });
  }
  QMdiArea* Mdi() const { return main->MdiArea(); }
  QList<QMdiSubWindow*> Children() const { return Mdi()->subWindowList(); }

  TTempProgramDir home;
  std::string decodeDir;
  std::unique_ptr<TfrmMain> main;
  std::vector<TKillRequest> killRequests;
};

}  // namespace skerry::test
