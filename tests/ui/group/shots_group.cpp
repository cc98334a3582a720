// Pictures of a group window with representative content (rows in every colour slot,
// sizes, parts, server columns), and of the program's frame with two group windows;
// written plain and at scale 2 (build/screenshots).

#include "ui/group/GroupWinFixture.h"

namespace skerry::test {
namespace {

// Articles are collected in memory, written to the group's cache, and only then is the window
// opened on them. Existence states are patched into the loaded list afterwards, so this order has
// to stay: a bit set before the load would not reach the rows.
TEST_F(GroupWinTest, Screenshot) {
  group->Flags = group->Flags.load() | 1u << kGfFromColumn | 1u << kGfDateColumn | 1u << kGfSizeInKB;
  group->HideFlags &= ~afSecondaryPart;  // every part on a row of its own
  std::vector<TTestArticle> a;
  // Packed date: years since 1980 from bit 25, month from bit 21, day from bit 16, so this is 14
  // May 2024 at midnight. The hour goes in from bit 11, which is left free here.
  const int32_t day = (2024 - 1980) << 25 | 5 << 21 | 14 << 16;
  // The hour is the number of articles added so far, which gives each row its own time: the first
  // gets 00:00, the fourteenth and last 13:00. More than 24 articles would run past a valid hour.
  auto add = [&](std::string subject, std::string from, int32_t size, uint32_t flags, std::vector<int> servers) {
    a.push_back({std::move(subject), std::move(from), size, flags, day | static_cast<int32_t>(a.size()) << 11,
                 std::move(servers)});
  };
  for (int p = 1; p <= 4; ++p)
    add("Coastline Walk 2024 [1/3] - \"coast01.jpg\" yEnc (" + std::to_string(p) + "/4)", "Ann <ann@example.invalid>",
        120000, p == 2 ? afRead : 0u, {0, 1});
  // Part 2 of 3 is left out on purpose, so that the picture has a file with a gap next to the
  // complete four-part one.
  for (int p : {1, 3})
    add("Coastline Walk 2024 [2/3] - \"coast02.jpg\" yEnc (" + std::to_string(p) + "/3)", "Ann <ann@example.invalid>",
        110000, 0, {0});
  add("Coastline Walk 2024 [3/3] - \"coast03.jpg\" yEnc (1/1)", "Ann <ann@example.invalid>", 98000, afMarked, {0, 1});
  add("Night Trains - engine.png (1/2)", "Bob <bob@example.invalid>", 200000, afDownloaded | afRead, {1});
  add("Night Trains - engine.png (2/2)", "Bob <bob@example.invalid>", 180000, afDownloaded | afRead, {1});
  add("Garden Birds - robin.gif 24 KB (1/1)", "Cleo <cleo@example.invalid>", 24576, afWanted, {0, 1});
  add("Garden Birds - wren.gif (1/1)", "Cleo <cleo@example.invalid>", 800, afSuspiciousSize, {0});
  add("Old Maps [1/5] - \"maps.part1.rar\" yEnc (1/20)", "Dan <dan@example.invalid>", 390000, afKilled, {0});
  add("Weather report for the weekend", "Eve <eve@example.invalid>", 1800, afRead, {0});
  add("Re: Weather report for the weekend", "Fay <fay@example.invalid>", 900, 0, {0, 1});
  WriteCache(a);
  TfrmGroupWin* w = OpenWindow();
  ASSERT_TRUE(w->List());
  {
    // Existence states are not kept in the cache: as a file check would set them.
    TReadLock l(w->List()->ListLock());
    // The list lock is taken first and only for reading, since no article is added or removed. The
    // article lock is taken for writing because flags change.
    TWriteLock art(w->List()->ArtLock());
    for (int32_t i = 0; i < w->List()->Count(); ++i) {
      TArticle* x = w->List()->Item(i);
      // Existence state n is bit 24 + n, so bits 30, 28 and 29 are states 6, 4 and 5. They show in
      // the file name column.
      if (x->FFileName.view() == "robin.gif") x->FFlags |= 1u << 30;
      if (x->FFileName.view() == "engine.png") x->FFlags |= 1u << 28;
      if (x->FFileName.view() == "coast02.jpg") x->FFlags |= 1u << 29;
    }
  }
  QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  ASSERT_TRUE(sub);
  const QFontMetrics fm(w->font());
  // Sizes are multiples of the font height, so about the same number of rows fits whatever font is
  // in use. The host is made larger than the sub-window to leave it room.
  sub->resize(fm.height() * 90, fm.height() * 24);
  host.resize(fm.height() * 95, fm.height() * 28);
  host.show();
  w->Grid()->SelectRow(3);
  w->IdleUpdate();
  PumpFor(100);
  // An empty result counts as a failure only when the screenshot directory variable is set.
  // Without it the test still runs all the painting and passes.
  EXPECT_FALSE(SaveScreenshot(&host, "group_window").isEmpty() && !qEnvironmentVariable("SKERRY_SCREENSHOT_DIR").isEmpty());
}

TEST_F(GroupInMainTest, Screenshot) {
  group->Flags = group->Flags.load() | 1u << kGfFromColumn | 1u << kGfDateColumn | 1u << kGfSizeInKB;
  std::vector<TTestArticle> a;
  for (int p = 1; p <= 6; ++p)
    a.push_back({"Harbour Lights [1/2] - \"harbour.jpg\" yEnc (" + std::to_string(p) + "/6)", "Ann <ann@example.invalid>",
                 120000, 0, (2024 - 1980) << 25 | 6 << 21 | 2 << 16 | p << 11, {0, 1}});
  a.push_back({"Harbour Lights [2/2] - \"quay.jpg\" yEnc (1/1)", "Ann <ann@example.invalid>", 98000, afMarked,
               (2024 - 1980) << 25 | 6 << 21 | 2 << 16, {0}});
  a.push_back({"Re: Harbour Lights", "Bob <bob@example.invalid>", 900, afRead, (2024 - 1980) << 25 | 6 << 21 | 3 << 16,
               {1}});
  WriteCache(a);
  TGroup* other = gSubList->Subscribe("alt.binaries.sounds");
  other->Flags = other->Flags.load() & ~(1u << kGfConnectOnDemand);
  std::vector<TTestArticle> b;
  for (int i = 1; i <= 5; ++i)
    b.push_back({"Night Session [" + std::to_string(i) + "/5] - \"track0" + std::to_string(i) + ".mp3\" yEnc (1/3)",
                 "Cleo <cleo@example.invalid>", 300000, i == 2 ? afDownloaded : 0u, 0, {0}});
  // The second argument directs these articles to the other group. Both caches must be written
  // before the windows are opened below.
  WriteCache(b, other);
  TfrmGroupWin* first = Open(group);
  TfrmGroupWin* second = Open(other);
  ASSERT_TRUE(first && second);
  // Tiling puts the two windows side by side, so that neither covers the other in the picture.
  main->MdiArea()->tileSubWindows();
  first->Grid()->SelectRow(1);
  main->ApplicationIdle();
  PumpFor(100);
  EXPECT_FALSE(SaveScreenshot(main.get(), "main_with_group_windows").isEmpty() &&
               !qEnvironmentVariable("SKERRY_SCREENSHOT_DIR").isEmpty());
}

}  // namespace
}  // namespace skerry::test
