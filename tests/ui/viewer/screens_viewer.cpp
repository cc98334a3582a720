// Screenshots of the image viewer (a picture fitted to the window, and a cut
// file showing what could be decoded) and of the index view, into build/screenshots/.

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QListWidget>
#include <QPainterPath>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "ui/viewer/AuxFixture.h"
#include "ui/viewer/IndexView.h"
#include "ui/viewer/JPEGWin.h"

namespace skerry::test {
namespace {

// Paints sky, sun, hills and caption in proportion to w and h, so one scene serves at 1600x1000
// and at 160x100. Needs w of at least 40 and h of at least 14: the integer divisions below would
// otherwise give a step or a font size of 0.
QImage Landscape(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor(40, 90, 170));
  sky.setColorAt(0.6, QColor(250, 190, 120));
  p.fillRect(img.rect(), sky);
  p.setBrush(QColor(255, 230, 150));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(w * 0.7, h * 0.45), h * 0.08, h * 0.08);
  QPainterPath hills;
  hills.moveTo(0, h);
  // The sine's argument runs from 0 to 6 radians, just under one full wave; at h = 1000 the ridge
  // swings between about y = 560 and y = 680.
  for (int x = 0; x <= w; x += w / 40) hills.lineTo(x, h * 0.62 + std::sin(x * 6.0 / w) * h * 0.06);
  hills.lineTo(w, h);
  p.setBrush(QColor(40, 110, 60));
  p.drawPath(hills);
  p.setPen(QColor(255, 255, 255));
  QFont f = p.font();
  f.setPixelSize(h / 14);
  p.setFont(f);
  p.drawText(QRect(0, static_cast<int>(h * 0.8), w, h / 8), Qt::AlignCenter, "Paris holiday 2003");
  return img;
}

TEST_F(AuxTest, ScreenshotsOfTheViewerAndTheIndexView) {
  const std::string pic = Save(Landscape(1600, 1000), decodeDir + "paris_holiday_012.jpg", "JPEG");
  TfrmJPEGWin* v = TfrmJPEGWin::Create(main.get());
  v->ViewFile(QString::fromStdString(pic));
  ASSERT_TRUE(PumpUntil([v] { return !v->Loading(); }));
  SaveScreenshot(main.get(), "viewer");

  const QByteArray jpeg = [&] {
    QFile f(QString::fromStdString(pic));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  // Keeps the first three fifths of the bytes, so the file begins as a valid JPEG but its data
  // stops early: 100000 bytes become 60000.
  WriteFileText(decodeDir + "paris_holiday_013.jpg", jpeg.left(jpeg.size() * 3 / 5).toStdString());
  Mdi()->closeAllSubWindows();
  v = TfrmJPEGWin::Create(main.get());
  v->ViewFile(QString::fromStdString(decodeDir + "paris_holiday_013.jpg"));
  ASSERT_TRUE(PumpUntil([v] { return !v->Loading(); }));
  SaveScreenshot(main.get(), "viewer_damaged");

  // The index view with what it found for a posting.
  struct TNullWindow : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TGroup* group = gSubList->Subscribe("alt.binaries.pictures");
  group->DecodeDir = decodeDir;
  TArtList* list = gArtListList->Open(group, &window);
  // Waits up to ten seconds for the list's threads to end before the article is added by hand.
  home.mainQueue.RunUntil([list] { return list->ThreadCount() == 0; }, 10000);
  auto* a = new TArticle;
  a->FMessageID = "<1@x>";
  a->FSubject = "Paris holiday 2003 - part 12 of 40 - paris_12.jpg";
  a->FFileName = "paris_12.jpg";
  a->SetServerNumber(0, 1);
  {
    // One write lock spans adding and sorting, so no other holder of the lock meets the list
    // between the two steps.
    TWriteLock l(list->ListLock());
    list->AppendItem(a);
    list->SortItems();
  }
  // QImage::save creates no directories, so this one must exist before the loop writes into it.
  MakeDirectories(decodeDir + "older");
  for (const char* name : {"paris_12idx.jpg", "older/paris_12ix1.jpg", "older/paris-holiday-12-000.jpg"})
    Save(Landscape(160, 100), decodeDir + name, "JPEG");
  TfrmIndexView* index = TfrmIndexView::Instance(main.get());
  index->FindIndex(main.get(), list, a);
  QApplication::processEvents();
  SaveScreenshot(index, "index_view");
  // The view was given the list, so it goes first; `window` is a local, so the list must drop it
  // before the test returns.
  delete index;
  list->RemoveWindow(&window);
}

}  // namespace
}  // namespace skerry::test
