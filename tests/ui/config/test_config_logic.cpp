// The configuration window's rules without a window, and the shortcut table.

#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "groups/Group.h"
#include "nntp/Server.h"
#include "support/TempProgramDir.h"
#include "ui/common/Pictures.h"
#include "ui/common/ShortCuts.h"
#include "ui/config/SetupLogic.h"

namespace skerry::test {
namespace {

// Below 1 MB the KB figure is cut off, not rounded: 1048575 bytes is one byte short of 1024 KB and
// still reads "1023 KB". From 1048576 on, three decimals appear. GB is the largest unit used here,
// so 1234 GB keeps it and gains a thousands separator.
TEST(SetupTexts, BytesAndSpeed) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},          {1023, "1023 bytes"},        {1024, "1 KB"},
               {1048575, "1023 KB"},    {1048576, "1.000 MB"},       {1572864, "1.500 MB"},
               {1ull << 30, "1.000 GB"}, {1234ull << 30, "1,234.000 GB"}};
  for (const auto& c : cases) EXPECT_EQ(ByteText(c.bytes), c.text) << c.bytes;
  // The second argument is a duration in milliseconds: 2048 bytes in 1000 ms is 2 KB in one
  // second. A duration of 0 must give a speed of 0 and not a division by zero.
  EXPECT_EQ(SpeedText(KBPerSecond(2048, 1000)), "2.000 KB/Sec");
  EXPECT_EQ(SpeedText(KBPerSecond(2048, 0)), "0.000 KB/Sec");
}

TEST(SetupTexts, ServerButtonAndPicture) {
  // The array is indexed by the raw state number, 0 to 5, so its order must follow the state
  // values. Renumbering a state moves its caption.
  const char* captions[] = {"Connect", "Disconnect", "Stop trying", "Disconnect", "Connect", "Connect"};
  for (uint8_t s = 0; s < 6; ++s) EXPECT_STREQ(ServerDoCaption(s), captions[s]) << int(s);
  // A connected server shows as connected even when the second argument is false; for the two
  // states below, the flag goes with the available or unavailable picture.
  EXPECT_EQ(ServerPicture(kSrvConnected, false), kPicServerConnected);
  EXPECT_EQ(ServerPicture(kSrvNotConnected, true), kPicServerAvailable);
  EXPECT_EQ(ServerPicture(kSrvConnecting, false), kPicServerUnavailable);
}

TEST(SetupPlace, StoredPlaceWithMaximisedAndTooSmallValues) {
  // A negative Bottom: maximised, with the normal height it stands for.
  TSetupGeometry g = GeometryFromPlace({10, 50, 710, -400}, 1000);
  // The sign of Bottom carries the maximised state: -400 means maximised with a normal bottom of
  // 400, so the height is 400 - 50 = 350, and the place handed back has the positive 400.
  EXPECT_TRUE(g.apply);
  EXPECT_TRUE(g.maximised);
  EXPECT_EQ(g.height, 350);
  EXPECT_EQ(g.place.Bottom, 400);
  // Too small: at least 200 x 100; a frame narrower than the window maximises it.
  g = GeometryFromPlace({100, 100, 150, 120}, 1000);
  EXPECT_FALSE(g.maximised);
  // The stored place is only 50 wide and 20 high, so both sizes are raised to their minimum. Its
  // 200 pixels fit the 1000 of the frame, hence not maximised.
  EXPECT_EQ(g.width, 200);
  EXPECT_EQ(g.height, 100);
  EXPECT_TRUE(GeometryFromPlace({0, 0, 900, 500}, 800).maximised);
  EXPECT_FALSE(GeometryFromPlace({}, 800).apply);
  // The reverse direction: Right is 10 + 600 = 610 and Bottom is 20 + 400 = 420, negated because
  // the last argument says maximised.
  const TSetupPlace stored = PlaceToStore(10, 20, 600, 400, true);
  EXPECT_EQ(stored.Right, 610);
  EXPECT_EQ(stored.Bottom, -420);
}

TEST(SetupLayout, TreeAndGroupColumnWidths) {
  // With three columns the name column gives up 51 pixels: 200 - 51 = 149. For 90 that would leave
  // 39, so the minimum of 50 applies. A single column takes the full width, and at scale 2 the
  // share given up doubles: 400 - 102 = 298.
  EXPECT_EQ(GroupNameColumnWidth(200, 3, 1.0), 149);
  EXPECT_EQ(GroupNameColumnWidth(90, 3, 1.0), 50);
  EXPECT_EQ(GroupNameColumnWidth(200, 1, 1.0), 200);
  EXPECT_EQ(GroupNameColumnWidth(400, 3, 2.0), 298);
  EXPECT_EQ(TreeWidthFor(793, 249, 1.0), 350);  // (793 - 593) / 2 + 250
  EXPECT_EQ(TreeWidthFor(580, 249, 1.0), 237);  // the page area is 331, 12 short of 343
  // The pages' need comes first: 793 - 500 = 293 is left for the tree. In the next case only 520 -
  // 500 = 20 would be left, and the tree gets 60 instead.
  EXPECT_EQ(TreeWidthFor(793, 249, 1.0, 500), 293) << "pages that need 500 pixels get them";
  EXPECT_EQ(TreeWidthFor(520, 249, 1.0, 500), 60) << "the tree keeps a width of its own";
}

TEST(SetupDecodeDir, CleanedAndWithoutTheAppendedComponent) {
  TGroup g;
  g.Name = "alt.binaries.pictures";
  g.Abbrev = GroupAbbreviation(g.Name);
  g.Flags = (1u << kGfAppendName);
  // The component that the flag appends is taken off the end, or it would occur twice in the path.
  // Doubled slashes collapse and a closing slash is added.
  EXPECT_EQ(CleanDecodeDir("/data//news/alt.binaries.pictures/", g), "/data/news/");
  EXPECT_EQ(CleanDecodeDir("/data/news", g), "/data/news/");
  // A leading double slash marks a network share and must survive the collapsing; backslashes
  // become slashes.
  EXPECT_EQ(CleanDecodeDir("//server/share\\x", g), "//server/share/x/");
  g.Flags = (1u << kGfAppendAbbrev);
  // With the abbreviation flag only "ABP" is taken off; the full group name in the next case is
  // then an ordinary directory and stays.
  EXPECT_EQ(CleanDecodeDir("/data/ABP", g), "/data/");
  EXPECT_EQ(CleanDecodeDir("/data/alt.binaries.pictures", g), "/data/alt.binaries.pictures/");
}

TEST(SetupNumbers, SizeDifferenceIsClamped) {
  // Results stay within 0 to 100, and text that is not a number gives 100.
  EXPECT_EQ(SizeDiffFromText("150"), 100);
  EXPECT_EQ(SizeDiffFromText("-5"), 0);
  EXPECT_EQ(SizeDiffFromText("x"), 100);
  EXPECT_EQ(SizeDiffFromText("25"), 25);
}

class ShortCutsTest : public ProgramDirTest {};

TEST_F(ShortCutsTest, DefaultsLookupAndWriteBack) {
  {
    // The table is scoped because its destructor writes it to the settings; the checks after the
    // block depend on that.
    TShortCuts t;
    struct {
      uint32_t key;
      int action;
    } cases[] = {{13, 1}, {27, 2}, {46, 3}, {114, 4}, {121, 5}, {116, 6}, {119, 9}, {112, 0}, {65, 0}, {13 + 256, 0}};
    // Key 13 + 256 must find nothing: the lookup may not cut the code down to its low byte, which
    // would be Enter.
    for (const auto& c : cases) EXPECT_EQ(t.ActionOf(c.key), c.action) << c.key;
    // Modifier, lock and F1 keys are never taken.
    for (uint32_t ignored : {16u, 17u, 18u, 19u, 20u, 112u, 144u, 145u}) {
      t.SetKey(kScDelete, ignored);
      EXPECT_EQ(t.Key(kScDelete), 46) << ignored;
    }
    // A key given to two actions acts as the higher one.
    t.SetKey(kScPopup, 27);
    EXPECT_EQ(t.ActionOf(27), kScPopup);
    t.SetKey(kScDelete, 123);
    EXPECT_EQ(t.KeyName(kScDelete), "F12");
  }
  // Two hex digits per action, indexed by action number: pair 3 is now 7B (123, delete) and pair 5
  // is 1B (27, popup). Pair 2 still holds 1B, so the duplicate key is stored for both.
  EXPECT_EQ(gTIni->ReadString("SKR", "Shortcuts", ""), "000D1B7B72" "1B74757677");
  TShortCuts again;
  EXPECT_EQ(again.ActionOf(123), kScDelete);
}

TEST_F(ShortCutsTest, UnchangedTableIsWrittenToo) {
  { TShortCuts t; }
  EXPECT_EQ(gTIni->ReadString("SKR", "Shortcuts", ""), "000D1B2E727974757677");
}

TEST(ShortCutNames, NamesByCode) {
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {{8, "BackSp"}, {13, "Enter"},  {33, "PageUp"}, {40, "Down"},  {48, "0"},     {90, "Z"},
               {103, "KPad7"}, {106, "KPad*"}, {109, "KPad-"}, {110, "KPad,"}, {123, "F12"}, {186, "186"}, {0, "0"}};
  // A code without a name of its own, such as 186 or 0, is shown as its decimal number.
  for (const auto& c : cases) EXPECT_EQ(TShortCuts::NameOfKey(c.code), c.name) << c.code;
}

TEST(ShortCutKeys, QtKeysMapOntoVirtualKeys) {
  const struct {
    int key;
    unsigned modifiers;
    uint16_t vk;
  } cases[] = {{Qt::Key_Return, 0, 13},         {Qt::Key_Enter, Qt::KeypadModifier, 13},
               {Qt::Key_Escape, 0, 27},         {Qt::Key_Delete, 0, 46},
               {Qt::Key_F3, 0, 114},            {Qt::Key_F12, 0, 123},
               {Qt::Key_A, 0, 65},              {Qt::Key_A, Qt::ShiftModifier, 65},
               {Qt::Key_7, 0, 55},              {Qt::Key_7, Qt::KeypadModifier, 103},
               {Qt::Key_Minus, Qt::KeypadModifier, 109}, {Qt::Key_Minus, 0, 189},
               {Qt::Key_Shift, 0, 16},          {Qt::Key_Semicolon, 0, 186},
               {Qt::Key_PageDown, 0, 34},       {Qt::Key_unknown, 0, 0}};
  // The keypad modifier selects another code for the same Qt key: 7 is 55 on the main row and 103
  // on the keypad. Shift changes nothing, and an unknown key gives 0.
  for (const auto& c : cases) EXPECT_EQ(VirtualKeyOf(c.key, c.modifiers), c.vk) << std::hex << c.key;
}

}  // namespace
}  // namespace skerry::test
