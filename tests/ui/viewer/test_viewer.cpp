// The image viewer through real windows offscreen: JPEG (libjpeg) and other
// formats, damaged and cut files, scaled decoding, the keys, delete, kill and
// the plug-in feed; and the JPEG decoder against cut and corrupted files.

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <random>
#include <sstream>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "plugins/Plugin.h"
#include "ui/common/Help.h"
#include "ui/viewer/AuxFixture.h"
#include "ui/viewer/ImageDecode.h"
#include "ui/viewer/ImageView.h"
#include "ui/viewer/JPEGWin.h"
#include "ui/viewer/OpenFile.h"

namespace skerry::test {
namespace {

QByteArray JpegBytes(const QImage& img, int quality = 85) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(img.save(&buffer, "JPEG", quality));
  return out;
}

// A CMYK JPEG as Adobe programs write it (inverted values, APP14 marker).
QByteArray CmykJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCCK);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 4);
  for (int x = 0; x < w; ++x) {  // inverted: 255 = no ink; pure cyan ink on the left half
    row[4 * x] = x < w / 2 ? 0 : 255;
    row[4 * x + 1] = row[4 * x + 2] = row[4 * x + 3] = 255;
  }
  for (int y = 0; y < h; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  QByteArray out(reinterpret_cast<const char*>(mem), static_cast<qsizetype>(size));
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

// The bytes with an EXIF APP1 segment of the given orientation after SOI.
QByteArray WithOrientation(const QByteArray& jpeg, int orientation) {
  const char app1[] = {'\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                       1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, static_cast<char>(orientation), 0, 0, 0, 0, 0, 0, 0};
  return jpeg.left(2) + QByteArray(app1, sizeof app1) + jpeg.mid(2);
}

bool Near(QRgb a, QColor b, int tolerance = 40) {
  return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
         std::abs(qBlue(a) - b.blue()) <= tolerance;
}

TEST(JpegDecode, FullScaledOrientedAndCmyk) {
  const QImage pic = Picture(1600, 1200);
  const QByteArray jpeg = JpegBytes(pic);
  TDecodedImage full = DecodeJpeg(jpeg);
  ASSERT_TRUE(full.ok()) << full.error.toStdString();
  EXPECT_EQ(full.image.size(), QSize(1600, 1200));
  EXPECT_FALSE(full.reduced);
  EXPECT_TRUE(Near(full.image.pixel(10, 10), QColor(220, 30, 30)));
  EXPECT_TRUE(Near(full.image.pixel(1590, 1190), QColor(240, 240, 40)));

  // Scaled: the smallest n/8 that still covers the fit; the full size is kept.
  TDecodedImage small = DecodeJpeg(jpeg, QSize(400, 400));
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small.fullSize, QSize(1600, 1200));
  EXPECT_TRUE(small.reduced);
  EXPECT_EQ(small.image.size(), QSize(400, 300));  // 2/8
  EXPECT_EQ(DecodeJpeg(jpeg, QSize(500, 500)).image.size(), QSize(600, 450));  // 3/8 covers 500x375
  EXPECT_EQ(DecodeJpeg(jpeg, QSize(4000, 4000)).image.size(), QSize(1600, 1200));  // never above 100 %

  // EXIF orientation 6: turned a quarter clockwise, so the red quadrant goes top right.
  TDecodedImage turned = DecodeJpeg(WithOrientation(jpeg, 6));
  ASSERT_TRUE(turned.ok());
  EXPECT_EQ(turned.fullSize, QSize(1200, 1600));
  EXPECT_EQ(turned.image.size(), QSize(1200, 1600));
  EXPECT_TRUE(Near(turned.image.pixel(1190, 10), QColor(220, 30, 30)));
  EXPECT_EQ(DecodeJpeg(WithOrientation(jpeg, 8), QSize(300, 400)).image.size(), QSize(300, 400));

  TDecodedImage cmyk = DecodeJpeg(CmykJpeg(64, 32));
  ASSERT_TRUE(cmyk.ok()) << cmyk.error.toStdString();
  EXPECT_TRUE(Near(cmyk.image.pixel(5, 5), QColor(0, 255, 255), 60));
  EXPECT_TRUE(Near(cmyk.image.pixel(60, 5), QColor(255, 255, 255), 30));

  QImage gray = pic.scaled(160, 120).convertToFormat(QImage::Format_Grayscale8);
  EXPECT_TRUE(DecodeJpeg(JpegBytes(gray)).ok());
}

TEST(JpegDecode, CutAndCorruptedFilesNeverFail) {
  const QByteArray jpeg = JpegBytes(Picture(240, 160), 75);
  // Cut files: what could be decoded is shown, the rest grey, with a "JPEG error".
  for (qsizetype n = 0; n < jpeg.size(); n += 7) {
    const TDecodedImage r = DecodeJpeg(jpeg.left(n));
    EXPECT_TRUE(r.error.startsWith("JPEG error: ")) << n;
    if (!r.image.isNull()) {
      EXPECT_EQ(r.image.size(), QSize(240, 160)) << n;
    }
  }
  const TDecodedImage half = DecodeJpeg(jpeg.left(jpeg.size() / 2));
  ASSERT_FALSE(half.image.isNull());
  EXPECT_TRUE(Near(half.image.pixel(5, 5), QColor(220, 30, 30)));
  EXPECT_TRUE(Near(half.image.pixel(235, 155), QColor(128, 128, 128), 10)) << "the part not in the file is grey";

  // Corrupted bytes anywhere, also scaled.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    QByteArray bad = jpeg;
    const int flips = 1 + round % 8;
    for (int i = 0; i < flips; ++i) bad[static_cast<qsizetype>(rng() % bad.size())] = static_cast<char>(rng());
    const TDecodedImage r = DecodeJpeg(bad, round % 2 ? QSize(60, 40) : QSize());
    if (!r.image.isNull()) {  // a damaged header may claim any size; the decoder keeps to its limit
      EXPECT_TRUE(r.fullSize.isValid());
      EXPECT_LE(static_cast<qint64>(r.image.width()) * r.image.height(), kMaxDecodedPixels);
    }
  }
  for (const QByteArray& junk : {QByteArray(), QByteArray("\xFF\xD8\xFF"), QByteArray("\xFF\xD8\xFF\xC0\xFF\xFF"),
                                 QByteArray(5000, '\xFF')}) {
    const TDecodedImage r = DecodeJpeg(junk);
    EXPECT_TRUE(r.image.isNull());
    EXPECT_TRUE(r.error.startsWith("JPEG error: "));
  }
}

TEST(JpegDecode, WhatTheViewerOpens) {
  const struct {
    const char* name;
    bool shown;
  } cases[] = {{"a.jpg", true}, {"A.JPEG", true}, {"b.png", true},     {"c.gif", true},
               {"d.webp", QImageReader::supportedImageFormats().contains("webp")},
               {"e.jpg.skr", false}, {"f.PNG.SKR", false}, {"g.zip", false}, {"noext", false}, {"dir.png/x", false}};
  for (const auto& c : cases) EXPECT_EQ(ViewerShowsName(c.name), c.shown) << c.name;
  EXPECT_TRUE(UseInternalViewer(true, "/x/y.Png"));
  EXPECT_FALSE(UseInternalViewer(false, "/x/y.jpg"));
  EXPECT_EQ(LowerExtension("/x/Y.EXE"), ".exe");

  const struct {
    QSize picture, area;
    bool fit;
    QSize want;
  } layouts[] = {
      {{300, 200}, {1000, 700}, true, {310, 230}},    // the picture and the frame
      {{3000, 2000}, {1000, 700}, true, {994, 686}},  // shrunk into the area less 6 pixels
      {{1000, 3000}, {1000, 700}, true, {231, 694}},  // tall: the height decides
      {{980, 200}, {1000, 700}, false, {990, 230}},   // fits: no scroll bars
      {{1200, 200}, {1000, 700}, false, {994, 245}},  // too wide: the horizontal bar takes height
      {{300, 900}, {1000, 700}, false, {325, 694}},   // too tall: the vertical bar takes width
  };
  for (const auto& l : layouts)
    EXPECT_EQ(ViewerWindowSize(l.picture, l.area, QSize(10, 30), 15, l.fit), l.want) << l.picture.width();
}

class ViewerTest : public AuxTest {
 protected:
  TfrmJPEGWin* Open(const std::string& path) {
    TfrmJPEGWin* v = TfrmJPEGWin::Create(main.get());
    v->ViewFile(QString::fromStdString(path));
    EXPECT_TRUE(PumpUntil([v] { return !v->Loading(); }));
    return v;
  }
  static void Key(TfrmJPEGWin* v, int key, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(v->View(), static_cast<Qt::Key>(key), m);
    QApplication::processEvents();
  }
};

TEST_F(ViewerTest, JpegAndPngShownWithTheirSizesAndScrolledByTheKeys) {
  const std::string big = Save(Picture(2400, 1800), decodeDir + "big.jpg", "JPEG");
  TfrmJPEGWin* v = Open(big);
  EXPECT_EQ(TfrmJPEGWin::Current(), v);
  EXPECT_EQ(v->windowTitle().toStdString(), big + " (2400x1800)");
  ASSERT_TRUE(v->HasImage());
  EXPECT_TRUE(v->MessageText().isEmpty());
  // Fitted: the window at the top left takes the frame's area less 6 pixels
  // in one direction, the picture's proportions in the other; no scrolling.
  auto* sub = qobject_cast<QMdiSubWindow*>(v->parentWidget());
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->pos(), QPoint(0, 0));
  EXPECT_TRUE(sub->width() == Mdi()->viewport()->width() - 6 || sub->height() == Mdi()->viewport()->height() - 6);
  EXPECT_NEAR(v->View()->ShownSize().width() * 3.0, v->View()->ShownSize().height() * 4.0, 8.0);
  EXPECT_EQ(v->View()->ShownSize(), v->View()->viewport()->size());
  EXPECT_LT(v->View()->Image().width(), 2400) << "decoded at a reduced scale for the window";
  EXPECT_EQ(v->View()->verticalScrollBar()->maximum(), 0);
  Key(v, Qt::Key_End);
  EXPECT_EQ(v->View()->verticalScrollBar()->value(), 0);

  // "F": 100 %, the full picture is decoded and the keys scroll.
  Key(v, Qt::Key_F);
  EXPECT_TRUE(PumpUntil([v] { return !v->Loading() && v->View()->Image().width() == 2400; }));
  QScrollBar* vbar = v->View()->verticalScrollBar();
  QScrollBar* hbar = v->View()->horizontalScrollBar();
  EXPECT_EQ(vbar->maximum(), 1800 - v->View()->viewport()->height());
  Key(v, Qt::Key_End);
  EXPECT_EQ(vbar->value(), vbar->maximum());
  Key(v, Qt::Key_Home);
  EXPECT_EQ(vbar->value(), 0);
  Key(v, Qt::Key_Up);
  EXPECT_EQ(vbar->value(), 0) << "not below 0";
  Key(v, Qt::Key_Down);
  EXPECT_EQ(vbar->value(), vbar->singleStep());
  Key(v, Qt::Key_PageDown);
  EXPECT_EQ(vbar->value(), vbar->singleStep() + v->View()->viewport()->height());
  Key(v, Qt::Key_Right);
  EXPECT_EQ(hbar->value(), hbar->singleStep());
  Key(v, Qt::Key_Left);
  Key(v, Qt::Key_Left);
  EXPECT_EQ(hbar->value(), 0);

  // A small PNG: the window takes the picture's size; no key scrolls it.
  const std::string png = Save(Picture(300, 200), decodeDir + "small.png", "PNG");
  TfrmJPEGWin* p = Open(png);
  EXPECT_EQ(TfrmJPEGWin::Current(), p);
  EXPECT_EQ(p->windowTitle().toStdString(), png + " (300x200)");
  EXPECT_EQ(p->View()->size(), QSize(300, 200));
  Key(p, Qt::Key_F);
  Key(p, Qt::Key_End);
  EXPECT_EQ(p->View()->verticalScrollBar()->value(), 0);

  // Esc ("Close window") closes it; the viewer before it is no longer the current one either.
  Key(p, Qt::Key_Escape);
  EXPECT_TRUE(PumpUntil([this] { return Children().size() == 1; }));
  EXPECT_EQ(TfrmJPEGWin::Current(), nullptr);
}

TEST_F(ViewerTest, F1OpensTheViewersPageOfTheHelp) {
  std::vector<QUrl> opened;
  SetUrlOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  TfrmJPEGWin* v = Open(Save(Picture(40, 30), decodeDir + "small.png", "PNG"));
  v->View()->setFocus();
  QTest::keyClick(v->View(), Qt::Key_F1);
  SetUrlOpener(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].fileName(), "viewer.html");
  EXPECT_EQ(opened[0].fragment(), "viewer") << "not the main window's page";
}

TEST_F(ViewerTest, OtherFormatsAndDamagedPictures) {
  if (QImageWriter::supportedImageFormats().contains("webp")) {
    TfrmJPEGWin* w = Open(Save(Picture(120, 80), decodeDir + "p.webp", "WEBP"));
    EXPECT_TRUE(w->HasImage());
    EXPECT_TRUE(w->windowTitle().endsWith("(120x80)"));
  }
  // A one-pixel GIF (Qt reads GIF files but does not write them).
  static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0,
                                      0, 0, 0, 0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,
                                      2, 2, 0x44, 1, 0, 0x3B};
  WriteFileText(decodeDir + "dot.gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
  EXPECT_TRUE(Open(decodeDir + "dot.gif")->HasImage());

  // Nothing decodable: the error instead of the picture, the caption stays the path.
  WriteFileText(decodeDir + "junk.jpg", std::string("\xFF\xD8\xFF\xE0 not really a JPEG"));
  TfrmJPEGWin* junk = Open(decodeDir + "junk.jpg");
  EXPECT_FALSE(junk->HasImage());
  EXPECT_EQ(junk->windowTitle().toStdString(), decodeDir + "junk.jpg");
  EXPECT_TRUE(junk->MessageText().startsWith("Error \"JPEG error: ")) << junk->MessageText().toStdString();
  EXPECT_TRUE(junk->MessageText().endsWith("\" displaying file \"" + QString::fromStdString(decodeDir) + "junk.jpg\"!"));

  // Cut in the middle: what could be decoded, and the message above it.
  const QByteArray jpeg = JpegBytes(Picture(400, 300));
  WriteFileText(decodeDir + "cut.jpg", jpeg.left(jpeg.size() / 2).toStdString());
  TfrmJPEGWin* cut = Open(decodeDir + "cut.jpg");
  EXPECT_TRUE(cut->HasImage());
  EXPECT_TRUE(cut->windowTitle().endsWith("(400x300)"));
  EXPECT_TRUE(cut->MessageText().startsWith("Error \"JPEG error: ")) << cut->MessageText().toStdString();

  // A broken PNG says so the same way; a download still in progress is never opened.
  const std::string png = Save(Picture(50, 50), decodeDir + "bad.png", "PNG");
  WriteFileText(png, ReadFileText(png).substr(0, 40));
  TfrmJPEGWin* bad = Open(png);
  EXPECT_TRUE(bad->MessageText().startsWith("Error \"")) << bad->MessageText().toStdString();
  Save(Picture(50, 50), decodeDir + "part.jpg.skr", "JPEG");
  TfrmJPEGWin* partial = Open(decodeDir + "part.jpg.skr");
  EXPECT_FALSE(partial->HasImage());
  EXPECT_TRUE(partial->MessageText().contains("download")) << partial->MessageText().toStdString();
  // A "JPEG error" the exception handler hands over goes to the current viewer.
  EXPECT_TRUE(Ui().shell == &home.shell);
  partial->ShowError("JPEG error: from elsewhere");
  EXPECT_TRUE(partial->MessageText().startsWith("Error \"JPEG error: from elsewhere\""));
}

TEST_F(ViewerTest, DeleteAsksFirstAndKillHandsTheNameOver) {
  const std::string a = Save(Picture(64, 64), decodeDir + "Holiday#01.JPG", "JPEG");
  TfrmJPEGWin* v = Open(a);
  home.dialogs.Script({TAnswer::No});
  Key(v, Qt::Key_Delete);
  EXPECT_EQ(home.dialogs.Texts().back(), "Are you sure you want to delete \"" + a + "\"?");
  EXPECT_TRUE(FileExists(a));
  EXPECT_EQ(Children().size(), 1);
  home.dialogs.Script({TAnswer::Yes});
  Key(v, Qt::Key_Delete);
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(PumpUntil([this] { return Children().isEmpty(); }));

  // Without confirmations nothing is asked; a file that cannot go keeps the viewer open.
  gGlobalFlags |= kGfNoConfirmations;
  const std::string locked = decodeDir + "locked/x.jpg";
  MakeDirectories(decodeDir + "locked");
  Save(Picture(20, 20), locked, "JPEG");
  ::chmod((decodeDir + "locked").c_str(), 0555);
  const bool deletable = ::access((decodeDir + "locked").c_str(), W_OK) == 0;  // root may write anyway
  home.dialogs.Clear();
  v = Open(locked);
  Key(v, Qt::Key_Delete);
  if (!deletable) {
    EXPECT_EQ(home.dialogs.Texts(), (std::vector<std::string>{"Unable to delete " + locked + "!"}));
    EXPECT_EQ(Children().size(), 1);
    Key(v, Qt::Key_Escape);
  }
  ::chmod((decodeDir + "locked").c_str(), 0755);
  EXPECT_TRUE(PumpUntil([this] { return Children().isEmpty(); }));

  // Kill: the name as a pattern that matches only itself (its "*" and "?" would kill other
  // files); Cancel keeps everything.
  const std::string b = Save(Picture(64, 64), decodeDir + "Set*A?.jpg", "JPEG");
  FakeKillDialog(false);
  v = Open(b);
  Key(v, Qt::Key_K);
  ASSERT_EQ(killRequests.size(), 1u);
  EXPECT_FALSE(killRequests[0].want);
  EXPECT_EQ(killRequests[0].fileNames, (std::vector<std::string>{"set\\*a\\?.jpg"}));
  EXPECT_TRUE(FileExists(b));
  EXPECT_EQ(Children().size(), 1);
  FakeKillDialog(true);
  Key(v, Qt::Key_K);
  EXPECT_FALSE(FileExists(b));
  EXPECT_TRUE(PumpUntil([this] { return Children().isEmpty(); }));
}

// A viewer of an article: delete and kill clear the article's local file, the
// kill starts a kill check on its list, a plug-in key feeds the article.
TEST_F(ViewerTest, ArticleViewerChangesTheArticle) {
  ::setenv("SKERRY_SAMPLE_PLUGIN_LOG", home.Path("calls.log").c_str(), 1);
  struct TNullWindow : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TGroup* group = gSubList->Subscribe("alt.binaries.test");
  ASSERT_NE(group, nullptr);
  group->Flags = group->Flags.load() & ~(1u << kGfFileCheck);
  group->DecodeDir = decodeDir;
  group->Plugins = std::vector<std::string>{SAMPLE_PLUGIN};
  TArtList* list = gArtListList->Open(group, &window);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(home.mainQueue.RunUntil([list] { return list->ThreadCount() == 0; }, 10000));
  const auto add = [&](const std::string& id, const std::string& name, const std::string& subject) {
    auto* a = new TArticle;
    a->FMessageID = id;
    a->FSubject = subject;
    a->FFileName = name;
    a->FFlags = afAllParts;
    a->SetServerNumber(0, 1);
    a->MakeExist() = TExistRec{"", decodeDir, name, 100};
    a->FFlags |= 1u << (kExistFirstBit + 5);
    TWriteLock l(list->ListLock());
    list->AppendItem(a);
    list->SortItems();
    return a;
  };
  TArticle* fed = add("<1@x>", "fed.jpg", "hot stuff - fed.jpg");
  TArticle* killed = add("<2@x>", "killed.jpg", "killed.jpg");
  Save(Picture(32, 32), decodeDir + "fed.jpg", "JPEG");
  Save(Picture(32, 32), decodeDir + "killed.jpg", "JPEG");

  TfrmJPEGWin* v = TfrmJPEGWin::Create(main.get());
  v->ViewArticle(list, fed);
  ASSERT_TRUE(PumpUntil([v] { return !v->Loading(); }));
  EXPECT_EQ(v->Path().toStdString(), decodeDir + "fed.jpg");
  Key(v, Qt::Key_F5, Qt::ShiftModifier);  // "Feed to 1st plugin"
  EXPECT_TRUE(PumpUntil([this] { return Children().isEmpty(); })) << "feeding closes the viewer";
  EXPECT_EQ(fed->FSubjMarks & 1, 1) << "the plug-in's subject mark";
  EXPECT_EQ(fed->FNameMarks & 1, 1);
  EXPECT_NE(ReadFileText(home.Path("calls.log")).find("FeedArticle hot stuff - fed.jpg|fed.jpg|"), std::string::npos);
  EXPECT_NE(ReadFileText(home.Path("calls.log")).find(" shift=1"), std::string::npos);

  FakeKillDialog(true);
  v = TfrmJPEGWin::Create(main.get());
  v->ViewArticle(list, killed);
  ASSERT_TRUE(PumpUntil([v] { return !v->Loading(); }));
  Key(v, Qt::Key_K);
  EXPECT_FALSE(FileExists(decodeDir + "killed.jpg"));
  EXPECT_EQ(killed->ExistState(), 0);
  EXPECT_EQ(killed->Exist(), nullptr);
  EXPECT_TRUE(home.mainQueue.RunUntil([list] { return list->ThreadCount() == 0; }, 10000));
  EXPECT_EQ(ReadFileText(home.Path("calls.log")).find("FileDelete"), std::string::npos) << "kill calls no FileDelete";

  // Delete calls the group's plug-ins' "FileDelete".
  Save(Picture(32, 32), decodeDir + "fed.jpg", "JPEG");
  gGlobalFlags |= kGfNoConfirmations;
  v = TfrmJPEGWin::Create(main.get());
  v->ViewArticle(list, fed);
  ASSERT_TRUE(PumpUntil([v] { return !v->Loading(); }));
  Key(v, Qt::Key_Delete);
  EXPECT_NE(ReadFileText(home.Path("calls.log")).find("FileDelete alt.binaries.test " + decodeDir + " fed.jpg"),
            std::string::npos);
  EXPECT_EQ(fed->ExistState(), 0);

  // A viewer whose list has closed keeps showing its file but no longer touches the article.
  Save(Picture(32, 32), decodeDir + "fed.jpg", "JPEG");
  v = TfrmJPEGWin::Create(main.get());
  v->ViewArticle(list, fed);
  ASSERT_TRUE(PumpUntil([v] { return !v->Loading(); }));
  list->RemoveWindow(&window);  // frees the list
  Key(v, Qt::Key_F5);
  EXPECT_EQ(Children().size(), 1) << "no article any more: nothing to feed";
  Key(v, Qt::Key_Delete);
  EXPECT_FALSE(FileExists(decodeDir + "fed.jpg"));
  ::unsetenv("SKERRY_SAMPLE_PLUGIN_LOG");
}

}  // namespace
}  // namespace skerry::test
