// The auxiliary windows, offscreen: the directory scanner's whole scan of
// 100,000 files against a 100,000-line CSV list and 2,000 kill patterns (load,
// check, view), and the image viewer showing a 24-megapixel JPEG (decoded and
// scaled to the window, first paint), besides the same picture at 100 %.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "filters/Killer.h"
#include "foundation/Globals.h"
#include "foundation/Startup.h"
#include "groups/Group.h"
#include "platform/Files.h"
#include "ui/main/MainWindow.h"
#include "ui/scanner/DirScanWin.h"
#include "ui/viewer/ImageView.h"
#include "ui/viewer/JPEGWin.h"

using namespace skerry;

namespace {

// Times the directory scanner and the image viewer by driving their real windows through a Qt
// event loop on the offscreen platform. `main` sets up the program's globals, then a `TWorld` that
// owns a temporary directory and the main window, and publishes it through `gWorld` for the
// benchmarks. Each benchmark builds its input on its first call, triggers work in a window and
// spins `Pump` until the window reports that it has finished. Setup and teardown must stay nested,
// because windows need both the application and the global objects.
constexpr int kFiles = 100000;
constexpr int kCsvLines = 100000;
constexpr int kKillPatterns = 2000;

const char* const kExts[] = {".jpg", ".rar", ".zip", ".avi", ".mp3", ".par2", ".nfo", ".r01"};

// Runs the event loop on the calling thread until `done` holds. There is no timeout, so a
// condition that never comes true hangs the run.
void Pump(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The program around the windows, with its data made once per run.
struct TWorld {
  TWorld() {
    gSubList->Default()->DecodeDir = home.path().toStdString() + "/dl/";
    MakeDirectories(home.path().toStdString() + "/dl");
    main = std::make_unique<TfrmMain>(nullptr);
    main->resize(1280, 800);
    main->show();
    QApplication::processEvents();
  }
  // The window goes first, while `home` still has its directory on disk.
  ~TWorld() { main.reset(); }

  // 100,000 files in 100 directories, a CSV list naming half of them (and as
  // many others), 2,000 file-name kill patterns.
  std::string MakeScannerData() {
    const std::string root = home.path().toStdString() + "/scan";
    std::mt19937 rng(7);
    const std::string payload(64, 'x');
    for (int d = 0; d < 100; ++d) {
      const std::string dir = root + "/set" + std::to_string(d);
      MakeDirectories(dir);
      for (int i = 0; i < kFiles / 100; ++i) {
        // `n` is unique over all directories: d = 3, i = 5 gives 3005, hence file103005.par2,
        // since 3005 % 8 is 5.
        const int n = d * (kFiles / 100) + i;
        const std::string path = dir + "/file" + std::to_string(100000 + n) + kExts[n % 8];
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
          std::fwrite(payload.data(), 1, 1 + rng() % 63, f);
          std::fclose(f);
        }
      }
    }
    const std::string csv = home.path().toStdString() + "/list.csv";
    if (std::FILE* f = std::fopen(csv.c_str(), "wb")) {
      for (int i = 0; i < kCsvLines; ++i) {
        // i = 3 gives file100003.avi, which exists; i = 4 becomes n = 100004 and gives
        // file200004.mp3, past the last scanned number.
        const int n = i % 2 ? i : kFiles + i;  // every other line names a scanned file
        std::fprintf(f, "file%d%s,%d,1A2B3C4D,\\archive\\cd%d\\,\n", 100000 + n, kExts[n % 8], 1 + i % 63, i % 40);
      }
      std::fclose(f);
    }
    gSubList->Default()->FCCSV = std::vector<std::string>{csv};
    for (int i = 0; i < kKillPatterns; ++i) {
      const std::string word = "spam" + std::to_string(i);
      // i = 3 gives "*spam3*.avi" and i = 2 gives "spam2##.zip"; no generated file name contains
      // "spam".
      gKiller->Add("KillFile.ini", "FileName", i % 2 ? "*" + word + "*" + kExts[i % 8] : word + "##" + kExts[i % 8]);
    }
    return root;
  }

  std::string MakePicture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y) {
      // A pixel of Format_RGB32 is one 32-bit QRgb, so the row can be written directly.
      QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const int n = static_cast<int>(rng() % 24);
        row[x] = qRgb((x * 255 / w + n) & 255, (y * 255 / h + n) & 255, ((x + y) / 40 + n) & 255);
      }
    }
    // The constructor has already made dl, which `save` would not create.
    const std::string path = home.path().toStdString() + "/dl/photo24mp.jpg";
    img.save(QString::fromStdString(path), "JPEG", 90);
    return path;
  }

  QTemporaryDir home;
  std::unique_ptr<TfrmMain> main;
};

// Not owned; set only while the `TWorld` in `main` is alive, and the benchmarks use it without a
// null check.
TWorld* gWorld = nullptr;

void BM_DirScanner100kFiles(benchmark::State& state) {
  // Static, so a repeated run neither rewrites the files nor adds the kill patterns a second time.
  static const std::string root = gWorld->MakeScannerData();
  TfrmDirScanWin* w = TfrmDirScanWin::ShowScanner(gWorld->main.get());
  int done = 0;
  QObject::connect(w, &TfrmDirScanWin::scanFinished, w, [&done] { ++done; });
  w->DirEdit()->setText(QString::fromStdString(root));
  w->SubDirBox()->setChecked(true);
  w->ShowNameBox()->setChecked(true);
  for (auto _ : state) {
    // Taken before the click, so a scan that finishes inside `click()` is still noticed.
    const int before = done;
    w->ScanButton()->click();
    Pump([&] { return done > before; });
  }
  state.counters["files"] = static_cast<double>(w->List().Count());
  state.counters["examined"] = static_cast<double>(w->List().Examined());
  gWorld->main->MdiArea()->closeAllSubWindows();
  QApplication::processEvents();
}
BENCHMARK(BM_DirScanner100kFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void ShowPicture(benchmark::State& state, bool fit) {
  // Both viewer benchmarks share this one file: 6000 x 4000 is 24 million pixels.
  static const std::string path = gWorld->MakePicture(6000, 4000);
  for (auto _ : state) {
    TfrmJPEGWin* v = TfrmJPEGWin::Create(gWorld->main.get());
    v->ViewFile(QString::fromStdString(path));
    Pump([v] { return !v->Loading(); });
    if (!fit) {
      v->SetFit(false);
      Pump([v] { return !v->Loading(); });
    }
    v->View()->viewport()->repaint();  // the first paint, scaling included
    // Closing the window is kept out of the measured time.
    state.PauseTiming();
    if (!v->HasImage()) state.SkipWithError("no picture");
    gWorld->main->MdiArea()->closeAllSubWindows();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["megapixels"] = 24;
}

void BM_ViewerShows24MpJpegFitted(benchmark::State& state) { ShowPicture(state, true); }
BENCHMARK(BM_ViewerShows24MpJpegFitted)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ViewerShows24MpJpegFullSize(benchmark::State& state) { ShowPicture(state, false); }
BENCHMARK(BM_ViewerShows24MpJpegFullSize)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  ModuleInitAt(home.path().toStdString());
  {
    QApplication app(argc, argv);
    CreateGlobalObjects();
    {
      // The inner scope destroys the main window before `FreeGlobalObjects`; the outer one ends
      // the application before `ModuleFinal`.
      TWorld world;
      gWorld = &world;
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      gWorld = nullptr;
    }
    FreeGlobalObjects();
  }
  ModuleFinal();
  return 0;
}
