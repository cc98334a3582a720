// The main window through a real TfrmMain offscreen: placement, the toolbar
// rules, window buttons, the filter box, status panels, the background title,
// merged menus, the configuration window toggle and help; and its plain rules.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <memory>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "nntp/Connection.h"
#include "nntp/Server.h"
#include "support/TempProgramDir.h"
#include "ui/common/Help.h"
#include "ui/common/Metrics.h"
#include "ui/dialogs/SplashWindow.h"
#include "ui/main/FakeWindows.h"
#include "ui/main/MainLogic.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StatusPanels.h"
#include "ui/support/UiTest.h"

namespace skerry::test {
namespace {

// Centring 640 x 480 on 1024 x 768 gives (1024 - 640) / 2 = 192 and (768 - 480) / 2 = 144; on 600
// x 400 both results would be negative and become 0. The last two cases differ only in the top: a
// place larger than the screen counts as maximised when left and top both lie off the corner, not
// when one of them does.
TEST(MainRules, InitialPlace) {
  const struct {
    TStoredPlace stored;
    int screenW, screenH;
    TPlace want;
  } cases[] = {
      {{}, 1024, 768, {192, 144, 640, 480, false}},                 // first start: centred
      {{}, 600, 400, {0, 0, 640, 480, false}},                      // screen smaller than the default
      {{10, 20, 700, -500}, 1024, 768, {10, 20, 700, 500, true}},   // negative height: maximised
      {{-4, -4, 1100, 800}, 1024, 768, {-4, -4, 1100, 800, true}},  // larger than the screen, off its corner
      {{-4, 10, 1100, 800}, 1024, 768, {-4, 10, 1100, 800, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InitialPlace(c.stored, c.screenW, c.screenH), c.want)
        << "stored left " << c.stored.left.value_or(9999) << " height " << c.stored.height.value_or(9999);
}

// The size is cut to the room first, then the place is moved. For the third case 1400 + 640 passes
// 1600, so left becomes 1600 - 640 = 960, and top becomes 1000 - 480 = 520.
TEST(WindowPlaces, KeepInside) {
  const QRect room(0, 0, 1600, 1000);
  const struct {
    QRect place, want;
  } cases[] = {
      {{10, 20, 700, 500}, {10, 20, 700, 500}},       // fits: unchanged
      {{0, 0, 3000, 1900}, {0, 0, 1600, 1000}},       // stored at twice the scale: shrunk to the room
      {{1400, 900, 640, 480}, {960, 520, 640, 480}},  // off the right and bottom edges: moved back
      {{-300, -50, 640, 480}, {0, 0, 640, 480}},      // off the left and top edges
  };
  for (const auto& c : cases) EXPECT_EQ(KeepInside(c.place, room), c.want) << c.place.left();
  // This room runs from -1920 to 1600, so a negative left is inside it. The limits are the room's
  // own edges, not zero.
  EXPECT_EQ(KeepInside({-1700, 10, 800, 600}, {-1920, 0, 3520, 1080}), QRect(-1700, 10, 800, 600))
      << "a place on a second screen left of the first stays";
}

// A maximised window with a stored place rewrites only the height, made negative, so the stored
// left, top and width keep the normal place. A window that is not maximised writes its whole place
// with a positive height.
TEST(MainRules, ClosingPlace) {
  const TPlace normal{10, 20, 700, 500, false};
  TClosingWrite w = ClosingPlace(500, true, normal);
  EXPECT_TRUE(w.onlyHeight);
  EXPECT_EQ(w.place.height, -500);
  EXPECT_EQ(ClosingPlace(-500, true, normal).place.height, -500) << "already negative stays";
  w = ClosingPlace(500, false, {30, 40, 800, 600, false});
  EXPECT_FALSE(w.onlyHeight);
  EXPECT_EQ(w.place, (TPlace{30, 40, 800, 600, false}));
  // With no stored height there is nothing to keep, so all four values are written, the height as
  // -500.
  w = ClosingPlace(std::nullopt, true, normal);
  EXPECT_FALSE(w.onlyHeight) << "maximised without a stored place: the normal place, marked maximised";
  EXPECT_EQ(w.place.height, -500);
  EXPECT_EQ(w.place.left, 10);
}

// The marked count comes first, then one entry per connection: 300 of 1200 gives 25%, a ready
// connection R, and one without a usable total C. A header count of 1 of 3 is cut to 33%, and a
// total of -1 falls back to C.
TEST(MainRules, BackgroundTitle) {
  EXPECT_EQ(BackgroundTitle("12", {{kCsArticle, 300, 1200}, {kCsReady, 0, 0}}), "12 25% R");
  EXPECT_EQ(BackgroundTitle("0", {{kCsSelectGroup, 0, 0}, {kCsHeaders, 1, 3}, {kCsHeaders, 5, -1}}), "0 C 33% C");
  EXPECT_EQ(BackgroundTitle("3", {}), "3");
  // 2000000000 times 100 does not fit in 32 bits, so the percentage has to be worked out in a
  // wider type.
  EXPECT_EQ(BackgroundTitle("1", {{kCsArticle, 2000000000, 2000000000}}), "1 100%") << "no overflow";
}

// Bit 0 of the hide flags presses New and bit 12 presses File; the view mode is passed on as the
// index of the pressed view button. For any other kind of child these inputs are ignored, even
// with every flag set, and viewDown is -1.
TEST(MainRules, ToolbarState) {
  TToolbarState s = ToolbarStateFor(TChildKind::Group, (1u << 0) | (1u << 12), 2);
  EXPECT_TRUE(s.groupButtonsEnabled && s.newDown && s.filesDown && !s.cfgDown);
  EXPECT_EQ(s.viewDown, 2);
  for (TChildKind k : {TChildKind::None, TChildKind::Other, TChildKind::Config}) {
    s = ToolbarStateFor(k, ~0u, 1);
    EXPECT_FALSE(s.groupButtonsEnabled || s.newDown || s.filesDown);
    EXPECT_EQ(s.viewDown, -1);
    EXPECT_EQ(s.cfgDown, k == TChildKind::Config);
  }
}

// The window is not built in the constructor: a test first writes the ini values or sets the
// factories that the window reads when it is created, and then calls Create.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    App();
    TfrmMain::SetConfigWindowFactory(nullptr);
    TfrmMain::SetGroupWindowFactory(nullptr);
  }
  ~MainWindowTest() override {
    // The window is destroyed before the slots are wiped and the static hooks reset, so it never
    // runs without them.
    main.reset();
    for (auto& s : gConnStatus) s.Wipe();
    TfrmMain::SetConfigWindowFactory(nullptr);
    SetUrlOpener(nullptr);
  }
  void Create() {
    main = std::make_unique<TfrmMain>(nullptr);
    // The lambda reads the members at each call, so a test changes the marked text by assigning to
    // markedFull or markedCount and running the idle work.
    main->SetMarkedTextSource([this](bool full) { return full ? markedFull : markedCount; });
  }
  void Show() {
    main->show();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    // Runs the event loop for 20 ms so that activation and first layout are done before the test
    // goes on.
    PumpUntil([] { return false; }, 20);
  }
  // CreateChild puts the widget into an MDI sub-window, which owns it from then on; the returned
  // pointer is good until that sub-window is closed or the main window goes.
  TFakeGroupWin* OpenGroup(const std::string& name) {
    auto* g = new TFakeGroupWin(main.get(), name);
    main->CreateChild(g);
    return g;
  }
  QAction* Action(const char* name) { return main->findChild<QAction*>(name); }
  QLineEdit* Filter() { return main->findChild<QLineEdit*>("edtFilter"); }
  // Gives "-" for a missing key, which tells it apart from an empty value.
  std::string Ini(const char* key) { return gTIni->ReadString("SKR", key, "-"); }

  // Declared before the window, so the program directory exists before it and outlasts it.
  TTempProgramDir home;
  std::unique_ptr<TfrmMain> main;
  std::string markedFull = "0  0KB", markedCount = "0";
};

// Three windows follow each other over the same ini file: each close stores the place that the
// next start reads.
TEST_F(MainWindowTest, FirstStartCentredThenMaximisedClosingKeepsTheNormalPlace) {
  Create();
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(main->pos(), QPoint((screen.width() - 640) / 2, (screen.height() - 480) / 2));
  EXPECT_EQ(main->size(), QSize(640, 480));
  main->close();
  EXPECT_EQ(Ini("Width"), "640");
  EXPECT_EQ(Ini("Height"), "480");
  main.reset();

  gTIni->WriteInteger("SKR", "Left", 10);
  gTIni->WriteInteger("SKR", "Top", 20);
  gTIni->WriteInteger("SKR", "Width", 600);
  gTIni->WriteInteger("SKR", "Height", 400);
  Create();
  Show();
  main->showMaximized();
  PumpUntil([&] { return main->isMaximized(); });
  main->close();
  // Only the sign of the height records the maximised state; the other three values are still
  // those of the normal place.
  EXPECT_EQ(Ini("Height"), "-400");
  EXPECT_EQ(Ini("Left"), "10");
  EXPECT_EQ(Ini("Top"), "20");
  EXPECT_EQ(Ini("Width"), "600");
  main.reset();

  Create();
  EXPECT_TRUE(main->windowState() & Qt::WindowMaximized) << "a negative height opens maximised";
  // The window has not been shown yet, so its height is still the normal one and not that of the
  // screen.
  EXPECT_EQ(main->height(), 400) << "with the stored normal height";
}

// The stored 6000 x 4000 is meant to exceed the desktop, so the window has to be shrunk and moved
// until it fits.
TEST_F(MainWindowTest, APlaceStoredLargerThanTheDesktopOpensOnIt) {
  gTIni->WriteInteger("SKR", "Left", 200);
  gTIni->WriteInteger("SKR", "Top", 100);
  gTIni->WriteInteger("SKR", "Width", 6000);
  gTIni->WriteInteger("SKR", "Height", 4000);
  Create();
  const QRect desktop = QGuiApplication::primaryScreen()->availableVirtualGeometry();
  EXPECT_TRUE(desktop.contains(main->geometry())) << "the status bar and the title stay within reach";
}

TEST_F(MainWindowTest, ToolbarFollowsTheActiveChild) {
  TfrmMain::SetConfigWindowFactory([](TMainHost* host) { return new TFakeConfigWin(host); });
  Create();
  Show();
  // The configuration window appears from the event loop after the main window is shown, not from
  // the constructor.
  ASSERT_TRUE(PumpUntil([&] { return main->ConfigWindow() != nullptr; }));
  EXPECT_TRUE(Action("mniConfig")->isChecked());
  const char* groupButtons[] = {"tbtNew", "tbtFile", "tbtAll", "tbtMarked", "tbtDownloaded", "tbtWanted"};
  // Group buttons and the filter box go on and off together, while CFG stays enabled throughout.
  // The first window button is checked only while visible, since it is hidden until a group window
  // has taken it.
  auto expectGroupButtons = [&](bool enabled) {
    for (const char* b : groupButtons) EXPECT_EQ(Action(b)->isEnabled(), enabled) << b;
    EXPECT_EQ(Filter()->isEnabled(), enabled);
    EXPECT_TRUE(Action("tbtCFG")->isEnabled());
    if (Action("tbtG01")->isVisible()) {
      EXPECT_TRUE(Action("tbtG01")->isEnabled());
    }
  };
  expectGroupButtons(false);
  EXPECT_TRUE(Action("tbtCFG")->isChecked()) << "the configuration window is active";

  TFakeGroupWin* g = OpenGroup("alt.binaries.test");
  // The fields are changed after the child was created, when the toolbar had already read them, so
  // UpdateToolbar is called by hand. Bit 12 should press File, and mode 1 Marked.
  g->group.HideFlags = (1u << 12);
  g->viewMode = 1;
  g->filter = "abc";
  main->UpdateToolbar(g);
  expectGroupButtons(true);
  EXPECT_FALSE(Action("tbtCFG")->isChecked());
  EXPECT_FALSE(Action("tbtNew")->isChecked());
  EXPECT_TRUE(Action("tbtFile")->isChecked());
  EXPECT_TRUE(Action("tbtMarked")->isChecked());
  EXPECT_FALSE(Action("tbtAll")->isChecked());
  EXPECT_EQ(Filter()->text(), "abc");
  EXPECT_TRUE(Action("tbtG01")->isChecked()) << "the window's own button is down";

  // New sets hide bit 0 in the group and has the window re-check and rebuild.
  Action("tbtNew")->trigger();
  // The press added bit 0 and left bit 12 alone; pressing File next removes bit 12, and only 1
  // remains.
  EXPECT_EQ(g->group.HideFlags, (1u << 12) | 1u);
  EXPECT_EQ(g->syncs, 1);
  EXPECT_EQ(g->listChanged, 1);
  Action("tbtFile")->trigger();
  EXPECT_EQ(g->group.HideFlags, 1u);
  Action("tbtWanted")->trigger();
  EXPECT_EQ(g->viewMode, 3);
  EXPECT_TRUE(Action("tbtWanted")->isChecked());
  EXPECT_FALSE(Action("tbtMarked")->isChecked());
  Action("tbtWanted")->trigger();  // pressed again: the mode is set again and the button stays down
  // The window is called for each press, even when the mode does not change.
  EXPECT_EQ(g->viewModeCalls, 2);
  EXPECT_TRUE(Action("tbtWanted")->isChecked());

  // Back to the configuration window with CFG.
  Action("tbtCFG")->trigger();
  // Activating another child takes effect through the event loop, so the test waits for both signs
  // of it: CFG down and the group buttons off.
  ASSERT_TRUE(PumpUntil([&] { return Action("tbtCFG")->isChecked() && !Action("tbtNew")->isEnabled(); }));
  expectGroupButtons(false);
  EXPECT_TRUE(Filter()->text().isEmpty());
  // The group window is still open and keeps its button, but the button is up because its window
  // is no longer active.
  EXPECT_FALSE(Action("tbtG01")->isChecked());

  // F2 closes the configuration window, CFG opens it again.
  Action("mniConfig")->trigger();
  EXPECT_FALSE(Action("mniConfig")->isChecked());
  // Cleared at once: the child reports ConfigWindowClosed from its close event.
  EXPECT_EQ(main->ConfigWindow(), nullptr);
  Action("tbtCFG")->trigger();
  EXPECT_NE(main->ConfigWindow(), nullptr);
  EXPECT_TRUE(Action("mniConfig")->isChecked());
}

TEST_F(MainWindowTest, TenWindowButtonsTheEleventhWindowHasNone) {
  Create();
  Show();
  std::vector<TFakeGroupWin*> wins;
  for (int i = 1; i <= 11; ++i) wins.push_back(OpenGroup("alt.binaries." + std::to_string(i)));
  for (int i = 1; i <= 10; ++i) {
    // The number is padded to two digits, giving tbtG01 to tbtG10.
    QAction* b = Action(QString("tbtG%1").arg(i, 2, 10, QChar('0')).toLatin1());
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(b->text(), QString("AB%1").arg(i)) << "the group's abbreviation";
    EXPECT_EQ(b->toolTip(), QString("alt.binaries.%1").arg(i));
  }
  for (QAction* a : main->findChildren<QAction*>())
    EXPECT_FALSE(a->isVisible() && a->toolTip() == "alt.binaries.11") << "the eleventh window has no button";
  // Closing the third frees its button for the next window.
  main->MdiArea()->subWindowList()[2]->close();
  // The eleventh window does not move into the freed button; only a window opened later takes it.
  EXPECT_FALSE(Action("tbtG03")->isVisible());
  OpenGroup("alt.binaries.twelve");
  EXPECT_TRUE(Action("tbtG03")->isVisible());
  EXPECT_EQ(Action("tbtG03")->toolTip(), "alt.binaries.twelve");

  // A window button activates its window, restoring it when minimised.
  QMdiSubWindow* first = main->MdiArea()->subWindowList()[0];
  first->showMinimized();
  Action("tbtG01")->trigger();
  EXPECT_EQ(main->MdiArea()->currentSubWindow(), first);
  EXPECT_FALSE(first->isMinimized());
  EXPECT_TRUE(Action("tbtG01")->isChecked());
  // Triggering a checked action would release it, so the main window has to press it again.
  Action("tbtG01")->trigger();  // already active: stays down
  EXPECT_TRUE(Action("tbtG01")->isChecked());
}

// The typed text reaches the group window in three ways, and listChanged counts how often it was
// really applied: once for each new text, however many of the ways then fire.
TEST_F(MainWindowTest, FilterAppliesAfterTheTimerOnEnterAndOnLeavingTheBox) {
  Create();
  Show();
  TFakeGroupWin* g = OpenGroup("alt.binaries.test");
  main->UpdateToolbar(g);
  QLineEdit* box = Filter();
  box->setFocus();
  QTest::keyClicks(box, "abc");
  EXPECT_TRUE(g->filter.isEmpty()) << "nothing while typing";
  // No key follows, so only the timer can apply the text here.
  ASSERT_TRUE(PumpUntil([&] { return g->filter == "abc"; }, 5000));
  EXPECT_EQ(g->listChanged, 1);

  QTest::keyClicks(box, "d");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(g->filter, "abcd") << "Enter applies at once";
  EXPECT_EQ(g->listChanged, 2);
  EXPECT_TRUE(g->hasFocus() || QApplication::focusWidget() != box) << "the focus goes to the window";

  box->setFocus();
  QTest::keyClicks(box, "e");
  // Focus loss is handled directly, which is why the filter is checked without running the event
  // loop.
  g->setFocus();  // leaving the box
  EXPECT_EQ(g->filter, "abcde");
  EXPECT_EQ(g->listChanged, 3);
  // Typing "e" may have left the timer running. These 700 ms give it time to fire and find that
  // the text is already in force.
  PumpUntil([] { return false; }, 700);
  EXPECT_EQ(g->listChanged, 3) << "the timer finds nothing new to apply";
}

TEST_F(MainWindowTest, StatusPanelsFollowTheActiveConnections) {
  Create();
  Show();
  TServer server;
  server.SetName("News");
  // Fills a slot by hand as a running connection would. The slot only borrows the local server.
  auto take = [&](int slot, char letter, uint8_t state, int32_t done = 0, int32_t total = 0) {
    gConnStatus[slot].Letter = letter;
    gConnStatus[slot].State = state;
    gConnStatus[slot].CountDone = done;
    gConnStatus[slot].TotalExpected = total;
    gConnStatus[slot].Server = &server;
  };
  take(0, 'A', kCsReady);
  take(1, 'B', kCsHeaders, 1200, 5000);
  // Slot 5 leaves a gap on purpose: panels are counted by active connections, not by slot number.
  take(5, 'C', kCsSelectGroup);
  markedFull = "3 (2) 1.50MB";
  main->ApplicationIdle();
  TStatusPanels* bar = main->StatusPanels();
  // One summary panel plus the three connections.
  ASSERT_EQ(bar->PanelCount(), 4);
  EXPECT_EQ(bar->PanelText(0), "3 (2) 1.50MB");
  // Connection A is shown by the server name alone; the later letters follow the name in brackets.
  EXPECT_EQ(bar->PanelText(1), "News: Ready");
  EXPECT_EQ(bar->PanelText(2), "News[B]: 1200 of 5000 rows...");

  // Colours read back from the drawn bar, right of the text.
  const QImage image = bar->grab().toImage();
  const qreal dpr = image.devicePixelRatio();
  // Takes a point 3 pixels from the panel's right edge at half its height, where no text covers
  // the background. PanelRect is in logical units and the grabbed image in device pixels, hence
  // the factor: at a ratio of 2, x = 100 is read at 200.
  auto colourIn = [&](int panel) {
    const QRect r = bar->PanelRect(panel);
    return image.pixelColor(QPoint(int((r.right() - 3) * dpr), int((r.top() + r.height() / 2) * dpr)));
  };
  EXPECT_EQ(colourIn(1), QColor(0, 255, 0)) << "Ready: lime";
  EXPECT_EQ(colourIn(2), QColor(0, 128, 0)) << "others: green";

  // Hints: a connection panel shows its text, the summary none.
  const QRect p2 = bar->PanelRect(2);
  EXPECT_EQ(bar->HintAt(p2.center().x()), "News[B]: 1200 of 5000 rows...");
  EXPECT_TRUE(bar->HintAt(bar->PanelRect(0).center().x()).isEmpty());

  // With slot 1 free, the connection in slot 5 moves up from panel 3 to panel 2.
  gConnStatus[1].Wipe();
  main->ApplicationIdle();
  ASSERT_EQ(bar->PanelCount(), 3);
  EXPECT_EQ(bar->PanelText(2), "News[C]: Selecting newsgroup...");

  // A status message takes the whole bar until it is cleared.
  main->ShowStatusMessage("Scanning drive...");
  // An idle pass must not put the panels back over the message.
  main->ApplicationIdle();
  EXPECT_TRUE(bar->ShowingMessage());
  EXPECT_EQ(bar->Message(), "Scanning drive...");
  main->ShowStatusMessage("");
  EXPECT_FALSE(bar->ShowingMessage());
  EXPECT_EQ(bar->PanelCount(), 3);
  // Wiped here already, before the local server goes out of scope and leaves the slots pointing at
  // nothing.
  for (auto& s : gConnStatus) s.Wipe();
}

TEST_F(MainWindowTest, TitleWhileMinimised) {
  Create();
  Show();
  TServer server;
  server.SetName("News");
  gConnStatus[3].Letter = 'A';
  gConnStatus[3].State = kCsArticle;
  gConnStatus[3].CountDone = 300;
  gConnStatus[3].TotalExpected = 1200;
  gConnStatus[3].Server = &server;
  gConnStatus[7].Letter = 'B';
  gConnStatus[7].State = kCsReady;
  gConnStatus[7].Server = &server;
  // The title uses the short text, the one the source gives when full is false; markedFull belongs
  // to the status bar.
  markedCount = "12";
  main->ApplicationIdle();
  EXPECT_EQ(main->windowTitle(), "Skerry") << "in front: the program's name";
  main->showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return main->isMinimized(); }));
  // The title changes in the idle work, so a pass is run after the window is known to be
  // minimised. The result is the count, 300 of 1200 as 25%, and R for the ready connection.
  main->ApplicationIdle();
  EXPECT_EQ(main->windowTitle(), "12 25% R");
  for (auto& s : gConnStatus) s.Wipe();
}

TEST_F(MainWindowTest, IdleRefreshesEveryChildAndMergesTheActiveGroupWindowsMenus) {
  TfrmMain::SetConfigWindowFactory([](TMainHost* host) { return new TFakeConfigWin(host); });
  Create();
  Show();
  ASSERT_TRUE(PumpUntil([&] { return main->ConfigWindow() != nullptr; }));
  auto* config = dynamic_cast<TFakeConfigWin*>(main->ConfigWindow());
  TFakeGroupWin* a = OpenGroup("alt.a");
  TFakeGroupWin* b = OpenGroup("alt.b");
  // Opening the windows may already have run idle work, so the check is for growth and not for an
  // exact count.
  const int before = a->idleUpdates;
  main->ApplicationIdle();
  EXPECT_GT(a->idleUpdates, before);
  EXPECT_GT(b->idleUpdates, 0);
  EXPECT_GT(config->refreshes, 0);
  // The event loop runs the same work whenever it is about to wait.
  const int counted = b->idleUpdates;
  // Nothing calls ApplicationIdle in this part: a bare event loop runs for 50 ms, and the counter
  // must rise by itself.
  QEventLoop loop;
  QTimer::singleShot(50, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_GT(b->idleUpdates, counted);

  auto titles = [&] {
    QStringList t;
    for (QAction* m : main->menuBar()->actions()) t << m->text();
    return t;
  };
  // The menus from MergedMenus stand between File and Window in the order the child gives them,
  // and leave the bar when a child without them becomes active.
  EXPECT_EQ(titles(), QStringList({"&File", "&View", "&Articles", "&Window", "&Help"}));
  // The configuration window was opened before the groups, so it is first in the list.
  main->MdiArea()->setActiveSubWindow(main->MdiArea()->subWindowList()[0]);  // the configuration window
  EXPECT_EQ(titles(), QStringList({"&File", "&Window", "&Help"}));
}

TEST_F(MainWindowTest, F1OpensTheHelpOfTheFocusedWindow) {
  std::vector<QUrl> opened;
  SetUrlOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  Create();
  Show();
  // Without the help pages on disk the main window would have nothing to open, so this is checked
  // first.
  ASSERT_FALSE(HelpDirectory().isEmpty());
  TFakeGroupWin* g = OpenGroup("alt.a");
  g->setFocus();
  // The key goes to the child, and the page is found from the help context property set on that
  // widget: here the group page at anchor ctx19.
  QTest::keyClick(g, Qt::Key_F1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].fileName(), "group.html");
  EXPECT_EQ(opened[0].fragment(), "ctx19");
  Action("mniHelp")->trigger();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].fileName(), "index.html");
}

TEST_F(MainWindowTest, F1WithoutABrowserSaysSo) {
  // False from the opener means that nothing was opened; the main window has to turn this into a
  // message naming the page and its anchor.
  SetUrlOpener([](const QUrl&) { return false; });  // a desktop without a web browser
  Create();
  Show();
  TFakeGroupWin* g = OpenGroup("alt.a");
  g->setFocus();
  home.dialogs.Clear();
  QTest::keyClick(g, Qt::Key_F1);
  const std::vector<std::string> texts = home.dialogs.Texts();
  ASSERT_EQ(texts.size(), 1u) << "the key is not dead: the user is told why nothing opened";
  EXPECT_NE(texts[0].find("The help could not be opened"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("group.html#ctx19"), std::string::npos) << texts[0];
}

TEST_F(MainWindowTest, ClosingAChildReturnsToTheOneActiveBeforeIt) {
  Create();
  Show();
  OpenGroup("alt.first");
  TFakeGroupWin* a = OpenGroup("alt.a");
  TFakeGroupWin* b = OpenGroup("alt.b");
  // The order of activation is now first, a, b, a, so the window used last is neither the first
  // nor the last one created. The widget's parent is its MDI sub-window.
  main->MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(a->parentWidget()));
  // A picture opened from the first window, then closed.
  auto* picture = new QWidget;
  QMdiSubWindow* sub = main->CreateChild(picture);
  ASSERT_EQ(main->MdiArea()->activeSubWindow(), sub);
  sub->close();
  // Gives the area the chance to finish closing the child before the active one is looked up.
  QApplication::processEvents();
  ASSERT_NE(main->MdiArea()->activeSubWindow(), nullptr);
  EXPECT_EQ(main->MdiArea()->activeSubWindow()->widget(), a) << "not the window created first or last";
  // b is needed only as the window created last; the cast keeps the compiler from calling the
  // variable unused.
  static_cast<void>(b);
}

TEST_F(MainWindowTest, ChildrenFollowAMaximisedActiveChildAndTheWindowMenuListsThem) {
  Create();
  Show();
  OpenGroup("alt.a")->parentWidget()->showMaximized();
  QMdiSubWindow* second = main->CreateChild(new TFakeGroupWin(main.get(), "alt.b"));
  // The maximised state passes to the new child and the earlier one returns to normal size, so
  // only one is maximised at a time.
  EXPECT_TRUE(second->isMaximized()) << "a new child is maximised when the active one was";
  EXPECT_FALSE(main->MdiArea()->subWindowList()[0]->isMaximized());

  QMenu* window = main->findChild<QMenu*>("mniWindow");
  // The list of windows is built when the menu is about to open, so sending the signal fills it
  // without showing the menu.
  emit window->aboutToShow();
  QStringList items;
  for (QAction* a : window->actions())
    if (!a->isSeparator()) items << a->text();
  EXPECT_EQ(items, QStringList({"&Cascade", "&Tile", "&Minimize All", "&1 alt.a", "&2 alt.b"}));
  Action("WindowMinimizeItem")->trigger();
  for (QMdiSubWindow* sub : main->MdiArea()->subWindowList())
    EXPECT_TRUE(sub->isMinimized()) << sub->windowTitle().toStdString() << " state " << int(sub->windowState());
}

TEST_F(MainWindowTest, FileDialogsOfferWhatTheirCallersAsk) {
  Create();
  QString seenName, seenSuffix;
  QStringList seenFilters;
  QFileDialog::FileMode seenMode = QFileDialog::AnyFile;
  // The runner records how the main window set up the dialog and then answers in the user's place.
  // selectedFiles holds the suggested name only until selectFile replaces it.
  main->SetFileDialogRunner([&](QFileDialog& d) {
    seenSuffix = d.defaultSuffix();
    seenFilters = d.nameFilters();
    seenMode = d.fileMode();
    seenName = d.acceptMode() == QFileDialog::AcceptSave ? d.selectedFiles().value(0) : QString();
    d.selectFile(QString::fromStdString(home.Path("chosen.txt")));
    return int(QDialog::Accepted);
  });
  const QString dir = QString::fromStdString(home.Dir());
  EXPECT_EQ(main->SaveFileName("readme.txt", dir), QString::fromStdString(home.Path("chosen.txt")));
  EXPECT_EQ(seenSuffix, "txt");
  // The filters and the default suffix follow the extension of the suggested name.
  EXPECT_EQ(seenFilters, QStringList({"Text Files (*.txt)", "All Files (*)"}));
  EXPECT_TRUE(seenName.endsWith("/readme.txt")) << seenName.toStdString();

  home.Write("a.so", "x");
  main->SetFileDialogRunner([&](QFileDialog& d) {
    seenFilters = d.nameFilters();
    seenMode = d.fileMode();
    d.selectFile(QString::fromStdString(home.Path("a.so")));
    return int(QDialog::Accepted);
  });
  // The "name|pattern" form is turned into Qt's "name (pattern)", and the last argument asks for
  // several files, which gives the ExistingFiles mode.
  const QStringList chosen = main->OpenFileNames("Add plug-in", "SKR Plugins|*.so", dir, "so", true);
  EXPECT_EQ(chosen, QStringList({QString::fromStdString(home.Path("a.so"))}));
  EXPECT_EQ(seenFilters, QStringList({"SKR Plugins (*.so)"}));
  EXPECT_EQ(seenMode, QFileDialog::ExistingFiles);
  main->SetFileDialogRunner([](QFileDialog&) { return int(QDialog::Rejected); });
  EXPECT_TRUE(main->OpenFileNames("Add", "CSV files (*.csv)", dir, "", false).isEmpty()) << "cancelled";
}

// The splash is handed to the main window, which passes messages on to it and has it deleted once
// the window is up. A later message must then reach the status bar alone.
TEST_F(MainWindowTest, StatusMessagesReachTheSplashWhileItIsThere) {
  auto* splash = new TfrmSplash;
  main = std::make_unique<TfrmMain>(splash);
  main->ShowStatusMessage("Loading articles...");
  EXPECT_EQ(splash->Status(), "Loading articles...");
  EXPECT_EQ(main->StatusPanels()->Message(), "Loading articles...");
  // A QPointer turns null when its object is destroyed, so it can be asked about the splash
  // without touching freed memory.
  QPointer<TfrmSplash> watch(splash);
  Show();
  ASSERT_TRUE(PumpUntil([&] {
    // Objects released with deleteLater are not deleted by merely processing events at this level,
    // so their deletion is requested here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return watch.isNull();
  }));
  main->ShowStatusMessage("");  // the splash is gone: nothing to write to
  EXPECT_FALSE(main->StatusPanels()->ShowingMessage());
}

// Every help context the program names has its anchor on the page it points to.
TEST(Help, EveryContextHasItsAnchor) {
  App();
  const QString dir = HelpDirectory();
  ASSERT_FALSE(dir.isEmpty());
  // A lower limit, so that an empty or shortened list cannot pass the loop unnoticed.
  ASSERT_GE(HelpContexts().size(), 25u);
  for (int context : HelpContexts()) {
    const QString topic = HelpTopic(context);
    // A topic such as "group.html#ctx19" is split at the "#" into the page to read and the anchor,
    // which must occur there as id="ctx19".
    const QString page = topic.section('#', 0, 0), anchor = topic.section('#', 1);
    QFile f(dir + "/" + page);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << page.toStdString();
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("id=\"" + anchor + "\""))
        << page.toStdString() << " lacks " << anchor.toStdString();
  }
  // Context 0 and a number without a page both lead to the index, with no anchor.
  EXPECT_EQ(HelpTopic(0), "index.html");
  EXPECT_EQ(HelpTopic(999), "index.html");
}

}  // namespace
}  // namespace skerry::test
